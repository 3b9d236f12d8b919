#pragma once

// Turns the chunks of one oscilloscope capture into a published waveform repository. Every
// file is staged in a fresh candidate folder and published by rename, so a repository is either
// complete or absent; any failure removes the candidate folder again. Each chunk is written,
// folded into the envelope index and queued for the checksum, which a thread of the writer's own
// computes meanwhile, so finishing only completes the index and validates the result. Not
// thread-safe: the owner serialises all calls.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>

#include "tyx/oscilloscopy/file_operations.h"
#include "tyx/oscilloscopy/waveform_format.h"

namespace tyx::oscilloscopy {

class WaveformRepository;

namespace detail {
class BackgroundChecksum;
class EnvelopeIndexWriter;
}  // namespace detail

struct WaveformCaptureMetadata {
    double fs = 0.0;  // samples per second
    bool fsCalibrated = false;
    std::string capturedAt;
    std::string applicationVersion;
    models::DetectorTuning tuning;
    models::SampleParamRegisters sampleParamRegisters;
};

// One upload chunk of a capture as the driver decodes it; the data is borrowed for the call.
struct WaveformChunk {
    std::uint32_t result = 0;  // 0xB004 when the device captured successfully
    std::uint32_t captureID = 0;
    std::uint32_t waveMask = 0;
    std::uint32_t validSample = 0;
    std::uint32_t decim = 0;
    std::uint32_t validByte = 0;
    std::uint32_t frameID = 0;
    std::span<const std::uint8_t> data;
};

inline constexpr std::uint32_t kCaptureSuccessResult = 0xB004;

class WaveformRepositoryWriter {
public:
    enum class State : int { Writing = 0, Published = 1, Failed = 2 };

    WaveformRepositoryWriter(std::filesystem::path root, WaveformCaptureMetadata metadata,
                             std::shared_ptr<WaveformRepositoryFileOperations> ops = nullptr);
    ~WaveformRepositoryWriter();
    WaveformRepositoryWriter(const WaveformRepositoryWriter&) = delete;
    WaveformRepositoryWriter& operator=(const WaveformRepositoryWriter&) = delete;

    // Never throws; an error moves the writer to Failed.
    State append_chunk(const WaveformChunk& chunk);
    // Null on failure, and null without effect once published or failed.
    std::shared_ptr<WaveformRepository> finish();
    void abort(std::string reason);
    // True only when failed and the candidate folder is gone.
    bool retry_cleanup();

    State state() const noexcept { return state_; }
    const std::string& error() const noexcept { return error_; }
    std::uint64_t bytes_written() const noexcept { return bytes_written_; }
    std::uint64_t bytes_dropped() const noexcept { return bytes_dropped_; }
    const std::filesystem::path& candidate() const noexcept { return candidate_; }

private:
    void open_capture(const WaveformChunk& chunk);
    void fail(std::string message);
    bool cleanup();
    void publish_rename(const std::filesystem::path& from, const std::filesystem::path& to);
    void write_metadata(const std::filesystem::path& path);

    std::filesystem::path root_;
    std::filesystem::path candidate_;
    WaveformCaptureMetadata metadata_;
    std::shared_ptr<WaveformRepositoryFileOperations> ops_;
    State state_ = State::Writing;
    std::string error_;
    std::unique_ptr<std::ofstream> stream_;  // "waveform.bin.part" while writing
    std::unique_ptr<detail::EnvelopeIndexWriter> index_;  // "envelope.idx.part" while writing
    std::unique_ptr<detail::BackgroundChecksum> checksum_worker_;
    bool started_ = false;
    std::uint32_t capture_id_ = 0;
    std::uint32_t wave_mask_ = 0;
    std::uint32_t valid_sample_ = 0;
    std::uint32_t decim_ = 0;
    std::uint32_t valid_byte_ = 0;
    std::uint32_t expected_frame_id_ = 0;
    std::uint64_t bytes_written_ = 0;
    std::uint64_t bytes_dropped_ = 0;
    std::uint64_t checksum_;  // of the written bytes, once the worker has finished
};

// Bytes the writer needs free before it accepts a capture: the samples, twice the final index
// and 64 KiB. "waveform size calculation overflowed".
std::uint64_t waveform_capture_space_needed(std::uint32_t wave_mask, std::uint64_t valid_sample,
                                            std::uint64_t valid_byte);

}  // namespace tyx::oscilloscopy
