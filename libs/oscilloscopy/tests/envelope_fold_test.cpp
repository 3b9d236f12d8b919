#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "src/envelope_fold.h"
#include "test_support.h"

namespace tyx::oscilloscopy::detail {
namespace {

// The fold's minima and maxima against decode_channel_value on every channel of the packed
// layout and of lane layouts, over random records and the extreme words (all bits clear, all
// set, only the top bit of each byte set), for every run length of a point.
TEST(RecordFold, AgreesWithTheChannelDecoderOnEveryLayout) {
    for (const std::uint32_t mask : {0x3FFu, 0xFFFFu, 0x8006u, 0x0001u}) {
        const std::vector<WaveformChannel> channels = make_channel_directory(mask);
        const std::size_t stride = static_cast<std::size_t>(waveform_record_stride(mask));
        std::vector<std::uint8_t> records = testing::random_samples(mask, 64, mask);
        for (const std::uint8_t fill : {0x00, 0xFF, 0x80}) {
            records.insert(records.end(), stride, fill);
        }
        const RecordFold fold(channels, stride);
        const std::size_t count = records.size() / stride;
        for (std::size_t first = 0; first < count; ++first) {
            const std::size_t run = std::min<std::size_t>(1 + first % 16, count - first);
            std::int32_t lo[RecordFold::kLanes];
            std::int32_t hi[RecordFold::kLanes];
            std::fill(std::begin(lo), std::end(lo), std::numeric_limits<std::int32_t>::max());
            std::fill(std::begin(hi), std::end(hi), std::numeric_limits<std::int32_t>::min());
            fold.fold(records.data() + first * stride, run, lo, hi);
            for (const WaveformChannel& ch : channels) {
                std::int64_t min = std::numeric_limits<std::int64_t>::max();
                std::int64_t max = std::numeric_limits<std::int64_t>::min();
                for (std::size_t r = first; r < first + run; ++r) {
                    std::uint32_t word = 0;
                    for (std::uint32_t b = 0; b < ch.storageBytes; ++b) {
                        word |= static_cast<std::uint32_t>(records[r * stride + ch.byteOffset + b]) << (8 * b);
                    }
                    min = std::min(min, decode_channel_value(ch, word));
                    max = std::max(max, decode_channel_value(ch, word));
                }
                ASSERT_EQ(fold.value(ch.lane, lo[ch.lane]), min) << mask << " " << ch.name << " " << first;
                ASSERT_EQ(fold.value(ch.lane, hi[ch.lane]), max) << mask << " " << ch.name << " " << first;
            }
        }
    }
}

}  // namespace
}  // namespace tyx::oscilloscopy::detail
