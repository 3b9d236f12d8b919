#pragma once

// The acquisition road: a run from the page's start to its end, one run at a time. The start
// dispatches the first object whose region gives a scan target; the polls, the user's stop, a lost
// connection, a device that falls silent and a session loss close the run, keeping what was
// acquired. Owns the run's flags, the object it measures, its watchdog and its interval saves.
// The analysis side, the result saving and the projects are reached through callbacks; the
// shared per-object state comes by reference. GUI thread, apart from the tasks handed to the
// device's worker queue.

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/acquisition_maps.h"
#include "app/interval_saves.h"
#include "app/measured_runs.h"
#include "app/run_watchdog.h"
#include "tyx/models/analysis_request.h"
#include "tyx/persistence/spectrum_result.h"

class QObject;
class QTimer;

namespace tyx::analysis {
class AnalysisService;
}  // namespace tyx::analysis
namespace tyx::workstation {
class ProjectEntryController;
}  // namespace tyx::workstation

namespace tyx::desktop {

class AcquisitionActionHandler;
class AnalysisConditions;
class ControllerWorkQueue;
class DeviceAdapter;
class DeviceStateMonitor;
class ImageActionHandler;
class ImageRegions;
class LivePasses;
class SettingsStore;
struct AnalysisWorkspace;

class AcquisitionRoad {
public:
    struct Parts {
        AcquisitionActionHandler& page;
        ImageActionHandler& images;  // the regions drawn; asks for a region's scan target
        ImageRegions& regions;       // records the region a scan target is made of
        DeviceAdapter& device;
        DeviceStateMonitor& monitor;     // a session lost ends the run
        QObject& context;                // receives the monitor's signal
        ControllerWorkQueue& deviceWork;
        ControllerWorkQueue& analysisWork;  // the interval saves' analyses
        QTimer& pollTimer;                  // runs while a run is polled; its timeout is to call poll()
        const SettingsStore& settings;
        const AnalysisConditions& conditions;
        const analysis::AnalysisService& service;
        AnalysisWorkspace& analysis;
        workstation::ProjectEntryController& projects;
        const MeasuredRuns& runs;  // whether an ended run's distributions are still being computed
        LivePasses& livePasses;
    };
    struct Callbacks {
        std::function<void(const QVariantMap& deviceStatus)> showDeviceStatus;
        // The acquisition page's object rows as the store and the regions give them.
        std::function<QVariantList()> scanObjectRows;
        // The analysis side: an object's profile on the analysis page (shown as cached, or
        // analysed again), its selection once its run completed, and the collection shown again
        // after a removal.
        std::function<bool(const std::string& objectId)> publishProfile;
        std::function<bool(const std::string& objectId)> reselectProfile;
        std::function<void(const std::string& objectId)> selectCompleted;
        std::function<void()> republishCollection;
        // The analysis request and stored form of a spectrum map, for the interval saves.
        std::function<models::AnalysisRequest(const std::string& objectId, const QVariantMap& spectrumMap)>
            analysisRequest;
        std::function<persistence::PersistedSpectrumResult(const std::string& objectId, const QVariantMap& spectrumMap,
                                                           const models::AnalysisResultBundle* analysis)>
            storedResult;
        // The result saving: a run's start, a recorded run's end, the end of one that measured
        // nothing, whether a run is still open, the object's spectrum saved when it may be, a
        // removed object's runs forgotten, and the unsaved results shown again.
        std::function<void(const std::string& objectId)> runStarted;
        std::function<void(const std::string& objectId, RunEndReason reason)> concludeRun;
        std::function<void(const std::string& objectId, RunEndReason reason)> endEmptyRun;
        std::function<bool(const std::string& objectId)> runStillOpen;
        std::function<bool(const std::string& objectId)> persist;
        std::function<void(const std::string& objectId)> forgetRun;
        std::function<void()> publishUnsaved;
    };

    AcquisitionRoad(Parts parts, Callbacks callbacks);

    AcquisitionRoad(const AcquisitionRoad&) = delete;
    AcquisitionRoad& operator=(const AcquisitionRoad&) = delete;

    // The page's start, stop, selection, start check and estimate, the images page's scan target
    // of a region, and the session lost.
    void installHooks();

