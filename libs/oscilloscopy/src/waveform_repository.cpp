// Opening a repository and answering range queries from "waveform.bin" and "envelope.idx".

#include "tyx/oscilloscopy/waveform_repository.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "waveform_internal.h"

namespace tyx::oscilloscopy {

namespace fs = std::filesystem;

namespace {

using detail::checked_add;
using detail::checked_mul;

constexpr std::size_t kReadBlock = 65536;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

void seek_to(std::ifstream& in, std::uint64_t offset, const char* label) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail(std::string(label) + " offset exceeds stream range");
    }
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in) {
        fail(std::string("failed to seek ") + label);
    }
}

std::ifstream open_for_query(const fs::path& path, const char* message) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(message);
    }
    return in;
}

// Reads `count` storage words that lie `stride` bytes apart, the first at the stream's
// position, and hands each to `sink`. A short read inside a word is "truncated waveform.bin";
// one inside the gap between words gets `gap_message`.
template <typename Sink>
void read_words(std::ifstream& in, std::uint64_t count, std::uint64_t stride, std::uint32_t storage_bytes,
                const char* gap_message, Sink&& sink) {
    const std::uint64_t per_block = std::max<std::uint64_t>(1, kReadBlock / stride);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(per_block, count) * stride));
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t n = std::min(per_block, count - done);
        const bool last = done + n == count;
        const std::uint64_t want = last ? (n - 1) * stride + storage_bytes : n * stride;
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::uint64_t>(in.gcount());
        const std::uint64_t whole = std::min(n, got / stride + ((got % stride) >= storage_bytes ? 1 : 0));
        for (std::uint64_t i = 0; i < whole; ++i) {
            sink(detail::storage_word_bytes(buffer.data() + i * stride, storage_bytes));
        }
        if (got != want) {
            fail((got % stride) < storage_bytes ? "truncated waveform.bin" : gap_message);
        }
        done += n;
    }
}

struct Extremes {
    std::int64_t min = std::numeric_limits<std::int64_t>::max();
    std::int64_t max = std::numeric_limits<std::int64_t>::min();
};

Extremes read_block_extremes(const WaveformRepository& repo, const WaveformChannel& channel, std::uint64_t first,
                             std::uint64_t count, std::uint64_t stride) {
    const std::uint64_t offset =
        checked_add(checked_mul(first, stride, "waveform partial block offset"), channel.byteOffset,
                    "waveform partial block offset");
    std::ifstream in = open_for_query(repo.waveform_path(), "failed to open waveform.bin");
    seek_to(in, offset, "waveform.bin");
    Extremes e;
    read_words(in, count, stride, channel.storageBytes, "truncated waveform.bin while reading partial block",
               [&](std::uint32_t word) {
                   const std::int64_t v = decode_channel_value(channel, word);
                   e.min = std::min(e.min, v);
                   e.max = std::max(e.max, v);
               });
    return e;
}

std::int64_t get_i64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return static_cast<std::int64_t>(v);
}

// The coarsest envelope level whose span is not above the samples per column; none when the
// range is narrow enough for raw samples.
const EnvelopeLevel* envelope_level_for(const std::vector<EnvelopeLevel>& levels, std::uint64_t sample_count,
                                        std::uint64_t pixel_width) {
    const EnvelopeLevel* level = nullptr;
    if (sample_count > checked_mul(2, pixel_width, "query density")) {
        const std::uint64_t density = sample_count / pixel_width;
        for (const EnvelopeLevel& l : levels) {
            if (l.span <= density) {
                level = &l;
            }
        }
    }
    return level;
}

// One point per sample, read from waveform.bin.
void read_raw_view(const WaveformRepository& repository, const WaveformChannel& channel, WaveformView& view) {
    const std::uint64_t stride = waveform_record_stride(repository.metadata().waveMask);
    view.samples_per_point = 1;
    view.from_envelope = false;
    const std::uint64_t offset = checked_add(checked_mul(view.sample_offset, stride, "waveform query offset"),
                                             channel.byteOffset, "waveform query offset");
    std::ifstream in = open_for_query(repository.waveform_path(), "failed to open waveform.bin");
    seek_to(in, offset, "waveform.bin");
    view.points.reserve(static_cast<std::size_t>(view.sample_count));
    std::uint64_t index = view.sample_offset;
    read_words(in, view.sample_count, stride, channel.storageBytes, "truncated waveform.bin while reading view",
               [&](std::uint32_t word) {
                   const std::int64_t v = decode_channel_value(channel, word);
                   view.points.push_back(WaveformViewPoint{index++, 1, v, v});
               });
}

