// The acquisition run's bookkeeping: starts and ends of the run, frames through the frame-window
// gate into the spectrum and the run, times, progress and count rate, and the snapshot map.

#include "adapter/acquisition_run.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "adapter/device_adapter.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"

namespace tyx::desktop {

namespace {

using tyx::foundation::format_fixed;
using tyx::foundation::format_integer;
using tyx::scan::OnlineScanState;
using tyx::scan::ScanTaskKind;

constexpr const char* kCategory = "acquisition";
// Bounds the work of one poll. A burst of 5000 frames is handled as 2048, 2048 and 904 over three
// polls.
constexpr std::size_t kMaxFramesPerPoll = 2048;
// Counted per streak: an accepted frame resets the streak, so a later one can log up to five
// warnings again.
constexpr int kSkipWarningLimit = 5;
// The warning text in passesFrameWindowGate spells this number out, so the two must change
// together.
constexpr int kGateGiveUpSkips = 64;
// Samples are at least one second apart, so a full history spans about ten minutes or more.
constexpr std::size_t kRateHistoryLimit = 600;
constexpr auto kDebug = tyx::foundation::logging::LogLevel::Debug;
constexpr auto kInfo = tyx::foundation::logging::LogLevel::Info;
constexpr auto kWarn = tyx::foundation::logging::LogLevel::Warn;
constexpr const char* kPoll = "pollAcquisition";

// Log lines of a poll's steps carry the name of the public operation they belong to.
#define TYX_ACQUISITION_LOG(level, function, message)                                                            \
    do {                                                                                                         \
        auto& tyx_logger_ = ::tyx::foundation::logging::Logger::instance();                                      \
        if (tyx_logger_.enabled(level)) {                                                                        \
            tyx_logger_.log(::tyx::foundation::logging::to_int(level), kCategory, (message), __FILE__, __LINE__, \
                            function);                                                                           \
        }                                                                                                        \
    } while (0)

// Nearest integer, halves away from zero; saturated, and 0 for a value that is not a number.
std::int32_t roundToInt32(double value) {
    // Infinities also end here, so they give 0 and not the saturated limit.
    if (!std::isfinite(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    // The limits are tested before the cast, since converting a double outside the target's range
    // to an integer is undefined behaviour.
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(rounded);
}

// The minimum is taken in 64 bits, before narrowing: 3000000000 becomes 2147483647 and not a
// negative number.
std::int32_t saturatedInt32(std::uint64_t value) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

bool isLineOrMap(const tyx::scan::OnlineScanRun& run) {
    // front() on an empty vector is undefined, so a plan without tasks answers false. Otherwise
    // the first task's kind stands for the whole run.
    if (run.plan.tasks.empty()) {
        return false;
    }
    const ScanTaskKind kind = run.plan.tasks.front().kind;
    return kind == ScanTaskKind::Line || kind == ScanTaskKind::Map;
}

QString stateNameOf(OnlineScanState state) { return acquisitionStateName(static_cast<std::int32_t>(state)); }

}  // namespace

AcquisitionRun::AcquisitionRun(tyx::device_session::DeviceSessionService& session)
    : session(session), stateName(QStringLiteral("idle")), remainingTime(QStringLiteral("--:--:--")) {}

// --- starts and ends ----------------------------------------------------------------------------

void AcquisitionRun::resetCounts(const RunTargets& requested) {
    rateHistory.clear();
    rateWindow.clear();
    // A negative time means that no sample has been taken yet, which makes updateCountRate record
    // its first one at once, whatever the elapsed time.
    lastRateSampleSeconds = -1.0;
    liveTimeS = realTimeS = processTimeS = progress = rate = 0;
    liveTimeSeconds = 0.0;
    pulses = totalCount = 0;
    queueDropped = 0;
    framesReceived = 0;
    targets = requested;
    remainingTime = QStringLiteral("--:--:--");
}

void AcquisitionRun::adopt(const tyx::scan::OnlineScanResult& started, const RunTargets& requested,
                           double sessionDeadTime) {
    // The started result must carry a run: the lines below dereference it without a test, and the
    // gate and the state name are both read from it.
    scanRun = started.run;
    pointSpectra.reset();
    // Frames left over from an earlier poll belong to the previous run and would otherwise be
    // counted in the new one.
    pendingFrames.clear();
    // The gate takes its window from the plan, so a plan without tasks lets every frame through.
    frameWindowGateEnabled = !scanRun->plan.tasks.empty();
    frameWindowSkipsTotal = 0;
    frameWindowSkipsConsecutive = 0;
    frameWindowAcceptedAny = false;
    startTime = std::chrono::steady_clock::now();
    runActive = true;
    stateName = stateNameOf(scanRun->status.state);
    channels = requested.channelNumber;
    // Sized from the channel count set just above. The size also fixes how addFrameToSpectrum maps
    // values to channels.
    spectrum.assign(static_cast<std::size_t>(channels), 0.0);
    resetCounts(requested);
    // Set apart from resetCounts, which leaves the dead time alone. This value stands until the
    // first accepted frame brings its own.
    deadTime = sessionDeadTime;
}

void AcquisitionRun::refuse(const RunTargets& requested) {
    runActive = false;
    stateName = QStringLiteral("error");
    scanRun.reset();
    pointSpectra.reset();
    // Left empty only until the next receive(), which fills it with zeros to the current channel
    // count.
    spectrum.clear();
    // The channel count stays what the last run had.
    resetCounts(requested);
    // Must follow resetCounts, which has just copied the refused request's channel number into the
    // targets.
    targets.channelNumber = channels;
    deadTime = 0.0;
}

// Only the run and its point spectra go. The state name, spectrum and counts stay and still show
// in the snapshot.
void AcquisitionRun::forget() {
    scanRun.reset();
    pointSpectra.reset();
    runActive = false;
}

void AcquisitionRun::loseDevice() {
    if (runActive) {
        // What the run acquired so far stays available to be persisted.
        endWithError();
    } else if (stateName != QLatin1String("error") && stateName != QLatin1String("stopped") &&
               stateName != QLatin1String("completed")) {
        stateName = QStringLiteral("idle");
        scanRun.reset();
        pointSpectra.reset();
    }
    // A run that ended (by this loss's first report, a stop or its target) keeps its counts and
    // point spectra: the controller takes them when it closes the run, and a reconnect that
    // fails again must not drop them first.
    pendingFrames.clear();
}

void AcquisitionRun::endWithError() {
    runActive = false;
    stateName = QStringLiteral("error");
}

void AcquisitionRun::markStopped() {
    runActive = false;
    stateName = QStringLiteral("stopped");
}

void AcquisitionRun::complete() {
    stateName = QStringLiteral("completed");
    runActive = false;
    // Set outright, because the computed percentage may be -1 for a mode without a target, or
    // short of 100 when the run completes.
    progress = 100;
    remainingTime = QStringLiteral("00:00:00");
}

// --- polling --------------------------------------------------------------------------------------

std::vector<AcquisitionRun::QueuedScanFrame> AcquisitionRun::framesForPoll() {
    // A burst waits in the session's bounded queue rather than here; at most kMaxFramesPerPoll
    // now.
    std::vector<QueuedScanFrame> frames = std::move(pendingFrames);
    // A moved-from vector has an unspecified content. Clearing it makes sure no frame is handed
    // out twice.
    pendingFrames.clear();
    // The session is asked only when no leftovers remain, which keeps the frames in their order of
    // arrival.
    if (frames.empty()) {
        frames = session.take_scan_frames();
    }
    if (frames.size() > kMaxFramesPerPoll) {
        const auto cut = frames.begin() + static_cast<std::ptrdiff_t>(kMaxFramesPerPoll);
        // The tail has to be moved out before the erase below, which destroys those elements.
        pendingFrames.assign(std::make_move_iterator(cut), std::make_move_iterator(frames.end()));
        frames.erase(cut, frames.end());
    }
    return frames;
}

void AcquisitionRun::noteQueueDrops(const std::optional<tyx::device_session::DeviceSessionSnapshot>& snapshot) {
    // The session counts since the last scan start, which only this run's start can have been.
    if (snapshot && runActive && scanRun) {
        // Assigned and not added, since the session's figure is already a running total.
        queueDropped = snapshot->queue_frames_dropped;
    }
}

void AcquisitionRun::receive(std::vector<QueuedScanFrame>& frames,
                             const std::optional<tyx::device_session::DeviceSessionSnapshot>& snapshot) {
    // Without a run the session's dead time is shown. With one, the value comes from the accepted
    // frames in processFrames.
    if (snapshot && !scanRun) {
        deadTime = snapshot->dead_time;
    }
    // At least one channel, so the spectrum is never empty when values are mapped. The test below
    // also restores a spectrum that refuse() cleared.
    const auto channelCount = static_cast<std::size_t>(std::max(channels, 1));
    if (spectrum.size() != channelCount) {
        spectrum.assign(channelCount, 0.0);
    }

    // The clock is read before the frames. If it completes the run here, the run is already
    // inactive when processFrames starts, and feed() leaves it as it was.
    if (runActive && scanRun) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        const tyx::scan::OnlineScanProgress clock = tyx::scan::poll_online_scan_progress(*scanRun, elapsed);
        progress = progressPercent();
        if (clock.status.state == OnlineScanState::Completed) {
            complete();
        }
    }

    processFrames(frames);

    // Tested again because a frame may have completed the run meanwhile. The rate then keeps its
    // last value.
    if (runActive && scanRun) {
        updateCountRate();
    }
}

// Tells whether the plan itself, whatever mode name was requested, ends a spot by live time. The
// task is read only after the tests for a run and a non-empty plan.
bool AcquisitionRun::spotEndsByLiveTime() const {
    return scanRun && !scanRun->plan.tasks.empty() && scanRun->plan.tasks.front().kind == ScanTaskKind::Spot &&
           scanRun->plan.tasks.front().scan_mode == tyx::scan::kScanModeLiveTime;
}

std::int32_t AcquisitionRun::progressPercent() const {
    const QString& mode = targets.scanMode;
    double numerator = 0.0;
    double denominator = 0.0;
    // An "auto" request has a percentage only when its plan turned out to be a spot that ends by
    // live time. Any other "auto" run falls through to -1.
    if (mode == QLatin1String("live-time") || (mode == QLatin1String("auto") && spotEndsByLiveTime())) {
        // Whole seconds are used: 14.6 s of live time is held as 15, which against a target of 60
        // s gives 25 percent.
        numerator = liveTimeS;
        denominator = targets.liveTimeS;
    } else if (mode == QLatin1String("scan-time")) {
        // A fixed scan time is the clock's, stalls and all: it is what ends the run.
        numerator = scanRun ? std::max(scanRun->scan_time_s, 0.0) : 0.0;
        denominator = targets.scanTimeS;
    } else if (mode == QLatin1String("pulse")) {
        numerator = static_cast<double>(totalCount);
        denominator = targets.pulseCount;
    } else if (mode == QLatin1String("frame-count")) {
        if (scanRun) {
            // The target is frames per point, so it is multiplied by the points: 64 points with 10
            // frames each make 640, and 160 counted frames are 25 percent.
            numerator = static_cast<double>(scanRun->counted_frames);
            denominator = static_cast<double>(scanRun->status.total_points) * targets.frameCount;
        }
    } else {
        return -1;  // "auto", "long-run", "until-stop": no defined end
    }
    // A target of zero means there is no end to measure against. It answers -1 like the open-ended
    // modes and avoids the division by zero.
    if (denominator <= 0.0) {
        return -1;
    }
    // The cast cuts the fraction off, so 99.9 shows as 99 and 100 appears only once the target is
    // met.
    return static_cast<std::int32_t>(std::clamp(numerator / denominator * 100.0, 0.0, 100.0));
}

// Decides whether a frame belongs to the scanned area. It lets the frame pass when the gate is
// off, when there is no run, or when its x and y lie in the plan's window. A refused frame reaches
// neither the spectrum nor the run.
bool AcquisitionRun::passesFrameWindowGate(const tyx::driver::FrameData& frame) {
    if (!frameWindowGateEnabled || !scanRun || tyx::scan::frame_in_plan_window(scanRun->plan, frame.x1, frame.y1)) {
        frameWindowSkipsConsecutive = 0;
        // From here on the gate cannot switch itself off for this run, as one frame inside the
        // window shows that the window fits. Only adopt() clears the flag.
        frameWindowAcceptedAny = true;
        return true;
    }
    ++frameWindowSkipsTotal;
    ++frameWindowSkipsConsecutive;
    if (frameWindowSkipsConsecutive <= kSkipWarningLimit) {
        TYX_ACQUISITION_LOG(kWarn, kPoll,
                            "DeviceAdapter::pollAcquisition skipped out-of-window scan frame (B3); x=" +
                                format_integer(frame.x1) + ", y=" + format_integer(frame.y1) +
                                ", peakvalue_cnt=" + format_integer(frame.peakvalue_cnt) +
                                ", total_skips=" + format_integer(frameWindowSkipsTotal));
    }
    // The frame that completes the streak is still refused: the 64th skip turns the gate off, and
    // the 65th frame is the first to pass.
    if (!frameWindowAcceptedAny && frameWindowSkipsConsecutive >= kGateGiveUpSkips) {
        frameWindowGateEnabled = false;
        TYX_ACQUISITION_LOG(kWarn, kPoll,
                            "DeviceAdapter::pollAcquisition disabled B3 frame-window gate after 64 consecutive "
                            "skips with no accepted frame (window likely mis-derived); accepting all frames");
    }
    return false;
}

// Adds each peak value to the running spectrum and, in the same pass, builds the frame's own
// histogram in the record that feed() hands to the run. The result is the number of values mapped,
// which feed() uses when the device gives no peak count.
std::uint64_t AcquisitionRun::addFrameToSpectrum(const tyx::driver::FrameData& frame,
                                                 tyx::driver::FrameData& record) {
    const std::size_t channelCount = spectrum.size();
    // Channel = floor(v * C / 65536); the frame's own histogram saturates at 65535.
    record.values.assign(frame.values.empty() ? 0 : channelCount, 0);
    std::uint64_t mapped = 0;
    for (const std::uint16_t value : frame.values) {
        // With 4096 channels a value of 32768 lands in channel 2048 and 65535 in channel 4095. The
        // product is formed in 64 bits so that it cannot overflow before the shift.
        const std::size_t channel = static_cast<std::size_t>((static_cast<std::uint64_t>(value) * channelCount) >> 16);
        if (channel < channelCount) {
            spectrum[channel] += 1.0;
            std::uint16_t& bin = record.values[channel];
            // The bin is 16 bits wide and would wrap to 0 on one more count. The running spectrum
            // holds doubles and goes on counting.
            if (bin != std::numeric_limits<std::uint16_t>::max()) {
                ++bin;
            }
            ++mapped;
        }
    }
    // A running sum that serves while no run takes the frame. When one does, feed() replaces both
    // totals with the run's own count.
    pulses += mapped;
    totalCount += mapped;
    return mapped;
}

void AcquisitionRun::feed(const QueuedScanFrame& queued, tyx::driver::FrameData& record, std::uint64_t mapped) {
    // Only a running acquisition feeds its run: one that ended (stopped, completed, or ended
    // abnormally) keeps the run as it was.
    if (!scanRun || !runActive) {
        return;
    }
    // Counts frames that passed the gate during a running acquisition, including those the run
    // then turns down.
    ++framesReceived;
    const tyx::driver::FrameData& frame = queued.frame;
    // The device's own peak count is preferred. A zero there is replaced by the mapped count, cut
    // to 32 bits.
    record.peakvalue_cnt = frame.peakvalue_cnt != 0 ? frame.peakvalue_cnt
                                                    : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                          mapped, std::numeric_limits<std::uint32_t>::max()));
    record.inputCount = frame.inputCount;
    record.y1 = frame.y1;
    record.x1 = frame.x1;
    // Read before the frame is accepted, because accepting it can raise the total. The difference
    // afterwards is the stall that this frame revealed.
    const double stalledBefore = scanRun->stalled_s;
    const tyx::scan::OnlineScanProgress accepted = tyx::scan::accept_scan_frame(*scanRun, queued.header, record);
    // A frame the run did not take leaves the state, the times and the progress as they were.
    if (!accepted.ok) {
        return;
    }
    if (scanRun->stalled_s > stalledBefore) {
        TYX_ACQUISITION_LOG(kWarn, kPoll,
                            "DeviceAdapter::pollAcquisition device stalled: " +
                                format_fixed(scanRun->stalled_s - stalledBefore, 1) +
                                " s without frames, counted neither as live nor as real time");
    }
    // The state, times and progress are copied first and complete() comes last, so its 100 percent
    // and zero remaining time are not overwritten.
    stateName = stateNameOf(accepted.status.state);
    liveTimeSeconds = scanRun->live_time_s;
    liveTimeS = roundToInt32(liveTimeSeconds);
    // The time the received counts stand for, as the device counted: a stall is not in it.
    realTimeS = roundToInt32(scanRun->counted_time_s);
    processTimeS = liveTimeS;
    // The run's total replaces the sums that addFrameToSpectrum raised, so that the display and
    // the run agree.
    pulses = totalCount = scanRun->total_counts;
    progress = progressPercent();
    if (accepted.status.state == OnlineScanState::Completed) {
        complete();
    }
}