    QVariantMap makeScanTargetFromRoi(const QVariantMap& overlay);
    bool startForObjects(const QList<QString>& objectIds, const QVariantMap& params);
    bool stop();
    // The poll timer's tick: one poll on the worker at most.
    void poll();
    void objectSelected(const QString& objectId);
    // An ended run's analysis came back: the page shows the object again with its maps when it
    // is the one selected and nothing runs.
    void showAnalysedRun(const std::string& objectId);
    void setObjectStatus(const QString& objectId, const QString& statusText);
    void sessionLost(const QString& reason);
    // A removed object's state goes; the page shows idle when it showed the object (or did before
    // the change that removed it: `selectedBefore`).
    void forgetRemovedObject(const std::string& objectId, const QString& selectedBefore);
    // Records a finished acquisition of the current object (else the acquisition page's
    // selection, else the store's) or of the object given; true when recorded and published.
    bool rebuildSnapshot(const QVariantMap& snapshot, const std::string& objectId = {});
    QVariantMap cachedSnapshot(const std::string& objectId) const;
    // The page's snapshot back to "ready" with the targets of the current settings; nothing
    // while a run goes on.
    void resetTaskSnapshot();
    // A project opened or closed: the page, when no run goes on, shows nothing of the old one.
    void resetForProject();

    // The object the current run measures; empty when none.
    const QString& currentObjectId() const { return currentObjectId_; }
    // True while the object's run goes on: no save but the interval saves' stores its unfinished
    // spectrum.
    bool runGoingFor(const std::string& objectId) const;
    // True while a start or a stop waits for the device's answer.
    bool awaitingDevice() const { return startPending_ || stopRequested_.load(); }
    // The page's words on a run that ended early, with what was kept and whether it was saved.
    void announceRunEnd(const QString& objectId, const QVariantMap& snapshot);

    RunWatchdog& runWatchdog() { return watchdog_; }
    IntervalSaves& intervalSaves() { return intervalSaves_; }

private:
    friend struct DesktopAppControllerTestAccess;

    // Steps of the start: the gates (refusals published), the objects queued with the first scan
    // target, the start handed to the worker, and the device's answer.
    struct StartChoice {
        QVariantMap target;      // the first object's scan target with the run's parameters
        QString objectId;        // its object
        QList<QString> matched;  // every object with an overlay, queued
    };
    bool acceptStart(const QList<QString>& objectIds);
    StartChoice queueObjectsForStart(const QList<QString>& objectIds, const QVariantMap& params);
    void dispatchStart(const QVariantMap& target, const QString& objectId);
    void finishStart(bool accepted, const QVariantMap& snapshot, const QVariantMap& deviceStatus,
                     const QString& objectId);
    // The GUI part of a poll; ends by clearing the busy flag.
    void finishPoll(const QVariantMap& snapshot, const QVariantMap& deviceStatus);
    void finalizeStop(const QVariantMap& snapshot, const QVariantMap& deviceStatus, const QString& objectId,
                      std::uint64_t generation, SharedPointSpectra points);
    void finalizeAfterSessionLoss(const QVariantMap& snapshot, const QString& objectId, std::uint64_t generation);
    // A run's last snapshot of the object on the page, without point spectra and with a final
    // live pass; returned.
    QVariantMap showFinalSnapshot(const QVariantMap& snapshot, const std::string& objectId);
    // A run the device can no longer finish: records and persists what it acquired; the object
    // is "completed" with counts, else "idle". Sends nothing.
    void closeRunKeepingData(const QString& objectId, const QVariantMap& snapshot, const QVariantMap& shown,
                             RunEndReason reason);
    // Ends a run the device stopped sending to: incomplete, with a message naming the link.
    void endSilentRun(const QVariantMap& deviceStatus);
    // The object a finished acquisition belongs to: the given one, else the current run's, else
    // the page's selection, else the store's.
    std::string finishedObjectId(const std::string& explicitId) const;
    // The analysis profile map of an acquired spectrum with the run's recorded conditions;
    // `cachedPoints` null or not empty.
    QVariantMap acquiredSpectrumMap(const AcquisitionObjectState& record, const QVariantMap& snapshot,
                                    const models::PointSpectra* cachedPoints) const;

    Parts parts_;
    Callbacks callbacks_;
    // The flags the worker reads or writes are atomics.
    std::atomic<bool> pollBusy_{false};
    std::atomic<bool> stopRequested_{false};
    std::uint64_t generation_ = 0;  // of the run; a stop's or a session loss's late answer is set aside
    QString currentObjectId_;
    bool startPending_ = false;  // a start task queued and not answered
    RunWatchdog watchdog_;
    IntervalSaves intervalSaves_;
};

}  // namespace tyx::desktop
