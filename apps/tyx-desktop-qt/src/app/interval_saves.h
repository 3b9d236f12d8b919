#pragma once

// The interval saves of a running line or map: owns their schedule and the run it was armed for.
// The acquisition road arms it at a run's start and hands it each poll; the object's spectrum
// map, analysis request and stored form come from the others through callbacks, and a save's
// outcome is written on the object's record in the store handed in.

#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <string>

#include "app/acquisition_maps.h"
#include "tyx/models/analysis_request.h"
#include "tyx/models/analysis_result.h"
#include "tyx/persistence/spectrum_result.h"

namespace tyx::analysis {
class AnalysisService;
}  // namespace tyx::analysis
namespace tyx::workstation {
class ProjectEntryController;
}  // namespace tyx::workstation

namespace tyx::desktop {

class AcquisitionActionHandler;
class ControllerWorkQueue;
class DeviceAdapter;
struct AcquisitionObjectState;
struct AnalysisObjectStore;

// The points are copied on the device's worker between two polls; the analysis runs on the
// analysis queue and the save on the GUI thread.
class IntervalSaves {
public:
    struct Parts {
        ControllerWorkQueue& deviceWork;    // copies the run's points so far
        ControllerWorkQueue& analysisWork;  // analyses them
        DeviceAdapter& device;
        const analysis::AnalysisService& service;
        AnalysisObjectStore& objects;  // the object's record: its kind, and a save's outcome
        workstation::ProjectEntryController& projects;
        AcquisitionActionHandler& page;  // the result notice
    };
    struct Callbacks {
        // Whether the run of this generation still goes on for the object.
        std::function<bool(const std::string& objectId, std::uint64_t generation)> runGoing;
        // The poll's sum spectrum as the object's spectrum map (with the run's recorded conditions).
        std::function<QVariantMap(const AcquisitionObjectState& record, const QVariantMap& snapshot)> spectrumMap;
        std::function<models::AnalysisRequest(const std::string& objectId, const QVariantMap& spectrumMap)>
            analysisRequest;
        // The stored form of the map with its analysis (null: without one).
        std::function<persistence::PersistedSpectrumResult(const std::string& objectId, const QVariantMap& spectrumMap,
                                                           const models::AnalysisResultBundle* analysis)>
            storedResult;
        // A record's save error was set or cleared.
        std::function<void()> unsavedChanged;
    };

    IntervalSaves(Parts parts, Callbacks callbacks);

    IntervalSaves(const IntervalSaves&) = delete;
    IntervalSaves& operator=(const IntervalSaves&) = delete;

    // Monotonic milliseconds; tests set their own (none: the real clock).
    void setClock(std::function<std::int64_t()> nowMs);
    // A run of this generation started: the first save is due an interval later.
    void arm(std::uint64_t runGeneration);
    // After a poll of the running object (its snapshot with the live labels): starts a save when
    // one is due for the armed run of a line or map in an open project.
    void saveWhenDue(const std::string& objectId, std::uint64_t runGeneration, const QVariantMap& snapshot);

private:
    void finish(const std::string& objectId, std::uint64_t generation, const QVariantMap& soFar,
                models::AnalysisResultBundle bundle);

    Parts parts_;
    Callbacks callbacks_;
    std::function<std::int64_t()> nowMs_;
    IntervalSaveSchedule schedule_;
    std::uint64_t generation_ = 0;  // of the run armed
};

}  // namespace tyx::desktop
