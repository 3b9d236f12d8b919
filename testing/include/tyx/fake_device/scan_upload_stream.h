#pragma once

// Scan uploads at a chosen rate: one scan frame per tick, the points visited in order and then
// again from the first. A frame carries the heights of its pulses, as the electronics send them:
// their number drawn (Poisson) around the point's expected total, each pulse's channel from the
// expected spectrum and its height v such that the host's v * C / 65536 is that channel (C the
// spectrum's channel count). A frame without pulses is not sent.
// Runs on its own thread from construction until it is stopped, reaches its frame limit or the
// device has no connection left to send on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tyx/driver/protocol.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/testing/paced_worker.h"

namespace tyx::fake_device {

struct StreamedPoint {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    // Expected counts per channel of one frame (tyx::testing::make_synthetic_spectrum without
    // noise, total_counts = counts per frame). Shared between points of the same phase.
    std::shared_ptr<const std::vector<double>> mean_counts;
};

struct ScanUploadStreamOptions {
    // SetSpotScanParam, SetLineScanParam or SetMapScanParam: the uploads answer that command.
    std::uint16_t scan_subcommand = static_cast<std::uint16_t>(tyx::driver::Level2FrameType::SetSpotScanParam);
    std::vector<StreamedPoint> points;
    // Instead of `points`: `point_count` points made on demand, so that a map of millions of
    // points is not listed up front.
    std::size_t point_count = 0;
    std::function<StreamedPoint(std::size_t)> point_at;
    double frames_per_second = 10.0;
    std::size_t frame_limit = 0;  // 0: until stopped
    // The frame's input count makes the host see this dead time: input = values / (1 - dead).
    double dead_time_fraction = 0.05;
    std::uint64_t seed = 1;
};

class ScanUploadStream {
public:
    // Throws std::invalid_argument without points, with a listed point (or the first made one)
    // without counts or with more than 65535 channels, or with a rate that is not above 0.
    ScanUploadStream(FakeDevice& device, ScanUploadStreamOptions options);
    ~ScanUploadStream();
    ScanUploadStream(const ScanUploadStream&) = delete;
    ScanUploadStream& operator=(const ScanUploadStream&) = delete;

    void stop();
    std::size_t frames_sent() const;
    bool finished() const;
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void run(tyx::testing::PacedWorker& worker);

    FakeDevice& device_;
    const ScanUploadStreamOptions options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t sent_ = 0;
    bool finished_ = false;
    tyx::testing::PacedWorker worker_;  // last: stopped before the members it uses go
};

}  // namespace tyx::fake_device