void AcquisitionRun::logPolledFrames(const PolledFrames& polled, const QString& stateBefore) const {
    // Frames arrive many times a second: they go to DEBUG, a change of the run's state to INFO.
    if (stateName != stateBefore) {
        TYX_ACQUISITION_LOG(kInfo, kPoll,
                            "DeviceAdapter::pollAcquisition state " + stateBefore.toStdString() + " -> " +
                                stateName.toStdString() + ", total_pulses=" + format_integer(pulses) +
                                queueDropLogSuffix(queueDropped));
    }
    // Leaves before the loop below, which walks the whole spectrum and would be wasted on each
    // poll while DEBUG is off.
    if (polled.frames == 0 || !tyx::foundation::logging::Logger::instance().enabled(kDebug)) {
        return;
    }
    std::size_t nonzero = 0;
    double maxCount = 0.0;
    for (const double count : spectrum) {
        nonzero += count > 0.0 ? 1 : 0;
        maxCount = std::max(maxCount, count);
    }
    TYX_ACQUISITION_LOG(
        kDebug, kPoll,
        "DeviceAdapter::pollAcquisition received scan frames; frames=" + format_integer(polled.frames) +
            ", first_frame_peaks=" + format_integer(polled.firstFrameValues) +
            ", received_peaks=" + format_integer(polled.receivedValues) +
            ", first_adc=" + (polled.firstValue ? format_integer(*polled.firstValue) : std::string("<none>")) +
            ", mapped_pulses=" + format_integer(polled.mapped) + ", nonzero_channels=" + format_integer(nonzero) +
            ", max_count=" + format_fixed(maxCount, 6) + ", total_pulses=" + format_integer(pulses) +
            ", state=" + stateName.toStdString());
}

