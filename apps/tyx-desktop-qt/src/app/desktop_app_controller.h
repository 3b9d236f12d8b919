#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "actions/acquisition_action_handler.h"
#include "actions/active_project_controller.h"
#include "actions/analysis_action_handler.h"
#include "actions/device_profile_action_handler.h"
#include "actions/device_state_monitor.h"
#include "actions/element_selection_action_handler.h"
#include "actions/image_action_handler.h"
#include "actions/native_menu_bar.h"
#include "actions/oscilloscopy_action_handler.h"
#include "actions/project_action_handler.h"
#include "actions/report_action_handler.h"
#include "actions/session_hub_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions/tools_action_handler.h"
#include "adapter/device_adapter.h"
#include "adapter/report_export_adapter.h"
#include "app/acquisition_maps.h"
#include "app/acquisition_road.h"
#include "app/analysis_object_store.h"
#include "app/analysis_workspace.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_helpers.h"
#include "app/controller_work_queue.h"
#include "app/device_connection.h"
#include "app/analysis_conditions.h"
#include "app/analysis_publisher.h"
#include "app/analysis_requests.h"
#include "app/analyze_batch.h"
#include "app/element_selection.h"
#include "app/image_regions.h"
#include "app/image_scan.h"
#include "app/live_passes.h"
#include "app/measured_runs.h"
#include "app/oscilloscope_capture.h"
#include "app/project_views.h"
#include "app/selection_analysis.h"
#include "app/run_results.h"
#include "app/project_entry_adapter.h"
#include "app/report_content.h"
#include "app/settings_editor.h"
#include "app/settings_store.h"
#include "app/spectrum_files.h"
#include "app/termination_close.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/models/acquisition_context.h"
#include "tyx/models/point_spectrum.h"
#include "tyx/persistence/spectrum_file_format.h"
#include "tyx/models/analysis_request.h"
#include "tyx/models/workspace_linked_view_state.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/settings/settings_snapshot.h"
#include "tyx/workspace/element_selection_store.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::workspace {
struct AnalysisProfileRow;
struct WorkspaceContent;
}  // namespace tyx::workspace

namespace tyx::desktop {

// The composition root: builds every object of the desktop layer, wires the handlers' hooks to
// its operations, runs one worker thread for device work and the poll and status timers, and
// holds the settings store. Everything but the worker's tasks runs on the GUI thread. Members
// are declared in construction order and go in reverse. The concerns it builds and wires, and
// those still here, are listed in README.md beside this file.
class DesktopAppController {
public:
    // Settings in defaultSettingsFilePath().
    DesktopAppController();
    explicit DesktopAppController(std::filesystem::path settingsFile);
    ~DesktopAppController();

    DesktopAppController(const DesktopAppController&) = delete;
    DesktopAppController& operator=(const DesktopAppController&) = delete;
    DesktopAppController(DesktopAppController&&) = delete;
    DesktopAppController& operator=(DesktopAppController&&) = delete;

    // "settings.xml" in the application-data folder (".tyx" under the home folder when Qt knows
    // none); the folder is created when missing and kept private (0700). Throws
    // std::runtime_error with the reason when it is a symbolic link, not a folder, another
    // user's, or cannot be created.
    static std::filesystem::path defaultSettingsFilePath();

    // The objects QML and the tests reach.
    ShellBridge* shellBridge() { return &shellBridge_; }
    ProjectActionHandler& projectActions() { return projectActions_; }
    AnalysisActionHandler& analysisActions() { return analysisActions_; }
    AcquisitionActionHandler& acquisitionActions() { return acquisitionActions_; }
    ImageActionHandler& imageActions() { return imageActions_; }
    ReportActionHandler& reportActions() { return reportActions_; }
    ToolsActionHandler& toolsActions() { return toolsActions_; }
    OscilloscopyActionHandler& oscilloscopyActions() { return oscilloscopyActions_; }
    SessionHubActionHandler& sessionHubActions() { return sessionHubActions_; }
    DeviceProfileActionHandler& deviceProfileActions() { return deviceProfileActions_; }
    ElementSelectionActionHandler& elementSelectionActions() { return elementSelectionActions_; }
    DeviceStateMonitor& deviceStateMonitor() { return deviceStateMonitor_; }
    DeviceAdapter& deviceAdapter() { return deviceAdapter_; }
    DeviceConnection& deviceConnection() { return connection_; }
    OscilloscopeCapture& oscilloscope() { return oscilloscope_; }
    const settings::SettingsSnapshot& currentSettings() const { return settingsStore_.current(); }
    const std::filesystem::path& settingsFilePath() const { return settingsStore_.filePath(); }
    // Every change of the settings, the tools page's and the acquisition parameters.
    SettingsEditor& settingsEditor() { return settingsEditor_; }
    // The images page's SEM image scan.
    ImageScan& imageScan() { return imageScan_; }
    // The regions drawn on the images page, recorded into the open project.
    ImageRegions& imageRegions() { return imageRegions_; }
    // The close on a termination signal (SIGTERM, SIGHUP).
    TerminationClose& terminationClose() { return terminationClose_; }
    const QTimer& imagePollTimer() const { return imagePollTimer_; }
    const QTimer& acquisitionPollTimer() const { return acquisitionPollTimer_; }
    const QTimer& oscPollTimer() const { return oscPollTimer_; }
    const QTimer& statusTimer() const { return statusTimer_; }
    // The slow reconnect of a lost device (every 30 s while a profile is active).
    const QTimer& reconnectTimer() const { return reconnectTimer_; }
    // Receiver of every post-back from the worker.
    QObject* contextObject() { return &contextObject_; }

