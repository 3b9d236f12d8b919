// "envelope.idx": builder and validating reader.

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_format.h"
#include "envelope_index_writer.h"
#include "waveform_internal.h"

namespace tyx::oscilloscopy {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBlock = 65536;
constexpr std::uint32_t kEnvelopeVersion = 1;
constexpr std::uint32_t kByteOrderMark = 0x01020304;
constexpr char kMagic[8] = {'T', 'Y', 'X', 'O', 'S', 'C', 'I', 'X'};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

using detail::size_add;
using detail::size_mul;

void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

void put_u64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

std::uint32_t get_u32(const unsigned char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

std::uint64_t get_u64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

char* as_chars(unsigned char* p) { return reinterpret_cast<char*>(p); }

}  // namespace

std::uint64_t checksum_file(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        fail("failed to open waveform.bin for checksum");
    }
    std::vector<unsigned char> buffer(kCopyBlock);
    std::uint64_t hash = kFnvOffsetBasis;
    std::uintmax_t total = 0;
    while (in) {
        in.read(as_chars(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        hash = fnv1a_update(hash, buffer.data(), got);
        total += got;
    }
    if (in.bad() || total < size) {
        fail("failed to checksum waveform.bin");
    }
    return hash;
}

std::uint64_t envelope_index_size(std::uint64_t channel_count, std::uint64_t valid_sample) {
    std::uint64_t total = kEnvelopeHeaderBytes;
    if (valid_sample == 0) {
        return total;
    }
    std::uint64_t span = kEnvelopeFirstSpan;
    for (;;) {
        const std::uint64_t points = (valid_sample - 1) / span + 1;
        const std::uint64_t level_bytes = size_mul(size_mul(channel_count, points), 16);
        total = size_add(total, size_add(kEnvelopeDirectoryEntryBytes, level_bytes));
        if (points == 1) {
            return total;
        }
        span = size_mul(span, 16);
    }
}

namespace detail {

namespace {

// Level-0 points per channel gathered before they are written: 64 KiB pieces per channel, and a
// multiple of 16 so that every batch folds into whole level-1 points.
constexpr std::uint64_t kBatchPoints = 4096;

}  // namespace

EnvelopeIndexWriter::EnvelopeIndexWriter(const fs::path& path, std::uint32_t wave_mask, std::uint64_t valid_sample)
    : stride_(static_cast<std::size_t>(waveform_record_stride(wave_mask))),
      fold_(make_channel_directory(wave_mask), stride_),
      channels_(waveform_channel_bits(wave_mask).size()),
      valid_sample_(valid_sample) {
    std::fill(std::begin(open_lo_), std::end(open_lo_), std::numeric_limits<std::int32_t>::max());
    std::fill(std::begin(open_hi_), std::end(open_hi_), std::numeric_limits<std::int32_t>::min());
    if (valid_sample_ > 0) {
        std::uint64_t span = kEnvelopeFirstSpan;
        for (;;) {
            const std::uint64_t points = (valid_sample_ - 1) / span + 1;
            levels_.push_back(EnvelopeLevel{span, points, 0});
            if (points == 1) {
                break;
            }
            span = size_mul(span, 16);
        }
    }
    std::uint64_t offset = size_add(kEnvelopeHeaderBytes, size_mul(kEnvelopeDirectoryEntryBytes, levels_.size()));
    for (EnvelopeLevel& level : levels_) {
        level.offset = offset;
        offset = size_add(offset, size_mul(size_mul(16, channels_), level.points));
    }
    if (!levels_.empty()) {
        batch_capacity_ = static_cast<std::size_t>(std::min(kBatchPoints, levels_[0].points));
        batch_.resize(channels_ * batch_capacity_);
        if (levels_.size() > 1) {
            level1_.resize(channels_);
            for (auto& points : level1_) {
                points.reserve(static_cast<std::size_t>(levels_[1].points));
            }
        }
    }
    carry_.reserve(stride_);
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) {
        fail("failed to create envelope.idx.part");
    }
}

void EnvelopeIndexWriter::append(const unsigned char* bytes, std::size_t count) {
    if (!carry_.empty()) {
        const std::size_t n = std::min(count, stride_ - carry_.size());
        carry_.insert(carry_.end(), bytes, bytes + n);
        bytes += n;
        count -= n;
        if (carry_.size() < stride_) {
            return;
        }
        fold_records(carry_.data(), 1);
        carry_.clear();
    }
    const std::size_t records = count / stride_;
    fold_records(bytes, records);
    carry_.assign(bytes + records * stride_, bytes + count);
}

void EnvelopeIndexWriter::fold_records(const unsigned char* records, std::size_t count) {
    // Never past validSample: batch_ is sized for exactly that many points.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, valid_sample_ - sample_));
    while (count > 0) {
        const std::size_t run =
            std::min<std::size_t>(count, kEnvelopeFirstSpan - (sample_ % kEnvelopeFirstSpan));
        fold_.fold(records, run, open_lo_, open_hi_);
        sample_ += run;
        records += run * stride_;
        count -= run;
        if (sample_ % kEnvelopeFirstSpan != 0 && sample_ != valid_sample_) {
            continue;
        }
        MinMax* point = batch_.data() + batch_points_;
        for (std::size_t c = 0; c < channels_; ++c, point += batch_capacity_) {
            *point = MinMax{fold_.value(c, open_lo_[c]), fold_.value(c, open_hi_[c])};
            open_lo_[c] = std::numeric_limits<std::int32_t>::max();
            open_hi_[c] = std::numeric_limits<std::int32_t>::min();
        }
        end_point();
    }
}

void EnvelopeIndexWriter::encode_pairs(const MinMax* points, std::size_t count, unsigned char* out) {
    static_assert(sizeof(MinMax) == 16);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, points, count * sizeof(MinMax));  // already the file's layout
    } else {
        for (std::size_t j = 0; j < count; ++j, out += 16) {
            put_u64(out, static_cast<std::uint64_t>(points[j].min));
            put_u64(out + 8, static_cast<std::uint64_t>(points[j].max));
        }
    }
}