// Takes one poll's frames through the gate, into the spectrum and then to the run, in that order,
// since feed() needs the histogram and the count that addFrameToSpectrum produces. Frames the gate
// refuses count only in the logged number of frames.
void AcquisitionRun::processFrames(std::vector<QueuedScanFrame>& frames) {
    PolledFrames polled;
    polled.frames = frames.size();
    std::size_t acceptedFrames = 0;
    std::optional<double> lastDeadTime;
    // One record serves all frames of the poll. addFrameToSpectrum rewrites its bins and feed()
    // its header values for each.
    tyx::driver::FrameData record;
    const QString stateBefore = stateName;

    for (QueuedScanFrame& queued : frames) {
        const tyx::driver::FrameData& frame = queued.frame;
        if (!passesFrameWindowGate(frame)) {
            continue;
        }
        // The share of input events that were not counted: 1000 inputs with 800 peaks give 0.2. No
        // input gives 0 instead of a division by zero, and more peaks than inputs are clamped to
        // 0.
        lastDeadTime =
            frame.inputCount == 0
                ? 0.0
                : std::clamp(1.0 - static_cast<double>(frame.peakvalue_cnt) / static_cast<double>(frame.inputCount),
                             0.0, 1.0);
        if (acceptedFrames++ == 0) {
            polled.firstFrameValues = frame.values.size();
        }
        polled.receivedValues += frame.values.size();
        if (!polled.firstValue && !frame.values.empty()) {
            polled.firstValue = frame.values.front();
        }
        const std::uint64_t mapped = addFrameToSpectrum(frame, record);
        polled.mapped += mapped;
        feed(queued, record, mapped);
    }

    // The last accepted frame sets the value. A poll without one keeps the dead time shown before.
    if (lastDeadTime) {
        deadTime = *lastDeadTime;
    }
    logPolledFrames(polled, stateBefore);
}

