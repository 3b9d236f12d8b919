#pragma once

// Analyse-all on the analysis page, and the refit of the stored results of a project just opened.
// Each analysis fits the whole spectrum (a few hundred milliseconds for a point, far more for a
// line or a map), so both run their analyses on a worker, one at a time in the order they always
// had: the request is built on the GUI thread, only the service call runs on the worker, and the
// result is applied on the GUI thread as it comes back. Owns the batch's and the refit's queues
// of objects and their progress.
//
// Both share the selection queue rather than having their own: one worker for the analysis page
// brings an object's results back in the order they were asked for, so an analysis the user
// asks for during the batch (another method, a reselection) always lands after the batch's
// analysis of the same object and is never overwritten by it. The batch queues one object at a
// time, so a selection waits for one analysis at most.

#include <QVariantList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tyx/models/analysis_request.h"
#include "tyx/models/analysis_result.h"

namespace tyx::analysis {
class AnalysisService;
}  // namespace tyx::analysis
namespace tyx::workstation {
class ProjectEntryController;
}  // namespace tyx::workstation

namespace tyx::desktop {

class AnalysisActionHandler;
class AnalysisPublisher;
class AnalysisRequests;
class ControllerWorkQueue;
class ElementSelection;
struct AnalysisWorkspace;

class AnalyzeBatch {
public:
    struct Parts {
        ControllerWorkQueue& queue;  // the selection's
        const analysis::AnalysisService& service;  // copied into each task
        AnalysisActionHandler& page;  // the progress
        AnalysisWorkspace& workspace;
        const workstation::ProjectEntryController& projects;
        const ElementSelection& selection;
        const AnalysisRequests& requests;
        AnalysisPublisher& publisher;
    };
    struct Callbacks {
        // The open project's generation: a step or result of another project's batch does nothing.
        std::function<std::uint64_t()> projectGeneration;
        // Stores the object's spectrum with its new result.
        std::function<bool(const std::string& objectId)> persist;
        // The views derived from the stored results, held back while the batch ran.
        std::function<void()> refreshDerivedViews;
    };

    AnalyzeBatch(Parts parts, Callbacks callbacks);

    AnalyzeBatch(const AnalyzeBatch&) = delete;
    AnalyzeBatch& operator=(const AnalyzeBatch&) = delete;

    // The pending objects one at a time; true when a batch runs (or the project has nothing to do).
    bool analyzeAll();
    // An object's stored result was loaded (null: it has none): it replaces what was cached, and
    // a quantified one, stored without its fit, waits for the refit to compute it again.
    void storedResultLoaded(const std::string& objectId, const models::AnalysisResultBundle* restored);
    // Stored quantified results carry no fit: it is computed again one object at a time, with
    // the analyse-all progress showing it; the stored figures stay what is shown.
    void startStoredRefit();
    // A stored result was saved: true when a batch runs, which refreshes the derived views once
    // at its end rather than after every stored result (each refresh reads them all).
    bool holdDerivedRefresh();
    // The batch and the refit end with their project: an analysis still on the worker is dropped
    // when it comes back, and the page may start a batch of the next project at once.
    void endForProject();

private:
    // What a result is checked against when it comes back.
    struct Item {
        std::string objectId;
        std::uint64_t projectGeneration = 0;
        QVariantList counts;  // the object's spectrum as the analysis read it
    };
    // The GUI part of one batch analysis and of one refit; no bundle when the task failed.
    using Finish = void (AnalyzeBatch::*)(const Item&, std::optional<models::AnalysisResultBundle>);

    // The next pending object of the batch started in project `generation`, or the batch's end.
    void processNext(std::uint64_t generation);
    void finishAnalyzeItem(const Item& item, std::optional<models::AnalysisResultBundle> bundle);
    void refitNext(std::uint64_t generation);
    void finishRefitItem(const Item& item, std::optional<models::AnalysisResultBundle> fresh);
    // Queues the service call of one item; `finish` takes its result on the GUI thread. False
    // when the queue is shutting down.
    bool enqueue(const char* kind, models::AnalysisRequest request, Item item, Finish finish);
    // The object's result when it is still as restored (no fit) and its spectrum is there.
    const models::AnalysisResultBundle* storedResultAwaitingFit(const std::string& objectId) const;

    Parts parts_;
    Callbacks callbacks_;
    std::vector<std::string> pending_;  // taken from the end
    int batchTotal_ = 0;
    bool batchActive_ = false;
    bool derivedRefreshPending_ = false;
    std::vector<std::string> refitIds_;  // restored results still without their fit
    int refitTotal_ = 0;
    bool refitRunning_ = false;
};

}  // namespace tyx::desktop
