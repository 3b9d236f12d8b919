/*
 * Checks the binary sidecar format for point spectra from both ends: bytes assembled by hand are
 * compared with what the writers produce, and are also fed to the readers. The put helpers append
 * to one string, so the order of the calls is the order of the fields on disk. Two in-memory forms
 * share this layout, a list with one value per channel and a compact form holding counts. The
 * compact writer must give the list writer's bytes, and loading into a result takes the compact
 * form where it is exact and falls back to the list otherwise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_folder.h"
#include "tyx/persistence/point_spectra_sidecar.h"
#include "tyx/persistence/spectrum_result.h"

using namespace tyx::persistence;
using tyx::persistence::testing::read_bytes;
using tyx::persistence::testing::TestFolder;
using tyx::persistence::testing::write_bytes;

namespace {

// Little-endian bytes built by hand, independent of the writer's code.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // Shifting by 8 * i takes the lowest byte first whatever the byte order of the machine, so
        // 0x01020304 is appended as 04 03 02 01.
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}
void put_f64(std::string& out, double v) {
    std::uint64_t bits = 0;
    // Copying the bit pattern keeps what a numeric conversion would lose, such as the sign of -0.0
    // and the smallest denormal, both of which the layout test writes.
    std::memcpy(&bits, &v, sizeof bits);
    put_u64(out, bits);
}

// Fields set by name: the record's declaration order is not part of the file formats.
PointSpectrumRecord point(std::int32_t x, std::int32_t y, std::vector<double> counts, double live_time) {
    PointSpectrumRecord record;
    record.x = x;
    record.y = y;
    record.counts = std::move(counts);
    record.live_time_seconds = live_time;
    return record;
}

// The magic line takes 21 bytes including its line feed and the record count 8, so the first
// record starts at offset 29.
std::string header(std::uint64_t records) {
    std::string out = "TYX_POINT_SPECTRA_V1\n";
    put_u64(out, records);
    return out;
}

void put_record_head(std::string& out, std::int32_t x, std::int32_t y, double live_time, std::uint64_t count) {
    // Negative coordinates wrap modulo 2^32 in the cast, which gives their two's complement form:
    // -2 becomes 0xFFFFFFFE and is stored as FE FF FF FF. A whole head takes 4 + 4 + 8 + 8 = 24
    // bytes.
    put_u32(out, static_cast<std::uint32_t>(x));
    put_u32(out, static_cast<std::uint32_t>(y));
    put_f64(out, live_time);
    put_u64(out, count);
}

}  // namespace

TEST(PointSpectraSidecar, ExactLittleEndianLayout) {
    TestFolder folder;
    const std::vector<PointSpectrumRecord> records = {
        point(3, -2, {1.5, -0.0, 1e300}, 0.25),
        point(-1, -1, {}, 2.0),
        point(7, 8, {0.1}, std::numeric_limits<double>::denorm_min()),
    };
    // The test does not create the "nested" folder itself, so the write succeeds only if the
    // writer makes the parent folder.
    const auto file = folder / "nested" / "g.point-spectra.bin";
    ASSERT_TRUE(write_point_spectra_sidecar(file, records));

    std::string expected = header(3);
    ASSERT_EQ(expected.size(), 29u);
    put_record_head(expected, 3, -2, 0.25, 3);
    put_f64(expected, 1.5);
    put_f64(expected, -0.0);
    put_f64(expected, 1e300);
    put_record_head(expected, -1, -1, 2.0, 0);
    put_record_head(expected, 7, 8, std::numeric_limits<double>::denorm_min(), 1);
    put_f64(expected, 0.1);
    EXPECT_EQ(read_bytes(file), expected);

    const auto read = read_point_spectra_sidecar(file);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0].x, 3);
    EXPECT_EQ((*read)[0].y, -2);
    EXPECT_EQ((*read)[0].live_time_seconds, 0.25);
    // -0.0 == 0.0 holds, so the comparison of the count vectors below would not notice a lost
    // sign; signbit does.
    EXPECT_TRUE(std::signbit((*read)[0].counts[1]));
    EXPECT_EQ((*read)[0].counts, records[0].counts);
    EXPECT_TRUE((*read)[1].counts.empty());
    EXPECT_EQ((*read)[2].live_time_seconds, std::numeric_limits<double>::denorm_min());

    ASSERT_TRUE(write_point_spectra_sidecar(folder / "empty.bin", {}));
    EXPECT_EQ(read_bytes(folder / "empty.bin"), header(0));
    const auto empty = read_point_spectra_sidecar(folder / "empty.bin");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Each damaged file must be refused by both readers as a whole, with no partial list. Bytes after
// the last declared record are the exception: they are ignored.
TEST(PointSpectraSidecar, RefusesDamagedFilesWhole) {
    TestFolder folder;
    std::string one_record = header(1);
    put_record_head(one_record, 1, 2, 1.0, 2);
    put_f64(one_record, 10.0);
    put_f64(one_record, 20.0);

    std::string wrong_magic = one_record;
    wrong_magic[4] = 'p';
    std::string carriage_return = "TYX_POINT_SPECTRA_V1\r\n";
    put_u64(carriage_return, 0);

    std::string too_many = header(50'000'001);
    // The count is one below the refused 50,000,001, so here it is the comparison with the file's
    // size that has to refuse it.
    std::string more_than_the_file_holds = header(50'000'000);  // 29 bytes, nothing reserved
    std::string too_many_counts = header(1);
    // One above the limit that AcceptsARecordAtTheCountLimit reads successfully.
    put_record_head(too_many_counts, 0, 0, 1.0, 1'000'001);
    // The second record is damaged: the first one is not returned alone.
    std::string second_short = header(2);
    put_record_head(second_short, 0, 0, 1.0, 1);
    put_f64(second_short, 5.0);
    put_record_head(second_short, 1, 0, 1.0, 4);
    put_f64(second_short, 6.0);
    std::string huge_count = header(1);
    // Eight bytes for each of these counts overflows 64 bits, so a length check that multiplies
    // first would work with a wrapped size.
    put_record_head(huge_count, 0, 0, 1.0, std::numeric_limits<std::uint64_t>::max());
    // Builds a complete record without counts, so the live time is the only thing left to refuse.
    const auto with_live_time = [](double live_time) {
        std::string out = header(1);
        put_record_head(out, 0, 0, live_time, 0);
        return out;
    };

    const std::pair<const char*, std::string> refused[] = {
        {"empty file", ""},
        {"magic only", "TYX_POINT_SPECTRA_V1\n"},
        {"wrong magic", wrong_magic},
        {"carriage return after the magic", carriage_return},
        {"short record count", header(0).substr(0, 25)},
        {"50,000,001 records", too_many},
        {"more records than bytes", more_than_the_file_holds},
        {"1,000,001 counts", too_many_counts},
        {"record head cut", one_record.substr(0, 29 + 20)},
        {"counts cut", one_record.substr(0, one_record.size() - 1)},
        {"second record short", second_short},
        {"count beyond any file", huge_count},
        {"live time NaN", with_live_time(std::numeric_limits<double>::quiet_NaN())},
        {"live time infinite", with_live_time(std::numeric_limits<double>::infinity())},
        {"live time negative", with_live_time(-1.0)},
    };
    for (const auto& [name, bytes] : refused) {
        write_bytes(folder / "case.bin", bytes);
        EXPECT_FALSE(read_point_spectra_sidecar(folder / "case.bin")) << name;
        EXPECT_FALSE(read_compact_point_spectra_sidecar(folder / "case.bin")) << name;
    }

    write_bytes(folder / "trailing.bin", one_record + "trailing bytes are not examined");
    const auto trailing = read_point_spectra_sidecar(folder / "trailing.bin");
    ASSERT_TRUE(trailing);
    ASSERT_EQ(trailing->size(), 1u);
    EXPECT_EQ((*trailing)[0].counts, (std::vector<double>{10.0, 20.0}));

    EXPECT_FALSE(read_point_spectra_sidecar(folder / "missing.bin"));
    EXPECT_FALSE(read_point_spectra_sidecar(folder.path())) << "a folder";
}

TEST(PointSpectraSidecar, AcceptsARecordAtTheCountLimit) {
    TestFolder folder;
    PointSpectrumRecord big;
    big.x = 0;
    big.y = 0;
    big.live_time_seconds = 1.0;
    big.counts.assign(1'000'000, 0.5);
    // The last value differs from the fill, so a read that stops early or repeats the fill is
    // noticed.
    big.counts.back() = 7.0;
    ASSERT_TRUE(write_point_spectra_sidecar(folder / "big.bin", {big}));
    const auto read = read_point_spectra_sidecar(folder / "big.bin");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].counts.size(), 1'000'000u);
    EXPECT_EQ((*read)[0].counts.back(), 7.0);
}

namespace {

tyx::models::CompactPointSpectrum compact_point(std::int32_t x, std::int32_t y, double live_time,
                                                std::vector<tyx::models::ChannelCount> entries) {
    tyx::models::CompactPointSpectrum point;
    point.x = x;
    point.y = y;
    point.live_time_seconds = live_time;
    for (const auto& entry : entries) {
        // The total is derived from the entries, so a test cannot give one that disagrees with
        // them. It has to be summed before the entries are moved away below.
        point.total_counts += entry.count;
    }
    point.entries = std::move(entries);
    return point;
}

}  // namespace

// Points held by their counts go to disk in the very bytes the list writer gives for the same
// points spelled out per channel, and come back as they were.
TEST(PointSpectraSidecar, PointsHeldByCountsKeepTheLayout) {
    TestFolder folder;
    tyx::models::PointSpectra spectra;
    spectra.channel_count = 6;
    spectra.points = {
        compact_point(0, 0, 0.125, {{1, 3}, {4, 65535}, {4, 7}}),  // 65,542 counts in channel 4
        compact_point(1, 0, 0.0, {}),
        compact_point(-1, -1, 9.0, {{2, 1}}),  // a whole spectrum, not a point: not written
        compact_point(-1, 2, 0.5, {{5, 2}}),
    };
    ASSERT_TRUE(write_compact_point_spectra_sidecar(folder / "compact.bin", spectra));

    std::vector<PointSpectrumRecord> spelled_out;
    for (const auto& p : spectra.points) {
        // Only a point with both coordinates negative is left out. The one at (-1, 2) stays, so
        // the filter must not drop a point for a single negative coordinate.
        if (p.x >= 0 || p.y >= 0) {
            spelled_out.push_back(point(p.x, p.y, p.dense(spectra.channel_count), p.live_time_seconds));
        }
    }
    ASSERT_TRUE(write_point_spectra_sidecar(folder / "list.bin", spelled_out));
    // The first point spells out as {0, 3, 0, 0, 65542, 0}: its two entries for channel 4, 65535
    // and 7, are added into one value on disk.
    EXPECT_EQ(read_bytes(folder / "compact.bin"), read_bytes(folder / "list.bin"));

    const auto read = read_compact_point_spectra_sidecar(folder / "compact.bin");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->channel_count, 6u);
    tyx::models::PointSpectra expected = spectra;
    // Index 2 is the whole spectrum at (-1, -1), which was never written. The remaining points
    // must match entry for entry, so 65,542 is expected to come back as 65535 and 7 again.
    expected.points.erase(expected.points.begin() + 2);
    EXPECT_EQ(read->points, expected.points);

    // A result carrying them describes its sidecar by what was written.
    PersistedSpectrumResult result;
    result.compactPointSpectra = std::make_shared<const tyx::models::PointSpectra>(spectra);
    const auto ref = write_result_point_spectra(folder / "result.bin", "payloads/r.point-spectra.bin", result);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->relativePath, "payloads/r.point-spectra.bin");
    EXPECT_EQ(ref->format, kPointSpectraSidecarFormat);
    // The result holds four points, but the reference counts the three records in the file.
    EXPECT_EQ(ref->recordCount, 3u);
    EXPECT_EQ(ref->valuesPerRecord, 6u);
    EXPECT_EQ(read_bytes(folder / "result.bin"), read_bytes(folder / "list.bin"));
}

// A file of the layout written before points were held by their counts: whole counts are read
// into that form; counts it cannot hold exactly keep the file to the list reader, unchanged.
TEST(PointSpectraSidecar, EarlierFilesReadHeldByCountsWhereExact) {
    TestFolder folder;
    std::string whole = header(2);
    put_record_head(whole, 4, 5, 0.25, 3);
    for (const double c : {0.0, 2.0, 70000.0}) {
        put_f64(whole, c);
    }
    put_record_head(whole, 5, 5, 0.5, 3);
    for (const double c : {1.0, 0.0, 0.0}) {
        put_f64(whole, c);
    }
    write_bytes(folder / "whole.bin", whole);
    const auto compact = read_compact_point_spectra_sidecar(folder / "whole.bin");
    ASSERT_TRUE(compact);
    // 70000 does not fit a single 16-bit entry, so spelling the compact form out again must add
    // its parts back to the value the list reader gives.
    EXPECT_EQ(tyx::models::dense_point_spectra(*compact), *read_point_spectra_sidecar(folder / "whole.bin"));

    PersistedSpectrumResult result;
    ASSERT_TRUE(read_result_point_spectra(folder / "whole.bin", result));
    ASSERT_TRUE(result.compactPointSpectra);
    EXPECT_TRUE(result.pointSpectra.empty());
    EXPECT_EQ(point_spectrum_count(result), 2u);
    EXPECT_EQ(point_spectrum_values_per_record(result), 3u);

    // Each list is a valid file that the compact form cannot represent: its counts are whole, not
    // negative and at most 4,294,967,295, and one channel count serves all its points.
    const std::pair<const char*, std::vector<PointSpectrumRecord>> spelled_out[] = {
        {"a fraction", {point(0, 0, {1.5, 2.0}, 1.0)}},
        {"a negative count", {point(0, 0, {-1.0, 2.0}, 1.0)}},
        {"beyond 32 bits", {point(0, 0, {5e9}, 1.0)}},
        {"records of different lengths", {point(0, 0, {1.0, 2.0}, 1.0), point(1, 0, {1.0}, 1.0)}},
    };
    for (const auto& [name, records] : spelled_out) {
        ASSERT_TRUE(write_point_spectra_sidecar(folder / "foreign.bin", records)) << name;
        EXPECT_FALSE(read_compact_point_spectra_sidecar(folder / "foreign.bin")) << name;
        PersistedSpectrumResult foreign;
        ASSERT_TRUE(read_result_point_spectra(folder / "foreign.bin", foreign)) << name;
        EXPECT_FALSE(foreign.compactPointSpectra) << name;
        EXPECT_EQ(foreign.pointSpectra, records) << name;
    }

    // A failed load must leave the result as it was, so the points already there may only be
    // replaced after a successful read.
    PersistedSpectrumResult untouched;
    untouched.pointSpectra = {point(0, 0, {1.0}, 1.0)};
    EXPECT_FALSE(read_result_point_spectra(folder / "missing.bin", untouched));
    EXPECT_EQ(untouched.pointSpectra.size(), 1u) << "the text's own points stay when the sidecar fails";
}
