/*
 * Writes and reads point spectra as a little-endian binary file: a magic line, a 64-bit record
 * count, then one record after another with position, live time, value count and the counts as
 * doubles. Both writers share the header and record functions and go through write_sidecar, which
 * replaces the target atomically. Both readers go through read_sidecar_records, which checks the
 * counts against the bytes left before memory is reserved and passes records to a callback. The
 * plain pair keeps the counts as doubles; the compact pair expands sparse entries on writing and
 * accepts only whole 32-bit counts on reading. The record count is written first, so a writer must
 * know it before its first record.
 */
#include "tyx/persistence/point_spectra_sidecar.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <system_error>

#include "file_access.h"
#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/regular_file.h"

namespace tyx::persistence {

namespace {

// The record count follows at this offset, so the full header is 21 + 8 = 29 bytes.
constexpr std::size_t kHeaderBytes = 21;       // magic and line feed
// Laid out as x at 0, y at 4, live time at 8 and M, the number of counts, at 16: 4 + 4 + 8 + 8
// bytes. The reader and the writer both use these offsets.
constexpr std::size_t kRecordHeadBytes = 24;   // x, y, live time, M
constexpr std::size_t kReadBufferBytes = std::size_t{1} << 20;

template <typename T>
void store_le(unsigned char* out, T value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    // Shifting the bit pattern makes the result independent of the host's byte order: the 32-bit
    // value 258 (0x0102) is stored as 02 01 00 00.
    const auto bits = std::bit_cast<Bits>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

template <typename T>
T load_le(const unsigned char* in) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    Bits bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // The cast must come before the shift. An unsigned char would be promoted to int, and
        // shifting that by 32 or more is undefined where int has 32 bits.
        bits |= static_cast<Bits>(in[i]) << (8 * i);
    }
    return std::bit_cast<T>(bits);
}

bool write_counts(foundation::AtomicFileSink& sink, std::span<const double> counts) {
    // On a little-endian host the doubles in memory already have the file's layout and go out in
    // one write; other hosts convert value by value.
    if constexpr (std::endian::native == std::endian::little) {
        return sink.write(counts.data(), counts.size() * sizeof(double));
    } else {
        unsigned char bytes[8];
        for (const double value : counts) {
            store_le(bytes, value);
            if (!sink.write(bytes, sizeof bytes)) {
                return false;
            }
        }
        return true;
    }
}

// Expects raw file bytes in the doubles and fixes them in place. It does nothing on a
// little-endian host, and a second call elsewhere would undo the first.
void counts_from_le(std::vector<double>& counts) {
    if constexpr (std::endian::native != std::endian::little) {
        for (double& value : counts) {
            unsigned char bytes[8];
            std::memcpy(bytes, &value, sizeof bytes);
            value = load_le<double>(bytes);
        }
    }
}

// Reads exactly the bytes asked for, never past the size the file had when opened.
class SidecarReader {
public:
    // A file below 1 MiB gets a buffer one byte larger than itself, so an empty file still has a
    // buffer of one byte and no permitted request is large enough to bypass it.
    explicit SidecarReader(foundation::RegularFile& in)
        : in_(in),
          left_(in.size()),
          // A large buffer for the sequential pass over a big file, no more than a small one needs.
          buffer_bytes_(left_ < kReadBufferBytes ? static_cast<std::size_t>(left_) + 1 : kReadBufferBytes),
          buffer_(std::make_unique_for_overwrite<char[]>(buffer_bytes_)) {}

    std::uintmax_t left() const { return left_; }