void EnvelopeIndexWriter::end_point() {
    if (++batch_points_ == batch_capacity_) {
        write_batch();
    }
}

void EnvelopeIndexWriter::write_batch() {
    if (batch_points_ == 0) {
        return;
    }
    const EnvelopeLevel& level0 = levels_[0];
    bytes_.resize(batch_points_ * 16);
    for (std::size_t c = 0; c < channels_; ++c) {
        const MinMax* points = batch_.data() + c * batch_capacity_;
        encode_pairs(points, batch_points_, bytes_.data());
        write_at(level0.offset + (c * level0.points + batch_first_) * 16, bytes_.data(), bytes_.size());
        if (!level1_.empty()) {
            for (std::size_t j = 0; j < batch_points_; j += 16) {
                MinMax m;
                for (std::size_t k = j; k < std::min(j + 16, batch_points_); ++k) {
                    m.min = std::min(m.min, points[k].min);
                    m.max = std::max(m.max, points[k].max);
                }
                level1_[c].push_back(m);
            }
        }
    }
    batch_first_ += batch_points_;
    batch_points_ = 0;
}

void EnvelopeIndexWriter::write_at(std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
    out_.seekp(static_cast<std::streamoff>(offset));
    out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!out_) {
        fail("failed to write envelope.idx.part");
    }
}

void EnvelopeIndexWriter::finish(std::uint64_t valid_byte, std::uint64_t checksum) {
    if (sample_ != valid_sample_ || !carry_.empty()) {
        fail("waveform.bin.part was truncated while indexing");
    }
    if (!levels_.empty()) {
        write_batch();
    }

    // Levels 1 and up follow level 0 without a gap: one piece.
    if (levels_.size() > 1) {
        std::vector<std::vector<MinMax>> level = std::move(level1_);
        bytes_.clear();
        const EnvelopeLevel& last = levels_.back();
        bytes_.reserve(static_cast<std::size_t>(last.offset + 16 * channels_ * last.points - levels_[1].offset));
        for (std::size_t l = 1; l < levels_.size(); ++l) {
            if (l > 1) {
                for (std::vector<MinMax>& points : level) {
                    std::vector<MinMax> coarser;
                    coarser.reserve(static_cast<std::size_t>(levels_[l].points));
                    for (std::size_t j = 0; j < points.size(); j += 16) {
                        MinMax m;
                        for (std::size_t k = j; k < std::min(j + 16, points.size()); ++k) {
                            m.min = std::min(m.min, points[k].min);
                            m.max = std::max(m.max, points[k].max);
                        }
                        coarser.push_back(m);
                    }
                    points = std::move(coarser);
                }
            }
            for (const std::vector<MinMax>& points : level) {
                const std::size_t at = bytes_.size();
                bytes_.resize(at + points.size() * 16);
                encode_pairs(points.data(), points.size(), bytes_.data() + at);
            }
        }
        write_at(levels_[1].offset, bytes_.data(), bytes_.size());
    }

    std::vector<unsigned char> head(kEnvelopeHeaderBytes + kEnvelopeDirectoryEntryBytes * levels_.size());
    std::memcpy(head.data(), kMagic, sizeof kMagic);
    put_u32(head.data() + 8, kEnvelopeVersion);
    put_u32(head.data() + 12, kByteOrderMark);
    put_u32(head.data() + 16, static_cast<std::uint32_t>(channels_));
    put_u32(head.data() + 20, static_cast<std::uint32_t>(levels_.size()));
    put_u64(head.data() + 24, valid_byte);
    put_u64(head.data() + 32, checksum);
    unsigned char* entry = head.data() + kEnvelopeHeaderBytes;
    for (const EnvelopeLevel& level : levels_) {
        put_u64(entry, level.span);
        put_u64(entry + 8, level.points);
        put_u64(entry + 16, level.offset);
        entry += kEnvelopeDirectoryEntryBytes;
    }
    write_at(0, head.data(), head.size());
    out_.close();
    if (out_.fail()) {
        fail("failed to finalize envelope.idx.part");
    }
}

