#include "tyx/oscilloscopy/waveform_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "background_checksum.h"
#include "envelope_index_writer.h"
#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_repository.h"
#include "waveform_internal.h"

namespace tyx::oscilloscopy {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_candidate_counter{0};

[[noreturn]] void fail_with(const char* message) { throw std::runtime_error(message); }

using detail::size_add;
using detail::size_mul;

constexpr const char* kCleanupSuffix = "; cleanup failed: unable to remove candidate directory";

}  // namespace

std::uint64_t waveform_capture_space_needed(std::uint32_t wave_mask, std::uint64_t valid_sample,
                                            std::uint64_t valid_byte) {
    const std::uint64_t index = envelope_index_size(waveform_channel_bits(wave_mask).size(), valid_sample);
    return size_add(size_add(valid_byte, size_mul(2, index)), 65536);
}

WaveformRepositoryWriter::WaveformRepositoryWriter(fs::path root, WaveformCaptureMetadata metadata,
                                                   std::shared_ptr<WaveformRepositoryFileOperations> ops)
    : root_(std::move(root)),
      metadata_(std::move(metadata)),
      ops_(ops ? std::move(ops) : std::make_shared<WaveformRepositoryFileOperations>()),
      checksum_(kFnvOffsetBasis) {}

WaveformRepositoryWriter::~WaveformRepositoryWriter() {
    if (state_ != State::Published) {
        cleanup();
    }
}

void WaveformRepositoryWriter::open_capture(const WaveformChunk& chunk) {
    if (chunk.result != kCaptureSuccessResult) {
        fail_with("waveform device reported capture failure");
    }
    if (chunk.frameID != 0) {
        fail_with("waveform first chunk frame id must be zero");
    }
    if (chunk.waveMask == 0 || chunk.waveMask >= 0x10000) {
        fail_with("waveform waveMask must select bit0..15");
    }
    if (chunk.validByte > kMaxWaveformBytes) {
        fail_with("waveform exceeds 200 MiB limit");
    }
    const std::uint64_t stride = waveform_record_stride(chunk.waveMask);
    if (size_mul(chunk.validSample, stride) != chunk.validByte) {
        fail_with("waveform validByte does not match validSample and waveMask");
    }

    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) {
        fail_with("waveform temporary root is unavailable");
    }
    const bool root_is_dir = fs::is_directory(root_, ec);
    if (ec || !root_is_dir) {
        fail_with("waveform temporary root is unavailable");
    }

    const std::uint64_t needed = waveform_capture_space_needed(chunk.waveMask, chunk.validSample, chunk.validByte);
    std::error_code space_ec;
    const std::uint64_t available = ops_->available_space(root_, space_ec);
    if (space_ec || available < needed) {
        fail_with("insufficient disk space for waveform repository");
    }

    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanos = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    const std::uint64_t unique = nanos ^ (g_candidate_counter.fetch_add(1) + 1);
    candidate_ = root_ / ("osc-capture-" + foundation::format_integer(chunk.captureID) + "-" + foundation::format_integer(unique));

    // Only a folder this writer made itself may ever be removed by its clean-up.
    const bool created = fs::create_directory(candidate_, ec);
    if (ec || !created) {
        candidate_.clear();
        fail_with("failed to create waveform candidate directory");
    }
    stream_ = std::make_unique<std::ofstream>(candidate_ / "waveform.bin.part", std::ios::binary | std::ios::trunc);
    if (!*stream_) {
        fail_with("failed to create waveform.bin.part");
    }
    index_ = std::make_unique<detail::EnvelopeIndexWriter>(candidate_ / "envelope.idx.part", chunk.waveMask,
                                                           chunk.validSample);
    checksum_worker_ = std::make_unique<detail::BackgroundChecksum>(static_cast<std::size_t>(
        std::min<std::uint64_t>(detail::BackgroundChecksum::kDefaultCapacity, chunk.validByte)));
    capture_id_ = chunk.captureID;
    wave_mask_ = chunk.waveMask;
    valid_sample_ = chunk.validSample;
    decim_ = chunk.decim;
    valid_byte_ = chunk.validByte;
    started_ = true;
}