    // Succeeds in full or returns false. After a failure out may be partly filled and left_ is
    // unchanged, so the caller has to give up on the file.
    bool read_exact(void* out, std::size_t bytes) {
        if (bytes == 0) {
            return true;
        }
        if (bytes > left_) {
            return false;
        }
        auto* to = static_cast<char*>(out);
        std::size_t wanted = bytes;
        while (wanted > 0) {
            // The file is touched again only when the buffer is used up. Reading past bytes still
            // held there would deliver the data out of order.
            if (taken_ == buffered_) {
                // Large pieces go straight into place; small ones through the buffer.
                if (wanted >= buffer_bytes_) {
                    if (!in_.read_exact(to, wanted)) {
                        return false;
                    }
                    break;
                }
                const auto got = in_.read_some(buffer_.get(), buffer_bytes_);
                if (got <= 0) {
                    return false;
                }
                buffered_ = static_cast<std::size_t>(got);
                taken_ = 0;
            }
            // A request may straddle a refill: with 10 bytes buffered and 24 wanted, this pass
            // copies 10 and the next one takes the other 14 from the fresh buffer.
            const std::size_t step = std::min(wanted, buffered_ - taken_);
            std::memcpy(to, buffer_.get() + taken_, step);
            taken_ += step;
            to += step;
            wanted -= step;
        }
        left_ -= bytes;
        return true;
    }

private:
    foundation::RegularFile& in_;
    // Bytes not yet delivered to callers, including those waiting in the buffer, so it differs
    // from the file position. It must stay declared before buffer_bytes_, and that before buffer_,
    // as their initializers depend on one another in that order.
    std::uintmax_t left_;
    std::size_t buffer_bytes_;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::size_t taken_ = 0;
};

// The magic and the record count, which must fit in what the file holds.
std::optional<std::uint64_t> read_sidecar_header(SidecarReader& reader) {
    unsigned char head[kHeaderBytes + 8];
    if (!reader.read_exact(head, sizeof head) ||
        std::memcmp(head, kPointSpectraMagic.data(), kPointSpectraMagic.size()) != 0 ||
        head[kPointSpectraMagic.size()] != '\n') {
        return std::nullopt;
    }
    // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 50
    // bytes after the header, 50 / 24 allows at most 2 records.
    const auto record_count = load_le<std::uint64_t>(head + kHeaderBytes);
    // The count is outside input: every record takes at least its head, so a count the rest of
    // the file cannot hold is refused before anything is reserved.
    if (record_count > kMaxSidecarRecords || record_count > reader.left() / kRecordHeadBytes) {
        return std::nullopt;
    }
    return record_count;
}

// Reads the next record into `record`, reusing its storage.
bool read_sidecar_record(SidecarReader& reader, PointSpectrumRecord& record) {
    unsigned char record_head[kRecordHeadBytes];
    if (!reader.read_exact(record_head, sizeof record_head)) {
        return false;
    }
    // Checked before the resize below, so a damaged count cannot cause a huge allocation. The
    // division by 8 again avoids an overflowing product.
    const auto value_count = load_le<std::uint64_t>(record_head + 16);
    if (value_count > kMaxSidecarCountsPerRecord || value_count > reader.left() / sizeof(double)) {
        return false;
    }
    record.x = load_le<std::int32_t>(record_head);
    record.y = load_le<std::int32_t>(record_head + 4);
    record.live_time_seconds = load_le<double>(record_head + 8);
    // A live time no acquisition gives (NaN, infinite, negative) would carry on into every rate.
    if (!std::isfinite(record.live_time_seconds) || record.live_time_seconds < 0.0) {
        return false;
    }
    record.counts.resize(static_cast<std::size_t>(value_count));
    if (!reader.read_exact(record.counts.data(), record.counts.size() * sizeof(double))) {
        return false;
    }
    counts_from_le(record.counts);
    return true;
}

// Hands the record count to `start`, then each record in turn to `take`, one record's storage
// reused throughout; false on a missing or damaged file or when `take` refuses a record.
bool read_sidecar_records(const std::filesystem::path& path, const std::function<void(std::uint64_t)>& start,
                          const std::function<bool(PointSpectrumRecord&)>& take) {
    // Only a regular file: a FIFO would block the open, a device would never end.
    auto opened = foundation::open_regular_file(path, std::numeric_limits<std::uint64_t>::max());
    if (!opened) {
        return false;
    }
    SidecarReader reader(opened.file);
    const auto record_count = read_sidecar_header(reader);
    if (!record_count) {
        return false;
    }
    // Called once, after the count has passed its checks and before the first record, so that a
    // receiver can reserve room for it.
    start(*record_count);
    PointSpectrumRecord record;
    for (std::uint64_t i = 0; i < *record_count; ++i) {
        if (!read_sidecar_record(reader, record) || !take(record)) {
            return false;
        }
    }
    return true;
}

bool write_sidecar_header(foundation::AtomicFileSink& sink, std::uint64_t record_count) {
    unsigned char head[kHeaderBytes + 8];
    std::memcpy(head, kPointSpectraMagic.data(), kPointSpectraMagic.size());
    head[kPointSpectraMagic.size()] = '\n';
    store_le(head + kHeaderBytes, record_count);
    return sink.write(head, sizeof head);
}

bool write_sidecar_record(foundation::AtomicFileSink& sink, std::int32_t x, std::int32_t y, double live_time_seconds,
                          std::span<const double> counts) {
    unsigned char record_head[kRecordHeadBytes];
    store_le(record_head, x);
    store_le(record_head + 4, y);
    store_le(record_head + 8, live_time_seconds);
    store_le(record_head + 16, static_cast<std::uint64_t>(counts.size()));
    return sink.write(record_head, sizeof record_head) && write_counts(sink, counts);
}

// Creates the parent folders first, then lets content fill the sink. A false from content tells
// write_file_atomically that the data is incomplete.
bool write_sidecar(const std::filesystem::path& target, const std::function<bool(foundation::AtomicFileSink&)>& content) {
    return create_parent_folders(target) && foundation::write_file_atomically(target, content).ok;
}

// A count the compact form holds exactly: a whole number within 32 bits.
bool whole_count(double value) {
    // NaN fails the comparisons, 2.5 fails because it truncates to 2, and 4294967295 is the
    // largest 32-bit unsigned value.
    return value >= 0.0 && value <= 4294967295.0 && std::trunc(value) == value;
}

}  // namespace