void EnvelopeIndexWriter::close() noexcept {
    if (out_.is_open()) {
        out_.close();
    }
}

}  // namespace detail

void build_envelope_index(const fs::path& waveform_part, const fs::path& output, std::uint32_t wave_mask,
                          std::uint64_t valid_sample, std::uint64_t valid_byte, std::uint64_t checksum) {
    detail::EnvelopeIndexWriter index(output, wave_mask, valid_sample);
    if (valid_byte > 0) {
        std::ifstream in(waveform_part, std::ios::binary);
        if (!in) {
            fail("failed to read waveform.bin.part for indexing");
        }
        std::vector<unsigned char> block(kCopyBlock);
        std::uint64_t remaining = valid_byte;
        while (remaining > 0) {
            const auto ask = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, block.size()));
            in.read(as_chars(block.data()), ask);
            if (in.gcount() != ask) {
                fail("waveform.bin.part was truncated while indexing");
            }
            index.append(block.data(), static_cast<std::size_t>(ask));
            remaining -= static_cast<std::uint64_t>(ask);
        }
    }
    index.finish(valid_byte, checksum);
}

std::vector<EnvelopeLevel> read_envelope_index(const fs::path& envelope_path, const fs::path& waveform_path,
                                               std::uint64_t waveform_size, std::uint64_t channel_count,
                                               std::uint64_t valid_sample) {
    std::error_code ec;
    const bool regular = fs::is_regular_file(envelope_path, ec);
    const std::uintmax_t file_size = regular && !ec ? fs::file_size(envelope_path, ec) : 0;
    if (!regular || ec || file_size < kEnvelopeHeaderBytes) {
        fail("envelope.idx is missing or truncated");
    }
    std::ifstream in(envelope_path, std::ios::binary);
    if (!in) {
        fail("envelope.idx is missing or truncated");
    }
    unsigned char header[kEnvelopeHeaderBytes];
    in.read(as_chars(header), 8);
    if (in.gcount() != 8 || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        fail("invalid envelope.idx magic");
    }
    in.read(as_chars(header + 8), kEnvelopeHeaderBytes - 8);
    if (in.gcount() != static_cast<std::streamsize>(kEnvelopeHeaderBytes - 8)) {
        fail("truncated envelope.idx");
    }
    const std::uint32_t version = get_u32(header + 8);
    const std::uint32_t mark = get_u32(header + 12);
    const std::uint32_t channels = get_u32(header + 16);
    const std::uint32_t level_count = get_u32(header + 20);
    const std::uint64_t source_size = get_u64(header + 24);
    const std::uint64_t source_checksum = get_u64(header + 32);
    if (version != kEnvelopeVersion || mark != kByteOrderMark) {
        fail("unsupported envelope.idx version or byte order");
    }
    if (channels != channel_count || source_size != waveform_size) {
        fail("envelope.idx source shape does not match waveform.bin");
    }
    if (source_checksum != checksum_file(waveform_path)) {
        fail("envelope.idx source checksum does not match waveform.bin");
    }
    if (valid_sample > 0 && level_count == 0) {
        fail("non-empty waveform requires envelope.idx level span 16");
    }
    const std::uint64_t directory_bytes = detail::checked_mul(level_count, kEnvelopeDirectoryEntryBytes, "index directory");
    if (directory_bytes > file_size - kEnvelopeHeaderBytes) {
        fail("truncated envelope.idx level directory");
    }

    std::vector<EnvelopeLevel> levels;
    levels.reserve(std::min<std::uint32_t>(level_count, 64));
    std::uint64_t region_end = kEnvelopeHeaderBytes + directory_bytes;
    for (std::uint32_t i = 0; i < level_count; ++i) {
        unsigned char entry[kEnvelopeDirectoryEntryBytes];
        in.read(as_chars(entry), sizeof entry);
        if (in.gcount() != static_cast<std::streamsize>(sizeof entry)) {
            fail("truncated envelope.idx");
        }
        EnvelopeLevel level{get_u64(entry), get_u64(entry + 8), get_u64(entry + 16)};
        const bool span_ok = i == 0 ? level.span == kEnvelopeFirstSpan : level.span > levels.back().span;
        if (!span_ok) {
            fail("envelope.idx levels must have increasing spans from 16");
        }
        const std::uint64_t expected_points = valid_sample == 0 ? 0 : (valid_sample - 1) / level.span + 1;
        if (level.points != expected_points) {
            fail("envelope.idx block count does not match validSample");
        }
        const std::uint64_t level_bytes =
            detail::checked_mul(detail::checked_mul(level.points, channel_count, "index point count"), 16,
                                "index level data");
        if (level.offset < region_end || level.offset > file_size || level_bytes > file_size - level.offset) {
            fail("envelope.idx level data is overlapping or out of bounds");
        }
        region_end = level.offset + level_bytes;
        levels.push_back(level);
    }
    return levels;
}

}  // namespace tyx::oscilloscopy