// One point per block of the level, read from envelope.idx; a block the range only partly
// covers takes the extremes of its covered samples from waveform.bin.
void read_envelope_view(const WaveformRepository& repository, const WaveformChannel& channel,
                        const EnvelopeLevel& level, WaveformView& view) {
    const std::uint64_t valid_sample = repository.metadata().validSample;
    const std::uint64_t stride = waveform_record_stride(repository.metadata().waveMask);
    const std::uint64_t span = level.span;
    view.samples_per_point = span;
    view.from_envelope = true;
    const std::uint64_t sample_offset = view.sample_offset;
    const std::uint64_t end = sample_offset + view.sample_count;
    const std::uint64_t first_block = sample_offset / span;
    const std::uint64_t last_block = (end - 1) / span;
    const std::uint64_t entry = checked_add(checked_mul(channel.lane, level.points, "index channel offset"),
                                            first_block, "index point offset");
    const std::uint64_t offset =
        checked_add(level.offset, checked_mul(entry, 16, "index point offset"), "index point offset");
    std::ifstream in = open_for_query(repository.envelope_path(), "failed to open envelope.idx");
    seek_to(in, offset, "envelope.idx");

    const std::uint64_t blocks = last_block - first_block + 1;
    view.points.reserve(static_cast<std::size_t>(blocks));
    constexpr std::uint64_t kEntriesPerRead = 4096;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(blocks, kEntriesPerRead) * 16));
    std::uint64_t k = first_block;
    while (k <= last_block) {
        const std::uint64_t n = std::min(kEntriesPerRead, last_block - k + 1);
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n * 16));
        if (static_cast<std::uint64_t>(in.gcount()) != n * 16) {
            fail("truncated envelope.idx");
        }
        for (std::uint64_t i = 0; i < n; ++i, ++k) {
            const std::uint64_t block_start = checked_mul(k, span, "index block sample");
            const std::uint64_t block_length = std::min(valid_sample - block_start, span);
            std::int64_t lo = get_i64(buffer.data() + i * 16);
            std::int64_t hi = get_i64(buffer.data() + i * 16 + 8);
            const std::uint64_t point_start = std::max(block_start, sample_offset);
            const std::uint64_t point_length = std::min(end, block_start + block_length) - point_start;
            if (point_length != block_length) {
                const Extremes e = read_block_extremes(repository, channel, point_start, point_length, stride);
                lo = e.min;
                hi = e.max;
            }
            view.points.push_back(WaveformViewPoint{point_start, point_length, lo, hi});
        }
    }
}

}  // namespace

std::shared_ptr<WaveformRepository> WaveformRepository::open(const fs::path& directory) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(directory, ec);
    if (ec) {
        fail("waveform repository directory does not exist");
    }
    const fs::file_status status = fs::symlink_status(canonical, ec);
    if (ec || status.type() != fs::file_type::directory) {
        fail("waveform repository directory does not exist");
    }

    std::shared_ptr<WaveformRepository> repo(new WaveformRepository());
    repo->directory_ = canonical;
    repo->waveform_path_ = canonical / "waveform.bin";
    repo->envelope_path_ = canonical / "envelope.idx";
    repo->metadata_ = read_waveform_json(canonical / "waveform.json");

    const fs::file_status bin_status = fs::status(repo->waveform_path_, ec);
    const std::uintmax_t bin_size =
        !ec && fs::is_regular_file(bin_status) ? fs::file_size(repo->waveform_path_, ec) : 0;
    if (ec || !fs::is_regular_file(bin_status)) {
        fail("waveform.bin is missing");
    }
    validate_metadata(repo->metadata_, bin_size);
    repo->levels_ = read_envelope_index(repo->envelope_path_, repo->waveform_path_, bin_size,
                                        repo->metadata_.channels.size(), repo->metadata_.validSample);
    return repo;
}

const WaveformChannel& WaveformRepository::channel_for(std::uint32_t bit) const {
    for (const WaveformChannel& c : metadata_.channels) {
        if (c.bit == bit) {
            return c;
        }
    }
    throw std::out_of_range("channel bit is not present in waveform repository");
}

WaveformView WaveformRepository::query_view(std::uint32_t channel_bit, std::uint64_t sample_offset,
                                            std::uint64_t sample_count, std::uint64_t pixel_width) const {
    const WaveformChannel& channel = channel_for(channel_bit);
    if (sample_count == 0 || pixel_width == 0) {
        throw std::invalid_argument("query_view sample_count and pixel_width must be non-zero");
    }
    const std::uint64_t valid_sample = metadata_.validSample;
    if (sample_offset >= valid_sample || sample_count > valid_sample - sample_offset) {
        throw std::out_of_range("query_view range exceeds validSample");
    }
    const EnvelopeLevel* level = envelope_level_for(levels_, sample_count, pixel_width);

    WaveformView view;
    view.channel_bit = channel_bit;
    view.sample_offset = sample_offset;
    view.sample_count = sample_count;
    if (level == nullptr) {
        read_raw_view(*this, channel, view);
    } else {
        read_envelope_view(*this, channel, *level, view);
    }
    return view;
}

std::int64_t WaveformRepository::read_sample(std::uint32_t channel_bit, std::uint64_t sample_index) const {
    const WaveformChannel& channel = channel_for(channel_bit);
    if (sample_index >= metadata_.validSample) {
        throw std::out_of_range("sample index exceeds validSample");
    }
    const std::uint64_t stride = waveform_record_stride(metadata_.waveMask);
    const std::uint64_t offset = checked_add(checked_mul(sample_index, stride, "waveform sample offset"),
                                             channel.byteOffset, "waveform sample offset");
    std::ifstream in = open_for_query(waveform_path_, "failed to open waveform.bin");
    seek_to(in, offset, "waveform.bin");
    unsigned char word[4] = {};
    const std::uint32_t bytes = std::min<std::uint32_t>(channel.storageBytes, 4);
    in.read(reinterpret_cast<char*>(word), bytes);
    if (in.gcount() != static_cast<std::streamsize>(bytes)) {
        fail("truncated waveform.bin");
    }
    return decode_channel_value(channel, detail::storage_word_bytes(word, bytes));
}

}  // namespace tyx::oscilloscopy
