// "envelope.idx": builder and validating reader.

#include <algorithm>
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
#include "waveform_internal.h"

namespace tyx::oscilloscopy {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBlock = 65536;
constexpr std::uint32_t kEnvelopeVersion = 1;
constexpr std::uint32_t kByteOrderMark = 0x01020304;
constexpr char kMagic[8] = {'T', 'Y', 'X', 'O', 'S', 'C', 'I', 'X'};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

std::uint64_t size_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        fail("waveform size calculation overflowed");
    }
    return r;
}

std::uint64_t size_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
        fail("waveform size calculation overflowed");
    }
    return r;
}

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

// Appends the whole of `source` to `out` in 64 KiB pieces.
void append_file(std::ofstream& out, const fs::path& source, std::vector<unsigned char>& buffer) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    std::ifstream in(source, std::ios::binary);
    if (ec || !in) {
        fail("failed to open intermediate envelope level");
    }
    std::uintmax_t remaining = size;
    while (remaining > 0) {
        const auto ask = static_cast<std::streamsize>(std::min<std::uintmax_t>(remaining, buffer.size()));
        in.read(as_chars(buffer.data()), ask);
        if (in.gcount() != ask) {
            fail("failed to read intermediate envelope level");
        }
        out.write(as_chars(buffer.data()), ask);
        if (!out) {
            fail("failed to write envelope.idx.part");
        }
        remaining -= static_cast<std::uintmax_t>(ask);
    }
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

struct MinMax {
    std::int64_t min = std::numeric_limits<std::int64_t>::max();
    std::int64_t max = std::numeric_limits<std::int64_t>::min();
};

void encode_pair(unsigned char* p, const MinMax& m) {
    put_u64(p, static_cast<std::uint64_t>(m.min));
    put_u64(p + 8, static_cast<std::uint64_t>(m.max));
}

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

