#pragma once

// What the analysis page is shown: the analysis collection of the open project with the selected
// object's spectrum, fit and quantification, or an object's cached spectrum alone. Owns what was
// last published (whether a collection was, its selection and linked view); the results, spectra
// and records are the shared workspace's. Publishing also marks the analysed objects completed
// and the element selection with what the shown identification found. GUI thread only.

#include <QVariantList>
#include <QVariantMap>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/analysis_result.h"
#include "tyx/models/workspace_linked_view_state.h"

namespace tyx::analysis {
class AnalysisService;
}  // namespace tyx::analysis
namespace tyx::models {
struct ProjectSnapshot;
}  // namespace tyx::models
namespace tyx::workspace {
struct AnalysisProfileRow;
struct WorkspaceContent;
}  // namespace tyx::workspace
namespace tyx::workstation {
class ProjectEntryController;
}  // namespace tyx::workstation

namespace tyx::desktop {

class AcquisitionActionHandler;
class AnalysisActionHandler;
class AnalysisConditions;
class AnalysisRequests;
class ElementSelection;
struct AnalysisWorkspace;

class AnalysisPublisher {
public:
    struct Parts {
        AnalysisActionHandler& page;
        AcquisitionActionHandler& acquisitionPage;  // the analysed objects' rows
        AnalysisWorkspace& workspace;
        const workstation::ProjectEntryController& projects;
        const AnalysisConditions& conditions;
        ElementSelection& selection;  // marked with what the shown identification found
        const analysis::AnalysisService& service;
        const AnalysisRequests& requests;
    };

    explicit AnalysisPublisher(Parts parts);

    AnalysisPublisher(const AnalysisPublisher&) = delete;
    AnalysisPublisher& operator=(const AnalysisPublisher&) = delete;

    void publishCollection(const models::ProjectSnapshot& project, std::string_view collectionKey,
                           const std::vector<models::AnalysisResultBundle>& bundles, std::string_view selectedProfileId,
                           const models::WorkspaceLinkedViewState& linkedView);
    // The same with the cached results, and the collection key and linked view as last shown.
    void publishCollectionShowing(const models::ProjectSnapshot& project, const std::string& objectId);
    // The collection again as last shown, when one was and a project is open.
    void republish();
    // The collection showing the page's selection (the last published one where none is).
    void publishCollectionOfTheSelection(const models::ProjectSnapshot& project);
    // The objects without their results, the store's current one selected.
    void publishProfiles();
    // A project's analyses as it opens: the results stored with its objects, as they were when it
    // was closed, else the objects without results.
    void showOpenedProject();
    // A run's maps as soon as they are there: on the object the page shows (or when it shows
    // none), and in the collection it lists.
    void showAnalysedRun(const std::string& objectId);
    bool publishProfileForObject(const std::string& objectId);
    // The object shown with what is cached for it, without analysing it; whether it was.
    bool publishWithoutAnalysis(const std::string& objectId);
    // Every object's row as it is before an analysis.
    QVariantList profileRows() const;

    bool collectionPublished() const { return collectionPublished_; }
    const std::string& selectedObjectId() const { return selectedObjectId_; }
    // A project opened or closed: nothing of it was published.
    void reset();

private:
    // Marks the analysed objects' records and rows completed; whether any record was found.
    bool markAnalysedObjectsCompleted(const std::vector<models::AnalysisResultBundle>& bundles);
    QVariantList analysisProfileList(const workspace::WorkspaceContent& content) const;
    // The analysis results as last shown; empty before any were.
    workspace::WorkspaceContent shownWorkspaceContent() const;
    // The shown spectrum's own calibration, else the instrument's.
    void insertShownCalibration(QVariantMap& snapshot, const workspace::WorkspaceContent& content) const;
    // The element selection's system states from the selected object's identification; with a
    // restricting include list, the peaks of elements left out join the snapshot's labels.
    void applyIdentifiedSystemStates(const workspace::AnalysisProfileRow& selectedRow, const std::string& selectedId,
                                     QVariantMap& snapshot);

    Parts parts_;
    bool collectionPublished_ = false;
    std::string selectedObjectId_;
    models::WorkspaceLinkedViewState linkedView_;
};

}  // namespace tyx::desktop
