#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "test_support.h"
#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_repository.h"

namespace tyx::oscilloscopy {
namespace {

using testing::build_repository;
using testing::make_metadata;
using testing::random_samples;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

std::int64_t get_i64(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    }
    return static_cast<std::int64_t>(v);
}

void put_u64(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

TEST(EnvelopeChecksum, IsFnv1a64) {
    TempDir dir;
    write_bytes(dir.path() / "empty", {});
    write_bytes(dir.path() / "a", {'a'});
    EXPECT_EQ(checksum_file(dir.path() / "empty"), 0xCBF29CE484222325ull);
    // Published FNV-1a 64 test vector for "a".
    EXPECT_EQ(checksum_file(dir.path() / "a"), 0xAF63DC4C8601EC8Cull);
    EXPECT_THROW(checksum_file(dir.path() / "missing"), std::runtime_error);
}

TEST(EnvelopeBuilder, LevelsAndFileSizeFollowTheSampleCount) {
    struct Case {
        std::uint64_t samples;
        std::vector<EnvelopeLevel> levels;
    };
    const Case cases[] = {
        {16, {{16, 1, 64}}},
        {17, {{16, 2, 88}, {256, 1, 88 + 32 * 2}}},
        {4097, {{16, 257, 136}, {256, 17, 136 + 16 * 2 * 257}, {4096, 2, 136 + 16 * 2 * 274},
                {65536, 1, 136 + 16 * 2 * 276}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const WaveformMetadata m = make_metadata(0x0006, c.samples);  // two lanes
        build_repository(dir.path(), m, random_samples(0x0006, c.samples));
        const auto bin = dir.path() / "waveform.bin";
        const auto levels = read_envelope_index(dir.path() / "envelope.idx", bin, m.validByte, 2, c.samples);
        EXPECT_EQ(levels, c.levels) << c.samples;
        std::uint64_t points = 0;
        for (const auto& l : c.levels) {
            points += l.points;
        }
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "envelope.idx"), 40 + 24 * c.levels.size() + 16 * 2 * points);
        EXPECT_EQ(envelope_index_size(2, c.samples), 40 + 24 * c.levels.size() + 16 * 2 * points);
        // Only the index and the published files remain: temporary level files are gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
    }
}

// Every entry of every level equals the min/max of the decoded samples it covers, computed here
// by brute force straight from the sample bytes.
TEST(EnvelopeBuilder, EntriesAreExactMinimaAndMaxima) {
    for (const std::uint32_t mask : {0x3FFu, 0x0C03u}) {
        TempDir dir;
        const std::uint64_t n = 4097;
        const WaveformMetadata m = make_metadata(mask, n);
        const auto samples = random_samples(mask, n, mask);
        build_repository(dir.path(), m, samples);
        const auto idx = read_bytes(dir.path() / "envelope.idx");
        const auto levels =
            read_envelope_index(dir.path() / "envelope.idx", dir.path() / "waveform.bin", m.validByte, m.channels.size(), n);
        const std::uint64_t stride = waveform_record_stride(mask);
        for (const auto& level : levels) {
            for (const auto& ch : m.channels) {
                for (std::uint64_t j = 0; j < level.points; ++j) {
                    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
                    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
                    for (std::uint64_t s = j * level.span; s < std::min(n, (j + 1) * level.span); ++s) {
                        std::uint32_t word = 0;
                        for (std::uint32_t b = 0; b < ch.storageBytes; ++b) {
                            word |= static_cast<std::uint32_t>(samples[s * stride + ch.byteOffset + b]) << (8 * b);
                        }
                        const std::int64_t v = decode_channel_value(ch, word);
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                    const std::uint64_t at = level.offset + (ch.lane * level.points + j) * 16;
                    ASSERT_EQ(get_i64(idx, at), lo) << "span " << level.span << " lane " << ch.lane << " point " << j;
                    ASSERT_EQ(get_i64(idx, at + 8), hi);
                }
            }
        }
    }
}

TEST(EnvelopeBuilder, SignedLaneGivesNegativeMinimaAndLastPointCoversTheRest) {
    TempDir dir;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t s = 0; s < 17; ++s) {
        testing::put_u32(bytes, s == 3 ? 0xFFFFFFFFu : s * 10);  // lane fast_out
    }
    const WaveformMetadata m = make_metadata(0x0002, 17);
    build_repository(dir.path(), m, bytes);
    const auto idx = read_bytes(dir.path() / "envelope.idx");
    EXPECT_EQ(get_i64(idx, 88), -1);       // level 0, point 0 minimum
    EXPECT_EQ(get_i64(idx, 96), 150);      // its maximum
    EXPECT_EQ(get_i64(idx, 104), 160);     // point 1 is sample 16 alone
    EXPECT_EQ(get_i64(idx, 112), 160);
    EXPECT_EQ(get_i64(idx, 88 + 32), -1);  // level 1, the single point
    EXPECT_EQ(get_i64(idx, 88 + 40), 160);
}

TEST(EnvelopeBuilder, EmptyWaveformGivesHeaderOnly) {
    TempDir dir;
    const WaveformMetadata m = make_metadata(0x3FF, 0);
    build_repository(dir.path(), m, {});
    const auto idx = read_bytes(dir.path() / "envelope.idx");
    ASSERT_EQ(idx.size(), 40u);
    EXPECT_EQ(std::string(idx.begin(), idx.begin() + 8), "TYXOSCIX");
    EXPECT_EQ(idx[16], 16);  // channel count
    EXPECT_EQ(idx[20], 0);   // level count
    EXPECT_TRUE(read_envelope_index(dir.path() / "envelope.idx", dir.path() / "waveform.bin", 0, 16, 0).empty());
}

class EnvelopeReader : public ::testing::Test {
protected:
    void SetUp() override {
        meta_ = make_metadata(0x0006, 17);
        build_repository(dir_.path(), meta_, random_samples(0x0006, 17));
        good_ = read_bytes(idx());
    }
    std::filesystem::path idx() const { return dir_.path() / "envelope.idx"; }
    std::string read_error(const std::vector<std::uint8_t>& bytes) {
        write_bytes(idx(), bytes);
        try {
            read_envelope_index(idx(), dir_.path() / "waveform.bin", meta_.validByte, 2, 17);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
    TempDir dir_;
    WaveformMetadata meta_;
    std::vector<std::uint8_t> good_;
};

TEST_F(EnvelopeReader, RefusesEveryInconsistency) {
    struct Case {
        std::uint64_t at;  // byte to overwrite with a 64-bit value, or a size to truncate to
        std::uint64_t value;
        bool truncate;
        std::string message;
    };
    const Case cases[] = {
        {39, 0, true, "envelope.idx is missing or truncated"},
        {0, 0x5858585858585858ull, false, "invalid envelope.idx magic"},
        {8, 0x0102030400000002ull, false, "unsupported envelope.idx version or byte order"},
        {16, 0x0000000200000003ull, false, "envelope.idx source shape does not match waveform.bin"},
        {24, 8 * 17 + 1, false, "envelope.idx source shape does not match waveform.bin"},
        {32, 12345, false, "envelope.idx source checksum does not match waveform.bin"},
        {16, 0x0000000000000002ull, false, "non-empty waveform requires envelope.idx level span 16"},
        {16, 0x0000000700000002ull, false, "truncated envelope.idx level directory"},
        {40, 32, false, "envelope.idx levels must have increasing spans from 16"},
        {64, 16, false, "envelope.idx levels must have increasing spans from 16"},
        {48, 3, false, "envelope.idx block count does not match validSample"},
        {56, 80, false, "envelope.idx level data is overlapping or out of bounds"},
        {80, 88 + 32 * 2 + 1, false, "envelope.idx level data is overlapping or out of bounds"},
        {80, 88, false, "envelope.idx level data is overlapping or out of bounds"},
        {64, 32, false, ""},  // a second level of span 32 still has ceil(17 / 32) = 1 point
        {0, 0, true, "envelope.idx is missing or truncated"},
    };
    EXPECT_EQ(read_error(good_), "");
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good_;
        if (c.truncate) {
            bytes.resize(c.at);
        } else {
            put_u64(bytes, c.at, c.value);
        }
        EXPECT_EQ(read_error(bytes), c.message) << "at " << c.at;
    }
}

TEST(EnvelopeRepository, ChangedWaveformNoLongerOpens) {
    TempDir dir;
    const WaveformMetadata m = make_metadata(0x3FF, 40);
    build_repository(dir.path(), m, random_samples(0x3FF, 40));
    EXPECT_NO_THROW(WaveformRepository::open(dir.path()));

    auto bytes = read_bytes(dir.path() / "waveform.bin");
    bytes[700] ^= 0x01;
    write_bytes(dir.path() / "waveform.bin", bytes);
    try {
        WaveformRepository::open(dir.path());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "envelope.idx source checksum does not match waveform.bin");
    }
    bytes[700] ^= 0x01;
    bytes.push_back(0);
    write_bytes(dir.path() / "waveform.bin", bytes);
    try {
        WaveformRepository::open(dir.path());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "validByte does not match validSample * 32 or waveform.bin size");
    }
    bytes.resize(bytes.size() - 2);
    write_bytes(dir.path() / "waveform.bin", bytes);
    EXPECT_THROW(WaveformRepository::open(dir.path()), std::runtime_error);
}

}  // namespace
}  // namespace tyx::oscilloscopy
