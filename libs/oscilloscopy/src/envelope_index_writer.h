#pragma once

// Writes "envelope.idx" while the samples stream past, without reading them back and without
// temporary files. The layout is fixed by waveMask and validSample alone, so every level-0 point
// has its place in the file from the start: level 0 is folded from each piece of samples as it
// arrives and written in batches straight to those places (channel by channel, since the file is
// channel-major); level 1 is folded from each batch and kept in memory (one point per 256
// samples and channel), and the coarser levels, the header and the directory are written by
// finish(). Every byte of the file is written once. Throws std::runtime_error with the index's
// messages.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "envelope_fold.h"
#include "tyx/oscilloscopy/envelope_index.h"

namespace tyx::oscilloscopy::detail {

class EnvelopeIndexWriter {
public:
    // Creates `path`: "failed to create envelope.idx.part".
    EnvelopeIndexWriter(const std::filesystem::path& path, std::uint32_t wave_mask, std::uint64_t valid_sample);

    // Folds the next `count` sample bytes; records may be split anywhere between calls. At most
    // validSample records in all.
    void append(const unsigned char* bytes, std::size_t count);
    // After exactly validSample records: the rest of the index, with the size and checksum of
    // the samples in the header; closes the file ("failed to finalize envelope.idx.part").
    void finish(std::uint64_t valid_byte, std::uint64_t checksum);
    // Closes the file as it is, for a writer that gives up.
    void close() noexcept;

    const std::vector<EnvelopeLevel>& levels() const noexcept { return levels_; }

private:
    struct MinMax {
        std::int64_t min = std::numeric_limits<std::int64_t>::max();
        std::int64_t max = std::numeric_limits<std::int64_t>::min();
    };

    void fold_records(const unsigned char* records, std::size_t count);
    // Minimum then maximum, 8 bytes each, little-endian.
    static void encode_pairs(const MinMax* points, std::size_t count, unsigned char* out);
    void end_point();
    void write_batch();
    void write_at(std::uint64_t offset, const unsigned char* bytes, std::size_t count);

    std::ofstream out_;
    std::size_t stride_ = 0;
    RecordFold fold_;
    std::size_t channels_ = 0;
    std::uint64_t valid_sample_ = 0;
    std::vector<EnvelopeLevel> levels_;

    std::uint64_t sample_ = 0;      // records folded so far
    // The level-0 point being folded, per channel, as keys of fold_.
    std::int32_t open_lo_[RecordFold::kLanes];
    std::int32_t open_hi_[RecordFold::kLanes];
    std::vector<MinMax> batch_;      // level-0 points not yet written, [channel][kBatchPoints]
    std::size_t batch_capacity_ = 0;  // points per channel batch_ holds
    std::size_t batch_points_ = 0;   // points per channel in batch_
    std::uint64_t batch_first_ = 0;  // point number of batch_'s first point
    std::vector<std::vector<MinMax>> level1_;  // per channel, complete so far
    std::vector<unsigned char> bytes_;          // encoding buffer
    std::vector<unsigned char> carry_;          // start of a record split between calls
};

}  // namespace tyx::oscilloscopy::detail
