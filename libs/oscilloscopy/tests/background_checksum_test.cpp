#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "src/background_checksum.h"
#include "test_support.h"
#include "tyx/oscilloscopy/envelope_index.h"

namespace tyx::oscilloscopy::detail {
namespace {

// A ring far smaller than the stream and pieces that do not divide it: every add() wraps,
// waits for room and hands over part of its bytes at a time.
TEST(BackgroundChecksum, EqualsTheDirectHashWhateverTheRingAndPieceSizes) {
    const auto data = testing::random_samples(0x0001, 50000, 11);  // 200000 bytes
    const std::uint64_t expected = fnv1a_update(kFnvOffsetBasis, data.data(), data.size());
    for (const std::size_t capacity : {std::size_t{1000}, std::size_t{4096}, data.size() + 1}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{999}, std::size_t{65536}}) {
            BackgroundChecksum checksum(capacity);
            for (std::size_t at = 0; at < data.size(); at += piece) {
                checksum.add(data.data() + at, std::min(piece, data.size() - at));
            }
            EXPECT_EQ(checksum.finish(), expected) << capacity << " " << piece;
        }
    }
    BackgroundChecksum empty;
    EXPECT_EQ(empty.finish(), kFnvOffsetBasis);
}

// Stopping or destroying it with bytes still queued returns without hashing them; an add()
// after the stop returns at once even though the ring is full.
TEST(BackgroundChecksum, StopsWithBytesQueued) {
    const std::vector<std::uint8_t> data(1 << 16, 0x5A);
    {
        BackgroundChecksum checksum(4096);
        checksum.add(data.data(), data.size());
    }  // destroyed while up to 4096 bytes are queued
    BackgroundChecksum checksum(4096);
    checksum.add(data.data(), data.size());
    checksum.stop();
    checksum.add(data.data(), data.size());
    checksum.stop();
}

}  // namespace
}  // namespace tyx::oscilloscopy::detail
