#pragma once

// What the instrument measured, from a run's end until it is on disk: the one owner of every save
// of an object's spectrum. A failed save keeps the spectrum in memory with its reason on the
// object and the acquisition page, for a retry or a save into another folder; a partial run is
// held beside a complete spectrum, never saved over it unasked; a line or map that ended is
// analysed in the background before its save, so that the saved result holds the distributions
// of every point it measured. It installs the acquisition page's retry, save-elsewhere and
// discard hooks. GUI thread; the analysis of an ended run runs on the queue handed in.

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/acquisition_maps.h"
#include "app/measured_runs.h"
#include "tyx/models/acquisition_context.h"
#include "tyx/models/analysis_request.h"
#include "tyx/models/analysis_result.h"
#include "tyx/persistence/spectrum_result.h"

namespace tyx::analysis {
class AnalysisService;
}  // namespace tyx::analysis
namespace tyx::workstation {
class ProjectEntryController;
struct ProjectOperationResult;
}  // namespace tyx::workstation

namespace tyx::desktop {

class AcquisitionActionHandler;
class AnalysisActionHandler;
class AnalysisConditions;
class ControllerWorkQueue;
class DeviceAdapter;
class ImageRegions;
class SettingsStore;
struct AcquisitionObjectState;
struct AnalysisWorkspace;
struct ProjectEntryAdapter;

class RunResults {
public:
    struct Parts {
        AnalysisWorkspace& workspace;  // the records, spectrum maps and point spectra saved from
        workstation::ProjectEntryController& projects;
        const ProjectEntryAdapter& entry;  // the folder picker of a save elsewhere
        AcquisitionActionHandler& acquisitionPage;
        AnalysisActionHandler& analysisPage;  // whether ended runs are still being analysed
        DeviceAdapter& device;                // lets an ended run's point spectra go
        ControllerWorkQueue& analysisWork;    // the analyses of ended lines and maps
        const analysis::AnalysisService& service;
        const SettingsStore& settings;         // how point spectra are kept, the calibration
        const AnalysisConditions& conditions;  // a stored spectrum's energy scale
        ImageRegions& regions;                 // a retried object's region recorded first
    };
    struct Callbacks {
        // True while the object's run goes on: what is cached for it is its previous spectrum.
        std::function<bool(const std::string& objectId)> runGoing;
        std::function<models::AnalysisRequest(const std::string& objectId, const QVariantMap& spectrumMap,
                                              SharedPointSpectra points)>
            analysisRequest;
        std::function<std::optional<models::AcquisitionContext>(const std::string& objectId)> acquisitionContext;
        // An ended run's analysis, kept as the object's result.
        std::function<void(const models::AnalysisResultBundle& bundle)> keepAnalysis;
        // The object's cached analysis is now its stored one (null: none was stored).
        std::function<void(const std::string& objectId, const models::AnalysisResultBundle* restored)>
            storedAnalysis;
        // The page's words on a run that ended early, once its result is saved.
        std::function<void(const QString& objectId, const QVariantMap& snapshot)> announceRunEnd;
        // The objects' save state changed: their rows and the analysis collection shown follow.
        std::function<void()> resultsChanged;
        // An ended run's distributions are in and saved: the pages showing the object show them.
        std::function<void(const std::string& objectId)> runAnalysed;
        // Held partial runs gave way to the complete results stored.
        std::function<void()> storedResultsRestored;
        // The open project now lives in another folder.
        std::function<void()> projectMoved;
    };

    RunResults(Parts parts, Callbacks callbacks);

    RunResults(const RunResults&) = delete;
    RunResults& operator=(const RunResults&) = delete;

    void installHooks();

    // A run of the object started. A previous run still being analysed is saved as it is first.
    void runStarted(const std::string& objectId);
    // Every end of a run whose spectrum is recorded: saved at once (a spot) or once its
    // distributions are computed (a line or map).
    void concludeRun(const std::string& objectId, RunEndReason reason);
    // A run that ended having measured nothing: nothing to save.
    void endEmptyRun(const std::string& objectId, RunEndReason reason);
    // False when the object's run ended already: a second report of that end changes nothing.
    bool runStillOpen(const std::string& objectId) const;
    const MeasuredRuns& measuredRuns() const { return measuredRuns_; }
    // The object was removed, or the project closed: its runs are no longer ours.
    void forget(const std::string& objectId);
    void clear();

    // True when the object's spectrum is on disk now; a failure stays on the page. Nothing is
    // saved while the object's run goes on or its distributions are computed.
    bool persist(const std::string& objectId);
    // The stored form of an object's spectrum map, with the analysis given (null: without one).
    persistence::PersistedSpectrumResult storedForm(const std::string& objectId, const QVariantMap& map,
                                                    const models::AnalysisResultBundle* analysis) const;
    // Ended runs still waiting for their analysis are saved as they are (a project closes, the
    // user asks to save now); their distributions follow when the analysis comes back.
    void saveRunsAwaitingAnalysis();
    // The open project's stored spectra shown as the objects' that have none in memory, with the
    // partial runs held beside complete ones.
    void hydrateFromProject();

    bool hasUnsaved() const;
    // Every unsaved result saved again; a held partial run now replaces its complete spectrum.
    bool retry();
    // The open project, its folder gone, written into a folder the user chooses (empty, or the
    // old path re-created), and the held results saved there.
    bool saveElsewhere();
    // The held partial runs let go: their objects show the complete spectrum stored.
    bool discardHeld();
    // The pages told which results are unsaved, held or still being analysed.
    void publishUnsaved();

private:
    // Writes the object's spectrum as it is now, without waiting for a run's distributions.
    bool write(const std::string& objectId);
    // Records a save's outcome on the object; true when it succeeded. A failure's reason goes to
    // the object's row and the page's notice.
    bool noteSaveOutcome(const std::string& objectId, const workstation::ProjectOperationResult& saved);
    // True (and the object marked held) when its spectrum is a partial run and the project holds
    // a complete one the user did not agree to replace.
    bool holdPartialOverComplete(const std::string& objectId);
    // The stored result shown as the object's spectrum (`shown`: replacing what is cached) with
    // its stored analysis; the record takes its figures in any case.
    void showStoredResult(AcquisitionObjectState& record, const persistence::PersistedSpectrumResult& spectrum,
                          bool shown);
    // The page's words on partial runs found held beside complete results when a project opens.
    void announceHeldPartials(const std::vector<std::string>& names);
    // The element maps or line distributions of a line or map run that ended, complete or not,
    // computed in the background from its point spectra; its result is saved with them.
    void analyseEndedRun(const MeasuredRuns::Run& run);
    void finishEndedRunAnalysis(const std::string& objectId, std::uint64_t runId,
                                std::optional<models::AnalysisResultBundle> bundle);

    Parts parts_;
    Callbacks callbacks_;
    MeasuredRuns measuredRuns_;  // each object's latest run, from its start until it can be saved
    std::unordered_set<std::string> replaceConfirmed_;  // partial runs the user chose to save
};

}  // namespace tyx::desktop
