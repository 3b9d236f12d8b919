#pragma once

// The acquisition's bookkeeping: the run the scan layer started, its frames into the live
// spectrum through the frame-window gate, its times, progress and count rate, its point spectra
// and the snapshot map the controller polls.
//
// Its state belongs to the device adapter: every member function is called with the adapter's
// mutex held, and nothing here sends to the device. An acquisition that ends abnormally keeps
// its run (no further frames reach it) so that a partial line or map can still be persisted.
// The adapter sends the start and the stops and keeps the last error.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QVariantMap>

#include "adapter/acquisition_request.h"
#include "adapter/spatial_point_spectra_handle.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/scan/online_scan.h"

namespace tyx::desktop {

class AcquisitionRun {
public:
    using QueuedScanFrame = tyx::device_session::ReceivedScanFrame;

    // `session` is only stored: its queued scan frames are taken while polling.
    explicit AcquisitionRun(tyx::device_session::DeviceSessionService& session);

    bool active() const { return runActive; }
    // A run is held, running or ended.
    bool holdsRun() const { return scanRun.has_value(); }
    const QString& state() const { return stateName; }
    std::int32_t countRate() const { return rate; }
    std::int32_t channelNumber() const { return channels; }
    std::uint64_t pulseCount() const { return pulses; }
    std::uint64_t queueFramesDropped() const { return queueDropped; }

    // A start the device accepted: a new run with the request's targets, the session's dead time.
    void adopt(const tyx::scan::OnlineScanResult& started, const RunTargets& targets, double sessionDeadTime);
    // A start refused before or by the device: nothing measured, the request's targets shown.
    void refuse(const RunTargets& targets);
    // A run or its remains are dropped before a new start.
    void forget();
    // The device session was lost: a running acquisition ends as an error with what it measured;
    // an ended one keeps it for the controller to take.
    void loseDevice();
    void endWithError();
    void markStopped();
    void dropPendingFrames() { pendingFrames.clear(); }

    // The frames for one poll, oldest first: what the last poll carried over, and only once
    // that is done what the session queued since; the rest of a burst waits for the next poll.
    std::vector<QueuedScanFrame> framesForPoll();
    void noteQueueDrops(const std::optional<tyx::device_session::DeviceSessionSnapshot>& snapshot);
    // One poll's frames and the run's clock into the spectrum, the times and the count rate.
    void receive(std::vector<QueuedScanFrame>& frames,
                 const std::optional<tyx::device_session::DeviceSessionSnapshot>& snapshot);

    // The map the controller polls; an ended line or map hands its point spectra over in it.
    QVariantMap snapshot(const QString& lastError);
    // The ended run's point spectra are let go of once the caller holds them.
    void releaseEndedPointSpectra();
    // A copy of a running line or map's point spectra with counts; null otherwise.
    std::shared_ptr<const tyx::models::PointSpectra> pointSpectraSoFar() const;

private:
    friend struct DeviceAdapterTestAccess;

    struct RateHistorySample {
        double seconds = 0.0;
        std::int32_t countsPerSecond = 0;
    };
    struct RateWindowSample {
        double seconds = 0.0;
        double totalCounts = 0.0;
    };
    // What one poll's frames came to, for its DEBUG line.
    struct PolledFrames {
        std::size_t frames = 0;
        std::size_t firstFrameValues = 0;
        std::uint64_t receivedValues = 0;
        std::uint64_t mapped = 0;
        std::optional<std::uint16_t> firstValue;
    };
    using PointSpectraPtr = std::shared_ptr<const SpatialPointSpectraHandle::Points>;

    void resetCounts(const RunTargets& targets);
    void complete();
    void processFrames(std::vector<QueuedScanFrame>& frames);
    // False for a frame outside the run's window while the window gate is on; the gate gives
    // itself up after a run of skips with nothing accepted.
    bool passesFrameWindowGate(const tyx::driver::FrameData& frame);
    // Adds the frame's pulses to the live spectrum and to `record`'s histogram; returns how many
    // fell into a channel.
    std::uint64_t addFrameToSpectrum(const tyx::driver::FrameData& frame, tyx::driver::FrameData& record);
    void feed(const QueuedScanFrame& queued, tyx::driver::FrameData& record, std::uint64_t mapped);
    void logPolledFrames(const PolledFrames& polled, const QString& stateBefore) const;
    void updateCountRate();
    std::int32_t progressPercent() const;
    // A spot in "auto" that the settings' live time ends.
    bool spotEndsByLiveTime() const;
    // The ended run's point spectra, moved once out of the run into a shared, read-only set.
    SpatialPointSpectraHandle pointSpectraHandle();

    tyx::device_session::DeviceSessionService& session;
    bool runActive = false;
    QString stateName;
    std::optional<tyx::scan::OnlineScanRun> scanRun;
    std::chrono::steady_clock::time_point startTime{};
    RunTargets targets;
    std::int32_t channels = static_cast<std::int32_t>(kDefaultChannelNumber);

    // What it measured.
    std::vector<double> spectrum;
    std::uint64_t pulses = 0;
    std::uint64_t totalCount = 0;
    std::int32_t liveTimeS = 0;
    double liveTimeSeconds = 0.0;  // as the run counted it; liveTimeS is its whole seconds for the page
    std::int32_t realTimeS = 0;
    std::int32_t processTimeS = 0;
    std::int32_t progress = 0;
    double deadTime = 0.0;
    QString remainingTime;
    std::int32_t rate = 0;
    std::vector<RateHistorySample> rateHistory;
    double lastRateSampleSeconds = -1.0;
    std::deque<RateWindowSample> rateWindow;
    PointSpectraPtr pointSpectra;

    // Frames on their way in.
    std::vector<QueuedScanFrame> pendingFrames;
    bool frameWindowGateEnabled = false;
    std::uint64_t frameWindowSkipsTotal = 0;
    std::int32_t frameWindowSkipsConsecutive = 0;
    bool frameWindowAcceptedAny = false;
    // Frames of this run the session dropped at its queue limit.
    std::uint64_t queueDropped = 0;
    // Frames the running acquisition received: the controller ends a run that receives none for
    // its time-out.
    std::uint64_t framesReceived = 0;
};

}  // namespace tyx::desktop