// Computes the rate over a sliding window of about one second and records it for the history. It
// dereferences the run without a test, so the caller must have checked that there is one.
void AcquisitionRun::updateCountRate() {
    const double t = scanRun->elapsed_s;
    const double c = static_cast<double>(scanRun->total_counts);
    // Only a later time is added. The window's times therefore rise strictly, even when two polls
    // see the same elapsed time.
    if (rateWindow.empty() || t > rateWindow.back().seconds) {
        rateWindow.push_back({t, c});
    }
    // Looks at the second sample, so the front remains the newest one at least a second old. With
    // samples at 0.0, 0.4, 0.9 and 1.5 s, only 0.0 is dropped at 1.5 s and the window spans 1.1 s.
    while (rateWindow.size() > 1 && t - rateWindow[1].seconds >= 1.0) {
        rateWindow.pop_front();
    }
    const RateWindowSample oldest = rateWindow.front();
    // If the counts went from 100 to 650 over those 1.1 s, the rate is 500. A drop in counts is
    // held at 0.
    if (t - oldest.seconds >= 0.2) {
        rate = roundToInt32(std::max(c - oldest.totalCounts, 0.0) / (t - oldest.seconds));
    } else if (t >= 0.2) {
        // The window is still too short here, so the mean since the start is used: 200 counts in a
        // first poll at 0.5 s give 400. Before 0.2 s the rate keeps its value.
        rate = roundToInt32(c / t);
    }
    if (lastRateSampleSeconds < 0.0 || t - lastRateSampleSeconds >= 1.0) {
        rateHistory.push_back({t, rate});
        lastRateSampleSeconds = t;
        // The oldest sample goes first, so the history keeps the latest stretch of a long run.
        if (rateHistory.size() > kRateHistoryLimit) {
            rateHistory.erase(rateHistory.begin());
        }
    }
}

