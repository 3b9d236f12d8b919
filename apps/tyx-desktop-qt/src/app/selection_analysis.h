#pragma once

// The analysis of an object selected on the analysis page. Identifying a spectrum fits the whole
// of it (a few hundred milliseconds), so a selection shows the object at once and the analysis
// runs on the selection queue: only the request and the result cross to the worker; the result
// is cached, stored and published on the GUI thread. Owns the analyses a selection started: the
// latest ticket of each object, whose result alone is taken, and how many run or wait.

#include <QString>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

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
class AnalysisConditions;
class AnalysisPublisher;
class AnalysisRequests;
class ControllerWorkQueue;
struct AnalysisWorkspace;

class SelectionAnalysis {
public:
    struct Parts {
        ControllerWorkQueue& queue;
        const analysis::AnalysisService& service;  // copied into each task
        AnalysisActionHandler& page;
        AnalysisWorkspace& workspace;
        const workstation::ProjectEntryController& projects;
        const AnalysisConditions& conditions;
        AnalysisRequests& requests;
        AnalysisPublisher& publisher;
    };
    struct Callbacks {
        // The open project's generation: a result of another project's analysis is dropped.
        std::function<std::uint64_t()> projectGeneration;
        // Stores the object's spectrum with its new result.
        std::function<bool(const std::string& objectId)> persist;
    };

    SelectionAnalysis(Parts parts, Callbacks callbacks);

    SelectionAnalysis(const SelectionAnalysis&) = delete;
    SelectionAnalysis& operator=(const SelectionAnalysis&) = delete;

    // The object is shown at once and, when it has no result yet, identified (or analysed in
    // full) on the queue. Both answer whether the selection was published.
    bool select(const std::string& objectId);
    bool reselect(const std::string& objectId);
    // The object's result dropped and analysed again.
    bool reanalyse(const std::string& objectId);
    // Another quantification method: the selected object is analysed with it.
    bool changeMethod(const QString& method);
    // The user changed the element selection: the object the page shows is analysed again, when
    // a project is open and the object has a spectrum.
    void followElementSelection();
    // True while an analysis started by a selection runs or waits.
    bool busy() const { return running_ > 0; }

private:
    // What an analysis is checked against when its result comes back.
    struct Origin {
        std::string objectId;
        std::uint64_t ticket = 0;
        std::uint64_t projectGeneration = 0;
        QVariantList counts;  // the object's spectrum as the analysis read it
    };

    // True when the object's identification was queued.
    bool identify(const std::string& objectId);
    // Queues the computation with a copy of the service and the request; false when it could not be.
    bool start(const std::string& objectId, models::AnalysisRequest request, bool identifyOnly);
    void finish(const Origin& origin, const models::AnalysisRequest& request, models::AnalysisResultBundle bundle);
    void noteDone();
    // The object keeps no result; the page, when it shows the object, says why.
    void showFailure(const std::string& objectId, const models::AnalysisResultBundle& bundle);

    Parts parts_;
    Callbacks callbacks_;
    int running_ = 0;
    std::uint64_t lastTicket_ = 0;
    std::unordered_map<std::string, std::uint64_t> tickets_;
};

}  // namespace tyx::desktop
