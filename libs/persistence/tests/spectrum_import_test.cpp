/*
 * Checks that spectra written as EMSA, CSV or MCA text can be read back, and pins down what each
 * format loses, tolerates and refuses. Data takes three routes: exported to a temporary folder and
 * imported again, written by hand as text for a parser or a file, or read from measured files in
 * TYX_MEASURED_SPECTRA_DIR. The importer first looks at the content and falls back on the file
 * extension when the content says nothing, so the file names used here are part of the test input.
 * Tests share constant counts and a freshly built info record; the process locale is the one
 * global state changed, and it is restored before the results are checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "test_folder.h"
#include "tyx/persistence/spectrum_export.h"
#include "tyx/persistence/spectrum_import.h"

namespace tyx::persistence {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::read_bytes;
using testing::write_bytes;

// Eleven channels with values that survive ten significant digits, halves for the MCA rounding.
// No negative count: the importers refuse counts below 0.
const std::vector<double> kCounts = {0.0, 1.5, 2.25, 1234567.875, 7.0, 0.5, 3.0, 8.125, 9.0, 10.0, 2.5};

// Fills nearly all descriptive fields with values that differ from their defaults, so that after a
// round trip a default value shows that the format dropped the field. Date and time are given
// apart from startTime because EMSA brings back the first two and MCA the last.
SpectrumFileInfo export_info() {
    SpectrumFileInfo info;
    info.title = "  Spot 1 \xe9\x93\x81  ";  // surrounding blanks and Chinese
    info.date = "13-DEC-2026";
    info.time = "09:30";
    info.owner = "TYX_QT";
    info.startTime = "12/13/2026 09:30:00";
    info.calibrationOffsetKev = -0.1;
    info.calibrationSlopeKevPerChannel = 0.01;
    // Small but not zero on purpose: the two formats that store a straight line absorb it
    // differently, giving a slope of 0.010001 through CSV and 0.010002 through MCA.
    info.calibrationQuadraticKevPerChannel2 = 1e-6;
    info.liveTimeSeconds = 10.0;
    info.realTimeSeconds = 12.5;
    info.hasRecordedRealTime = true;
    info.beamKv = 20.0;
    info.hasAcquisitionContext = true;
    info.acquisitionContext.microscopeModel = "SEM";
    info.acquisitionContext.acceleratingVoltageKv = 20.0;
    info.elements = {"Fe", "Cr", "Ni"};
    return info;
}

// Exports to a new folder and imports the same path without telling the importer the format, so
// detection is tested along with the reader. EXPECT is used because the fatal ASSERT macros need a
// function that returns void.
ImportedSpectrum round_trip(SpectrumFileFormat format, const char* name, const std::vector<double>& counts,
                            const SpectrumFileInfo& info) {
    TestFolder dir;
    std::string error;
    EXPECT_TRUE(export_spectrum_file(dir / name, format, counts, info, &error)) << error;
    const auto imported = import_spectrum_file(dir / name, &error);
    EXPECT_TRUE(imported.has_value()) << error;
    // After a failed import an empty spectrum is returned, so the caller's checks go on and fail
    // on values instead of dereferencing an empty optional.
    return imported.value_or(ImportedSpectrum{});
}

TEST(SpectrumImport, EmsaRoundTripKeepsAllButStartTimeAndContext) {
    const SpectrumFileInfo info = export_info();
    const ImportedSpectrum back = round_trip(SpectrumFileFormat::Emsa, "a.msa", kCounts, info);
    // Exact comparison works because the writer keeps ten significant digits and no count needs
    // more: 1234567.875 has exactly ten. A count with more digits added to kCounts would break
    // this check.
    EXPECT_EQ(back.counts, kCounts);
    // The outer blanks are gone, while the three UTF-8 bytes of the Chinese character come back
    // unchanged.
    EXPECT_EQ(back.info.title, "Spot 1 \xe9\x93\x81");
    EXPECT_EQ(back.info.date, info.date);
    EXPECT_EQ(back.info.time, info.time);
    EXPECT_EQ(back.info.owner, info.owner);
    EXPECT_EQ(back.info.calibrationOffsetKev, -0.1);
    EXPECT_EQ(back.info.calibrationSlopeKevPerChannel, 0.01);
    EXPECT_EQ(back.info.calibrationQuadraticKevPerChannel2, 1e-6);
    EXPECT_EQ(back.info.beamKv, 20.0);
    EXPECT_EQ(back.info.liveTimeSeconds, 10.0);
    EXPECT_EQ(back.info.realTimeSeconds, 12.5);
    EXPECT_TRUE(back.info.hasRecordedRealTime);
    EXPECT_EQ(back.info.elements, info.elements);
    EXPECT_TRUE(back.hasEnergyCalibration);
    // Lost: the start time and the acquisition context.
    EXPECT_EQ(back.info.startTime, "");
    EXPECT_FALSE(back.info.hasAcquisitionContext);
    EXPECT_EQ(back.info.acquisitionContext, models::AcquisitionContext{});

    // Nothing but the counts: the calibration is still present (XPERCHAN 0 is written), the
    // times are not, and ten significant digits are what comes back.
    const ImportedSpectrum bare = round_trip(SpectrumFileFormat::Emsa, "b.msa", {2.0 / 3.0}, {});
    EXPECT_EQ(bare.counts, std::vector<double>{0.6666666667});
    // The flag says that a calibration was given, not that it is usable: here it is true although
    // the slope is 0. Code that divides by the slope has to test the slope itself.
    EXPECT_TRUE(bare.hasEnergyCalibration);
    EXPECT_EQ(bare.info.calibrationSlopeKevPerChannel, 0.0);
    EXPECT_FALSE(bare.info.hasRecordedRealTime);
    EXPECT_TRUE(bare.info.elements.empty());
}

TEST(SpectrumImport, CsvRoundTripKeepsCountsAndALinearCalibration) {
    const ImportedSpectrum back = round_trip(SpectrumFileFormat::Csv, "a.csv", kCounts, export_info());
    EXPECT_EQ(back.counts, kCounts);
    EXPECT_TRUE(back.hasEnergyCalibration);
    // offset = E(0); slope = E(1) - E(0), which holds the quadratic term once.
    EXPECT_EQ(back.info.calibrationOffsetKev, -0.1);
    // E(0) = -0.1 and E(1) = -0.1 + 0.01 + 0.000001 = -0.089999, so the slope is 0.010001. The
    // tolerance is needed because the slope comes from subtracting two energies that went through
    // decimal text.
    EXPECT_NEAR(back.info.calibrationSlopeKevPerChannel, 0.01 + 1e-6, 1e-12);
    EXPECT_EQ(back.info.calibrationQuadraticKevPerChannel2, 0.0);
    SpectrumFileInfo descriptive_only = back.info;
    descriptive_only.calibrationOffsetKev = 0.0;
    descriptive_only.calibrationSlopeKevPerChannel = 0.0;
    // The joined string is empty only if all three parts are, so one check covers them.
    EXPECT_EQ(descriptive_only.title + descriptive_only.date + descriptive_only.owner, "");
    EXPECT_EQ(descriptive_only.liveTimeSeconds, 0.0);
    EXPECT_TRUE(descriptive_only.elements.empty());

    const ImportedSpectrum one = round_trip(SpectrumFileFormat::Csv, "b.csv", {5.0}, export_info());
    EXPECT_FALSE(one.hasEnergyCalibration);  // a single energy is no calibration
}

TEST(SpectrumImport, McaRoundTripRoundsCountsAndKeepsTimes) {
    const ImportedSpectrum back = round_trip(SpectrumFileFormat::Mca, "a.mca", kCounts, export_info());
    // 0.5 becomes 1 and 2.5 becomes 3, where rounding halves to the even neighbour would give 0
    // and 2. The value 1.5 could not tell the two rules apart, as both give 2.
    EXPECT_EQ(back.counts, (std::vector<double>{0, 2, 2, 1234568, 7, 1, 3, 8, 9, 10, 3}));  // halves away from 0
    // The three bytes of the Chinese character become a single underscore, not one for each byte,
    // and the outer blanks are trimmed.
    EXPECT_EQ(back.info.title, "Spot 1 _");
    EXPECT_EQ(back.info.liveTimeSeconds, 10.0);
    EXPECT_EQ(back.info.realTimeSeconds, 12.5);
    EXPECT_TRUE(back.info.hasRecordedRealTime);
    EXPECT_EQ(back.info.startTime, "12/13/2026 09:30:00");
    // The line through channel 0 and channel floor(10/5) = 2.
    ASSERT_TRUE(back.hasEnergyCalibration);
    const double e0 = -0.1;
    // E(2) = -0.1 + 2 * 0.01 + 4 * 0.000001 = -0.079996. The rise from E(0) is 0.020004 over two
    // channels, hence a slope of 0.010002: the stored line holds the quadratic term twice, where
    // the CSV slope holds it once.
    const double e2 = (0.02 - 0.1) + (2e-6) * 2;
    EXPECT_NEAR(back.info.calibrationSlopeKevPerChannel, (e2 - e0) / 2, 1e-12);
    EXPECT_NEAR(back.info.calibrationOffsetKev, e0, 1e-12);
    // Lost.
    EXPECT_EQ(back.info.calibrationQuadraticKevPerChannel2, 0.0);
    EXPECT_EQ(back.info.date + back.info.time + back.info.owner, "");
    EXPECT_EQ(back.info.beamKv, 0.0);
    EXPECT_TRUE(back.info.elements.empty());
    EXPECT_EQ(back.info.acquisitionContext, models::AcquisitionContext{});

    // With five channels the first two points are both channel 0: no calibration.
    const ImportedSpectrum few = round_trip(SpectrumFileFormat::Mca, "b.mca", {1, 2, 3, 4, 5}, export_info());
    // The last channel is 4 and floor(4/5) = 0, so both points coincide. The slope has to stay 0
    // instead of becoming the result of a division by zero.
    EXPECT_FALSE(few.hasEnergyCalibration);
    EXPECT_EQ(few.info.calibrationSlopeKevPerChannel, 0.0);
}

// The reader derives hasRecordedRealTime from the value: 0.25 sets it and 0 does not, so a
// consumer can tell a missing real time from a measured one.
TEST(SpectrumImport, McaRealTimeOfZeroIsNotARecordedRealTime) {
    SpectrumFileInfo info = export_info();
    info.realTimeSeconds = 0.0;
    info.hasRecordedRealTime = false;
    const ImportedSpectrum back = round_trip(SpectrumFileFormat::Mca, "a.mca", kCounts, info);
    EXPECT_EQ(back.info.realTimeSeconds, 0.0);
    EXPECT_FALSE(back.info.hasRecordedRealTime);

    // A negative or nan real time is no value a measurement has: it refuses the file (see
    // SpectrumImport.RefusesWhatNoMeasurementHas).
    for (const char* value : {"0", "0.0"}) {
        // The first REAL_TIME of 4 is there to be overridden. The later line has to win for both
        // the value and the flag; a reader that merely skipped zeros would keep 4 seconds and a
        // true flag.
        const std::string text = std::string("<<PMCA SPECTRUM>>\nREAL_TIME - 4\nREAL_TIME - ") + value + "\n<<DATA>>\n1\n";
        const auto parsed = parse_mca_spectrum(text);
        ASSERT_TRUE(parsed) << value;
        EXPECT_FALSE(parsed->info.hasRecordedRealTime) << value;
        EXPECT_EQ(parsed->info.realTimeSeconds, 0.0) << value;
    }
    const auto recorded = parse_mca_spectrum("<<PMCA SPECTRUM>>\nREAL_TIME - 0.25\n<<DATA>>\n1\n");
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(recorded->info.hasRecordedRealTime);
    EXPECT_EQ(recorded->info.realTimeSeconds, 0.25);
}

// Written the way other instruments' software writes EMSA files: the energy axis in eV, CR LF,
// keywords with two "#", in lower case, tabs before the colon, X-Y pairs with trailing commas.
std::string other_instrument_emsa(bool units_after_calibration) {
    std::string text =
        "#FORMAT\t: EMSA/MAS Spectral Data File\r\n"
        "##version : 1.0\r\n"
        "#title\t\t: Other instrument\r\n"
        "#npoints : 4.\r\n"
        "#ncolumns : 1.\r\n";
    const std::string units = "#XUNITS\t: eV\r\n";
    const std::string calibration = "##XPERCHAN\t: 10.0\r\n#offset : -200.0\r\n";
    // Ten eV per channel can be turned into 0.01 keV only once the unit is known. The order of the
    // lines is therefore a parameter, to show that a unit that follows the calibration still
    // applies to it.
    text += units_after_calibration ? calibration + units : units + calibration;
    // The X column agrees with the calibration, since -200 + 3 * 10 = -170 for the last channel,
    // and the four Y values match #NPOINTS. The last data line holds two pairs, so pairs cannot be
    // equated with lines.
    text +=
        "#yunits : counts\r\n"
        "#datatype\t: XY\r\n"
        "#signaltype : EDS\r\n"
        "##livetime -s : 50.5\r\n"
        "#beamkv\t-kV : 15\r\n"
        "#SPECTRUM    : Spectral Data Starts Here\r\n"
        "-200.0, 5,\r\n"
        "-190.0, 7,\r\n"
        "-180.0, 11, -170.0, 13,\r\n"
        "#ENDOFDATA   : \r\n";
    return text;
}

TEST(SpectrumImport, EmsaInElectronVoltsFromAnotherInstrument) {
    for (const bool units_after : {false, true}) {
        TestFolder dir;
        // The .txt extension names no format, so the file can be recognised by its content alone.
        write_bytes(dir / "other.txt", other_instrument_emsa(units_after));
        std::string error;
        const auto imported = import_spectrum_file(dir / "other.txt", &error);
        ASSERT_TRUE(imported) << error;
        EXPECT_EQ(imported->counts, (std::vector<double>{5, 7, 11, 13}));
        EXPECT_TRUE(imported->hasEnergyCalibration);
        // Compared with a few units of rounding allowed, because the value is scaled from 10.0 eV
        // to keV rather than read directly.
        EXPECT_DOUBLE_EQ(imported->info.calibrationSlopeKevPerChannel, 0.01);
        EXPECT_DOUBLE_EQ(imported->info.calibrationOffsetKev, -0.2);
        EXPECT_EQ(imported->info.title, "Other instrument");
        EXPECT_EQ(imported->info.liveTimeSeconds, 50.5);
        EXPECT_EQ(imported->info.beamKv, 15.0);
    }

    struct Units {
        const char* line;
        double slope;
    };
    // The unit is matched without regard to case, a missing unit means keV, and the last of two
    // XUNITS lines counts. With an empty line entry the text just holds a blank line at that
    // place, which the reader passes over.
    for (const Units& u : {Units{"#XUNITS : EV", 0.01}, Units{"#xunits : ev", 0.01}, Units{"#XUNITS : keV", 10.0},
                           Units{"", 10.0}, Units{"#XUNITS : eV\n#XUNITS : keV", 10.0}}) {
        const std::string text = std::string("#FORMAT : EMSA/MAS\n") + u.line +
                                 "\n#XPERCHAN : 10\n###TYXQT_QUAD : 2\n#SPECTRUM :\n1\n#ENDOFDATA :\n";
        const auto parsed = parse_emsa_spectrum(text);
        ASSERT_TRUE(parsed) << u.line;
        EXPECT_DOUBLE_EQ(parsed->info.calibrationSlopeKevPerChannel, u.slope) << u.line;
        // The quadratic term is an energy too and takes the same factor as the slope. The file
        // gives 2 against 10, a ratio of 1/5 that must survive: 0.002 with 0.01 for eV, 2 with 10
        // for keV.
        EXPECT_DOUBLE_EQ(parsed->info.calibrationQuadraticKevPerChannel2, u.slope / 5.0) << u.line;
    }
}

// Measured spectra of another instrument's software, in eV: Si K-alpha (1.7398 keV, X-ray data
// booklet) and O K-alpha (0.5249 keV) must fall on the channels of the largest counts.
TEST(SpectrumImport, MeasuredSpectraOfAnotherInstrument) {
    struct Case {
        const char* file;
        const char* title;
        double live;
        double real;
        std::vector<double> lines_kev;
    };
    const Case cases[] = {
        {"Si_15kV.msa", "Si standard, carbon coated, 15 kV", 100.0, 131.844, {1.7398}},
        {"SiO2_15kV.msa", "SiO2 standard, carbon coated, 15 kV", 300.0, 347.996, {1.7398, 0.5249}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto imported = import_spectrum_file(fs::path(TYX_MEASURED_SPECTRA_DIR) / c.file, &error);
        ASSERT_TRUE(imported) << c.file << ": " << error;
        const auto& info = imported->info;
        // Fatal, because the peak search below makes sense only on the full set of channels.
        ASSERT_EQ(imported->counts.size(), 4096u) << c.file;
        // Slope and offset place the lines: (1.7398 + 0.48283378) / 0.00500332 is about channel
        // 444.2 for Si and (0.5249 + 0.48283378) / 0.00500332 about 201.4 for O. A wrong unit or a
        // shift of the data by a few channels would move the peaks away from there.
        EXPECT_DOUBLE_EQ(info.calibrationSlopeKevPerChannel, 0.00500332) << c.file;
        EXPECT_DOUBLE_EQ(info.calibrationOffsetKev, -0.48283378) << c.file;
        EXPECT_EQ(info.beamKv, 15.0) << c.file;
        EXPECT_EQ(info.liveTimeSeconds, c.live) << c.file;
        EXPECT_EQ(info.realTimeSeconds, c.real) << c.file;
        EXPECT_TRUE(info.hasRecordedRealTime) << c.file;
        EXPECT_EQ(info.title, c.title);
        EXPECT_EQ(info.owner, "public measurement");
        EXPECT_TRUE(std::all_of(imported->counts.begin(), imported->counts.end(), [](double v) { return v >= 0; }));
        for (const double line : c.lines_kev) {
            // The largest count within 100 eV of the line sits within one channel (5 eV) of it.
            std::size_t best = 0;
            // Starts below any accepted count, so that even a channel with 0 counts can become the
            // best one.
            double best_count = -1.0;
            for (std::size_t ch = 0; ch < imported->counts.size(); ++ch) {
                const double e = info.calibrationOffsetKev + info.calibrationSlopeKevPerChannel * static_cast<double>(ch);
                // The window keeps a peak elsewhere in the spectrum from being picked, such as the
                // Si line while the O line is sought. The strict comparison keeps the lower
                // channel when two counts are equal.
                if (std::abs(e - line) < 0.1 && imported->counts[ch] > best_count) {
                    best = ch;
                    best_count = imported->counts[ch];
                }
            }
            const double peak = info.calibrationOffsetKev + info.calibrationSlopeKevPerChannel * static_cast<double>(best);
            // 0.006 keV is slightly more than the channel width of about 0.005 keV.
            EXPECT_NEAR(peak, line, 0.006) << c.file << " line " << line;
        }
    }
}

TEST(SpectrumImport, FormatRecognisedFromContent) {
    struct Case {
        const char* name;
        std::string text;
        // An empty value means that the content does not settle the format; import_spectrum_file
        // then goes by the extension.
        std::optional<SpectrumFileFormat> format;
    };
    // The rows fix the order of the tests. EMSA comes first: #FORMAT at the start of the first
    // line that is not blank, in any case, or EMSA/MAS anywhere in exactly this case. Next come
    // the two MCA markers, found anywhere, and last a CSV header that names the energy. In the row
    // with DATA in the title, #FORMAT stands on the second line and does not count, so MCA is the
    // answer.
    const Case cases[] = {
        {"format line", "\n  \r\n  #format : x\n", SpectrumFileFormat::Emsa},
        {"EMSA/MAS anywhere", "x\ny EMSA/MAS", SpectrumFileFormat::Emsa},
        {"emsa/mas lower case", "x\nemsa/mas", std::nullopt},
        {"#FORMA is too short", "#FORMA", std::nullopt},
        {"PMCA", "a\n<<PMCA SPECTRUM>>", SpectrumFileFormat::Mca},
        {"DATA in an EMSA title", "#TITLE : <<DATA>>\n#FORMAT : x\n", SpectrumFileFormat::Mca},
        {"EMSA/MAS wins over DATA", "#TITLE : <<DATA>>\nEMSA/MAS", SpectrumFileFormat::Emsa},
        {"csv header", "\nChannel,Energy_keV,Counts\n0,0,1", SpectrumFileFormat::Csv},
        {"csv header without energy", "channel,counts\n", std::nullopt},
        {"counts header", "counts\n1\n", std::nullopt},
        {"CR-only lines are one line", "x\r#FORMAT : y\r", std::nullopt},
        {"empty", "", std::nullopt},
        {"BOM before format", "\xef\xbb\xbf#FORMAT : EMSA/MAS", SpectrumFileFormat::Emsa},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_spectrum_file_format(c.text), c.format) << c.name;
    }
}

// Fixes the exact messages, each a short code, a colon and details. Code that matches on these
// strings depends on them, so a change of wording has to be made here as well.
TEST(SpectrumImport, FailuresName) {
    TestFolder dir;
    struct Case {
        const char* file;
        std::string content;
        std::string error;
    };
    // An empty file has no content to recognise, so its extension chooses the reader and with it
    // the message; .txt chooses none and gives unknown-format with the path. For bom.txt detection
    // and parsing differ: EMSA/MAS is found anywhere in the text, but the parser insists on a
    // readable #FORMAT keyword.
    const Case cases[] = {
        {"empty.csv", "", "csv-empty: no data rows"},
        {"empty.msa", "", "not-emsa: missing #FORMAT"},
        {"empty.emsa", "", "not-emsa: missing #FORMAT"},
        {"empty.mca", "", "mca-empty: no <<DATA>> counts"},
        {"empty.txt", "", "unknown-format: " + (dir / "empty.txt").string()},
        {"header.csv", "channel,energy_keV,counts\n\n", "csv-empty: no data rows"},
        {"two.csv", "channel,energy_keV,counts\n0,0,1\n1,0.01\n2,0.02,3\n", "csv-bad-row: expected channel,energy,counts"},
        {"no-format.msa", "#TITLE : x\n#SPECTRUM : y\n1\n", "not-emsa: missing #FORMAT"},
        {"no-data.msa", "#FORMAT : EMSA/MAS\n#SPECTRUM : y\n#ENDOFDATA :\n", "emsa-empty: no spectrum data"},
        // A SPECTRUM line without colon is no keyword line: the data section never opens.
        {"no-colon.msa", "#FORMAT : EMSA/MAS\n#SPECTRUM\n1\n2\n", "emsa-empty: no spectrum data"},
        // The byte-order mark hides the FORMAT keyword; the text is still EMSA by its content.
        {"bom.txt", "\xef\xbb\xbf#FORMAT : EMSA/MAS Spectral Data File\n#SPECTRUM : x\n1\n", "not-emsa: missing #FORMAT"},
        {"no-data.mca", "<<PMCA SPECTRUM>>\n<<DATA>>\nx\n<<END>>\n", "mca-empty: no <<DATA>> counts"},
    };
    for (const Case& c : cases) {
        write_bytes(dir / c.file, c.content);
        std::string error;
        EXPECT_FALSE(import_spectrum_file(dir / c.file, &error)) << c.file;
        EXPECT_EQ(error, c.error) << c.file;
        // Repeats the import without an error string, which must fail in the same way and not
        // write through the null pointer.
        EXPECT_FALSE(import_spectrum_file(dir / c.file, nullptr)) << c.file;
    }
    std::string error;
    EXPECT_FALSE(import_spectrum_file(dir / "missing.msa", &error));
    EXPECT_EQ(error, "open-failed: " + (dir / "missing.msa").string());
    // A folder opens on Linux but cannot be read; it must not pass for an empty file.
    fs::create_directories(dir / "folder.csv");
    EXPECT_FALSE(import_spectrum_file(dir / "folder.csv", &error));
    EXPECT_EQ(error, "open-failed: " + (dir / "folder.csv").string());
}

TEST(SpectrumImport, ContentDecidesBeforeExtension) {
    TestFolder dir;
    write_bytes(dir / "x.csv", render_emsa_spectrum({4.0, 5.0}, {}));
    const auto imported = import_spectrum_file(dir / "x.csv");
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->counts, (std::vector<double>{4.0, 5.0}));

    // A header of only "counts" is not recognised by content; the extension reads it as CSV.
    write_bytes(dir / "single.csv", "counts\n1\n2.5\n\n3\n");
    const auto single = import_spectrum_file(dir / "single.csv");
    ASSERT_TRUE(single);
    // With one column each row is a count, and the blank line neither ends the data nor adds a 0.
    // There are no energies, hence no calibration.
    EXPECT_EQ(single->counts, (std::vector<double>{1.0, 2.5, 3.0}));
    EXPECT_FALSE(single->hasEnergyCalibration);
}

TEST(SpectrumImport, EmsaReaderTolerance) {
    const auto parsed = parse_emsa_spectrum(
        "#FORMAT : EMSA/MAS\n"
        "1\n"                                  // before SPECTRUM: ignored
        "#TIME : 12:30\n"                      // only the first colon separates
        "#TITLE : first\n"
        "#TITLE : second\n"                    // a later occurrence wins
        "###\n"                                // only "#": ignored
        "#OWNER no colon\n"                    // ignored
        "#REALTIME -s : abc\n"                 // not a number: nothing set
        "##TYXQT_ELEMS : Fe, ,Cr ,\n"          // empty pieces dropped
        "#SPECTRUM : here\n"
        "  1.5 , 2 ; x , ,3e1\n"                // pieces; "2 ; x" reads as 2
        "4 5 6\n"                              // one piece: 4
        "text, 7\n"                            // pieces without a number are skipped
        "#ENDOFDATA :\n"
        "99\n");                               // after ENDOFDATA: ignored
    ASSERT_TRUE(parsed);
    // Commas separate the pieces and each piece gives the number it starts with. The first data
    // line yields 1.5, 2 and 30 (from 3e1), the second 4, the third 7. There is no #NPOINTS line
    // here, so the number of values is not compared with anything.
    EXPECT_EQ(parsed->counts, (std::vector<double>{1.5, 2.0, 30.0, 4.0, 7.0}));
    EXPECT_EQ(parsed->info.time, "12:30");
    EXPECT_EQ(parsed->info.title, "second");
    EXPECT_EQ(parsed->info.owner, "");
    EXPECT_FALSE(parsed->info.hasRecordedRealTime);
    EXPECT_EQ(parsed->info.elements, (std::vector<std::string>{"Fe", "Cr"}));
    // The text has neither XPERCHAN nor OFFSET. An exported file differs here: its written
    // XPERCHAN of 0 does count as a calibration.
    EXPECT_FALSE(parsed->hasEnergyCalibration);

    // XY: the second number of each pair; a line with one number adds nothing.
    const auto pairs =
        parse_emsa_spectrum("#FORMAT:x\n#DATATYPE: xy\n#SPECTRUM:\n0.1, 5\n0.2\n0.3, 6, 0.4, 7\n#ENDOFDATA:\n");
    ASSERT_TRUE(pairs);
    // Pairs are formed within a line. If the lone 0.2 were paired with the 0.3 of the next line,
    // energies would be taken for counts from there on.
    EXPECT_EQ(pairs->counts, (std::vector<double>{5.0, 6.0, 7.0}));
}

TEST(SpectrumImport, CsvReaderTolerance) {
    const auto parsed = parse_csv_spectrum(
        "CHANNEL,ENERGY_KEV,COUNTS\r\n"
        "0, 0.5 ,10\r\n"
        "1,0.75,11,extra\r\n"  // further columns are not read
        "7,,12\r\n"            // empty energy is 0
        "  \r\n"
        "3,0.8,14,\r\n");       // a trailing comma adds no field
    ASSERT_TRUE(parsed);
    // Counts are stored in the order of the rows, not by the channel column: the row labelled 7
    // supplies the third count and leaves no gap.
    EXPECT_EQ(parsed->counts, (std::vector<double>{10, 11, 12, 14}));
    ASSERT_TRUE(parsed->hasEnergyCalibration);
    // The offset is the energy of the first row, and the slope is 0.75 - 0.5 = 0.25. These values
    // are exact in binary, so no tolerance is needed.
    EXPECT_EQ(parsed->info.calibrationOffsetKev, 0.5);   // the first two energies
    EXPECT_EQ(parsed->info.calibrationSlopeKevPerChannel, 0.25);

    // A first line that starts with a number is data, not a header.
    const auto no_header = parse_csv_spectrum("1,0.1,4\n2,0.2,5\n");
    ASSERT_TRUE(no_header);
    EXPECT_EQ(no_header->counts, (std::vector<double>{4, 5}));

    std::string error;
    // The trailing comma is dropped, which leaves the fields 1 and 2. Two fields are refused,
    // while a single field is read as a count and fields after the third are ignored.
    EXPECT_FALSE(parse_csv_spectrum("channel,energy,counts\n1,2,\n", &error));  // two fields after the comma rule
    EXPECT_EQ(error, "csv-bad-row: expected channel,energy,counts");
}

TEST(SpectrumImport, McaReaderTolerance) {
    // Sections may come in any order, and lines under a section name the reader does not know are
    // skipped until the next section starts. That is why the "1 2" under ROI adds neither a count
    // nor a calibration point.
    const auto parsed = parse_mca_spectrum(
        "ignored before sections\r\n"
        "<<DATA>>\r\n"
        "5\r\n"
        "junk\r\n"
        "6.7\r\n"
        "<<ROI>>\r\n"
        "1 2\r\n"
        "<<CALIBRATION>>\r\n"
        "LABEL - Channel\r\n"
        "10\t0.1\r\n"
        "nonsense\r\n"
        "110 1.1\r\n"
        "210 99\r\n"  // only the first two points count
        "<<pmca spectrum>>\r\n"  // exact case only: an ignored section
        "DESCRIPTION - lost\r\n"
        "<<PMCA SPECTRUM>>\r\n"
        "description -  Spectrum A \r\n"
        "LIVE_TIME - 3.5\r\n"
        "START_TIME - 01/02/2026 03:04:05\r\n"
        "<gen>ACCELERATING_VOLTAGE_KV - 20\r\n"
        "<<END>>\r\n");
    ASSERT_TRUE(parsed);
    // The reader keeps 6.7 as it stands; the rounding to whole counts seen in the round trip
    // happens on export.
    EXPECT_EQ(parsed->counts, (std::vector<double>{5.0, 6.7}));
    EXPECT_EQ(parsed->info.title, "Spectrum A");
    EXPECT_EQ(parsed->info.liveTimeSeconds, 3.5);
    EXPECT_EQ(parsed->info.startTime, "01/02/2026 03:04:05");
    EXPECT_FALSE(parsed->info.hasRecordedRealTime);
    ASSERT_TRUE(parsed->hasEnergyCalibration);
    // The points (10, 0.1) and (110, 1.1) give (1.1 - 0.1) / (110 - 10) = 0.01 and an offset of
    // 0.1 - 10 * 0.01 = 0. The LABEL and "nonsense" lines are skipped without using up one of the
    // two points.
    EXPECT_DOUBLE_EQ(parsed->info.calibrationSlopeKevPerChannel, 0.01);
    // An absolute tolerance, because the expected value is 0 and a comparison relative to it would
    // allow almost no rounding error.
    EXPECT_NEAR(parsed->info.calibrationOffsetKev, 0.0, 1e-15);
    // The voltage in the <gen> line is not carried over into the acquisition context, which stays
    // at its defaults.
    EXPECT_EQ(parsed->info.acquisitionContext, models::AcquisitionContext{});

    // Two points on channel 100 would divide by zero. The file is still accepted for its counts,
    // just without a calibration.
    const auto same_channel = parse_mca_spectrum("<<CALIBRATION>>\n100 1\n100 2\n<<DATA>>\n1\n");
    ASSERT_TRUE(same_channel);
    EXPECT_FALSE(same_channel->hasEnergyCalibration);
    EXPECT_EQ(same_channel->info.calibrationSlopeKevPerChannel, 0.0);

    // "<<DATA>>" inside an EMSA title without a FORMAT first line: read as MCA.
    TestFolder dir;
    write_bytes(dir / "odd.msa", "#TITLE : a\n#TITLE : <<DATA>>\n#FORMAT : x\n#SPECTRUM : y\n1\n");
    std::string error;
    // Content overrules the .msa extension here. The MCA reader then finds no counts, since the
    // marker stands inside a title line and does not open a data section.
    EXPECT_FALSE(import_spectrum_file(dir / "odd.msa", &error));
    EXPECT_EQ(error, "mca-empty: no <<DATA>> counts");
}

// Under a German locale printf would write "0,5" and strtod read "12.5" as 12.
TEST(SpectrumImport, NumbersIgnoreTheUserLocale) {
    // Copied into a string because a later setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A null result leaves the locale as it was, so the skip needs no restoring.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    }
    SpectrumFileInfo info;
    info.calibrationOffsetKev = 0.5;
    const std::string csv = render_csv_spectrum({12.5}, info);
    const auto emsa = parse_emsa_spectrum("#FORMAT : x\n#XPERCHAN : 0.005\n#SPECTRUM :\n12.5\n#ENDOFDATA :\n");
    const auto mca = parse_mca_spectrum("<<PMCA SPECTRUM>>\nLIVE_TIME - 2.5\n<<DATA>>\n1.5\n");
    // Restored before any assertion, because a failing ASSERT returns at once and would leave the
    // German locale set for the tests that follow.
    std::setlocale(LC_ALL, previous.c_str());

    // The comma is also the field separator, so a decimal comma would turn this row of three
    // fields into five.
    EXPECT_EQ(csv, "channel,energy_keV,counts\n0,0.5,12.5\n");
    ASSERT_TRUE(emsa);
    EXPECT_EQ(emsa->counts, std::vector<double>{12.5});
    EXPECT_EQ(emsa->info.calibrationSlopeKevPerChannel, 0.005);
    ASSERT_TRUE(mca);
    EXPECT_EQ(mca->info.liveTimeSeconds, 2.5);
    EXPECT_EQ(mca->counts, std::vector<double>{1.5});
}


// A spectrum file cut short, inconsistent, holding values no measurement has, too large or not a
// regular file is refused with its reason instead of passing as a (shorter) spectrum.
TEST(SpectrumImport, RefusesWhatNoMeasurementHas) {
    TestFolder dir;
    const std::string measured = read_bytes(fs::path(TYX_MEASURED_SPECTRA_DIR) / "Si_15kV.msa");
    // Writes the content under the given name, expects the import to fail and returns its message
    // for comparison. The extension in the name matters: contents without a header or marker, such
    // as bare numbers, are read as CSV because of it.
    const auto import_error = [&](const std::string& name, const std::string& content) {
        write_bytes(dir / name, content);
        std::string error;
        EXPECT_FALSE(import_spectrum_file(dir / name, &error)) << name;
        return error;
    };

    // Cut at 5 %: the end marker is missing. One data line removed: #NPOINTS says more.
    EXPECT_EQ(import_error("cut.msa", measured.substr(0, measured.size() / 20)), "emsa-truncated: missing #ENDOFDATA");
    // The cut file above also holds fewer values than #NPOINTS states, yet it is reported as
    // truncated: the missing end marker takes precedence. This copy keeps its marker, so that the
    // count comparison is what refuses it.
    std::string short_one = measured;
    const auto data = short_one.find("#SPECTRUM");
    // Start of the line after #SPECTRUM, that is, of the first data line. The erase below runs
    // through that line's own line feed, so no blank line stays behind and 4096 values become
    // 4095.
    const auto first_value = short_one.find('\n', data) + 1;
    short_one.erase(first_value, short_one.find('\n', first_value) + 1 - first_value);
    EXPECT_EQ(import_error("short.msa", short_one), "emsa-npoints-mismatch: #NPOINTS is 4096 but 4095 values were read");
    // Without #NPOINTS the end marker alone vouches for the data.
    std::string no_npoints = measured;
    no_npoints.erase(no_npoints.find("#NPOINTS"), no_npoints.find('\n', no_npoints.find("#NPOINTS")) + 1 -
                                                      no_npoints.find("#NPOINTS"));
    write_bytes(dir / "no-npoints.msa", no_npoints);
    const auto accepted = import_spectrum_file(dir / "no-npoints.msa");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->counts.size(), 4096u);
    // An end marker written without its colon still ends the data.
    const auto bare_end = parse_emsa_spectrum("#FORMAT : EMSA/MAS\n#NPOINTS : 2\n#SPECTRUM :\n1\n2\n#ENDOFDATA\n3\n");
    ASSERT_TRUE(bare_end);
    // The 3 after the marker is not read; otherwise the three values would clash with #NPOINTS of
    // 2. The colon may be missing here, unlike on the #SPECTRUM line, which opens no data without
    // it.
    EXPECT_EQ(bare_end->counts, (std::vector<double>{1, 2}));

    const std::string emsa_head = "#FORMAT : EMSA/MAS\n";
    const std::string emsa_data = "#SPECTRUM :\n1\n2\n#ENDOFDATA :\n";
    const struct {
        const char* file;
        std::string content;
        std::string error;
    } cases[] = {
        {"letters.csv", "channel,energy,counts\n0,0.1,5\n1,0.2,five\n", "csv-bad-row: line 3 is not numbers"},
        {"text-row.csv", "channel,energy,counts\n0,0.1,5\n\nx,abc,13\n", "csv-bad-row: line 4 is not numbers"},
        {"nan.csv", "channel,energy,counts\n0,0.1,nan\n", "csv-bad-value: counts must be finite and not negative (line 2)"},
        {"negative.csv", "1\n-2\n", "csv-bad-value: counts must be finite and not negative (line 2)"},
        {"inf-energy.csv", "channel,energy,counts\n0,inf,1\n", "csv-bad-value: energy must be finite (line 2)"},
        {"falling.csv", "channel,energy,counts\n0,0.2,1\n1,0.1,1\n", "csv-bad-value: energy must rise from channel to channel"},
        {"nan.msa", emsa_head + "#SPECTRUM :\n1, nan\n#ENDOFDATA :\n",
         "emsa-bad-value: counts must be finite and not negative (line 3)"},
        {"slope.msa", emsa_head + "#XPERCHAN : -0.01\n" + emsa_data,
         "emsa-bad-value: XPERCHAN must be finite and not negative (line 2)"},
        {"slope-nan.msa", emsa_head + "#XPERCHAN : nan\n" + emsa_data,
         "emsa-bad-value: XPERCHAN must be finite and not negative (line 2)"},
        {"offset.msa", emsa_head + "#OFFSET : -inf\n" + emsa_data, "emsa-bad-value: OFFSET must be finite (line 2)"},
        {"live.msa", emsa_head + "#LIVETIME : -1\n" + emsa_data,
         "emsa-bad-value: LIVETIME must be finite and not negative (line 2)"},
        {"real.msa", emsa_head + "#REALTIME : inf\n" + emsa_data,
         "emsa-bad-value: REALTIME must be finite and not negative (line 2)"},
        {"npoints.msa", emsa_head + "#NPOINTS : -7\n" + emsa_data,
         "emsa-bad-value: NPOINTS must be a whole number from 1 to 65536 (line 2)"},
        {"live.mca", "<<PMCA SPECTRUM>>\nLIVE_TIME - nan\n<<DATA>>\n1\n",
         "mca-bad-value: LIVE_TIME must be finite and not negative (line 2)"},
        {"real.mca", "<<PMCA SPECTRUM>>\nREAL_TIME - -3\n<<DATA>>\n1\n",
         "mca-bad-value: REAL_TIME must be finite and not negative (line 2)"},
        {"counts.mca", "<<PMCA SPECTRUM>>\n<<DATA>>\n1\n-inf\n", "mca-bad-value: counts must be finite and not negative (line 4)"},
        {"slope.mca", "<<PMCA SPECTRUM>>\n<<CALIBRATION>>\n0 1.0\n10 0.5\n<<DATA>>\n1\n",
         "mca-bad-value: CALIBRATION must give a finite slope that is not negative"},
        // One channel more than any spectrum may have.
        {"wide.csv", [] {
             std::string rows;
             // The <= makes one row more than the limit: 65537 rows against 65536 channels.
             for (int i = 0; i <= kMaxSpectrumChannels; ++i) rows += "1\n";
             return rows;
         }(),
         "too-many-channels: more than 65536 channels"},
        {"wide.msa", [&] {
             std::string text = emsa_head + "#SPECTRUM :\n";
             // All values go on one line, so the limit has to be applied to the values and not to
             // the lines.
             for (int i = 0; i <= kMaxSpectrumChannels; ++i) text += "1,";
             return text + "\n#ENDOFDATA :\n";
         }(),
         "too-many-channels: more than 65536 channels"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(import_error(c.file, c.content), c.error) << c.file;
    }

    // Refused before a byte is read: larger than the limit (a sparse file), a FIFO, /dev/zero.
    write_bytes(dir / "huge.msa", emsa_head);
    // Growing the file adds a hole rather than written data, so the test needs little disk space.
    // The size is one byte above the limit, the smallest that must be refused.
    fs::resize_file(dir / "huge.msa", kMaxSpectrumFileBytes + 1);
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // An importer that opened the path before checking its type would hang the test instead of
    // failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.msa").c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end of file. The link gives the device a .csv name, so
    // the extension cannot be the reason for the refusal.
    fs::create_symlink("/dev/zero", dir / "zero.csv");
    const std::pair<const char*, std::string> refusals[] = {
        {"huge.msa", "file-too-large: " + (dir / "huge.msa").string() + " is larger than the limit of 16 MiB"},
        {"fifo.msa", "not-regular-file: " + (dir / "fifo.msa").string()},
        {"zero.csv", "not-regular-file: " + (dir / "zero.csv").string()},
    };
    for (const auto& [file, expected] : refusals) {
        std::string error;
        EXPECT_FALSE(import_spectrum_file(dir / file, &error)) << file;
        EXPECT_EQ(error, expected);
    }
}

}  // namespace
}  // namespace tyx::persistence