// --- snapshot and point spectra -------------------------------------------------------------------

SpatialPointSpectraHandle AcquisitionRun::pointSpectraHandle() {
    // A handle is given only for a line or map that has ended. While the run is active its spectra
    // still grow, and moving them out would take them from the run.
    const bool ended = stateName == QLatin1String("stopped") || stateName == QLatin1String("completed") ||
                       stateName == QLatin1String("error");
    if (runActive || !ended || !scanRun || !isLineOrMap(*scanRun)) {
        return {};
    }
    // The first call after the end moves the spectra out, and later calls return the same shared
    // object, so repeated snapshots cost no copy.
    if (!pointSpectra) {
        // No frame reaches an ended run, so its spectra move rather than copy; the run keeps
        // their channel count for the snapshot.
        tyx::models::PointSpectra& points = scanRun->point_spectra;
        // Points that received no counts are dropped before sharing, so the holder must not expect
        // one entry for each point of the plan.
        std::erase_if(points.points, [](const tyx::models::CompactPointSpectrum& p) { return p.entries.empty(); });
        pointSpectra = std::make_shared<const SpatialPointSpectraHandle::Points>(std::move(points));
        // Gives the moved-from object a defined state again: no points, but the same channel
        // count.
        points = tyx::models::PointSpectra{pointSpectra->channel_count, {}};
    }
    return SpatialPointSpectraHandle{pointSpectra};
}

