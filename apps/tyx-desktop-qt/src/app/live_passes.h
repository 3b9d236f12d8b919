#pragma once

// The live qualitative passes beside a running acquisition: owns each object's last keys, the
// running pass and those waiting behind it. Passes run on the live queue handed in; the request
// comes from the analysis side through callbacks, and the element selection marks what a pass found.

#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/controller_analysis_maps.h"
#include "app/controller_helpers.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/models/analysis_request.h"

namespace tyx::desktop {

class AcquisitionActionHandler;
class AnalysisConditions;
class ControllerWorkQueue;
class ElementSelection;

// A pass runs at most once a second per object and one at a time; a pass due meanwhile waits,
// the latest counts of each object only. GUI thread, but for the pass's computation.
class LivePasses {
public:
    struct Callbacks {
        // The request the analysis of a stored spectrum makes of this spectrum map (counts, live
        // time, calibration): the pass asks the same of the engine.
        std::function<models::AnalysisRequest(const QVariantMap& spectrumMap)> spectrumRequest;
        // A pass's keys for these counts of the object: its cached snapshot takes them when it
        // still holds the counts.
        std::function<void(const std::string& objectId, const QVariantList& counts, const QVariantMap& keys)>
            keysReady;
    };

    // The service and the selection are read as each pass starts, the conditions give a
    // snapshot's calibration, the selection marks what a pass found, and `page` takes the keys of
    // the snapshot it shows.
    LivePasses(ControllerWorkQueue& queue, const analysis::AnalysisService& service,
               const AnalysisConditions& conditions, ElementSelection& selection, AcquisitionActionHandler& page,
               Callbacks callbacks);

    LivePasses(const LivePasses&) = delete;
    LivePasses& operator=(const LivePasses&) = delete;

    // The live qualitative keys of the object's snapshot: those of its last finished pass, at
    // once. A new pass is started in the background when one is due (at most once a second,
    // unless `final`); its keys reach the page's snapshot and the object's cached one when it ends.
    void enrich(QVariantMap& snapshot, const std::string& objectId, bool final);
    // Monotonic milliseconds; tests set their own (none: the real clock).
    void setClock(std::function<std::int64_t()> nowMs);
    // True while a pass runs or waits for the one that runs.
    bool busy() const;
    // The object's keys are gone (its counts cleared, it was removed): its running pass is
    // dropped and its waiting one too.
    void forget(const std::string& objectId);
    // The element selection changed: every object's keys are due again, and the running pass
    // runs again with it.
    void renew();
    // A project opened or closed: nothing is kept.
    void dropAll();

private:
    // What a pass reads from a snapshot; the request is built from it when the pass starts, with
    // the element selection and the analysis parameters of that moment.
    struct Input {
        std::string objectId;
        QVariantList counts;
        double liveTime = 1.0;
        EnergyCalibrationCoefficients calibration;
    };
    // A finished pass, computed on the worker: plain data for the GUI thread.
    struct Result {
        QVariantMap overlay;         // the six keys
        bool marksElements = false;  // false: too few counts to name any element
        PeakEnergies peakEnergies;
        std::vector<std::string> identified;  // unselected elements an unconstrained identification names
    };
    struct ObjectKeys {
        QVariantMap overlay;                        // its last finished pass's keys; empty before one
        QVariantList counts;                        // those of its latest snapshot
        std::optional<std::int64_t> requestedAtMs;  // when its last pass was asked for
        bool stale = false;                         // the element selection changed since
    };

    void request(Input input);
    void start(Input input);
    void startNext();
    // The pass's request: the counts as one whole spectrum with their calibration, and the
    // element selection's includes and excludes.
    models::AnalysisRequest spectrumRequest(const Input& input,
                                            const models::ElementSelectionSnapshot& selection) const;
    // One full pass on the worker: the six keys and what the element selection marks.
    static Result compute(const analysis::AnalysisService& service, const models::AnalysisRequest& request,
                          const ElementSelectionSummary& constraint);
    void finish(std::uint64_t generation, const std::string& objectId, Result result);

    ControllerWorkQueue& queue_;
    const analysis::AnalysisService& service_;
    const AnalysisConditions& conditions_;
    ElementSelection& selection_;
    AcquisitionActionHandler& page_;
    Callbacks callbacks_;
    std::function<std::int64_t()> nowMs_;
    std::unordered_map<std::string, ObjectKeys> objects_;
    std::optional<Input> running_;
    std::vector<Input> waiting_;
    // The running pass's result is taken only while this is unchanged.
    std::uint64_t generation_ = 0;
};

}  // namespace tyx::desktop
