#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_folder.h"
#include "tyx/persistence/point_spectra_sidecar.h"

using namespace tyx::persistence;
using tyx::persistence::testing::read_bytes;
using tyx::persistence::testing::TestFolder;
using tyx::persistence::testing::write_bytes;

namespace {

// Little-endian bytes built by hand, independent of the writer's code.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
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

std::string header(std::uint64_t records) {
    std::string out = "TYX_POINT_SPECTRA_V1\n";
    put_u64(out, records);
    return out;
}

void put_record_head(std::string& out, std::int32_t x, std::int32_t y, double live_time, std::uint64_t count) {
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
    std::string more_than_the_file_holds = header(50'000'000);  // 29 bytes, nothing reserved
    std::string too_many_counts = header(1);
    put_record_head(too_many_counts, 0, 0, 1.0, 1'000'001);
    // The second record is damaged: the first one is not returned alone.
    std::string second_short = header(2);
    put_record_head(second_short, 0, 0, 1.0, 1);
    put_f64(second_short, 5.0);
    put_record_head(second_short, 1, 0, 1.0, 4);
    put_f64(second_short, 6.0);
    std::string huge_count = header(1);
    put_record_head(huge_count, 0, 0, 1.0, std::numeric_limits<std::uint64_t>::max());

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
    };
    for (const auto& [name, bytes] : refused) {
        write_bytes(folder / "case.bin", bytes);
        EXPECT_FALSE(read_point_spectra_sidecar(folder / "case.bin")) << name;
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
    big.counts.back() = 7.0;
    ASSERT_TRUE(write_point_spectra_sidecar(folder / "big.bin", {big}));
    const auto read = read_point_spectra_sidecar(folder / "big.bin");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].counts.size(), 1'000'000u);
    EXPECT_EQ((*read)[0].counts.back(), 7.0);
}