    // Worker queue. Tasks run one at a time in queue order; once shutdown began a task is
    // dropped unrun (false). The named form says what the task was when it throws, and runs its
    // failure path on the GUI thread then.
    bool enqueueWorkerTask(std::function<void()> task);
    bool enqueueWorkerTask(std::string kind, std::function<void()> task, std::function<void()> onFailure);

    // The acquisition road: a run's start, polls, stop and end, its watchdog and interval saves.
    AcquisitionRoad& acquisition() { return acquisition_; }


    // The analysis side: what the analysis page is shown, the requests built from an object's
    // spectrum, the selection's analyses and analyse-all with the refit of stored results.
    AnalysisPublisher& analysisPublisher() { return analysisPublisher_; }
    AnalysisRequests& analysisRequests() { return analysisRequests_; }
    SelectionAnalysis& selectionAnalysis() { return selectionAnalysis_; }

    // The live qualitative passes of the acquisition page.
    LivePasses& livePasses() { return livePasses_; }

    // What was measured until it is on disk: saves, failed saves held with their reason,
    // partial runs held beside complete ones, the analysis of an ended line or map.
    RunResults& runResults() { return runResults_; }

    // The analysis page's spectrum export and import.
    SpectrumFiles& spectrumFiles() { return spectrumFiles_; }

private:
    friend struct DesktopAppControllerTestAccess;

    void installSessionHubHooks();
    // The analysis page's hooks, forwarded to the selection's analyses and analyse-all.
    void installAnalysisHooks();
    void setBridgeHandlers();
    void buildTimers();
    // What the device connection tells the pages and the other concerns.
    DeviceConnection::Events connectionEvents();
    // What the run results need of the acquisition road and the analysis side.
    RunResults::Callbacks runResultsCallbacks();
    // What the project views ask of the others as a project opens, changes or closes.
    ProjectViews::Callbacks projectViewsCallbacks();
    void connectDeviceStateMonitor();


    ShellBridge shellBridge_;  // first member: QML's "shellBridge"
    NativeMenuBar menuBar_;
    ProjectActionHandler projectActions_;
    AnalysisActionHandler analysisActions_;
    AcquisitionActionHandler acquisitionActions_;
    ImageActionHandler imageActions_;
    ReportActionHandler reportActions_;
    ToolsActionHandler toolsActions_;
    OscilloscopyActionHandler oscilloscopyActions_;
    SessionHubActionHandler sessionHubActions_;
    DeviceProfileActionHandler deviceProfileActions_;
    ElementSelectionActionHandler elementSelectionActions_;
    workstation::ProjectEntryController projectEntryController_;
    ActiveProjectController activeProject_;
    ProjectEntryAdapter projectEntryAdapter_;
    ReportExportAdapter reportExport_;
    DeviceAdapter deviceAdapter_;
    DeviceStateMonitor deviceStateMonitor_;
    // (The settings map converter and the settings loader are free functions.)
    QObject contextObject_;
    QTimer imagePollTimer_;
    QTimer acquisitionPollTimer_;
    QTimer oscPollTimer_;
    QTimer statusTimer_;
    QTimer reconnectTimer_;
    ControllerWorkQueue workQueue_{&contextObject_};  // started once the hooks are wired
    // The analyses of ended line and map scans, beside the device's work (run_results.h).
    ControllerWorkQueue spatialAnalysisQueue_{&contextObject_};
    // The live qualitative passes of the acquisition page, not held up behind a map's analysis.
    ControllerWorkQueue liveQualitativeQueue_{&contextObject_};
    // The analyses of objects selected on the analysis page, so that a selection never waits, and
    // those of the analyse-all batch (analyze_batch.h says why they share it).
    ControllerWorkQueue selectionAnalysisQueue_{&contextObject_};
    OscilloscopeCapture oscilloscope_{deviceAdapter_, oscilloscopyActions_, workQueue_, oscPollTimer_};
    SettingsStore settingsStore_;
    SettingsEditor settingsEditor_;
    ImageScan imageScan_;
    ImageRegions imageRegions_;
    AnalysisWorkspace analysis_;
    // The analysis engine, shared by every concern that analyses (each task takes a copy).
    analysis::AnalysisService analysisService_;
    ElementSelection elementSelection_;
    AnalysisConditions conditions_{settingsStore_, analysisActions_, projectEntryController_};
    AnalysisRequests analysisRequests_{{analysis_, conditions_, elementSelection_, analysisService_}};
    AnalysisPublisher analysisPublisher_{{analysisActions_, acquisitionActions_, analysis_, projectEntryController_,
                                          conditions_, elementSelection_, analysisService_, analysisRequests_}};
    LivePasses livePasses_;  // on liveQualitativeQueue_, with the service, conditions and selection above
    SelectionAnalysis selectionAnalysis_;
    AnalyzeBatch analyzeBatch_;
    RunResults runResults_;
    AcquisitionRoad acquisition_;
    SpectrumFiles spectrumFiles_;
    ReportContent reportContent_;
    ProjectViews projectViews_;
    DeviceConnection connection_;
    TerminationClose terminationClose_;
};

// Returned as a prvalue so that the caller keeps the controller as a local object.
DesktopAppController createDesktopAppController();

}  // namespace tyx::desktop
