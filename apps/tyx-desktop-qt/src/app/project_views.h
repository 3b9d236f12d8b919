#pragma once

// The open project's views and edits: the projects page's and the session hub's project hooks,
// what follows an opened project or a change of it (the pages' derived views, the analysis
// objects that follow the image overlays, the dialogs' folders), the metadata and sample edits,
// and the project generation that tells a queued step of a closed project's work to do nothing.
// What the others hold of a project is let go, loaded and shown through the callbacks.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <string>

#include "tyx/models/project_snapshot.h"

namespace tyx::workstation {
class ProjectEntryController;
}  // namespace tyx::workstation

namespace tyx::desktop {

class AcquisitionActionHandler;
class ActiveProjectController;
class AnalysisActionHandler;
class ElementSelection;
class ImageActionHandler;
class ImageRegions;
class OscilloscopyActionHandler;
class ProjectActionHandler;
class ProjectEntryAdapter;
class ReportActionHandler;
class ReportContent;
class SessionHubActionHandler;
class SettingsEditor;
class SpectrumFiles;
struct AnalysisWorkspace;

// GUI thread only.
class ProjectViews {
public:
    struct Parts {
        ProjectActionHandler& page;
        SessionHubActionHandler& hub;
        AcquisitionActionHandler& acquisitionPage;
        AnalysisActionHandler& analysisPage;
        ImageActionHandler& imagePage;
        ReportActionHandler& reportPage;
        OscilloscopyActionHandler& oscilloscopePage;  // its export folder
        workstation::ProjectEntryController& projects;
        ActiveProjectController& activeProject;
        ProjectEntryAdapter& entry;  // create, open, delete and the dialogs
        ImageRegions& regions;
        ElementSelection& elementSelection;
        ReportContent& reportContent;
        const SpectrumFiles& spectrumFiles;    // imported spectra join the objects
        const SettingsEditor& settingsEditor;  // the export folder without a project
        AnalysisWorkspace& analysis;           // let go with its project
    };
    struct Callbacks {
        // Ended runs still waiting for their analysis are saved into the project open now.
        std::function<void()> saveRunsAwaitingAnalysis;
        // True when a stored result's refresh waits for the running batch's end.
        std::function<bool()> deferRefreshToBatchEnd;
        // A geometry was removed; the acquisition page's selection as the notice came.
        std::function<void(const std::string& objectId, const QString& selectedBefore)> objectRemoved;
        // Another project opens: the runs, live passes and analyses of the closed one go.
        std::function<void()> projectClosed;
        // The acquisition page back to idle, unless a run goes on.
        std::function<void()> acquisitionReset;
        // The objects take the results stored in the project.
        std::function<void()> loadStoredResults;
        std::function<void(const QString& objectId)> selectAcquisitionObject;
        // The analysis page shows the opened project.
        std::function<void()> showAnalyses;
        std::function<void()> startStoredResultRefit;
    };

    ProjectViews(Parts parts, Callbacks callbacks);

    ProjectViews(const ProjectViews&) = delete;
    ProjectViews& operator=(const ProjectViews&) = delete;

    // The pages' project hooks and the open project's change notices.
    void installHooks();

    // Counts the projects opened: a queued step started under another generation does nothing.
    // A reference, so that a concern built beside this one may hold it.
    const std::uint64_t& generation() const { return generation_; }

    // The analysis objects follow the image page's overlays.
    void refreshAnalysisObjectsFromOverlays();
    QVariantList buildScanObjectRows() const;
    // The projects, report and analysis pages' views derived from the open project.
    void refreshDerivedSnapshots();
    // The export and import dialogs open in the open project's folder, else where they did.
    void publishDialogFolders();

private:
    void installSessionHubHooks();
    void onProjectSnapshotChanged(int kind, const QString& targetId);
    void onProjectChanged();
    void refreshProjectViews();
    void resetAcquisitionStateForProject();
    // `withRuns`: the open project's stored spectra give each row their own live and real time.
    QVariantMap projectOverviewSnapshot(const models::ProjectSnapshot& project, bool withRuns = false) const;
    QVariantMap loadProjectOverviewPreview(const QString& path) const;
    bool updateProjectMetadata(const QString& json);
    bool updateSampleProfile(const QString& json);
    QString projectRootText() const;

    Parts parts_;
    Callbacks callbacks_;
    std::uint64_t generation_ = 0;
};

}  // namespace tyx::desktop
