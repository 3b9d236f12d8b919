// Exact bytes of the three spectrum file formats. The expected texts were written by hand from
// the published EMSA/MAS keyword layout (keyword padded to 12 characters, colon in column 14)
// and the bracketed pulse-height-analyser layout, and the numbers checked against Python's
// "%.10g" formatting.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tyx/persistence/spectrum_file_format.h"

namespace tyx::persistence {
namespace {

std::string crlf(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Three channels, every descriptive field set, a quadratic term and two elements.
SpectrumFileInfo full_info() {
    SpectrumFileInfo info;
    info.title = "Fe test";
    info.date = "13-DEC-2026";
    info.time = "09:30";
    info.owner = "TYX_QT";
    info.startTime = "12/13/2026 09:30:00";
    info.calibrationOffsetKev = -0.05;
    info.calibrationSlopeKevPerChannel = 0.01;
    info.calibrationQuadraticKevPerChannel2 = 1e-7;
    info.liveTimeSeconds = 10.0;
    info.realTimeSeconds = 12.5;
    info.hasRecordedRealTime = true;
    info.beamKv = 20.0;
    info.elements = {"Fe", "Cr"};
    auto& context = info.acquisitionContext;
    context.microscopeModel = "SEM-X 500";
    context.acceleratingVoltageKv = 20.0;
    context.beamCurrentMode = "spot 5";
    context.beamCurrentNa = 1.25;
    context.detectorType = models::DetectorType::SDD;
    context.detectorModel = "XR-30";
    context.detectorFwhmEv = 129.0;
    context.takeoffAngleDeg = 35.0;
    context.coatingState = models::CoatingState::Yes;
    context.surfaceFlatness = models::SurfaceFlatness::Flat;
    context.sampleTiltDeg = 0.0;
    info.hasAcquisitionContext = true;
    return info;
}

const std::vector<double> kCounts = {0.0, 12.5, 3.0};

TEST(SpectrumFileFormat, EmsaBytes) {
    EXPECT_EQ(render_emsa_spectrum(kCounts, full_info()),
              "#FORMAT      : EMSA/MAS Spectral Data File\n"
              "#VERSION     : 1.0\n"
              "#TITLE       : Fe test\n"
              "#DATE        : 13-DEC-2026\n"
              "#TIME        : 09:30\n"
              "#OWNER       : TYX_QT\n"
              "#NPOINTS     : 3\n"
              "#NCOLUMNS    : 1\n"
              "#XUNITS      : keV\n"
              "#YUNITS      : counts\n"
              "#DATATYPE    : Y\n"
              "#XPERCHAN    : 0.01\n"
              "#OFFSET      : -0.05\n"
              "#SIGNALTYPE  : EDS\n"
              "#BEAMKV   -kV: 20\n"
              "#LIVETIME  -s: 10\n"
              "#REALTIME  -s: 12.5\n"
              "###TYXQT_QUAD : 1e-07\n"
              "###TYXQT_ELEMS: Fe, Cr\n"
              "#SPECTRUM    : Spectral Data Starts Here\n"
              "0\n"
              "12.5\n"
              "3\n"
              "#ENDOFDATA   : \n");
}

TEST(SpectrumFileFormat, EmsaMinimalLeavesOutOptionalLines) {
    // Empty texts keep their lines; zero, negative and NaN quantities are left out, a zero slope
    // and offset are still written, a NaN quadratic term is not 0 and is written.
    SpectrumFileInfo info;
    info.liveTimeSeconds = -1.0;
    info.realTimeSeconds = std::nan("");
    info.beamKv = 0.0;
    EXPECT_EQ(render_emsa_spectrum({7.0}, info),
              "#FORMAT      : EMSA/MAS Spectral Data File\n"
              "#VERSION     : 1.0\n"
              "#TITLE       : \n"
              "#DATE        : \n"
              "#TIME        : \n"
              "#OWNER       : \n"
              "#NPOINTS     : 1\n"
              "#NCOLUMNS    : 1\n"
              "#XUNITS      : keV\n"
              "#YUNITS      : counts\n"
              "#DATATYPE    : Y\n"
              "#XPERCHAN    : 0\n"
              "#OFFSET      : 0\n"
              "#SIGNALTYPE  : EDS\n"
              "#SPECTRUM    : Spectral Data Starts Here\n"
              "7\n"
              "#ENDOFDATA   : \n");

    info.calibrationQuadraticKevPerChannel2 = std::nan("");
    EXPECT_NE(render_emsa_spectrum({7.0}, info).find("\n###TYXQT_QUAD : nan\n"), std::string::npos);
}

TEST(SpectrumFileFormat, EmsaTextValuesNeverAddLines) {
    SpectrumFileInfo info;
    info.title = "line one\r\n#SPECTRUM : x\n1\n";
    info.date = "13\x01" "DEC";
    info.time = "12:30";  // the colon stays part of the value
    info.owner = "tab\there\x7f";
    info.elements = {"Fe\n", "Cr"};
    const std::string text = render_emsa_spectrum({1.0}, info);
    EXPECT_NE(text.find("#TITLE       : line one  #SPECTRUM : x 1 \n"), std::string::npos);
    EXPECT_NE(text.find("#DATE        : 13 DEC\n"), std::string::npos);
    EXPECT_NE(text.find("#TIME        : 12:30\n"), std::string::npos);
    EXPECT_NE(text.find("#OWNER       : tab here \n"), std::string::npos);
    EXPECT_NE(text.find("###TYXQT_ELEMS: Fe , Cr\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    // UTF-8 passes byte for byte.
    info.title = "\xe9\x93\x81\xe8\xb0\xb1";  // 铁谱
    EXPECT_NE(render_emsa_spectrum({1.0}, info).find("#TITLE       : \xe9\x93\x81\xe8\xb0\xb1\n"), std::string::npos);
}

TEST(SpectrumFileFormat, CsvBytes) {
    EXPECT_EQ(render_csv_spectrum(kCounts, full_info()),
              "channel,energy_keV,counts\n"
              "0,-0.05,0\n"
              "1,-0.0399999,12.5\n"
              "2,-0.0299996,3\n");
    SpectrumFileInfo linear;
    linear.calibrationSlopeKevPerChannel = 0.01;
    EXPECT_EQ(render_csv_spectrum(kCounts, linear),
              "channel,energy_keV,counts\n"
              "0,0,0\n"
              "1,0.01,12.5\n"
              "2,0.02,3\n");
}

TEST(SpectrumFileFormat, McaBytes) {
    EXPECT_EQ(render_mca_spectrum(kCounts, full_info()),
              crlf({"<<PMCA SPECTRUM>>",
                    "TAG - live_data",
                    "DESCRIPTION - Fe test",
                    "<gen>ACCELERATING_VOLTAGE_KV - 20; BEAM_CURRENT_MODE - SPOT 5; BEAM_CURRENT_NA - 1.25; "
                    "SAMPLE_COATED - YES; SAMPLE_SURFACE_FLATNESS - FLAT; SAMPLE_TILT_DEG - 0",
                    "<sys>MICROSCOPE_MODEL - SEM-X 500; DETECTOR_TYPE - SDD; DETECTOR_MODEL - XR-30; "
                    "DETECTOR_RESOLUTION_EV - 129; TAKEOFF_ANGLE_DEG - 35",
                    "<not>PLACEHOLDER_ROIS - NOT MEASURED OR PEAK LOCATED",
                    "GAIN - 0",
                    "THRESHOLD - 0",
                    "LIVE_MODE - 0",
                    "PRESET_TIME - 0",
                    "LIVE_TIME - 10",
                    "REAL_TIME - 12.5",
                    "START_TIME - 12/13/2026 09:30:00",
                    "SERIAL_NUMBER - 0",
                    "<<CALIBRATION>>",
                    "LABEL - Channel",
                    "0 -0.05",
                    "0 -0.05",
                    "0 -0.05",
                    "1 -0.0399999",
                    "1 -0.0399999",
                    "2 -0.0299996",
                    "<<ROI>>",
                    "0 0",
                    "1 1",
                    "<<DATA>>",
                    "0",
                    "13",
                    "3",
                    "<<END>>"}));
}

TEST(SpectrumFileFormat, McaWithoutContextOrCalibration) {
    // A default context reads UNKNOWN everywhere, also with hasAcquisitionContext set; no slope
    // means no calibration section, no elements no region line, no start time no START_TIME.
    SpectrumFileInfo info;
    info.hasAcquisitionContext = true;
    info.title = "\xe9\x93\x81 spectrum\t1";
    info.liveTimeSeconds = -2.0;
    EXPECT_EQ(render_mca_spectrum({-0.5, 0.4, 2.5, -2.5}, info),
              crlf({"<<PMCA SPECTRUM>>",
                    "TAG - live_data",
                    "DESCRIPTION - _ spectrum_1",
                    "<gen>ACCELERATING_VOLTAGE_KV - UNKNOWN; BEAM_CURRENT_MODE - UNKNOWN; BEAM_CURRENT_NA - UNKNOWN; "
                    "SAMPLE_COATED - UNKNOWN; SAMPLE_SURFACE_FLATNESS - UNKNOWN; SAMPLE_TILT_DEG - UNKNOWN",
                    "<sys>MICROSCOPE_MODEL - UNKNOWN; DETECTOR_TYPE - UNKNOWN; DETECTOR_MODEL - UNKNOWN; "
                    "DETECTOR_RESOLUTION_EV - UNKNOWN; TAKEOFF_ANGLE_DEG - UNKNOWN",
                    "<not>PLACEHOLDER_ROIS - NOT MEASURED OR PEAK LOCATED",
                    "GAIN - 0",
                    "THRESHOLD - 0",
                    "LIVE_MODE - 0",
                    "PRESET_TIME - 0",
                    "LIVE_TIME - 0",
                    "REAL_TIME - 0",
                    "SERIAL_NUMBER - 0",
                    "<<ROI>>",
                    "<<DATA>>",
                    "-1",
                    "0",
                    "3",
                    "-3",
                    "<<END>>"}));
}

TEST(SpectrumFileFormat, McaConditionValuesAtTheirBounds) {
    struct Case {
        const char* name;
        void (*mutate)(models::AcquisitionContext&);
        const char* expected;  // a fragment of the <gen> or <sys> line
    };
    const Case cases[] = {
        {"zero current is a current", [](auto& c) { c.beamCurrentNa = 0.0; }, "BEAM_CURRENT_NA - 0;"},
        {"negative current", [](auto& c) { c.beamCurrentNa = -0.1; }, "BEAM_CURRENT_NA - UNKNOWN;"},
        {"infinite current", [](auto& c) { c.beamCurrentNa = INFINITY; }, "BEAM_CURRENT_NA - UNKNOWN;"},
        {"tilt -90", [](auto& c) { c.sampleTiltDeg = -90.0; }, "SAMPLE_TILT_DEG - -90\r\n"},
        {"tilt 90.5", [](auto& c) { c.sampleTiltDeg = 90.5; }, "SAMPLE_TILT_DEG - UNKNOWN\r\n"},
        {"voltage NaN", [](auto& c) { c.acceleratingVoltageKv = NAN; }, "ACCELERATING_VOLTAGE_KV - UNKNOWN;"},
        {"fwhm 20", [](auto& c) { c.detectorFwhmEv = 20.0; }, "DETECTOR_RESOLUTION_EV - 20;"},
        {"fwhm 19.9", [](auto& c) { c.detectorFwhmEv = 19.9; }, "DETECTOR_RESOLUTION_EV - UNKNOWN;"},
        {"takeoff 89", [](auto& c) { c.takeoffAngleDeg = 89.0; }, "TAKEOFF_ANGLE_DEG - 89\r\n"},
        {"takeoff 90", [](auto& c) { c.takeoffAngleDeg = 90.0; }, "TAKEOFF_ANGLE_DEG - UNKNOWN\r\n"},
        {"coating code 7", [](auto& c) { c.coatingState = static_cast<models::CoatingState>(7); },
         "SAMPLE_COATED - UNKNOWN;"},
        {"flatness 2", [](auto& c) { c.surfaceFlatness = models::SurfaceFlatness::NotFlat; },
         "SAMPLE_SURFACE_FLATNESS - NOT_FLAT;"},
        {"detector Si(Li)", [](auto& c) { c.detectorType = models::DetectorType::SiLi; }, "DETECTOR_TYPE - Si(Li);"},
        {"detector code 9", [](auto& c) { c.detectorType = static_cast<models::DetectorType>(9); },
         "DETECTOR_TYPE - UNKNOWN;"},
        {"mode of control bytes", [](auto& c) { c.beamCurrentMode = "\r\n"; }, "BEAM_CURRENT_MODE - _;"},
        {"model keeps case", [](auto& c) { c.microscopeModel = "Sem\nX"; }, "MICROSCOPE_MODEL - Sem_X;"},
    };
    for (const Case& c : cases) {
        SpectrumFileInfo info = full_info();
        c.mutate(info.acquisitionContext);
        EXPECT_NE(render_mca_spectrum(kCounts, info).find(c.expected), std::string::npos) << c.name;
    }
}

std::string mca_section(const std::string& text, const std::string& header) {
    const auto start = text.find(header + "\r\n");
    if (start == std::string::npos) {
        return "(none)";
    }
    const auto body = start + header.size() + 2;
    return text.substr(body, text.find("<<", body) - body);
}

TEST(SpectrumFileFormat, McaGainCalibrationPointsAndRegions) {
    struct Case {
        std::size_t channels;
        const char* gain;
    };
    for (const Case& c : {Case{1, "GAIN - 0"}, Case{256, "GAIN - 0"}, Case{257, "GAIN - 1"}, Case{512, "GAIN - 1"},
                          Case{4096, "GAIN - 4"}, Case{16384, "GAIN - 6"}, Case{20000, "GAIN - 6"}}) {
        EXPECT_NE(render_mca_spectrum(std::vector<double>(c.channels, 1.0), {}).find(std::string("\r\n") + c.gain + "\r\n"),
                  std::string::npos)
            << c.channels;
    }

    SpectrumFileInfo info;
    info.calibrationSlopeKevPerChannel = 0.01;
    const std::string big = render_mca_spectrum(std::vector<double>(4096, 0.0), info);
    EXPECT_EQ(mca_section(big, "<<CALIBRATION>>"),
              "LABEL - Channel\r\n0 0\r\n819 8.19\r\n1638 16.38\r\n2457 24.57\r\n3276 32.76\r\n4095 40.95\r\n");
    EXPECT_EQ(mca_section(render_mca_spectrum({5.0}, info), "<<CALIBRATION>>"), "LABEL - Channel\r\n0 0\r\n");
    info.calibrationSlopeKevPerChannel = std::nan("");  // not 0: the section is written
    EXPECT_NE(mca_section(render_mca_spectrum({5.0}, info), "<<CALIBRATION>>"), "(none)");

    SpectrumFileInfo twelve;
    twelve.elements = {"C", "N", "O", "F", "Na", "Mg", "Al", "Si", "P", "S", "Cl", "K"};
    EXPECT_EQ(mca_section(render_mca_spectrum(kCounts, twelve), "<<ROI>>"), "0 0\r\n1 1\r\n2 2\r\n");
    // Ten slices of 100 channels: the middle fifth of each, 20 channels wide.
    EXPECT_EQ(mca_section(render_mca_spectrum(std::vector<double>(1000, 0.0), twelve), "<<ROI>>"),
              "40 59\r\n140 159\r\n240 259\r\n340 359\r\n440 459\r\n540 559\r\n640 659\r\n740 759\r\n840 859\r\n"
              "940 959\r\n");
    // Two slices of 7 and 8 channels: w/5 is 1.
    twelve.elements.resize(2);
    EXPECT_EQ(mca_section(render_mca_spectrum(std::vector<double>(15, 0.0), twelve), "<<ROI>>"), "3 3\r\n10 10\r\n");
}

TEST(SpectrumFileFormat, LineEndsPerFormat) {
    const std::vector<double> counts(300, 2.0);
    const SpectrumFileInfo info = full_info();
    const std::string mca = render_mca_spectrum(counts, info);
    for (std::size_t i = 0; i < mca.size(); ++i) {
        if (mca[i] == '\n') {
            ASSERT_TRUE(i > 0 && mca[i - 1] == '\r') << "lone LF at " << i;
        }
    }
    EXPECT_EQ(mca.substr(mca.size() - 9), "<<END>>\r\n");
    EXPECT_EQ(render_emsa_spectrum(counts, info).find('\r'), std::string::npos);
    EXPECT_EQ(render_csv_spectrum(counts, info).find('\r'), std::string::npos);
}

TEST(SpectrumFileFormat, Helpers) {
    struct Number {
        double value;
        const char* text;
    };
    for (const Number& n : {Number{3.0, "3"}, Number{0.01, "0.01"}, Number{1e-7, "1e-07"}, Number{12.5, "12.5"},
                            Number{1234567890.0, "1234567890"}, Number{12345678901.0, "1.23456789e+10"},
                            Number{0.0001, "0.0001"}, Number{0.00001, "1e-05"}, Number{-0.0399999, "-0.0399999"},
                            Number{2.0 / 3.0, "0.6666666667"}, Number{-0.0, "-0"}}) {
        EXPECT_EQ(format_spectrum_number(n.value), n.text);
    }

    EXPECT_EQ(printable_ascii(""), "");
    EXPECT_EQ(printable_ascii("Fe-1 ~ok"), "Fe-1 ~ok");
    EXPECT_EQ(printable_ascii("\xe9\x93\x81\xe8\xb0\xb1"), "_");
    EXPECT_EQ(printable_ascii("a\r\nb\x7f"), "a_b_");
    EXPECT_EQ(printable_ascii(std::string("\0", 1)), "_");

    EXPECT_EQ(to_upper_ascii("spot 5-a\xc3\xa9z"), "SPOT 5-A\xc3\xa9Z");

    EXPECT_TRUE(is_finite_in_range(5.0, 5.0, 89.0));
    EXPECT_TRUE(is_finite_in_range(89.0, 5.0, 89.0));
    EXPECT_FALSE(is_finite_in_range(89.0001, 5.0, 89.0));
    EXPECT_FALSE(is_finite_in_range(std::nan(""), -1e300, 1e300));
    EXPECT_FALSE(is_finite_in_range(INFINITY, 0.0, INFINITY));
}

}  // namespace
}  // namespace tyx::persistence