void build_envelope_index(const fs::path& work_dir, const fs::path& waveform_part, const fs::path& output,
                          std::uint32_t wave_mask, std::uint64_t valid_sample, std::uint64_t valid_byte,
                          std::uint64_t checksum) {
    const std::vector<WaveformChannel> channels = make_channel_directory(wave_mask);
    const std::size_t channel_count = channels.size();
    const std::uint64_t stride = waveform_record_stride(wave_mask);
    std::vector<EnvelopeLevel> levels;
    std::vector<fs::path> level_files;
    std::vector<unsigned char> copy_buffer(kCopyBlock);

    if (valid_sample > 0 && channel_count > 0 && stride > 0) {
        // Level 0: one pass over the samples, min/max of every 16 samples per channel, spread
        // into per-channel files so the level comes out channel-major.
        std::vector<fs::path> channel_files;
        std::vector<std::ofstream> channel_out(channel_count);
        for (std::size_t i = 0; i < channel_count; ++i) {
            channel_files.push_back(work_dir / ("envelope-channel-" + foundation::format_integer(i) + ".part"));
            channel_out[i].open(channel_files.back(), std::ios::binary | std::ios::trunc);
            if (!channel_out[i]) {
                fail("failed to create intermediate envelope channel");
            }
        }
        std::ifstream in(waveform_part, std::ios::binary);
        if (!in) {
            fail("failed to read waveform.bin.part for indexing");
        }
        std::vector<detail::ChannelDecoder> decoders(channels.begin(), channels.end());
        std::vector<MinMax> folds(channel_count);
        // Pairs are gathered per channel and written in large pieces.
        constexpr std::size_t kPairsPerFlush = 4096;
        std::vector<std::vector<unsigned char>> pending(channel_count);
        for (auto& p : pending) {
            p.reserve(kPairsPerFlush * 16);
        }
        const auto flush = [&](std::size_t c) {
            channel_out[c].write(as_chars(pending[c].data()), static_cast<std::streamsize>(pending[c].size()));
            pending[c].clear();
        };
        std::vector<unsigned char> block(kCopyBlock - (kCopyBlock % stride));
        std::uint64_t remaining = valid_byte;
        std::uint64_t sample = 0;
        while (remaining > 0) {
            const auto ask = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, block.size()));
            in.read(as_chars(block.data()), ask);
            if (in.gcount() != ask) {
                fail("waveform.bin.part was truncated while indexing");
            }
            remaining -= static_cast<std::uint64_t>(ask);
            const std::size_t records = static_cast<std::size_t>(ask) / stride;
            std::size_t r = 0;
            while (r < records) {
                // Fold up to the next 16-sample boundary, channel by channel.
                const std::size_t run =
                    std::min<std::size_t>(records - r, kEnvelopeFirstSpan - (sample % kEnvelopeFirstSpan));
                for (std::size_t c = 0; c < channel_count; ++c) {
                    const detail::ChannelDecoder& decode = decoders[c];
                    MinMax f = folds[c];
                    const unsigned char* record = block.data() + r * stride;
                    for (std::size_t k = 0; k < run; ++k, record += stride) {
                        const std::int64_t v = decode(record);
                        f.min = std::min(f.min, v);
                        f.max = std::max(f.max, v);
                    }
                    folds[c] = f;
                }
                r += run;
                sample += run;
                if ((sample % kEnvelopeFirstSpan) == 0 || sample == valid_sample) {
                    for (std::size_t c = 0; c < channel_count; ++c) {
                        const std::size_t at = pending[c].size();
                        pending[c].resize(at + 16);
                        encode_pair(pending[c].data() + at, folds[c]);
                        folds[c] = MinMax{};
                        if (pending[c].size() >= kPairsPerFlush * 16) {
                            flush(c);
                        }
                    }
                }
            }
        }
        bool channels_ok = true;
        for (std::size_t c = 0; c < channel_count; ++c) {
            flush(c);
            channel_out[c].close();
            channels_ok = channels_ok && !channel_out[c].fail();
        }
        if (!channels_ok) {
            fail("failed to write intermediate envelope channel");
        }
        levels.push_back(EnvelopeLevel{kEnvelopeFirstSpan, ((valid_sample - 1) >> 4) + 1, 0});
        level_files.push_back(work_dir / "envelope-level-0.part");
        {
            std::ofstream level(level_files.back(), std::ios::binary | std::ios::trunc);
            if (!level) {
                fail("failed to create intermediate envelope level");
            }
            for (const fs::path& file : channel_files) {
                append_file(level, file, copy_buffer);
                remove_quietly(file);
            }
            level.close();
            if (level.fail()) {
                fail("failed to write envelope.idx.part");
            }
        }

        // Each coarser level streams from the one below: 16 pairs in, one pair out.
        while (levels.back().points > 1) {
            const EnvelopeLevel previous = levels.back();
            const std::uint64_t span = size_mul(previous.span, 16);
            const std::uint64_t points = (valid_sample - 1) / span + 1;
            const fs::path file = work_dir / ("envelope-level-" + foundation::format_integer(levels.size()) + ".part");
            std::ifstream prev_in(level_files.back(), std::ios::binary);
            std::ofstream next_out(file, std::ios::binary | std::ios::trunc);
            if (!prev_in || !next_out) {
                fail("failed to create coarser envelope level");
            }
            unsigned char pairs[16 * 16];
            unsigned char pair[16];
            for (std::size_t c = 0; c < channel_count; ++c) {
                for (std::uint64_t j = 0; j < points; ++j) {
                    const std::uint64_t n = std::min<std::uint64_t>(16, previous.points - 16 * j);
                    prev_in.read(as_chars(pairs), static_cast<std::streamsize>(n * 16));
                    if (static_cast<std::uint64_t>(prev_in.gcount()) != n * 16) {
                        fail("failed to read intermediate envelope level");
                    }
                    MinMax m;
                    for (std::uint64_t k = 0; k < n; ++k) {
                        m.min = std::min(m.min, static_cast<std::int64_t>(get_u64(pairs + 16 * k)));
                        m.max = std::max(m.max, static_cast<std::int64_t>(get_u64(pairs + 16 * k + 8)));
                    }
                    encode_pair(pair, m);
                    next_out.write(as_chars(pair), sizeof pair);
                }
            }
            if (!next_out) {
                fail("failed to write coarser envelope level");
            }
            next_out.close();
            if (next_out.fail()) {
                fail("failed to write coarser envelope level");
            }
            levels.push_back(EnvelopeLevel{span, points, 0});
            level_files.push_back(file);
        }
    }

    std::uint64_t offset = size_add(kEnvelopeHeaderBytes, size_mul(kEnvelopeDirectoryEntryBytes, levels.size()));
    for (EnvelopeLevel& level : levels) {
        level.offset = offset;
        offset = size_add(offset, size_mul(size_mul(16, channel_count), level.points));
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) {
        fail("failed to create envelope.idx.part");
    }
    unsigned char header[kEnvelopeHeaderBytes];
    std::memcpy(header, kMagic, sizeof kMagic);
    put_u32(header + 8, kEnvelopeVersion);
    put_u32(header + 12, kByteOrderMark);
    put_u32(header + 16, static_cast<std::uint32_t>(channel_count));
    put_u32(header + 20, static_cast<std::uint32_t>(levels.size()));
    put_u64(header + 24, valid_byte);
    put_u64(header + 32, checksum);
    out.write(as_chars(header), sizeof header);
    for (const EnvelopeLevel& level : levels) {
        unsigned char entry[kEnvelopeDirectoryEntryBytes];
        put_u64(entry, level.span);
        put_u64(entry + 8, level.points);
        put_u64(entry + 16, level.offset);
        out.write(as_chars(entry), sizeof entry);
    }
    for (const fs::path& file : level_files) {
        append_file(out, file, copy_buffer);
        remove_quietly(file);
    }
    out.close();
    if (out.fail()) {
        fail("failed to finalize envelope.idx.part");
    }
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
