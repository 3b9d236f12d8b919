/*
 * Feeds a fake device with scan frames at a fixed rate from a background worker, each frame
 * holding random pulse heights drawn from one point's mean spectrum. The constructor checks the
 * options and then starts the worker, whose loop runs until the frame limit, a stop or a failed
 * send. The sent count and the finished flag are shared with callers under one mutex, and a
 * condition variable wakes those waiting for frames.
 */
#include "tyx/fake_device/scan_upload_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "tyx/testing/deterministic_random.h"

namespace tyx::fake_device {

ScanUploadStream::ScanUploadStream(FakeDevice& device, ScanUploadStreamOptions options)
    : device_(device), options_(std::move(options)) {
    const bool made = options_.point_at && options_.point_count > 0;
    // The rate and dead time tests are negated so that NaN, which fails every ordered comparison,
    // is refused too.
    if ((options_.points.empty() && !made) || !(options_.frames_per_second > 0.0) ||
        !(options_.dead_time_fraction >= 0.0 && options_.dead_time_fraction < 1.0)) {
        throw std::invalid_argument("scan upload stream: needs points, a rate above 0 and a dead time in [0, 1)");
    }
    const auto check = [](const StreamedPoint& point) {
        if (!point.mean_counts || point.mean_counts->empty() || point.mean_counts->size() > 65535) {
            throw std::invalid_argument("scan upload stream: every point needs 1 to 65535 channels of counts");
        }
    };
    for (const StreamedPoint& point : options_.points) {
        check(point);
    }
    if (options_.points.empty()) {
        // Only the first generated point is checked here; those for higher indices are made while
        // the stream runs and must meet the same rule.
        check(options_.point_at(0));
    }
    // Started last, since run reads the checked options from the worker.
    worker_.start([this](tyx::testing::PacedWorker& worker) { run(worker); });
}

ScanUploadStream::~ScanUploadStream() { worker_.stop(); }

void ScanUploadStream::stop() { worker_.stop(); }

std::size_t ScanUploadStream::frames_sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

bool ScanUploadStream::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool ScanUploadStream::wait_for_frames(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // A count already reached returns at once. The end of the stream is not part of the condition,
    // so a stream that finishes short of the count is waited on until the limit.
    return changed_.wait_for(lock, limit, [&] { return sent_ >= count; });
}

namespace {

// One frame's pulses: their number drawn (Poisson) around the spectrum's total, each pulse's
// channel from the spectrum's shape, its 16-bit height spread evenly over that channel, so that
// the host's mapping v * C / 65536 puts it back into its channel.
std::vector<std::uint16_t> pulse_heights(const std::vector<double>& mean_counts,
                                         tyx::testing::DeterministicRandom& random) {
    std::vector<double> cumulative(mean_counts.size());
    std::partial_sum(mean_counts.begin(), mean_counts.end(), cumulative.begin());
    const double total = cumulative.empty() ? 0.0 : cumulative.back();
    if (!(total > 0.0)) {
        return {};
    }
    const auto pulses = static_cast<std::size_t>(std::min<std::uint64_t>(random.poisson(total), 65535));
    const double channels = static_cast<double>(mean_counts.size());
    std::vector<std::uint16_t> heights;
    heights.reserve(pulses);
    for (std::size_t n = 0; n < pulses; ++n) {
        // Draws by the running sum: means {1, 3} give {1, 4}, so a scaled draw of 0.5 picks
        // channel 0 and 2.0 picks channel 1. A channel with a mean of 0 adds no step and is passed
        // over.
        const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), random.uniform() * total);
        const auto channel = static_cast<double>(std::min<std::ptrdiff_t>(
            at - cumulative.begin(), static_cast<std::ptrdiff_t>(mean_counts.size()) - 1));
        // With 1024 channels each spans 64 heights, so channel 10 and a draw of 0.5 give 672.
        const double height = std::floor((channel + random.uniform()) * 65536.0 / channels);
        heights.push_back(static_cast<std::uint16_t>(std::clamp(height, 0.0, 65535.0)));
    }
    return heights;
}

}  // namespace

void ScanUploadStream::run(tyx::testing::PacedWorker& worker) {
    // Seeded once for the whole run, so the sequence of draws does not depend on timing.
    tyx::testing::DeterministicRandom random(options_.seed);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / options_.frames_per_second));
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; options_.frame_limit == 0 || k < options_.frame_limit; ++k) {
        // Frame k leaves at start + k periods: a slow send is caught up, not added on.
        if (!worker.wait_until(start + static_cast<std::int64_t>(k) * period)) {
            break;
        }
        const bool listed = !options_.points.empty();
        // Listed points take precedence over point_at. The index wraps: with three points, frame 4
        // takes index 1.
        const std::size_t index = k % (listed ? options_.points.size() : options_.point_count);
        const StreamedPoint point = listed ? options_.points[index] : options_.point_at(index);
        ScanFrame frame;
        frame.x1 = point.x;
        frame.y1 = point.y;
        frame.values = pulse_heights(*point.mean_counts, random);
        // An empty frame still uses up its number and time slot but is not counted as sent, so
        // frame_limit bounds the slots, not the frames sent.
        if (frame.values.empty()) {
            continue;  // no pulse in this frame: the electronics send nothing
        }
        // Scales the recorded pulses up to the incoming ones: 300 pulses at a dead time of 0.25
        // give 400.
        frame.input_count = static_cast<std::uint32_t>(
            std::ceil(static_cast<double>(frame.values.size()) / (1.0 - options_.dead_time_fraction)));
        // Words the host passes on unread: the frame's sequence number and the point's index.
        const std::array<std::uint32_t, 5> header{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(index)};
        if (!device_.send_scan_upload(options_.scan_subcommand, header, {frame})) {
            break;  // no connection left
        }
        {
            std::lock_guard lock(mutex_);
            ++sent_;
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    {
        // Reached after the limit, a stop or a failed send alike, so the flag does not tell which
        // of them ended the stream.
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

}  // namespace tyx::fake_device