// Not const, because the first snapshot of an ended line or map moves its point spectra into the
// shared handle.
QVariantMap AcquisitionRun::snapshot(const QString& lastError) {
    const bool spatialRun = scanRun && isLineOrMap(*scanRun);
    double framesDone = 0.0;
    std::int32_t pointCount = 0;
    std::int32_t pointTotal = 0;
    std::int32_t pointChannels = 0;
    if (spatialRun) {
        const tyx::scan::OnlineScanRun& run = *scanRun;
        if (run.plan.total_points != 0) {
            // Frames per point, as a fraction while a pass is under way: 160 counted frames over
            // 64 points give 2.5.
            framesDone = static_cast<double>(run.counted_frames) / static_cast<double>(run.plan.total_points);
        }
        pointCount = saturatedInt32(run.status.points_visited);
        pointTotal = saturatedInt32(run.status.total_points);
        // Reported as 0 until a point has been visited.
        pointChannels = pointCount > 0 ? saturatedInt32(run.point_spectra.channel_count) : 0;
    }

    QVariantList spectrumCounts;
    spectrumCounts.reserve(static_cast<qsizetype>(spectrum.size()));
    for (const double count : spectrum) {
        spectrumCounts.append(count);
    }
    QVariantList history;
    history.reserve(static_cast<qsizetype>(rateHistory.size()));
    for (const RateHistorySample& sample : rateHistory) {
        history.append(
            QVariantMap{{QStringLiteral("t"), sample.seconds}, {QStringLiteral("v"), sample.countsPerSecond}});
    }
    double rateElapsed = rateHistory.empty() ? 0.0 : rateHistory.back().seconds;
    if (scanRun) {
        // The larger of the two is taken, so the time reported never lies before the last sample.
        // Without a run, the last sample's time stands alone.
        rateElapsed = std::max(rateElapsed, scanRun->elapsed_s);
    }

    QVariantMap map;
    map.insert(QStringLiteral("active"), runActive);
    map.insert(QStringLiteral("state"), stateName);
    map.insert(QStringLiteral("liveTime"), liveTimeS);
    // What the analysis divides by: a short map's fraction of a second is not rounded to 0.
    map.insert(QStringLiteral("liveTimeSeconds"), liveTimeSeconds);
    map.insert(QStringLiteral("realTime"), realTimeS);
    // Silences of the device beyond its usual pace, left out of both times.
    map.insert(QStringLiteral("stalledSeconds"), scanRun ? scanRun->stalled_s : 0.0);
    map.insert(QStringLiteral("processTime"), processTimeS);
    map.insert(QStringLiteral("countRate"), rate);
    // The type is named so that the variant holds a quint64 on every platform, whichever built-in
    // type std::uint64_t is there.
    map.insert(QStringLiteral("pulseCount"), QVariant::fromValue<quint64>(pulses));
    map.insert(QStringLiteral("totalCount"), QVariant::fromValue<quint64>(totalCount));
    map.insert(QStringLiteral("scanMode"), targets.scanMode);
    map.insert(QStringLiteral("targetLiveTimeS"), targets.liveTimeS);
    map.insert(QStringLiteral("targetPulseCount"), targets.pulseCount);
    map.insert(QStringLiteral("targetScanTimeS"), targets.scanTimeS);
    map.insert(QStringLiteral("targetFrameCount"), targets.frameCount);
    map.insert(QStringLiteral("framesDone"), framesDone);
    map.insert(QStringLiteral("channelNum"), channels);
    map.insert(QStringLiteral("deadTime"), deadTime);
    map.insert(QStringLiteral("progress"), progress);
    map.insert(QStringLiteral("remainingTime"), remainingTime);
    map.insert(QStringLiteral("spectrumCounts"), spectrumCounts);
    // The list under this key is always empty. The spectra of the points travel in the handle
    // below.
    map.insert(QStringLiteral("pointSpectra"), QVariantList{});
    map.insert(QStringLiteral("pointSpectraHandle"), QVariant::fromValue(pointSpectraHandle()));
    map.insert(QStringLiteral("pointSpectrumCount"), pointCount);
    map.insert(QStringLiteral("pointSpectrumTotalCount"), pointTotal);
    map.insert(QStringLiteral("pointSpectrumChannelCount"), pointChannels);
    map.insert(QStringLiteral("peakLabels"), QVariantList{});
    map.insert(QStringLiteral("rateHistory"), history);
    map.insert(QStringLiteral("rateElapsedSeconds"), rateElapsed);
    map.insert(QStringLiteral("queueFramesDropped"), QVariant::fromValue<quint64>(queueDropped));
    map.insert(QStringLiteral("framesReceived"), QVariant::fromValue<quint64>(framesReceived));
    map.insert(QStringLiteral("queueDropNotice"), queueDropNotice(queueDropped));
    map.insert(QStringLiteral("lastError"), lastError);
    return map;
}

