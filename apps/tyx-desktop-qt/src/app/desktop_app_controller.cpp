#include "app/desktop_app_controller.h"

#include <QCoreApplication>
#include <stdexcept>
#include <utility>

#include "app/controller_analysis_maps.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "app/device_profile_payloads.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/settings/settings_file.h"
#include "tyx/settings_qt/settings_variant_map.h"

#ifndef TYX_ALGORITHM_RESOURCE_FALLBACK
#error "TYX_ALGORITHM_RESOURCE_FALLBACK must name the source tree's resources/algorithm folder"
#endif

namespace tyx::desktop {

namespace {

constexpr int kPollIntervalMs = 100;

}  // namespace

DesktopAppController::DesktopAppController() : DesktopAppController(defaultSettingsFilePath()) {}

DesktopAppController::DesktopAppController(std::filesystem::path settingsFile)
    : menuBar_(&shellBridge_),
      projectActions_(&shellBridge_),
      analysisActions_(&shellBridge_),
      acquisitionActions_(&shellBridge_),
      imageActions_(&shellBridge_),
      reportActions_(&shellBridge_),
      toolsActions_(ToolsActionHandler::Handlers{}),
      sessionHubActions_(&shellBridge_, SessionHubActionHandler::Handlers{}),
      deviceProfileActions_(DeviceProfileActionHandler::Handlers{}),
      projectEntryController_(recentProjectsFilePath()),
      projectEntryAdapter_(makeProjectEntryAdapter(projectEntryController_,
                                                   [this] { return elementSelection_.current(); })),
      reportExport_(&projectEntryController_),
      settingsStore_(std::move(settingsFile)),
      settingsEditor_(settingsStore_, deviceAdapter_, toolsActions_, acquisitionActions_, analysisActions_,
                      SettingsEditor::FollowUps{
                          .instrumentChanged = [this] { connection_.publishDeviceStatus(); },
                          .acquisitionChanged = [this] { acquisition_.resetTaskSnapshot(); },
                          .storageChanged = [this] { projectViews_.publishDialogFolders(); },
                          // New include and exclude lists make a new baseline; the project's own
                          // choice stays on top.
                          .libraryChanged = [this] { elementSelection_.loadForOpenProject(); },
                      }),
      imageScan_({imageActions_, sessionHubActions_, shellBridge_}, deviceAdapter_, projectEntryController_, settingsStore_,
                 workQueue_, imagePollTimer_,
                 ImageScan::Hooks{
                     .connectDevice = [this] { return connection_.connectActiveProfile(); },
                     .publishStatus = [this](const QVariantMap& status) { connection_.showStatus(status); },
                     .imageStored = [this] { imageRegions_.refreshFromProject(); },
                 }),
      imageRegions_(imageActions_, projectEntryController_, contextObject_,
                    ImageRegions::Hooks{
                        .projectShown =
                            [this](bool open) {
                                acquisitionActions_.setHasActiveProject(open);
                                analysisActions_.setHasActiveProject(open);
                            },
                        .regionsChanged = [this] { projectViews_.refreshAnalysisObjectsFromOverlays(); },
                    }),
      elementSelection_({elementSelectionActions_, shellBridge_, acquisitionActions_, analysisActions_, analysisService_,
                         projectEntryController_, settingsStore_, contextObject_},
                        [this] {
                            // The live keys and the selected object's analysis follow a user's change.
                            livePasses_.renew();
                            selectionAnalysis_.followElementSelection();
                        }),
      livePasses_(liveQualitativeQueue_, analysisService_, conditions_, elementSelection_, acquisitionActions_,
                  LivePasses::Callbacks{
                      .spectrumRequest =
                          [this](const QVariantMap& spectrumMap) {
                              return analysisRequests_.fromSpectrum(acquisition_.currentObjectId().toStdString(),
                                                                    &spectrumMap, nullptr, false);
                          },
                      .keysReady =
                          [this](const std::string& objectId, const QVariantList& counts, const QVariantMap& keys) {
                              addLiveKeys(analysis_, objectId, counts, keys);
                          }}),
      selectionAnalysis_({selectionAnalysisQueue_, analysisService_, analysisActions_, analysis_,
                          projectEntryController_, conditions_, analysisRequests_, analysisPublisher_},
                         SelectionAnalysis::Callbacks{
                             .projectGeneration = [this] { return projectViews_.generation(); },
                             .persist = [this](const std::string& id) { return runResults_.persist(id); }}),
      analyzeBatch_({selectionAnalysisQueue_, analysisService_, analysisActions_, analysis_, projectEntryController_,
                     elementSelection_, analysisRequests_, analysisPublisher_},
                    AnalyzeBatch::Callbacks{
                        .projectGeneration = [this] { return projectViews_.generation(); },
                        .persist = [this](const std::string& id) { return runResults_.persist(id); },
                        .refreshDerivedViews = [this] { projectViews_.refreshDerivedSnapshots(); }}),
      runResults_({analysis_, projectEntryController_, projectEntryAdapter_, acquisitionActions_, analysisActions_,
                   deviceAdapter_, spatialAnalysisQueue_, analysisService_, settingsStore_, conditions_, imageRegions_},
                  runResultsCallbacks()),
      acquisition_(
          {acquisitionActions_, imageActions_, imageRegions_, deviceAdapter_, deviceStateMonitor_, contextObject_,
           workQueue_, spatialAnalysisQueue_, acquisitionPollTimer_, settingsStore_, conditions_, analysisService_,
           analysis_, projectEntryController_, runResults_.measuredRuns(), livePasses_},
          AcquisitionRoad::Callbacks{
              .showDeviceStatus = [this](const QVariantMap& status) { connection_.showStatus(status); },
              .scanObjectRows = [this] { return projectViews_.buildScanObjectRows(); },
              .publishProfile =
                  [this](const std::string& objectId) { return analysisPublisher_.publishProfileForObject(objectId); },
              .reselectProfile = [this](const std::string& objectId) { return selectionAnalysis_.reselect(objectId); },
              .selectCompleted = [this](const std::string& objectId) { selectionAnalysis_.select(objectId); },
              .republishCollection = [this] { analysisPublisher_.republish(); },
              .analysisRequest =
                  [this](const std::string& objectId, const QVariantMap& spectrumMap) {
                      return analysisRequests_.fromSpectrum(objectId, &spectrumMap, nullptr, false);
                  },
              .storedResult =
                  [this](const std::string& objectId, const QVariantMap& spectrumMap,
                         const models::AnalysisResultBundle* analysis) {
                      return runResults_.storedForm(objectId, spectrumMap, analysis);
                  },
              .runStarted = [this](const std::string& objectId) { runResults_.runStarted(objectId); },
              .concludeRun =
                  [this](const std::string& objectId, RunEndReason reason) { runResults_.concludeRun(objectId, reason); },
              .endEmptyRun =
                  [this](const std::string& objectId, RunEndReason reason) { runResults_.endEmptyRun(objectId, reason); },
              .runStillOpen = [this](const std::string& objectId) { return runResults_.runStillOpen(objectId); },
              .persist = [this](const std::string& objectId) { return runResults_.persist(objectId); },
              .forgetRun = [this](const std::string& objectId) { runResults_.forget(objectId); },
              .publishUnsaved = [this] { runResults_.publishUnsaved(); },
          }),
      spectrumFiles_({analysisActions_, acquisitionActions_, analysis_.store, projectEntryController_, settingsStore_,
                      settingsEditor_},
                     SpectrumFiles::Callbacks{
                         .analysisInput =
                             [this](const std::string& objectId) { return analysisRequests_.forObject(objectId, true); },
                         .acquisitionContext =
                             [this](const std::string& objectId) { return analysisRequests_.acquisitionContext(objectId); },
                         .recordAcquired =
                             [this](const QVariantMap& snapshot, const std::string& objectId) {
                                 return acquisition_.rebuildSnapshot(snapshot, objectId);
                             },
                         .persist =
                             [this](const std::string& objectId) { return runResults_.persist(objectId); },
                     }),
      reportContent_({reportActions_, reportExport_, imageActions_, projectEntryController_, settingsStore_,
                      settingsEditor_, analysis_.store}),
      projectViews_({projectActions_, sessionHubActions_, acquisitionActions_, analysisActions_, imageActions_,
                     reportActions_, oscilloscopyActions_, projectEntryController_, activeProject_, projectEntryAdapter_,
                     imageRegions_, elementSelection_, reportContent_, spectrumFiles_, settingsEditor_, analysis_},
                    projectViewsCallbacks()),
      connection_(deviceAdapter_, deviceStateMonitor_, settingsStore_,
                  [this](const settings::SettingsSnapshot& next) { return settingsEditor_.saveSettings(next); }, workQueue_,
                  contextObject_, statusTimer_, reconnectTimer_, sessionHubActions_, deviceProfileActions_,
                  connectionEvents()),
      terminationClose_(contextObject_, analysis_.store,
                        TerminationClose::Callbacks{
                            .stopRuns =
                                [this] {
                                    if (acquisitionActions_.acquisitionRunning() ||
                                        !acquisition_.currentObjectId().isEmpty()) {
                                        (void)acquisition_.stop();
                                    }
                                    if (imagePollTimer_.isActive()) {
                                        (void)imageScan_.stop();
                                    }
                                },
                            // An ended map is saved once its element maps are computed: the quit
                            // waits for that too.
                            .runsGoing =
                                [this] {
                                    return acquisition_.awaitingDevice() || acquisitionPollTimer_.isActive() ||
                                           imagePollTimer_.isActive() || runResults_.measuredRuns().anyAnalysing();
                                },
                            .saveRunsAwaitingAnalysis = [this] { runResults_.saveRunsAwaitingAnalysis(); },
                            .retrySave =
                                [this](const std::string& objectId) {
                                    imageRegions_.recordRegionIfMissing(objectId);
                                    (void)runResults_.persist(objectId);
                                },
                        }) {
    // The algorithm resources beside the program, else those of the source tree.
    const std::filesystem::path resourceDir = resolveAlgorithmResourceDir(
        foundation::path_from_utf8(QCoreApplication::applicationDirPath().toStdString()),
        foundation::path_from_utf8(TYX_ALGORITHM_RESOURCE_FALLBACK));
    analysisService_ =
        analysis::AnalysisService(std::make_shared<analysis::SpectrumProcessingAnalysisAdapter>(resourceDir));

    activeProject_.bind(&projectEntryController_);

    // Hooks, handler by handler. The analysis and element selection hooks are wired with the
    // operations they reach; a concern of its own installs its page's hooks itself.
    projectViews_.installHooks();
    installSessionHubHooks();
    connection_.installHooks();
    settingsEditor_.installHooks();
    imageScan_.installHooks();
    imageRegions_.installHooks();
    runResults_.installHooks();
    installAnalysisHooks();
    oscilloscope_.installHooks();
    setBridgeHandlers();

    buildTimers();
    workQueue_.start();
    spatialAnalysisQueue_.start();
    liveQualitativeQueue_.start();
    selectionAnalysisQueue_.start();
    connectDeviceStateMonitor();
    // After the pages' and before the acquisition road's hearing of a session lost.
    connection_.watchSession();
    acquisition_.installHooks();
    sessionHubActions_.reloadRecentProjects();

    settingsEditor_.loadAtStartup();
    elementSelection_.loadDefaults();
    connection_.publishDeviceStatus();
    projectViews_.publishDialogFolders();
    analysisRequests_.setMethod(currentSettings().analysis.analysisMethod);
    // Installed only now: handing the stored parameters to the page must save nothing.
    analysisActions_.setSettingsChangedHandler([this] { settingsEditor_.syncAnalysisParameters(); });

    reportContent_.publishFormatOptions();

    connection_.connectAtStartup();
}

DesktopAppController::~DesktopAppController() {
    connection_.shutdown();
    // A running export stops before the worker is joined.
    (void)oscilloscope_.cancelWaveformExport();
    workQueue_.shutdown();
    spatialAnalysisQueue_.shutdown();
    liveQualitativeQueue_.shutdown();
    selectionAnalysisQueue_.shutdown();
}

std::filesystem::path DesktopAppController::defaultSettingsFilePath() {
    const std::filesystem::path folder = applicationDataFolder();
    // Device profiles, settings and logs of the instrument live here: the folder is the user's
    // alone, like the trace folders. One that cannot be made so stops the start-up with the
    // reason rather than being written through.
    const foundation::PrivateDirResult made = foundation::ensure_private_dir(folder);
    if (!made) {
        const std::string reason = "application data folder unusable, " + made.error;
        TYX_LOG_ERROR("app", reason);
        throw std::runtime_error(reason);
    }
    return folder / "settings.xml";
}

// ---------------------------------------------------------------------------------------------
// Assembly

void DesktopAppController::installSessionHubHooks() {
    // The three quick starts are one operation: the acquisition page's current selection.
    const auto startQuick = [this] { return acquisitionActions_.startAcquisition(); };
    sessionHubActions_.setStartQuickPointHandler(startQuick);
    sessionHubActions_.setStartQuickMapHandler(startQuick);
    sessionHubActions_.setStartQuickLineScanHandler(startQuick);
    sessionHubActions_.setOpenQuickSettingsHandler([this] { return shellBridge_.navigateTo(QStringLiteral("tools")); });
    sessionHubActions_.setOpenQuickReportHandler([this] { return reportActions_.openReportCenter(); });
}

void DesktopAppController::installAnalysisHooks() {
    analysisActions_.setSelectProfileHandler(
        [this](const QString& id) { return selectionAnalysis_.select(id.toStdString()); });
    analysisActions_.setAnalysisMethodHandler(
        [this](const QString& method) { return selectionAnalysis_.changeMethod(method); });
    analysisActions_.setReanalyzeHandler(
        [this](const QString& id) { return !id.isEmpty() && selectionAnalysis_.reanalyse(id.toStdString()); });
    analysisActions_.setAnalyzeAllHandler([this] { return analyzeBatch_.analyzeAll(); });
}

void DesktopAppController::setBridgeHandlers() {
    shellBridge_.setProjectActions(&projectActions_);
    shellBridge_.setAnalysisActions(&analysisActions_);
    shellBridge_.setAcquisitionActions(&acquisitionActions_);
    shellBridge_.setImageActions(&imageActions_);
    shellBridge_.setReportActions(&reportActions_);
    shellBridge_.setSessionHubActions(&sessionHubActions_);
    shellBridge_.setDeviceProfileActions(&deviceProfileActions_);
    shellBridge_.setToolsActions(&toolsActions_);
    shellBridge_.setOscilloscopyActions(&oscilloscopyActions_);
    shellBridge_.setElementSelectionActions(&elementSelectionActions_);
}

ProjectViews::Callbacks DesktopAppController::projectViewsCallbacks() {
    return {
        .saveRunsAwaitingAnalysis = [this] { runResults_.saveRunsAwaitingAnalysis(); },
        .deferRefreshToBatchEnd = [this] { return analyzeBatch_.holdDerivedRefresh(); },
        .objectRemoved =
            [this](const std::string& objectId, const QString& selectedBefore) {
                acquisition_.forgetRemovedObject(objectId, selectedBefore);
            },
        .projectClosed =
            [this] {
                runResults_.clear();
                livePasses_.dropAll();
                analyzeBatch_.endForProject();
                analysisPublisher_.reset();
            },
        .acquisitionReset = [this] { acquisition_.resetForProject(); },
        .loadStoredResults = [this] { runResults_.hydrateFromProject(); },
        .selectAcquisitionObject = [this](const QString& objectId) { acquisition_.objectSelected(objectId); },
        .showAnalyses = [this] { analysisPublisher_.showOpenedProject(); },
        .startStoredResultRefit = [this] { analyzeBatch_.startStoredRefit(); },
    };
}

DeviceConnection::Events DesktopAppController::connectionEvents() {
    return {
        .connectedChanged = [this](bool connected) { shellBridge_.setDeviceConnected(connected); },
        .connectFailed =
            [this] {
                imageActions_.setImageScanActive(false);
                imagePollTimer_.stop();
            },
        .statusShown = [this](const QVariantMap& status) { imageActions_.setImageScanStatus(status); },
        .activeProfileSaved = [this] { settingsEditor_.publishAcquisitionParameters(); },
        .activeProfileSwitched =
            [this](const settings::DeviceProfile& profile) {
                settingsEditor_.publishAcquisitionParameters();
                analysisActions_.setTakeoffAngle(profile.takeoffAngleDeg);
            },
        .statusPolled = [this] { return imagePollTimer_.isActive() || acquisitionPollTimer_.isActive(); },
    };
}

RunResults::Callbacks DesktopAppController::runResultsCallbacks() {
    return {
        .runGoing = [this](const std::string& objectId) { return acquisition_.runGoingFor(objectId); },
        .analysisRequest =
            [this](const std::string& objectId, const QVariantMap& spectrumMap, SharedPointSpectra points) {
                return analysisRequests_.fromSpectrum(objectId, &spectrumMap, std::move(points), false);
            },
        .acquisitionContext =
            [this](const std::string& objectId) { return analysisRequests_.acquisitionContext(objectId); },
        .keepAnalysis =
            [this](const models::AnalysisResultBundle& bundle) { cacheSpatialDistributions(analysis_, bundle); },
        .storedAnalysis =
            [this](const std::string& objectId, const models::AnalysisResultBundle* restored) {
                analyzeBatch_.storedResultLoaded(objectId, restored);
            },
        .announceRunEnd = [this](const QString& objectId,
                                 const QVariantMap& snapshot) { acquisition_.announceRunEnd(objectId, snapshot); },
        .resultsChanged =
            [this] {
                acquisitionActions_.setAnalysisObjects(projectViews_.buildScanObjectRows());
                analysisPublisher_.republish();
            },
        .runAnalysed =
            [this](const std::string& objectId) {
                analysisPublisher_.showAnalysedRun(objectId);
                acquisition_.showAnalysedRun(objectId);
            },
        .storedResultsRestored =
            [this] {
                acquisitionActions_.setAnalysisObjects(projectViews_.buildScanObjectRows());
                if (!analysisPublisher_.selectedObjectId().empty()) {
                    analysisPublisher_.publishProfileForObject(analysisPublisher_.selectedObjectId());
                }
            },
        .projectMoved =
            [this] {
                projectViews_.publishDialogFolders();
                projectViews_.refreshDerivedSnapshots();
            },
    };
}

void DesktopAppController::buildTimers() {
    for (QTimer* timer : {&imagePollTimer_, &acquisitionPollTimer_, &oscPollTimer_}) {
        timer->setInterval(kPollIntervalMs);
        timer->setSingleShot(false);
    }
    QObject::connect(&imagePollTimer_, &QTimer::timeout, &contextObject_, [this] { imageScan_.poll(); });
    QObject::connect(&acquisitionPollTimer_, &QTimer::timeout, &contextObject_, [this] { acquisition_.poll(); });
    QObject::connect(&oscPollTimer_, &QTimer::timeout, &contextObject_, [this] { oscilloscope_.poll(); });
    // The connection sets the pace of its own two.
    QObject::connect(&statusTimer_, &QTimer::timeout, &contextObject_, [this] { connection_.statusTick(); });
    QObject::connect(&reconnectTimer_, &QTimer::timeout, &contextObject_, [this] { connection_.retryLostDevice(); });
}

void DesktopAppController::connectDeviceStateMonitor() {
    // One signal's connections run in this order: every timer stops before a handler resets.
    DeviceStateMonitor* monitor = &deviceStateMonitor_;
    QObject::connect(monitor, &DeviceStateMonitor::sessionLost, &imagePollTimer_, &QTimer::stop);
    QObject::connect(monitor, &DeviceStateMonitor::sessionLost, &acquisitionPollTimer_, &QTimer::stop);
    QObject::connect(monitor, &DeviceStateMonitor::sessionLost, &statusTimer_, &QTimer::stop);
    QObject::connect(monitor, &DeviceStateMonitor::sessionLost, &oscPollTimer_, &QTimer::stop);
    QObject::connect(monitor, &DeviceStateMonitor::sessionLost, &oscilloscopyActions_,
                     [this] { oscilloscopyActions_.setCapturing(false); });
    QObject::connect(monitor, &DeviceStateMonitor::sessionLost, &imageActions_,
                     [this] { imageActions_.onDeviceSessionLost(); });
    // The page keeps what it showed of the last run (its points, times and counts): only the
    // state says that the device went.
    QObject::connect(monitor, &DeviceStateMonitor::sessionLost, &acquisitionActions_, [this](const QString& reason) {
        QVariantMap shown = acquisitionActions_.acquisitionSnapshot();
        acquisitionActions_.onDeviceSessionLost(reason);
        shown.insert(acquisitionActions_.acquisitionSnapshot());
        acquisitionActions_.setAcquisitionSnapshot(shown);
    });
}

// ---------------------------------------------------------------------------------------------
// Worker

bool DesktopAppController::enqueueWorkerTask(std::function<void()> task) {
    return enqueueWorkerTask("task", std::move(task), {});
}

bool DesktopAppController::enqueueWorkerTask(std::string kind, std::function<void()> task,
                                             std::function<void()> onFailure) {
    return workQueue_.enqueue(std::move(kind), std::move(task), std::move(onFailure));
}

DesktopAppController createDesktopAppController() { return DesktopAppController(); }

}  // namespace tyx::desktop
