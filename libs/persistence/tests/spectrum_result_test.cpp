/*
 * Exercises the text file of a spectrum result and the binary sidecar of its point spectra,
 * through the functions that write, read and name them. Each test that touches files works in its
 * own TestFolder: it builds a record, writes it, then compares either the bytes on disk or the
 * record read back. Doubles that must survive a round trip are compared by bit pattern, and the
 * helpers at the top carry that rule through the nested lists. The reader's tolerance is held in a
 * table of small texts with a check for each, and its refusals in a second table of exact
 * messages. A further test makes writes fail and looks at what is left in the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "test_folder.h"
#include "tyx/foundation/numbers.h"
#include "tyx/persistence/spectrum_result.h"

using namespace tyx::persistence;
using tyx::persistence::testing::read_bytes;
using tyx::persistence::testing::TestFolder;
using tyx::persistence::testing::write_bytes;
namespace models = tyx::models;

namespace {

// Ends with its own newline, so a text appended to it starts on a fresh line and its first key is
// read as a key.
constexpr char kTag[] = "# tyx-spectrum-result v1\n";

// Fields set by name: the record's declaration order is not part of the file formats.
PointSpectrumRecord point(std::int32_t x, std::int32_t y, std::vector<double> counts, double live_time) {
    PointSpectrumRecord record;
    record.x = x;
    record.y = y;
    // The vector arrives by value and is moved on, so a temporary list passed by a caller is not
    // copied.
    record.counts = std::move(counts);
    record.live_time_seconds = live_time;
    return record;
}

// "Identical" means the same bits: NaN equals itself and -0 differs from 0.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Goes element by element through the scalar overload, because == on two vectors compares doubles
// by value: it would call a list holding NaN different from itself and let a lost minus sign on
// zero pass.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
    // Lengths come first, since the loop indexes b by a's size.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Pairs the points by position, so a changed order fails as well as a changed value. Returns void
// because ASSERT_EQ leaves the function with a plain return; the calling test then carries on
// after the failure.
void expect_same_points(const std::vector<PointSpectrumRecord>& a, const std::vector<PointSpectrumRecord>& b) {
    // Must stop here on a mismatch: the loop below would otherwise index past the end of the
    // shorter list.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
        EXPECT_TRUE(same(a[i].live_time_seconds, b[i].live_time_seconds)) << i;
        EXPECT_TRUE(same(a[i].counts, b[i].counts)) << "point " << i;
    }
}

// Every field but pointSpectra and the reader-only sidecar reference.
void expect_same_result(const PersistedSpectrumResult& a, const PersistedSpectrumResult& b) {
    // Fields are listed one by one, so a field added to the record is covered by the round trip
    // only once it is compared here. The marks for an ended run and an unreliable fit have their
    // own tests further down.
    EXPECT_EQ(a.geometryId, b.geometryId);
    EXPECT_EQ(a.acquiredAt, b.acquiredAt);
    EXPECT_TRUE(same(a.liveTimeSeconds, b.liveTimeSeconds));
    EXPECT_TRUE(same(a.realTimeSeconds, b.realTimeSeconds));
    EXPECT_EQ(a.hasRecordedRealTime, b.hasRecordedRealTime);
    EXPECT_EQ(a.hasAcquisitionContext, b.hasAcquisitionContext);
    // The context is compared as a whole with its own ==, not through same(), so the bit-for-bit
    // rule of the other doubles is not imposed on the numbers inside it.
    EXPECT_EQ(a.acquisitionContext, b.acquisitionContext);
    EXPECT_EQ(a.channelCount, b.channelCount);
    EXPECT_TRUE(same(a.maxEnergyKev, b.maxEnergyKev));
    EXPECT_TRUE(same(a.calibrationOffsetKev, b.calibrationOffsetKev));
    EXPECT_TRUE(same(a.calibrationSlopeKevPerChannel, b.calibrationSlopeKevPerChannel));
    EXPECT_TRUE(same(a.calibrationQuadraticKevPerChannel2, b.calibrationQuadraticKevPerChannel2));
    EXPECT_EQ(a.analysisMethod, b.analysisMethod);
    EXPECT_EQ(a.quantStatus, b.quantStatus);
    EXPECT_TRUE(same(a.counts, b.counts));
    // A different row count ends the comparison, since the rows are indexed in step. The
    // distributions and maps after it are then not compared in that run.
    ASSERT_EQ(a.elementRows.size(), b.elementRows.size());
    for (std::size_t i = 0; i < a.elementRows.size(); ++i) {
        const auto& x = a.elementRows[i];
        const auto& y = b.elementRows[i];
        EXPECT_EQ(x.elementSymbol, y.elementSymbol);
        EXPECT_EQ(x.line, y.line);
        EXPECT_EQ(x.traceByCorrection, y.traceByCorrection) << "element row " << i;
        EXPECT_EQ(x.chamberStray, y.chamberStray) << "element row " << i;
        EXPECT_TRUE(same(x.weightPercent, y.weightPercent) && same(x.sigma, y.sigma) &&
                    same(x.atomicPercent, y.atomicPercent) && same(x.lineEnergyKev, y.lineEnergyKev))
            << "element row " << i;
    }
    ASSERT_EQ(a.lineDistributions.size(), b.lineDistributions.size());
    for (std::size_t i = 0; i < a.lineDistributions.size(); ++i) {
        const auto& x = a.lineDistributions[i];
        const auto& y = b.lineDistributions[i];
        EXPECT_EQ(x.selector_id, y.selector_id);
        EXPECT_EQ(x.element, y.element);
        EXPECT_EQ(x.display_name, y.display_name);
        // These are 64-bit integers, so plain equality is exact and no bit comparison is needed.
        EXPECT_EQ(x.point_indices, y.point_indices);
        EXPECT_TRUE(same(x.x_coordinates, y.x_coordinates) && same(x.y_coordinates, y.y_coordinates) &&
                    same(x.values, y.values))
            << "distribution " << i;
        EXPECT_EQ(x.unit, y.unit);
        EXPECT_TRUE(same(x.min, y.min) && same(x.max, y.max));
    }
    ASSERT_EQ(a.elementMaps.size(), b.elementMaps.size());
    for (std::size_t i = 0; i < a.elementMaps.size(); ++i) {
        const auto& x = a.elementMaps[i];
        const auto& y = b.elementMaps[i];
        EXPECT_EQ(x.selector_id, y.selector_id);
        EXPECT_EQ(x.element, y.element);
        EXPECT_EQ(x.display_name, y.display_name);
        EXPECT_EQ(x.render_mode, y.render_mode);
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.height, y.height);
        EXPECT_TRUE(same(x.x_coordinates, y.x_coordinates) && same(x.y_coordinates, y.y_coordinates) &&
                    same(x.values, y.values))
            << "map " << i;
        EXPECT_EQ(x.unit, y.unit);
        EXPECT_TRUE(same(x.min, y.min) && same(x.max, y.max));
    }
}

// The counts column of an EMSA/MSA file with one value per line ("12, ").
std::vector<double> read_msa_counts(const std::filesystem::path& file) {
    // The whole file is loaded first and then split, so no file stays open while the lines are
    // parsed.
    std::istringstream in(read_bytes(file));
    std::vector<double> counts;
    std::string line;
    // Header lines also begin with # and may hold numbers, so nothing is collected until the
    // spectrum marker has been passed.
    bool in_data = false;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. Text after the keyword on the same line does not matter.
        if (line.rfind("#SPECTRUM", 0) == 0) {
            in_data = true;
        } else if (line.rfind("#ENDOFDATA", 0) == 0) {
            break;
        } else if (in_data) {
            // The number is taken from the front of the line and the rest is ignored, so "12, "
            // gives 12. A line on which nothing was consumed adds no channel, which means that the
            // index in counts is the number of readable lines before it, not the line number.
            const auto value = tyx::foundation::parse_double_c(line);
            if (value.consumed > 0) {
                counts.push_back(value.value);
            }
        }
    }
    return counts;
}

// A line scan of a silicon standard: the measured spectrum as the sum, and 200 point spectra
// derived from it with a smooth intensity profile along the line (values that need all 17
// digits), plus the doubles a text format most easily loses.
PersistedSpectrumResult silicon_line_scan() {
    // The directory is a macro that the build has to define. Code further down indexes channel 347
    // of every point, so the spectrum read here must hold at least 348 channels.
    const auto measured = read_msa_counts(std::filesystem::path(TYX_MEASURED_SPECTRA_DIR) / "Si_15kV.msa");
    PersistedSpectrumResult result;
    result.geometryId = "line-7";
    result.acquiredAt = "2019-10-03T08:41:00";
    result.liveTimeSeconds = 100.0;
    result.realTimeSeconds = 131.844;
    result.hasRecordedRealTime = true;
    result.hasAcquisitionContext = true;
    auto& context = result.acquisitionContext;
    // Holds characters outside ASCII, so the round trip also shows that multi-byte text passes
    // through the file unchanged.
    context.microscopeModel = "扫描电镜 SEM-1";
    context.acceleratingVoltageKv = 15.0;
    context.beamCurrentMode = "fixed";
    context.beamCurrentNa = 7.5;
    context.detectorType = models::DetectorType::SDD;
    context.detectorModel = "SDUTW";
    context.detectorFwhmEv = 129.6;
    context.takeoffAngleDeg = 40.0;
    context.coatingState = models::CoatingState::Yes;
    context.surfaceFlatness = models::SurfaceFlatness::Flat;
    // Negative on purpose: the tilt is an optional value whose accepted range reaches down to -90,
    // so the sign has to survive.
    context.sampleTiltDeg = -12.25;
    // Taken from the list itself, because the reader checks the channel count against the counts
    // it finds and refuses a file that falls short.
    result.channelCount = static_cast<std::int32_t>(measured.size());
    result.maxEnergyKev = 20.0;
    result.calibrationOffsetKev = -0.48283378;
    result.calibrationSlopeKevPerChannel = 0.00500332;
    result.calibrationQuadraticKevPerChannel2 = 1e-9;
    result.analysisMethod = "zaf";
    result.quantStatus = "ready";
    result.counts = measured;
    // The rows cover the three forms of the two trailing marks: none, the trace mark alone, and
    // both. The last row carries the awkward numbers: a third, which needs all its digits, the
    // smallest subnormal double, and a negative zero, whose lost sign only the bit comparison
    // would notice.
    result.elementRows = {{"Si", "Ka", 100.0, 0.35, 100.0, 1.7398},
                          {"C", "Ka", 0.0, 0.0, 0.0, 0.277, true},
                          {"Cu", "Ka", 0.5, 0.1, 0.3, 8.048, true, true},
                          {"O", "Ka", 0.1, 1.0 / 3.0, std::numeric_limits<double>::denorm_min(), -0.0}};

    for (int i = 0; i < 200; ++i) {
        PointSpectrumRecord point;
        point.x = i;
        point.y = 0;
        // Runs from 0.5 to 0.699 over the 200 points and so is never zero, which keeps the
        // division by it further down finite.
        point.live_time_seconds = 0.5 + i * 1e-3;
        // The sine is never below -1, so the factor stays from 0 to 0.01 and no count turns
        // negative. Point 0 gets (1 + 0) / 200 = 0.005; the peak lies near point 31, where the
        // sine of 1.55 is almost 1.
        const double scale = (1.0 + std::sin(i * 0.05)) / 200.0;
        point.counts.reserve(measured.size());
        for (const double c : measured) {
            point.counts.push_back(c * scale);
        }
        result.pointSpectra.push_back(std::move(point));
    }
    // The largest finite double, which a rounding up in the last written digit could push out of
    // range. It sits in channel 0, away from channel 347, so the distributions built below are not
    // affected.
    result.pointSpectra[3].counts[0] = std::numeric_limits<double>::max();
    // For a floating type min() is the smallest positive normal value, not the most negative one,
    // so this is the other end of the exponent range.
    result.pointSpectra[4].counts[0] = std::numeric_limits<double>::min();

    // The two distributions hold the same numbers and differ only in selector and unit. They must
    // come back as two entries in the same order, which shows that repeated lines append and do
    // not replace each other.
    for (const char* unit : {"counts", "cps"}) {
        models::LineDistribution distribution;
        distribution.selector_id = std::string("Si-Ka-") + unit;
        distribution.element = "Si";
        distribution.display_name = "Si Kα";
        distribution.unit = unit;
        for (std::uint64_t i = 0; i < 200; ++i) {
            distribution.point_indices.push_back(i);
            distribution.x_coordinates.push_back(12.5 + 0.1 * static_cast<double>(i));
            distribution.y_coordinates.push_back(40.0 / 3.0);
            // Reads the points built above, so this loop has to follow the one that fills
            // pointSpectra.
            distribution.values.push_back(result.pointSpectra[i].counts[347] / result.pointSpectra[i].live_time_seconds);
        }
        // These limits are not the extremes of the values above. Getting them back unchanged shows
        // that they are stored fields and are not worked out again from the list. 0.1 needs 17
        // digits and 1e17 is written with an exponent, so both number forms are covered.
        distribution.min = 0.1;
        distribution.max = 1e17;
        result.lineDistributions.push_back(std::move(distribution));
    }

    models::ElementMap map;
    map.selector_id = "ALL";
    map.element = "ALL";
    map.display_name = "all elements";
    map.render_mode = "composite";
    map.width = 20;
    map.height = 10;
    map.unit = "counts";
    // Fills 20 by 10 cells row by row. Cell 47 gets x = 47 % 20 = 7 and y = 47 / 20 = 2; that
    // division is done on integers before the cast, so the row number is whole.
    for (std::size_t i = 0; i < 200; ++i) {
        map.x_coordinates.push_back(static_cast<double>(i % 20));
        map.y_coordinates.push_back(static_cast<double>(i / 20));
        map.values.push_back(std::sqrt(static_cast<double>(i)) * 1e-7);
    }
    map.min = 0.0;
    // The square root grows with i, so the last cell, 199, holds the maximum and cell 0 the
    // minimum of 0.
    map.max = std::sqrt(199.0) * 1e-7;
    result.elementMaps.push_back(map);
    return result;
}

// Puts the given bytes on disk untouched and reads them back, so a test controls line ends and
// malformed lines exactly. One file name serves all calls in a folder, so each text takes the
// place of the one before it.
std::optional<PersistedSpectrumResult> read_text(const TestFolder& folder, std::string_view text) {
    const auto file = folder / "case.result.txt";
    write_bytes(file, std::string(text));
    return read_spectrum_result(file);
}

}  // namespace

// Follows a result the way a project stores it: names from the path functions, the sidecar and the
// text written by separate calls, then the text read first and the sidecar found through the
// reference in it. The second half repeats the round trip with the point spectra in the text
// itself.
TEST(SpectrumResultFile, LineScanWithSidecarRoundTripsEveryDouble) {
    TestFolder project;
    const auto result = silicon_line_scan();
    // Stops early when the measured data did not load, as the later comparisons would say little
    // about the file format. The same 4096 appears as the values per record in the sidecar
    // reference.
    ASSERT_EQ(result.counts.size(), 4096u) << "the measured spectrum was read";

    const auto result_path = spectrum_result_path("line", result);
    // Both names come from the same geometry id, so the sidecar lies beside its result. They are
    // relative to the project folder, which is why they are joined to it for each access.
    const auto sidecar_path = point_spectra_sidecar_path("line", result);
    EXPECT_EQ(result_path, "payloads/results/line/line-7.result.txt");
    EXPECT_EQ(sidecar_path, "payloads/results/line/line-7.point-spectra.bin");

    ASSERT_TRUE(write_point_spectra_sidecar(project / sidecar_path, result.pointSpectra));
    SpectrumResultWriteOptions options;
    // The caller supplies the shape: 200 records of 4096 values. The writer takes the reference
    // from the options, and inlinePointSpectra is left at its default, under which the points stay
    // out of the text.
    options.pointSpectrumSidecar = PointSpectraSidecarRef{sidecar_path, std::string(kPointSpectraSidecarFormat), 200, 4096};
    ASSERT_TRUE(write_spectrum_result(project / result_path, result, options));

    const auto text = read_bytes(project / result_path);
    EXPECT_EQ(text.substr(0, 24), "# tyx-spectrum-result v1");
    // The tag takes characters 0 to 23, so a line feed at 24 shows that it stands alone on its
    // line and that the writer uses no carriage return.
    EXPECT_EQ(text[24], '\n');
    // The line feed before the key and the = after it make the search exact; without the = it
    // would also hit the pointSpectrumSidecar line.
    EXPECT_EQ(text.find("\npointSpectrum="), std::string::npos) << "point spectra are in the sidecar only";
    EXPECT_NE(text.find("\npointSpectrumSidecar=payloads/results/line/line-7.point-spectra.bin|"
                        "tyx-point-spectrum-sidecar-v1|200|4096\n"),
              std::string::npos);
    EXPECT_EQ(text.back(), '\n');

    const auto read = read_spectrum_result(project / result_path);
    ASSERT_TRUE(read);
    expect_same_result(*read, result);
    // Reading the text does not pull in the sidecar. The caller gets the reference only and has to
    // load the points itself, as is done a few lines below.
    EXPECT_TRUE(read->pointSpectra.empty());
    ASSERT_TRUE(read->pointSpectrumSidecar);
    EXPECT_EQ(read->pointSpectrumSidecar->relativePath, sidecar_path);
    EXPECT_EQ(read->pointSpectrumSidecar->recordCount, 200u);

    // The stored path is relative, so it must be joined to the project folder again. That keeps a
    // result usable after the whole project is moved.
    const auto points = read_point_spectra_sidecar(project / read->pointSpectrumSidecar->relativePath);
    ASSERT_TRUE(points);
    expect_same_points(*points, result.pointSpectra);

    // The same result with its point spectra inline, the text written with CR LF line ends:
    // read the same.
    ASSERT_TRUE(write_spectrum_result(project / "inline.result.txt", result, {true, std::nullopt}));
    std::string crlf;
    // Each line feed becomes a pair. The reader takes one carriage return off the end of a line,
    // so the values must come out the same as from the plain text.
    for (const char c : read_bytes(project / "inline.result.txt")) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const auto inline_read = read_text(project, crlf);
    ASSERT_TRUE(inline_read);
    expect_same_result(*inline_read, result);
    expect_same_points(inline_read->pointSpectra, result.pointSpectra);
    // No reference was passed when this text was written, so the optional has to be empty.
    EXPECT_FALSE(inline_read->pointSpectrumSidecar);
}

// Fixes the key order, the number format and the treatment of bad values by comparing whole files,
// so any change to the writer's text shows up here. Several inputs are invalid on purpose, to show
// which ones are written as 0, which are left out and which pass through unchanged.
TEST(SpectrumResultFile, WritesTheFormatByteForByte) {
    TestFolder folder;
    PersistedSpectrumResult result;
    result.geometryId = "point-1";
    result.acquiredAt = "2024-05-01 10:00:00";
    result.liveTimeSeconds = 0.1;
    result.realTimeSeconds = -1.0;  // recorded but negative: written 0
    result.hasRecordedRealTime = true;
    result.hasAcquisitionContext = true;
    auto& context = result.acquisitionContext;
    context.microscopeModel = "M";
    // Not a possible voltage, and the key belongs to the fixed context rows, so the row stays and
    // shows 0.
    context.acceleratingVoltageKv = -5.0;
    context.beamCurrentMode = "spot";
    // Beam current is optional: an invalid one leaves out its line altogether, unlike the fixed
    // rows, which fall back to 0. The tilt of 120 below goes the same way because it lies beyond
    // 90.
    context.beamCurrentNa = std::numeric_limits<double>::quiet_NaN();
    // A number outside the named enumerators. The writer must still produce a word, and the
    // expected text shows UNKNOWN for it and for the coating state.
    context.detectorType = static_cast<models::DetectorType>(9);
    context.detectorModel = "D";
    // Beyond the accepted range, so it is written as 0, whereas the 89 degrees on the next line is
    // accepted and written as it stands.
    context.detectorFwhmEv = 500.0;
    context.takeoffAngleDeg = 89.0;
    context.coatingState = static_cast<models::CoatingState>(7);
    context.surfaceFlatness = models::SurfaceFlatness::NotFlat;
    context.sampleTiltDeg = 120.0;
    // The writer passes a negative channel count through unchanged. The range check is on the
    // reading side, which refuses such a file, so this text is compared as bytes and never read
    // back.
    result.channelCount = -3;
    result.maxEnergyKev = 1e17;
    result.calibrationOffsetKev = 1e-7;
    // Written as the word inf. As with the channel count, it is the reader that refuses it.
    result.calibrationSlopeKevPerChannel = std::numeric_limits<double>::infinity();
    result.calibrationQuadraticKevPerChannel2 = 20.0;
    result.analysisMethod = "none";
    result.quantStatus = "";
    // Neither mark is set, so the row is expected with six fields; the seventh and eighth appear
    // only when there is something to mark.
    result.elementRows = {{"Fe", "Ka", 12.5, 0.3, 8.25, 6.404}};
    result.pointSpectra = {point(-1, -1, {1.0, 2.5}, 0.25)};
    models::LineDistribution distribution;
    distribution.selector_id = "Fe";
    distribution.element = "Fe";
    distribution.display_name = "Fe Ka";
    // The second index is the largest 64-bit value. It would lose its last digits if it went
    // through a double on the way to the text.
    distribution.point_indices = {0, 18446744073709551615ull};
    distribution.x_coordinates = {1.0, 2.0};
    // An empty list still takes up its field: the expected line has "1,2||3,4", so the values stay
    // in the tenth field.
    distribution.y_coordinates = {};
    distribution.values = {3.0, 4.0};
    distribution.unit = "counts";
    distribution.min = 3.0;
    distribution.max = 4.0;
    result.lineDistributions = {distribution};
    models::ElementMap map;
    map.selector_id = "Fe";
    map.element = "Fe";
    map.display_name = "Fe";
    map.render_mode = "heatmap";
    map.width = 2;
    map.height = 1;
    map.x_coordinates = {0.0, 1.0};
    map.y_coordinates = {0.0, 0.0};
    map.values = {5.0, 6.0};
    map.unit = "cps";
    map.min = 5.0;
    map.max = 6.0;
    result.elementMaps = {map};
    // The reader's field is never written: the reference comes from the options.
    result.pointSpectrumSidecar = PointSpectraSidecarRef{"ignored.bin", "x", 1, 1};

    SpectrumResultWriteOptions options;
    // Inline points and a sidecar reference do not exclude each other. With both asked for, the
    // reference line comes before the point lines.
    options.inlinePointSpectra = true;
    options.pointSpectrumSidecar = PointSpectraSidecarRef{"payloads/results/point/point-1.point-spectra.bin",
                                                          "tyx-point-spectrum-sidecar-v1", 1, 2};
    ASSERT_TRUE(write_spectrum_result(folder / "a" / "b" / "point-1.result.txt", result, options))
        << "missing folders are created";
    // Doubles show up to 17 significant digits, enough to restore the same bits: 0.3 appears as
    // 0.29999999999999999 while 12.5 stays short. The counts line stands last, after channelCount,
    // so a text cut off at its end still announces how many counts should have followed.
    EXPECT_EQ(read_bytes(folder / "a" / "b" / "point-1.result.txt"),
              "# tyx-spectrum-result v1\n"
              "geometryId=point-1\n"
              "acquiredAt=2024-05-01 10:00:00\n"
              "liveTimeSeconds=0.10000000000000001\n"
              "hasRecordedRealTime=1\n"
              "realTimeSeconds=0\n"
              "hasAcquisitionContext=1\n"
              "context.microscopeModel=M\n"
              "context.acceleratingVoltageKv=0\n"
              "context.beamCurrentMode=spot\n"
              "context.detectorType=UNKNOWN\n"
              "context.detectorModel=D\n"
              "context.detectorFwhmEv=0\n"
              "context.takeoffAngleDeg=89\n"
              "context.coatingState=UNKNOWN\n"
              "context.surfaceFlatness=NOT_FLAT\n"
              "channelCount=-3\n"
              "maxEnergyKev=1e+17\n"
              "calibrationOffsetKev=9.9999999999999995e-08\n"
              "calibrationSlopeKevPerChannel=inf\n"
              "calibrationQuadraticKevPerChannel2=20\n"
              "analysisMethod=none\n"
              "quantStatus=\n"
              "element=Fe|Ka|12.5|0.29999999999999999|8.25|6.4039999999999999\n"
              "pointSpectrumSidecar=payloads/results/point/point-1.point-spectra.bin|tyx-point-spectrum-sidecar-v1|1|2\n"
              "pointSpectrum=-1|-1|0.25|1,2.5\n"
              "lineDistribution=Fe|Fe|Fe Ka|counts|3|4|0,18446744073709551615|1,2||3,4\n"
              "elementMap=Fe|Fe|Fe|heatmap|2|1|cps|5|6|0,1|0,0|5,6\n"
              "counts=\n");

    // Without the flags neither the real time nor any context line is written.
    result.hasRecordedRealTime = false;
    // A usable value with the flag off: the flag alone decides whether the line is written.
    result.realTimeSeconds = 12.0;
    result.hasAcquisitionContext = false;
    // Default options. The record still holds a point spectrum and a sidecar reference of its own,
    // yet neither may reach the file.
    ASSERT_TRUE(write_spectrum_result(folder / "bare.result.txt", result, {}));
    const auto bare = read_bytes(folder / "bare.result.txt");
    // The search is case-sensitive, so it does not hit hasRecordedRealTime, which is still
    // written. In the same way "context." on the next line does not match hasAcquisitionContext.
    EXPECT_EQ(bare.find("realTimeSeconds"), std::string::npos);
    EXPECT_EQ(bare.find("context."), std::string::npos);
    // This text begins both the inline key and the sidecar key, so one search rules out both.
    EXPECT_EQ(bare.find("pointSpectrum"), std::string::npos);
    EXPECT_NE(bare.find("hasRecordedRealTime=0\nhasAcquisitionContext=0\nchannelCount=-3\n"), std::string::npos);

    // Valid optional context values are written after the fixed context rows.
    result.hasAcquisitionContext = true;
    // Zero is a valid current and must be told apart from an absent one, so its line has to
    // appear. The tilt of -90 is the lower end of its range and counts as inside it.
    result.acquisitionContext.beamCurrentNa = 0.0;
    result.acquisitionContext.sampleTiltDeg = -90.0;
    ASSERT_TRUE(write_spectrum_result(folder / "optional.result.txt", result, {}));
    EXPECT_NE(read_bytes(folder / "optional.result.txt")
                  .find("context.surfaceFlatness=NOT_FLAT\ncontext.beamCurrentNa=0\ncontext.sampleTiltDeg=-90\n"
                        "channelCount=-3\n"),
              std::string::npos);
}

// A text value is written so that it cannot end its line or, in a row of several fields, split its
// field: each offending character becomes one space. The replacement is not undone on reading, so
// the expected values are the spaced forms.
TEST(SpectrumResultFile, TextsCannotBreakLinesOrFields) {
    TestFolder folder;
    PersistedSpectrumResult result;
    // Written as it stands, this would end the geometryId line and begin a liveTimeSeconds line
    // with the value 99.
    result.geometryId = "g\nliveTimeSeconds=99";
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and c is one. The explicit length of 8 counts a, CR, b, 0x01, c, 0x7F, | and d; the three
    // control characters become spaces, which gives "a b c |d".
    result.acquiredAt = std::string("a\rb\x01" "c\x7f|d", 8);
    result.analysisMethod = "zaf|fp";
    // A | kept in the symbol would add a field and shift the numbers after it. The check of
    // lineEnergyKev below shows that the last number still sits in its place.
    result.elementRows = {{"F|e", "K\na", 1.0, 2.0, 3.0, 4.0}};
    models::ElementMap map;
    map.selector_id = "s|1";
    map.display_name = "line\r\nbreak";
    map.unit = "counts";
    result.elementMaps = {map};
    SpectrumResultWriteOptions options;
    options.pointSpectrumSidecar = PointSpectraSidecarRef{"a|b.bin", "f\tmt", 0, 0};
    ASSERT_TRUE(write_spectrum_result(folder / "texts.result.txt", result, options));

    const auto read = read_spectrum_result(folder / "texts.result.txt");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->geometryId, "g liveTimeSeconds=99");
    EXPECT_EQ(read->liveTimeSeconds, 0.0) << "no line was injected";
    EXPECT_EQ(read->acquiredAt, "a b c |d") << "a plain text keeps its |";
    EXPECT_EQ(read->analysisMethod, "zaf|fp");
    ASSERT_EQ(read->elementRows.size(), 1u);
    EXPECT_EQ(read->elementRows[0].elementSymbol, "F e");
    EXPECT_EQ(read->elementRows[0].line, "K a");
    EXPECT_EQ(read->elementRows[0].lineEnergyKev, 4.0);
    ASSERT_EQ(read->elementMaps.size(), 1u);
    EXPECT_EQ(read->elementMaps[0].selector_id, "s 1");
    // CR and LF are replaced separately, hence two spaces.
    EXPECT_EQ(read->elementMaps[0].display_name, "line  break");
    ASSERT_TRUE(read->pointSpectrumSidecar);
    EXPECT_EQ(read->pointSpectrumSidecar->relativePath, "a b.bin");
    EXPECT_EQ(read->pointSpectrumSidecar->format, "f mt");
}

// Runs each small text through the reader and applies the check stored with it. Most rules here
// are about tolerance: an unknown key or a malformed row costs only itself, and the rest of the
// file is still read.
TEST(SpectrumResultFile, ReadingRules) {
    TestFolder folder;
    using Check = std::function<void(const PersistedSpectrumResult&)>;
    // One row of the table. The name goes into the failure trace, so it should say which rule the
    // text is about.
    struct Case {
        const char* name;
        std::string text;  // after the tag line unless it is `untagged`
        Check check;       // empty: no result at all
        bool untagged = false;
    };
    const std::vector<Case> cases = {
        // The tag: a comment line holding the word, wherever, whatever version.
        {"no tag line", "geometryId=g\nliveTimeSeconds=5\n", nullptr, true},
        {"tag word outside a comment", "note=tyx-spectrum-result\n", nullptr, true},
        {"version 2", "# tyx-spectrum-result v2\ngeometryId=g\n", [](auto& r) { EXPECT_EQ(r.geometryId, "g"); }, true},
        // Counts without a channelCount line give the channel count themselves.
        {"counts alone", "counts=4,5\n", [](auto& r) { EXPECT_EQ(r.channelCount, 2); }},
        {"tag after other text", "geometryId=g\n# written by tyx-spectrum-result\n",
         [](auto& r) { EXPECT_EQ(r.geometryId, "g"); }, true},
        {"defaults", "", [](auto& r) {
             // The maximum energy starts at 20, not 0, so a file without that line gets 20. The
             // number cases below rely on this to show that a failed parse keeps the field.
             EXPECT_EQ(r.maxEnergyKev, 20.0);
             EXPECT_FALSE(r.hasRecordedRealTime);
             EXPECT_FALSE(r.hasAcquisitionContext);
             EXPECT_EQ(r.channelCount, 0);
         }},
        // Lines: one CR removed, split at the first "=", keys exact, later lines act again.
        {"CR LF and blank lines", "geometryId=g\r\n\r\n\nacquiredAt=t\r\r\n",
         [](auto& r) {
             EXPECT_EQ(r.geometryId, "g");
             // Splitting leaves "t" with two carriage returns, and only the last is taken off.
             EXPECT_EQ(r.acquiredAt, "t\r");
         }},
        {"value holding =", "acquiredAt=a=b\n", [](auto& r) { EXPECT_EQ(r.acquiredAt, "a=b"); }},
        {"keys are not trimmed", "geometryId =g\n geometryId=h\nGeometryId=i\nnoequals\n",
         [](auto& r) { EXPECT_EQ(r.geometryId, ""); }},
        {"last line wins", "geometryId=a\ngeometryId=b\n", [](auto& r) { EXPECT_EQ(r.geometryId, "b"); }},
        // Numbers: C-locale prefixes; a failure keeps the field. inf and nan read as numbers
        // but no measurement has them: the file is refused (see RefusesWhatNoMeasurementHas).
        {"number prefixes", "liveTimeSeconds= 12.5s\nmaxEnergyKev=abc\ncalibrationOffsetKev=-2.5e-1x\n"
                            "calibrationSlopeKevPerChannel=0.01keV\ncalibrationQuadraticKevPerChannel2=1e400\n",
         [](auto& r) {
             // The leading space and the trailing s are both passed over: only the number between
             // them counts.
             EXPECT_EQ(r.liveTimeSeconds, 12.5);
             EXPECT_EQ(r.maxEnergyKev, 20.0);
             EXPECT_EQ(r.calibrationOffsetKev, -0.25);
             EXPECT_EQ(r.calibrationSlopeKevPerChannel, 0.01);
             // 1e400 lies beyond the largest double. Had it been taken as infinity, the file would
             // have been refused as not finite; as a failed parse it leaves the field at 0.
             EXPECT_EQ(r.calibrationQuadraticKevPerChannel2, 0.0) << "out of range fails";
         }},
        {"decimal only", "liveTimeSeconds=0x1A\n", [](auto& r) { EXPECT_EQ(r.liveTimeSeconds, 0.0); }},
        // The counts must match the channel count (here 12).
        {"channel count", "channelCount=12abc\nchannelCount=2147483648\nchannelCount=x\ncounts=1,2,3,4,5,6,7,8,9,10,11,12\n",
         [](auto& r) { EXPECT_EQ(r.channelCount, 12); }},
        // The real time and its flag.
        {"real time alone", "realTimeSeconds=12\n", [](auto& r) {
             // The value brings its own flag when no flag line contradicts it.
             EXPECT_EQ(r.realTimeSeconds, 12.0);
             EXPECT_TRUE(r.hasRecordedRealTime);
         }},
        {"real time with false flag", "hasRecordedRealTime=0\nrealTimeSeconds=12\n", [](auto& r) {
             // An explicit 0 wins over the presence of a value, but the value itself is still
             // kept.
             EXPECT_EQ(r.realTimeSeconds, 12.0);
             EXPECT_FALSE(r.hasRecordedRealTime);
         }},
        {"negative real time", "hasRecordedRealTime=1\nrealTimeSeconds=-1\n", [](auto& r) {
             // A negative time is not accepted, so the flag falls back to false even though the
             // file says 1.
             EXPECT_EQ(r.realTimeSeconds, 0.0);
             EXPECT_FALSE(r.hasRecordedRealTime);
         }},
        {"one rejected real time spoils an accepted one", "realTimeSeconds=12\nrealTimeSeconds=inf\nrealTimeSeconds=13\n",
         [](auto& r) {
             // A rejection is remembered for the rest of the file: 12 is accepted, inf is
             // rejected, and the 13 after it no longer counts. The value ends at 0 with the flag
             // off.
             EXPECT_EQ(r.realTimeSeconds, 0.0);
             EXPECT_FALSE(r.hasRecordedRealTime);
         }},
        {"flag without real time", "hasRecordedRealTime=1\n", [](auto& r) { EXPECT_FALSE(r.hasRecordedRealTime); }},
        {"flag words", "hasRecordedRealTime=TRUE\nrealTimeSeconds=1\nhasAcquisitionContext=yes\n", [](auto& r) {
             EXPECT_TRUE(r.hasRecordedRealTime);
             // No context key occurs in this text, so nothing but the flag line could have set it,
             // and "yes" does not.
             EXPECT_FALSE(r.hasAcquisitionContext);
         }},
        {"flag word true", "hasRecordedRealTime=true\nrealTimeSeconds=1\n",
         [](auto& r) { EXPECT_TRUE(r.hasRecordedRealTime); }},
        // The context: seen by any context. key unless the flag says otherwise.
        {"context line without flag", "context.detectorModel=X\n", [](auto& r) {
             EXPECT_TRUE(r.hasAcquisitionContext);
             EXPECT_EQ(r.acquisitionContext.detectorModel, "X");
         }},
        {"unknown context key", "context.whatever=1\n", [](auto& r) { EXPECT_TRUE(r.hasAcquisitionContext); }},
        {"context flag false wins", "hasAcquisitionContext=0\ncontext.detectorModel=X\n", [](auto& r) {
             EXPECT_FALSE(r.hasAcquisitionContext);
             // The flag says how the context is to be regarded; it does not stop the fields from
             // being filled.
             EXPECT_EQ(r.acquisitionContext.detectorModel, "X");
         }},
        {"context ranges", "context.detectorFwhmEv=500\ncontext.takeoffAngleDeg=4.9\ncontext.acceleratingVoltageKv=0\n"
                           "context.sampleTiltDeg=95\ncontext.beamCurrentNa=-1\n",
         [](auto& r) {
             const auto& c = r.acquisitionContext;
             // The plain numbers stay at their initial 0, while the optional tilt and current stay
             // absent. Zero therefore means "not known" for the former only.
             EXPECT_EQ(c.detectorFwhmEv, 0.0);
             EXPECT_EQ(c.takeoffAngleDeg, 0.0);
             EXPECT_EQ(c.acceleratingVoltageKv, 0.0);
             EXPECT_FALSE(c.sampleTiltDeg);
             EXPECT_FALSE(c.beamCurrentNa);
         }},
        {"context range ends", "context.detectorFwhmEv=20\ncontext.takeoffAngleDeg=89\ncontext.sampleTiltDeg=-90\n"
                               "context.beamCurrentNa=0\ncontext.acceleratingVoltageKv=1e-300\n",
         [](auto& r) {
             const auto& c = r.acquisitionContext;
             // The ends themselves are accepted: 20 for the width, 89 and -90 for the angles, 0
             // for the current. The voltage has to be above zero, and even 1e-300 passes.
             EXPECT_EQ(c.detectorFwhmEv, 20.0);
             EXPECT_EQ(c.takeoffAngleDeg, 89.0);
             EXPECT_EQ(c.sampleTiltDeg, -90.0);
             EXPECT_EQ(c.beamCurrentNa, 0.0);
             EXPECT_EQ(c.acceleratingVoltageKv, 1e-300);
         }},
        {"invalid keeps or clears", "context.detectorFwhmEv=130\ncontext.detectorFwhmEv=nan\n"
                                    "context.sampleTiltDeg=10\ncontext.sampleTiltDeg=x\n",
         [](auto& r) {
             // A later bad line acts differently by kind: the plain number keeps its earlier 130,
             // while the optional tilt loses its earlier 10.
             EXPECT_EQ(r.acquisitionContext.detectorFwhmEv, 130.0) << "kept";
             EXPECT_FALSE(r.acquisitionContext.sampleTiltDeg) << "made absent";
         }},
        {"words", "context.detectorType=sdd\ncontext.coatingState=YES\ncontext.surfaceFlatness=flat\n",
         [](auto& r) {
             // Words are matched with their case: "sdd" and "flat" are not known, while "YES" is.
             // An unknown word gives Unknown and does not fail the file.
             EXPECT_EQ(r.acquisitionContext.detectorType, models::DetectorType::Unknown);
             EXPECT_EQ(r.acquisitionContext.coatingState, models::CoatingState::Yes);
             EXPECT_EQ(r.acquisitionContext.surfaceFlatness, models::SurfaceFlatness::Unknown);
         }},
        {"upper-case detector words", "context.detectorType=SILI\n",
         [](auto& r) { EXPECT_EQ(r.acquisitionContext.detectorType, models::DetectorType::SiLi); }},
        // Element rows: always appended; the first bad number zeroes it and the rest.
        {"element rows", "element=Fe|Ka|12.5|x|3\nelement=\nelement=Cu|La||1|2|3|junk\nelement=Ni\n",
         [](auto& r) {
             ASSERT_EQ(r.elementRows.size(), 4u);
             const auto& a = r.elementRows[0];
             EXPECT_EQ(a.elementSymbol, "Fe");
             EXPECT_EQ(a.weightPercent, 12.5);
             // The x cannot be read, so the sigma is 0, and the 3 after it is not taken either:
             // atomicPercent stays 0 as well.
             EXPECT_EQ(a.sigma, 0.0);
             EXPECT_EQ(a.atomicPercent, 0.0);
             // A row with no text at all still adds an entry, so the rows keep their positions.
             EXPECT_EQ(r.elementRows[1].elementSymbol, "");
             EXPECT_EQ(r.elementRows[1].lineEnergyKev, 0.0);
             const auto& c = r.elementRows[2];
             // An empty field counts as 0 without ending the row, unlike the unreadable x above:
             // the 1, 2 and 3 after it still land in their own fields.
             EXPECT_EQ(c.weightPercent, 0.0);
             EXPECT_EQ(c.sigma, 1.0);
             EXPECT_EQ(c.atomicPercent, 2.0);
             EXPECT_EQ(c.lineEnergyKev, 3.0) << "the sixth field stops at a seventh |";
             EXPECT_FALSE(c.traceByCorrection) << "a seventh field other than 1";
             EXPECT_EQ(r.elementRows[3].elementSymbol, "Ni");
             EXPECT_EQ(r.elementRows[3].line, "");
         }},
        // The trace mark: a seventh field of 1; a row of an older writer has none. A chamber's
        // stray: an eighth field of 1 after it.
        {"element row trace mark",
         "element=Si|Ka|9|0.1|17|1.74|1\nelement=Fe|Ka|91|0.01|83|6.4\nelement=Cu|Ka|5|0.1|4|8.04|1|1\n",
         [](auto& r) {
             ASSERT_EQ(r.elementRows.size(), 3u);
             EXPECT_TRUE(r.elementRows[0].traceByCorrection);
             EXPECT_FALSE(r.elementRows[0].chamberStray);
             EXPECT_EQ(r.elementRows[0].lineEnergyKev, 1.74);
             EXPECT_FALSE(r.elementRows[1].traceByCorrection);
             EXPECT_FALSE(r.elementRows[1].chamberStray);
             EXPECT_EQ(r.elementRows[1].lineEnergyKev, 6.4);
             EXPECT_TRUE(r.elementRows[2].traceByCorrection);
             EXPECT_TRUE(r.elementRows[2].chamberStray);
         }},
        // Lists: empty and unreadable items skipped; counts replaced, the others appended.
        {"counts list", "counts=9\ncounts=1,,2,abc,3,\n",
         [](auto& r) { EXPECT_EQ(r.counts, (std::vector<double>{1, 2, 3})); }},
        {"index list", "lineDistribution=s|e|d|u|0|1|1,-2,x,3| 4,5||\n", [](auto& r) {
             ASSERT_EQ(r.lineDistributions.size(), 1u);
             // The -2 is dropped, not wrapped round to a huge unsigned index, and x is dropped as
             // unreadable. Skipped items leave no gap, so the two lists of a row can end up with
             // different lengths.
             EXPECT_EQ(r.lineDistributions[0].point_indices, (std::vector<std::uint64_t>{1, 3}));
             EXPECT_EQ(r.lineDistributions[0].x_coordinates, (std::vector<double>{4, 5}));
             EXPECT_TRUE(r.lineDistributions[0].values.empty());
         }},
        // Field counts: fewer drop the value, more are ignored.
        {"element map field counts",
         "elementMap=a|e|d|r|2|1|u|0|1|0,1|0,0\n"       // 11 fields
         "elementMap=b|e|d|r|2|1|u|0|1|0,1|0,0|5,6|x\n"  // 13 fields
         "elementMap=c|e|d|r|w|1|u|0|1|||\n"             // width not a number
         "elementMap=d|e|d|r|-2|1|u|0|1|||\n"            // negative width
         "elementMap=e|e|d|r|2|1|u|0|max|||\n",          // max not a number
         [](auto& r) {
             // An element map needs twelve fields. Row a has eleven and is dropped; b has thirteen
             // and loses only its extra x; c, d and e have enough fields but a width or maximum
             // that is not accepted. A dropped row does not stop the rows after it.
             ASSERT_EQ(r.elementMaps.size(), 1u);
             EXPECT_EQ(r.elementMaps[0].selector_id, "b");
             EXPECT_EQ(r.elementMaps[0].values, (std::vector<double>{5, 6}));
         }},
        {"line distribution field counts",
         "lineDistribution=a|e|d|u|0|1|||\n"    // 9 fields
         "lineDistribution=b|e|d|u|x|1||||\n"   // min not a number
         "lineDistribution=c|e|d|u|0|1||||\n",  // 10 fields, empty lists
         [](auto& r) {
             // Ten fields are needed here. Row c shows that empty lists are allowed as long as
             // their separators are present.
             ASSERT_EQ(r.lineDistributions.size(), 1u);
             EXPECT_EQ(r.lineDistributions[0].selector_id, "c");
         }},
        {"point spectrum lines", "pointSpectrum=1|2|0.5\npointSpectrum=1|x|0.5|1\npointSpectrum=1|2|t|1\n"
                                 "pointSpectrum=-1|-1|2|1,,2|extra\npointSpectrum=4|5|1|\n",
         [](auto& r) {
             // Of five lines two remain. The first has three fields where four are needed, the
             // second a y and the third a live time that is not a number. The last ends in a | and
             // so has its fourth field, which is empty.
             ASSERT_EQ(r.pointSpectra.size(), 2u);
             // Negative coordinates are accepted in a point line, unlike a negative width in an
             // element map.
             EXPECT_EQ(r.pointSpectra[0].x, -1);
             EXPECT_EQ(r.pointSpectra[0].live_time_seconds, 2.0);
             EXPECT_EQ(r.pointSpectra[0].counts, (std::vector<double>{1, 2}));
             EXPECT_EQ(r.pointSpectra[1].y, 5);
             EXPECT_TRUE(r.pointSpectra[1].counts.empty());
         }},
        {"sidecar reference", "pointSpectrumSidecar=a.bin|f|5|6|more\n", [](auto& r) {
             ASSERT_TRUE(r.pointSpectrumSidecar);
             EXPECT_EQ(r.pointSpectrumSidecar->relativePath, "a.bin");
             // The numbers come in the order records, then values per record, so 5 is the record
             // count and the fifth field is ignored.
             EXPECT_EQ(r.pointSpectrumSidecar->valuesPerRecord, 6u);
         }},
        {"bad sidecar reference clears", "pointSpectrumSidecar=a.bin|f|5|6\npointSpectrumSidecar=a.bin|f|5\n",
         [](auto& r) { EXPECT_FALSE(r.pointSpectrumSidecar); }},
        {"sidecar count not a number", "pointSpectrumSidecar=a.bin|f|-5|6\n",
         [](auto& r) { EXPECT_FALSE(r.pointSpectrumSidecar); }},
    };
    // The table runs in order through one file, so the cases must not depend on each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_text(folder, c.untagged ? c.text : kTag + c.text);
        // A null check in the table becomes an empty std::function, which marks a text that must
        // be refused. The continue is needed because calling an empty function throws.
        if (!c.check) {
            EXPECT_FALSE(read);
            continue;
        }
        // Ends the whole test, since the check below dereferences the result; cases later in the
        // table are then not run.
        ASSERT_TRUE(read);
        c.check(*read);
    }

    EXPECT_FALSE(read_spectrum_result(folder / "missing.result.txt"));
    EXPECT_FALSE(read_spectrum_result(folder.path())) << "a folder is no result";
}

// The geometry kind picks one of three folders and the id gives the file name. A kind that is not
// known, is empty or has different case falls back to "point", as "ellipse" and "Line" show.
TEST(SpectrumResultFile, PathsFollowTheGeometryKind) {
    PersistedSpectrumResult result;
    result.geometryId = "g-1";
    const std::pair<const char*, const char*> kinds[] = {
        {"line", "line"},         {"multiline", "line"}, {"rectangle", "surface"}, {"polygon", "surface"},
        {"grid", "surface"},      {"area", "surface"},   {"point", "point"},       {"ellipse", "point"},
        {"Line", "point"},        {"", "point"},
    };
    // The text and the sidecar are checked together for each kind, because they have to land in
    // the same folder.
    for (const auto& [kind, folder] : kinds) {
        EXPECT_EQ(spectrum_result_path(kind, result), std::string("payloads/results/") + folder + "/g-1.result.txt")
            << kind;
        EXPECT_EQ(point_spectra_sidecar_path(kind, result),
                  std::string("payloads/results/") + folder + "/g-1.point-spectra.bin")
            << kind;
    }
}

// Makes writes fail in two ways, before the text can be written and when it is put in place, then
// checks that an earlier good file is unchanged and the folder holds nothing extra.
TEST(SpectrumResultFile, AFailedWriteKeepsThePreviousFile) {
    TestFolder folder;
    PersistedSpectrumResult first;
    first.geometryId = "first";
    const auto target = folder / "r.result.txt";
    ASSERT_TRUE(write_spectrum_result(target, first, {}));
    // Taken before the failures, as the reference for the comparison at the end.
    const auto before = read_bytes(target);

    // A parent that is a file: the folder cannot be created.
    write_bytes(folder / "plain-file", "x");
    std::error_code reason;
    EXPECT_FALSE(write_spectrum_result(folder / "plain-file" / "r.result.txt", first, {}, &reason));
    EXPECT_TRUE(reason) << "the system's reason is handed back";
    EXPECT_FALSE(write_point_spectra_sidecar(folder / "plain-file" / "r.point-spectra.bin", {}));

    // A folder in the target's place: the new text is written aside, the rename fails.
    std::filesystem::create_directories(folder / "taken.result.txt" / "inside");
    EXPECT_FALSE(write_spectrum_result(folder / "taken.result.txt", first, {}));
    EXPECT_FALSE(write_point_spectra_sidecar(folder / "taken.result.txt", {}));

    EXPECT_EQ(read_bytes(target), before);
    // Three entries are expected: the good result, the plain file and the folder in the target's
    // place. The iterator does not descend, so the folder's own child is not counted, but a
    // leftover temporary file at this level would make it four.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << "no temporary file is left behind";
}

// A run that ended early carries its mark; a file without the mark (every older file) reads as
// a complete run, and an older reader skips the mark's lines as unknown keys.
TEST(SpectrumResultFile, IncompleteRunMarkRoundTripsAndIsAdditive) {
    TestFolder folder;
    PersistedSpectrumResult partial;
    partial.geometryId = "map-1";
    partial.counts = {1.0, 2.0};
    // Kept equal to the number of counts, because the reader holds the two against each other.
    partial.channelCount = 2;
    partial.incomplete = true;
    partial.pointsDone = 33816;
    partial.pointsPlanned = 65025;
    partial.endReason = "device-lost";
    ASSERT_TRUE(write_spectrum_result(folder / "p.result.txt", partial, {}));
    const std::string text = read_bytes(folder / "p.result.txt");
    // Searched as one block, which fixes both the order of the four lines and that nothing stands
    // between them.
    EXPECT_NE(text.find("\nincomplete=1\npointsDone=33816\npointsPlanned=65025\nendReason=device-lost\n"),
              std::string::npos)
        << text;
    const auto read = read_spectrum_result(folder / "p.result.txt");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->incomplete);
    EXPECT_EQ(read->pointsDone, 33816u);
    EXPECT_EQ(read->pointsPlanned, 65025u);
    EXPECT_EQ(read->endReason, "device-lost");

    PersistedSpectrumResult complete;
    complete.geometryId = "map-1";
    complete.counts = {1.0};
    complete.channelCount = 1;
    ASSERT_TRUE(write_spectrum_result(folder / "c.result.txt", complete, {}));
    // The key must be missing, not written as 0, so the file of a complete run is no different
    // from one without the mark.
    EXPECT_EQ(read_bytes(folder / "c.result.txt").find("incomplete"), std::string::npos);
    const auto plain = read_spectrum_result(folder / "c.result.txt");
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->incomplete);
}

// The mark of a fit that did not describe the counts comes back with its measures; a file
// without it (every older one) reads as a reliable fit, and a plain result gains no line.
TEST(SpectrumResultFile, UnreliableFitMarkRoundTripsAndIsAdditive) {
    TestFolder folder;
    PersistedSpectrumResult doubtful;
    doubtful.geometryId = "point-1";
    doubtful.counts = {1e15, 0.0, 1e15};
    doubtful.channelCount = 3;
    doubtful.quantStatus = "ready";
    doubtful.fitUnreliable = true;
    doubtful.reducedChiSquare = 1.6e24;
    doubtful.unexplainedCountFraction = 1.02;
    ASSERT_TRUE(write_spectrum_result(folder / "d.result.txt", doubtful, {}));
    const std::string text = read_bytes(folder / "d.result.txt");
    // The measures stand directly after the quantification status. 1.6e24 has no exact binary
    // form, so its 17 digits appear as 1.5999999999999999e+24, which reads back to the same
    // double; that is why the checks below can use plain equality.
    EXPECT_NE(text.find("\nquantStatus=ready\nfitUnreliable=1\nreducedChiSquare=1.5999999999999999e+24\n"
                        "unexplainedCountFraction=1.02\n"),
              std::string::npos)
        << text;
    const auto read = read_spectrum_result(folder / "d.result.txt");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->fitUnreliable);
    EXPECT_EQ(read->reducedChiSquare, 1.6e24);
    EXPECT_EQ(read->unexplainedCountFraction, 1.02);

    PersistedSpectrumResult plain;
    plain.geometryId = "point-2";
    plain.counts = {1.0};
    plain.channelCount = 1;
    ASSERT_TRUE(write_spectrum_result(folder / "p.result.txt", plain, {}));
    // Searches the whole text for a short word, so the id and the other texts of this record must
    // not contain it.
    EXPECT_EQ(read_bytes(folder / "p.result.txt").find("fit"), std::string::npos);
    const auto reread = read_spectrum_result(folder / "p.result.txt");
    ASSERT_TRUE(reread.has_value());
    EXPECT_FALSE(reread->fitUnreliable);
    EXPECT_EQ(reread->reducedChiSquare, 0.0);
}

namespace {

// Expects the read to fail and hands back the reason. It uses EXPECT because ASSERT cannot be used
// in a function that returns a value; if the read does succeed, the failure is noted here with the
// file name and the caller still compares the text it gets.
std::string read_error(const std::filesystem::path& file) {
    std::string error;
    EXPECT_FALSE(read_spectrum_result(file, &error)) << file;
    return error;
}

}  // namespace

// A result file cut short, or holding values no measurement has, is refused whole with its
// reason, instead of reading as a shorter or nonsensical spectrum.
TEST(SpectrumResultFile, RefusesWhatNoMeasurementHas) {
    // Two kinds of refusal are told apart by their prefix: result-truncated, when fewer counts
    // arrive than channelCount announces, and result-bad-value, when a value lies outside what is
    // allowed. Both messages name the file.
    TestFolder folder;
    PersistedSpectrumResult whole;
    whole.geometryId = "g";
    whole.liveTimeSeconds = 10.0;
    whole.calibrationSlopeKevPerChannel = 0.005;
    whole.channelCount = 4096;
    whole.counts.assign(4096, 123.0);
    const auto file = folder / "whole.result.txt";
    ASSERT_TRUE(write_spectrum_result(file, whole, {}));
    // The uncut file has to be accepted first, otherwise the refusals below would not show that
    // the cut is the cause.
    ASSERT_TRUE(read_spectrum_result(file));
    const std::string text = read_bytes(file);

    const auto cut = folder / "cut.result.txt";
    // Three cuts. The first keeps 1000 characters from the start of the counts line: 7 for the
    // key, 248 whole "123," items and one lone digit. The second drops the counts line entirely.
    // The third ends early in the list, still after the channelCount line that the message quotes.
    for (const std::size_t keep : {text.find("counts=") + 1000, text.find("counts="), text.size() / 20}) {
        write_bytes(cut, text.substr(0, keep));
        // Only the start of the message is compared, as the number of counts found differs from
        // cut to cut.
        EXPECT_EQ(read_error(cut).rfind("result-truncated: " + cut.string() + ": channelCount 4096 but ", 0), 0u)
            << keep;
    }

    // Each text is paired with the end of its message; the prefix and the path are added in the
    // loop below.
    const struct {
        std::string lines;
        const char* refusal;
    } values[] = {
        {"channelCount=-7\ncounts=\n", "channelCount must be from 0 to 65536"},
        {"channelCount=65537\n", "channelCount must be from 0 to 65536"},
        {"counts=" + [] {
             std::string ones;
             // The <= makes 65537 items, one more than the limit. No channelCount line is given,
             // so the limit is shown to hold for the list itself. The trailing comma adds nothing,
             // as empty items are skipped.
             for (int i = 0; i <= 65536; ++i) ones += "1,";
             return ones;
         }() + "\n",
         "counts must not hold more than 65536 channels"},
        {"channelCount=3\ncounts=1,nan,3\n", "counts must be finite and not negative"},
        {"channelCount=2\ncounts=1,-2\n", "counts must be finite and not negative"},
        {"channelCount=1\ncounts=inf\n", "counts must be finite and not negative"},
        {"liveTimeSeconds=-1\n", "liveTimeSeconds must be finite and not negative"},
        {"liveTimeSeconds=nan\n", "liveTimeSeconds must be finite and not negative"},
        {"calibrationSlopeKevPerChannel=nan\n", "calibrationSlopeKevPerChannel must be finite and not negative"},
        {"calibrationSlopeKevPerChannel=-0.01\n", "calibrationSlopeKevPerChannel must be finite and not negative"},
        {"calibrationOffsetKev=-inf\n", "calibrationOffsetKev must be finite"},
        {"calibrationQuadraticKevPerChannel2=nan\n", "calibrationQuadraticKevPerChannel2 must be finite"},
        {"maxEnergyKev=inf\n", "maxEnergyKev must be finite"},
    };
    const auto bad = folder / "bad.result.txt";
    for (const auto& v : values) {
        write_bytes(bad, std::string(kTag) + v.lines);
        // Compares the whole message, so its wording is part of what callers can rely on.
        EXPECT_EQ(read_error(bad), "result-bad-value: " + bad.string() + ": " + v.refusal);
    }

    // Special files are refused at once: a FIFO would block the open, /dev/zero never ends.
    ASSERT_EQ(::mkfifo((folder / "fifo.result.txt").c_str(), 0600), 0);
    // A symbolic link, so the check has to look at what the link leads to; the link's own name
    // appears in the message.
    std::filesystem::create_symlink("/dev/zero", folder / "zero.result.txt");
    for (const char* name : {"fifo.result.txt", "zero.result.txt"}) {
        EXPECT_EQ(read_error(folder / name), "not-regular-file: " + (folder / name).string());
    }
    // The sidecar reader must turn away the same two files without hanging. It is called without
    // an error text, so only the empty result is checked.
    EXPECT_FALSE(read_point_spectra_sidecar(folder / "fifo.result.txt"));
    EXPECT_FALSE(read_point_spectra_sidecar(folder / "zero.result.txt"));
}
