/*
 * Runs one planned scan against the device, from the start command to the last counted frame.
 * prepare_online_scan checks the session and plan and builds an OnlineScanRun;
 * dispatch_online_scan_start hands its command to the caller's dispatcher. From then on the run is
 * the shared state: poll_online_scan_progress moves its clock, and accept_scan_frame charges a
 * frame's time against that clock and adds its counts to one point. Both finish with the same
 * completion test, which looks at the run's first task. Poll before passing on a batch of frames,
 * or they are timed against the old clock reading.
 */
#include "tyx/scan/online_scan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "tyx/device_session/device_session_records.h"
#include "tyx/driver/device_payloads.h"

namespace tyx::scan {

namespace {

// The most one frame is credited: this many usual frame intervals, at least this many seconds.
constexpr double kStallIntervals = 4.0;
constexpr double kMinCreditCapS = 1.0;
constexpr double kDwellUnitS = 1e-8;  // the plan's dwell time counts 10 ns


using tyx::device_session::DeviceLinkState;
using tyx::device_session::DeviceSessionSnapshot;

// Slack in device units, 4096 on each side of the planned area. Being 64-bit, it widens the sums
// it takes part in.
constexpr std::int64_t kWindowMargin = 0x1000;

// The status is copied from the untouched run, so result.status and result.run.status agree on a
// failure as they do on success.
OnlineScanResult make_start_failure(OnlineScanError error) {
    OnlineScanResult result;
    result.ok = false;
    result.error = error;
    result.message = online_scan_error_message(error);
    result.status = result.run.status;
    return result;
}

OnlineScanProgress make_progress(const OnlineScanRun& run) {
    OnlineScanProgress progress;
    progress.ok = true;
    progress.command = run.command;
    progress.status = run.status;
    return progress;
}

// Completion and a failed dispatch both change the state, so this one test stops later frames and
// polls from altering a finished run.
bool is_running_with_task(const OnlineScanRun& run) {
    return run.status.state == OnlineScanState::Running && !run.plan.tasks.empty();
}

// Both coordinates are 16-bit, so the halves cannot overlap and two points never share a key: (2,
// 3) becomes 0x0000000200000003.
std::uint64_t point_key(std::uint16_t x, std::uint16_t y) {
    return (static_cast<std::uint64_t>(x) << 32) | static_cast<std::uint64_t>(y);
}

// A wrapped product would be a small frame target and end the scan early; the largest value keeps
// it out of reach instead.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

}  // namespace

const char* online_scan_error_message(OnlineScanError error) {
    switch (error) {
        case OnlineScanError::None: return "";
        case OnlineScanError::NotReady: return "device session is not ready";
        case OnlineScanError::InvalidPlan: return "scan plan is invalid";
        case OnlineScanError::UnsupportedTaskKind: return "unsupported scan task kind";
        case OnlineScanError::UnsupportedProtocolVariant: return "unsupported protocol variant";
        case OnlineScanError::NotRunning: return "scan is not running";
        case OnlineScanError::DispatchFailed: return "scan command dispatch failed";
    }
    return "";
}

// Builds the whole run without sending anything. The checks go in order and the first to fail
// gives the error, so a disconnected session is reported before a bad plan.
OnlineScanResult prepare_online_scan(const ScanPlan& plan, const DeviceSessionSnapshot& session) {
    if (!session.ready || session.link_state != DeviceLinkState::Connected) {
        return make_start_failure(OnlineScanError::NotReady);
    }
    if (!plan.valid || plan.tasks.empty() || plan.total_points == 0) {
        return make_start_failure(OnlineScanError::InvalidPlan);
    }
    const std::string& variant = session.identity.protocol_variant;
    // The command builders give the 32-bit layout to every name but "protocol16", so an unknown
    // variant has to be stopped here.
    if (variant != "protocol16" && variant != "protocol32") {
        return make_start_failure(OnlineScanError::UnsupportedProtocolVariant);
    }
    std::optional<tyx::models::ScanCommandDescriptor> command = make_scan_start_command(plan, variant);
    if (!command) {
        return make_start_failure(OnlineScanError::UnsupportedTaskKind);
    }

    OnlineScanResult result;
    OnlineScanRun& run = result.run;
    // The run keeps its own copy, so the total replaced below leaves the caller's plan as it was.
    run.plan = plan;
    run.status.state = OnlineScanState::Running;
    run.status.task_count = plan.tasks.size();
    // The run waits for the points the device is told to visit, so that it completes and its
    // progress reads whole for a region the device range cuts short.
    run.plan.total_points = run.status.total_points = commanded_point_count(plan, variant);
    run.status.current_task_id = plan.tasks.front().task_id;
    run.command = std::move(*command);
    // Capped: a large image plan must not claim its full size before any frame exists.
    const auto reserved = static_cast<std::size_t>(
        std::min<std::uint64_t>(run.plan.total_points, kMaxReservedPointSpectra));
    run.point_spectra.points.reserve(reserved);
    run.point_index.reserve(reserved);

    result.ok = true;
    result.error = OnlineScanError::None;
    result.command = run.command;
    result.status = run.status;
    return result;
}

// A failed preparation passes through unchanged and the dispatcher is not called. A refusal turns
// the run to Failed, after which accept_scan_frame rejects its frames.
OnlineScanResult dispatch_online_scan_start(OnlineScanResult prepared, const ScanCommandDispatcher& dispatcher) {
    if (!prepared.ok) {
        return prepared;
    }
    // An unset dispatcher is a wiring mistake; it is reported as a refused start rather than
    // letting std::bad_function_call escape.
    OnlineScanCommandDispatchResult answer;
    if (dispatcher) {
        answer = dispatcher(prepared.run.command);
    }
    if (answer.accepted) {
        return prepared;
    }
    prepared.ok = false;
    prepared.error = OnlineScanError::DispatchFailed;
    prepared.message = answer.message.empty() ? online_scan_error_message(OnlineScanError::DispatchFailed)
                                              : answer.message;
    prepared.run.status.message = prepared.message;
    prepared.run.status.state = OnlineScanState::Failed;
    // Copied last, once both the message and the state are set, so the outer status matches the
    // run's.
    prepared.status = prepared.run.status;
    return prepared;
}

OnlineScanResult start_online_scan(const ScanPlan& plan, const DeviceSessionSnapshot& session,
                                   const ScanCommandDispatcher& dispatcher) {
    return dispatch_online_scan_start(prepare_online_scan(plan, session), dispatcher);
}

OnlineScanResult start_online_scan(const ScanPlan& plan, const std::optional<DeviceSessionSnapshot>& session,
                                   const ScanCommandDispatcher& dispatcher) {
    if (!session) {
        return make_start_failure(OnlineScanError::NotReady);
    }
    return start_online_scan(plan, *session, dispatcher);
}

// Tells whether a device position lies in or near the area of the first task; a plan without tasks
// accepts every position. Pixel 100 at resolution 1024 maps to 12818, so a spot there accepts 8722
// to 16914 on x.
bool frame_in_plan_window(const ScanPlan& plan, std::int32_t x, std::int32_t y) {
    if (plan.tasks.empty()) {
        return true;
    }
    const ScanTask& task = plan.tasks.front();
    const auto to_device = [&plan](ScanPoint pixel) {
        const ScanPoint device = pixel_to_device(plan.geometry, pixel).device;
        return ScanPoint{std::clamp<std::int32_t>(device.x, 0, kDeviceCoordinateMax),
                         std::clamp<std::int32_t>(device.y, 0, kDeviceCoordinateMax)};
    };
    const ScanPoint a = to_device(task.start_pixel);
    // A spot has one position, so its end pixel is not consulted.
    const ScanPoint b = task.kind == ScanTaskKind::Spot ? a : to_device(task.end_pixel);
    const std::int64_t min_x = std::min(a.x, b.x) - kWindowMargin;
    const std::int64_t max_x = std::max(a.x, b.x) + kWindowMargin;
    const std::int64_t min_y = std::min(a.y, b.y) - kWindowMargin;
    const std::int64_t max_y = std::max(a.y, b.y) + kWindowMargin;
    return min_x <= x && x <= max_x && min_y <= y && y <= max_y;
}

// Credits one frame to the run: first its time, then its histogram, then the totals, and last the
// completion test, which needs all of them up to date. A run that is not running is refused and
// left unchanged.
OnlineScanProgress accept_scan_frame(OnlineScanRun& run, const tyx::driver::TyxUploadHeader& /*header*/,
                                     const tyx::driver::FrameData& frame) {
    if (!is_running_with_task(run)) {
        OnlineScanProgress refused = make_progress(run);
        refused.ok = false;
        refused.error = OnlineScanError::NotRunning;
        refused.message = online_scan_error_message(OnlineScanError::NotRunning);
        return refused;
    }
    run.status.message.clear();

    // The share of input pulses that were counted: 900 of 1000 gives 0.9. It is capped at 1, and a
    // frame with no input count is taken as fully live.
    const double live_fraction =
        frame.inputCount != 0
            ? std::min(static_cast<double>(frame.peakvalue_cnt) / static_cast<double>(frame.inputCount), 1.0)
            : 1.0;
    // Before the first poll there is no clock, and a frame counts as one second. After it, the
    // first frame following a poll gets the time since the last frame, and further frames of that
    // batch get 0.
    double interval = run.elapsed_s >= 0.0 ? std::max(run.elapsed_s - run.last_frame_elapsed_s, 0.0) : 1.0;
    const ScanTask& task = run.plan.tasks.front();
    const double dwell_s = static_cast<double>(run.plan.geometry.dwell_time) * kDwellUnitS;
    if (task.kind != ScanTaskKind::Spot && dwell_s > 0.0) {
        // A line or map frame is one dwell of the beam on its point, whenever it reaches us: the
        // arrival times of a poll's batch would give its first point the whole interval and the
        // others none, and each point's count rate would follow the batching, not the specimen.
        interval = dwell_s;
    } else if (run.frames_received > 0 && run.last_frame_elapsed_s > 0.0) {
        // A stall (a paused device, a hanging link) is no counting time: a frame is credited at
        // most a few of the run's usual frame intervals, and never less than a second, which a
        // poll's batch of frames stays within.
        // From the credited time, so that one stall does not widen the cap for the next.
        const double usual = run.live_time_s / static_cast<double>(run.frames_received);
        // With a usual interval of 0.5 s the cap is 2 s, so a 10 s gap credits 2 s and books 8 s
        // as stalled.
        const double capped = std::min(interval, std::max(kStallIntervals * usual, kMinCreditCapS));
        run.stalled_s += interval - capped;
        interval = capped;
    }
    // Raised only after the cap is worked out, so that the usual interval is the mean over earlier
    // frames alone.
    ++run.frames_received;
    run.counted_time_s += interval;
    const double credit = live_fraction * interval;
    // A frame without a peak count is weighed by the length of its value list, so it still
    // advances a pulse-count target.
    const std::uint64_t weight = frame.peakvalue_cnt != 0 ? frame.peakvalue_cnt : frame.values.size();

    models::PointSpectra& spectra = run.point_spectra;
    // The size before insertion is the index the new point will get below. The index stays right
    // only while points are appended and never removed or reordered.
    const auto [slot, inserted] = run.point_index.try_emplace(point_key(frame.x1, frame.y1), spectra.points.size());
    const std::size_t index = slot->second;
    if (inserted) {
        models::CompactPointSpectrum& point = spectra.points.emplace_back();
        point.x = frame.x1;
        point.y = frame.y1;
    }
    // Looked up by index after the append, which may have moved the vector's storage.
    models::CompactPointSpectrum& point = spectra.points[index];
    point.add_histogram(frame.values);
    point.live_time_seconds += credit;
    spectra.channel_count = std::max(spectra.channel_count, std::min(frame.values.size(), models::kMaxCompactChannels));

    run.live_time_s += credit;
    if (run.elapsed_s >= 0.0) {
        run.last_frame_elapsed_s = run.scan_time_s = run.elapsed_s;
    } else {
        // Without a clock, scan time grows by the same one second that the frame was given as its
        // interval.
        run.scan_time_s += 1.0;
    }
    run.total_counts += weight;

    // Runs parallel to the points vector and grows on demand, a new point starting at 0.
    if (run.frames_per_point.size() <= index) {
        run.frames_per_point.resize(index + 1, 0);
    }
    std::uint32_t& frames_here = run.frames_per_point[index];
    // Stops at the maximum; a wrap to 0 would let a long-visited point count toward the frame
    // target again.
    if (frames_here != std::numeric_limits<std::uint32_t>::max()) {
        ++frames_here;
    }
    const std::uint32_t target = task.target_frame_count;
    // A point adds at most its target to counted_frames. With a target of 2, the third frame on a
    // point still adds counts and live time but cannot stand in for a point with too few frames.
    if (frames_here <= (target == 0 ? 1U : target)) {
        ++run.counted_frames;
    }
    run.status.points_visited = run.point_spectra.size();

    if (is_online_scan_complete(run)) {
        complete_online_scan(run);
    }
    return make_progress(run);
}

// Moves the run's clock and can complete a scan-time target with no frame arriving. On a run that
// is not running it only reports the status.
OnlineScanProgress poll_online_scan_progress(OnlineScanRun& run, double elapsed_s) {
    if (is_running_with_task(run)) {
        // A non-finite clock reading counts as no time rather than poisoning the live time.
        const double t = std::isfinite(elapsed_s) && elapsed_s > 0.0 ? elapsed_s : 0.0;
        // The clock never runs backwards: a reading of 3 s after 5 s leaves it at 5 s, so frame
        // intervals stay non-negative.
        run.elapsed_s = run.scan_time_s = std::max(t, run.elapsed_s);
        if (is_online_scan_complete(run)) {
            complete_online_scan(run);
        }
    }
    return make_progress(run);
}

// The first task's scan mode picks the one measure that ends the run. A target of 0 means no
// target was given, and the scan then ends once the expected number of distinct points has been
// seen.
bool is_online_scan_complete(const OnlineScanRun& run) {
    if (run.plan.tasks.empty()) {
        return false;
    }
    const ScanTask& task = run.plan.tasks.front();
    const bool every_point_visited = run.status.points_visited >= run.plan.total_points;
    switch (task.scan_mode) {
        case kScanModeUntilStopped:
        case kScanModeLongRun:
            return false;
        case kScanModeLiveTime:
            return task.target_live_time_s == 0 ? every_point_visited
                                                : run.live_time_s >= static_cast<double>(task.target_live_time_s);
        case kScanModePulseCount:
            return task.target_pulse_count == 0 ? every_point_visited : run.total_counts >= task.target_pulse_count;
        case kScanModeScanTime:
            return task.target_scan_time_s == 0 ? every_point_visited
                                                : run.scan_time_s >= static_cast<double>(task.target_scan_time_s);
        case kScanModeFrameCount:
            if (task.target_frame_count == 0 || run.plan.total_points == 0) {
                return every_point_visited;
            }
            // A target of 3 frames over 100 points needs 300 counted frames, and since each point
            // is capped at 3, all 100 must have had theirs.
            return run.counted_frames >= saturating_multiply(task.target_frame_count, run.plan.total_points);
        default:
            return every_point_visited;
    }
}

void complete_online_scan(OnlineScanRun& run) {
    run.status.state = OnlineScanState::Completed;
    // The cursor ends one past the last task, which is why no current task id remains.
    run.status.task_cursor = run.status.tasks_completed = run.plan.tasks.size();
    run.status.current_task_id.clear();
}

}  // namespace tyx::scan