// Frees this object's share once the spectra have been handed out, and does nothing before that or
// during a run. Whoever still holds the handle keeps the data alive. Call it only after the handle
// was taken, since a later snapshot can offer just an empty set.
void AcquisitionRun::releaseEndedPointSpectra() {
    if (!runActive && pointSpectra) {
        pointSpectra.reset();
        if (scanRun) {
            scanRun->point_spectra.points.clear();
        }
    }
}

// The counterpart of the handle for a run still in progress. It answers null for a spot, an ended
// run or no run.
std::shared_ptr<const tyx::models::PointSpectra> AcquisitionRun::pointSpectraSoFar() const {
    if (!runActive || !scanRun || !isLineOrMap(*scanRun)) {
        return nullptr;
    }
    // The filled points are copied and the run keeps its own, as further frames will add to them.
    // The copy does not change with them, and its cost grows with the points filled so far.
    const tyx::models::PointSpectra& running = scanRun->point_spectra;
    auto copy = std::make_shared<tyx::models::PointSpectra>();
    copy->channel_count = running.channel_count;
    copy->points.reserve(running.points.size());
    std::copy_if(running.points.begin(), running.points.end(), std::back_inserter(copy->points),
                 [](const tyx::models::CompactPointSpectrum& p) { return !p.entries.empty(); });
    return copy;
}

}  // namespace tyx::desktop