WaveformRepositoryWriter::State WaveformRepositoryWriter::append_chunk(const WaveformChunk& chunk) {
    if (state_ != State::Writing) {
        return state_;
    }
    try {
        if (!started_) {
            open_capture(chunk);
        } else {
            if (chunk.result != kCaptureSuccessResult) {
                fail_with("waveform device reported capture failure");
            }
            if (chunk.captureID != capture_id_ || chunk.waveMask != wave_mask_ || chunk.validSample != valid_sample_ ||
                chunk.decim != decim_ || chunk.validByte != valid_byte_) {
                fail_with("waveform chunk common fields changed");
            }
            if (chunk.frameID != expected_frame_id_) {
                fail_with("waveform chunk frame id is not sequential");
            }
        }
        const std::uint64_t remaining = valid_byte_ - bytes_written_;
        const std::uint64_t take = std::min<std::uint64_t>(remaining, chunk.data.size());
        bytes_dropped_ += chunk.data.size() - take;
        if (take > 0) {
            stream_->write(reinterpret_cast<const char*>(chunk.data.data()), static_cast<std::streamsize>(take));
        }
        stream_->flush();
        if (!*stream_) {
            fail_with("failed to write waveform.bin.part");
        }
        // Folded while the chunk is still in cache; the worker hashes its own copy.
        index_->append(chunk.data.data(), static_cast<std::size_t>(take));
        checksum_worker_->add(chunk.data.data(), static_cast<std::size_t>(take));
        bytes_written_ += take;
        expected_frame_id_ = chunk.frameID + 1u;
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return state_;
}

std::shared_ptr<WaveformRepository> WaveformRepositoryWriter::finish() {
    if (state_ != State::Writing) {
        return nullptr;
    }
    if (!started_ || bytes_written_ != valid_byte_) {
        fail("waveform capture is incomplete");
        return nullptr;
    }
    try {
        stream_->close();
        if (stream_->fail()) {
            fail_with("failed to finalize waveform.bin.part");
        }
        checksum_ = checksum_worker_->finish();
        checksum_worker_.reset();
        index_->finish(valid_byte_, checksum_);
        index_.reset();
        write_metadata(candidate_ / "waveform.json.part");
        publish_rename(candidate_ / "waveform.bin.part", candidate_ / "waveform.bin");
        publish_rename(candidate_ / "envelope.idx.part", candidate_ / "envelope.idx");
        publish_rename(candidate_ / "waveform.json.part", candidate_ / "waveform.json");
        std::shared_ptr<WaveformRepository> repository = WaveformRepository::open(candidate_);
        state_ = State::Published;
        return repository;
    } catch (const std::exception& e) {
        fail(e.what());
        return nullptr;
    }
}

void WaveformRepositoryWriter::abort(std::string reason) {
    if (state_ != State::Writing) {
        return;
    }
    fail(reason.empty() ? std::string("waveform capture aborted") : std::move(reason));
}

bool WaveformRepositoryWriter::retry_cleanup() {
    return state_ == State::Failed && cleanup();
}

void WaveformRepositoryWriter::fail(std::string message) {
    state_ = State::Failed;
    error_ = std::move(message);
    cleanup();
}

bool WaveformRepositoryWriter::cleanup() {
    if (checksum_worker_) {
        checksum_worker_->stop();
    }
    if (index_) {
        index_->close();
    }
    if (stream_ && stream_->is_open()) {
        stream_->close();
    }
    if (candidate_.empty()) {
        return true;
    }
    std::error_code ec;
    if (ops_->remove_directory(candidate_, ec)) {
        candidate_.clear();
        return true;
    }
    if (error_.find("cleanup failed:") == std::string::npos) {
        error_ += kCleanupSuffix;
    }
    return false;
}

void WaveformRepositoryWriter::publish_rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    ops_->rename(from, to, ec);
    if (ec) {
        fail_with("failed to publish waveform repository files");
    }
}

void WaveformRepositoryWriter::write_metadata(const fs::path& path) {
    WaveformMetadata m;
    m.formatVersion = 1;
    m.byteOrder = "little-endian";
    m.layout = "sample-major-interleaved";
    m.waveMask = wave_mask_;
    m.validSample = valid_sample_;
    m.validByte = valid_byte_;
    m.decim = decim_;
    m.fs = metadata_.fs;
    m.fsCalibrated = metadata_.fsCalibrated;
    m.capturedAt = metadata_.capturedAt;
    m.applicationVersion = metadata_.applicationVersion;
    m.tuning = metadata_.tuning;
    m.sampleParamRegisters = metadata_.sampleParamRegisters;
    const std::string text = format_waveform_json(m);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        fail_with("failed to create waveform.json.part");
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail()) {
        fail_with("failed to finalize waveform.json.part");
    }
}

}  // namespace tyx::oscilloscopy