bool write_point_spectra_sidecar(const std::filesystem::path& target, const std::vector<PointSpectrumRecord>& records) {
    return write_sidecar(target, [&](foundation::AtomicFileSink& sink) {
        if (!write_sidecar_header(sink, records.size())) {
            return false;
        }
        for (const auto& record : records) {
            if (!write_sidecar_record(sink, record.x, record.y, record.live_time_seconds, record.counts)) {
                return false;
            }
        }
        return true;
    });
}

bool write_compact_point_spectra_sidecar(const std::filesystem::path& target, const models::PointSpectra& spectra) {
    // Must use the same test as the loop below. A count that differs from the records written
    // would make the reader fail or stop early.
    const auto written = static_cast<std::uint64_t>(
        std::count_if(spectra.points.begin(), spectra.points.end(), has_sidecar_position));
    return write_sidecar(target, [&](foundation::AtomicFileSink& sink) {
        if (!write_sidecar_header(sink, written)) {
            return false;
        }
        // One point's counts per channel at a time: the file holds every channel of every point,
        // memory only one point's.
        std::vector<double> counts(spectra.channel_count);
        for (const models::CompactPointSpectrum& point : spectra.points) {
            if (!has_sidecar_position(point)) {
                continue;
            }
            // The buffer is shared by all points, so counts left from the previous one have to be
            // cleared.
            std::fill(counts.begin(), counts.end(), 0.0);
            for (const models::ChannelCount& entry : point.entries) {
                // Entries beyond the channel count are dropped. Repeated channels add up: counts 2
                // and 5 for channel 3 are written as 7.
                if (entry.channel < counts.size()) {
                    counts[entry.channel] += entry.count;
                }
            }
            if (!write_sidecar_record(sink, point.x, point.y, point.live_time_seconds, counts)) {
                return false;
            }
        }
        return true;
    });
}

std::optional<std::vector<PointSpectrumRecord>> read_point_spectra_sidecar(const std::filesystem::path& path) {
    std::vector<PointSpectrumRecord> records;
    const bool read = read_sidecar_records(
        path, [&](std::uint64_t count) { records.reserve(static_cast<std::size_t>(count)); },
        [&](PointSpectrumRecord& record) {
            // Takes the counts' storage with it; the next record is resized before it is filled,
            // so the moved-from state does no harm.
            records.push_back(std::move(record));
            return true;
        });
    return read ? std::optional(std::move(records)) : std::nullopt;
}

std::optional<models::PointSpectra> read_compact_point_spectra_sidecar(const std::filesystem::path& path) {
    models::PointSpectra spectra;
    bool first = true;
    const bool read = read_sidecar_records(
        path, [&](std::uint64_t count) { spectra.points.reserve(static_cast<std::size_t>(count)); },
        [&](PointSpectrumRecord& record) {
            // The first record fixes the channel count for the whole file. A file with no records
            // skips this and yields spectra without points.
            if (first) {
                spectra.channel_count = record.counts.size();
                first = false;
            }
            if (record.counts.size() != spectra.channel_count || spectra.channel_count > models::kMaxCompactChannels ||
                !std::all_of(record.counts.begin(), record.counts.end(), whole_count)) {
                return false;
            }
            // Runs after the checks above, so the counts are known to be whole and within 32 bits.
            // A record that gives no compact point ends the read as a failure.
            std::optional<models::CompactPointSpectrum> point = models::compact_point_spectrum(record);
            if (point) {
                spectra.points.push_back(std::move(*point));
            }
            return point.has_value();
        });
    return read ? std::optional(std::move(spectra)) : std::nullopt;
}

}  // namespace tyx::persistence
