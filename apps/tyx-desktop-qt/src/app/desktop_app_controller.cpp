#include "app/desktop_app_controller.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <mutex>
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
constexpr int kStatusIntervalMs = 800;
// After the session's own quick attempts a lost device is tried again at this slower pace, for
// as long as a profile is active and the user did not disconnect.
constexpr int kSlowReconnectIntervalMs = 30000;
// A termination signal's close waits this long at most for a stopped run's end, checking at
// this pace: a shutdown kills the process a few seconds after its SIGTERM.
constexpr int kTerminationPatienceS = 4;
constexpr int kTerminationCheckMs = 50;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString pathText(const std::filesystem::path& path) { return fromUtf8(foundation::path_to_utf8(path)); }

}  // namespace

class DesktopAppController::SessionLostGate {
public:
    explicit SessionLostGate(DesktopAppController* owner) : owner_(owner) {}

    // Any thread. Posts the phase change to the GUI thread while the controller is alive.
    void post(const QString& reason) {
        std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return;
        }
        DesktopAppController* owner = owner_;
        QMetaObject::invokeMethod(
            &owner->contextObject_, [owner, reason] { owner->deviceStateMonitor_.markDisconnected(reason); },
            Qt::QueuedConnection);
    }

    // Any thread. The session's link went up or down: the GUI thread reads what holds then.
    void postLinkChange() {
        std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return;
        }
        DesktopAppController* owner = owner_;
        QMetaObject::invokeMethod(&owner->contextObject_, [owner] { owner->onSessionLinkChanged(); },
                                  Qt::QueuedConnection);
    }

    void close() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    DesktopAppController* owner_;
};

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
                          .instrumentChanged = [this] { publishDeviceStatus(); },
                          .acquisitionChanged = [this] { resetAcquisitionTaskSnapshot(); },
                          .storageChanged = [this] { publishDialogFolders(); },
                          // New include and exclude lists make a new baseline; the project's own
                          // choice stays on top.
                          .libraryChanged = [this] { elementSelection_.loadForOpenProject(); },
                      }),
      imageScan_({imageActions_, sessionHubActions_, shellBridge_}, deviceAdapter_, projectEntryController_, settingsStore_,
                 workQueue_, imagePollTimer_,
                 ImageScan::Hooks{
                     .connectDevice = [this] { return connectActiveDeviceProfile(); },
                     .publishStatus = [this](const QVariantMap& status) { publishDeviceStatusToHandlers(status); },
                     .imageStored = [this] { imageRegions_.refreshFromProject(); },
                 }),
      imageRegions_(imageActions_, projectEntryController_, contextObject_,
                    ImageRegions::Hooks{
                        .projectShown =
                            [this](bool open) {
                                acquisitionActions_.setHasActiveProject(open);
                                analysisActions_.setHasActiveProject(open);
                            },
                        .regionsChanged = [this] { refreshAnalysisObjectsFromOverlays(); },
                    }),
      elementSelection_({elementSelectionActions_, shellBridge_, acquisitionActions_, analysisActions_, analysisService_,
                         projectEntryController_, settingsStore_, contextObject_},
                        [this] {
                            // The live keys and the selected object's analysis follow a user's change.
                            livePasses_.renew();
                            const std::string selected = analysisActions_.selectedProfileId().toStdString();
                            if (projectEntryController_.has_active_project() && !selected.empty() &&
                                hasObjectSpectrum(selected)) {
                                dropCachedAnalysisResult(selected);
                                reselectAnalysisProfile(selected);
                            }
                        }),
      livePasses_(liveQualitativeQueue_, analysisService_, conditions_, elementSelection_, acquisitionActions_,
                  LivePasses::Callbacks{
                      .spectrumRequest =
                          [this](const QVariantMap& spectrumMap) {
                              return analysisInputFromSpectrum(currentAcquisitionObjectId_.toStdString(),
                                                               &spectrumMap, nullptr, false);
                          },
                      .keysReady =
                          [this](const std::string& objectId, const QVariantList& counts, const QVariantMap& keys) {
                              const auto cached = analysis_.store.snapshotCache.find(objectId);
                              if (cached != analysis_.store.snapshotCache.end() &&
                                  cached->second.value(QStringLiteral("spectrumCounts")).toList() == counts) {
                                  cached->second.insert(keys);
                              }
                          }}),
      intervalSaves_({workQueue_, spatialAnalysisQueue_, deviceAdapter_, analysisService_, analysis_.store,
                      projectEntryController_, acquisitionActions_},
                     IntervalSaves::Callbacks{
                         .runGoing =
                             [this](const std::string& objectId, std::uint64_t generation) {
                                 return runGoingFor(objectId) && generation == acquisitionSessionGeneration_;
                             },
                         .spectrumMap =
                             [this](const AcquisitionObjectState& record, const QVariantMap& snapshot) {
                                 return acquiredSpectrumMap(record, snapshot, nullptr);
                             },
                         .analysisRequest =
                             [this](const std::string& objectId, const QVariantMap& spectrumMap) {
                                 return analysisInputFromSpectrum(objectId, &spectrumMap, nullptr, false);
                             },
                         .storedResult =
                             [this](const std::string& objectId, const QVariantMap& spectrumMap,
                                    const models::AnalysisResultBundle* analysis) {
                                 return spectrumRecordFromMap(objectId, spectrumMap, analysis);
                             },
                         .unsavedChanged = [this] { publishUnsavedResults(); }}),
      spectrumFiles_({analysisActions_, acquisitionActions_, analysis_.store, projectEntryController_, settingsStore_,
                      settingsEditor_},
                     SpectrumFiles::Callbacks{
                         .analysisInput =
                             [this](const std::string& objectId) { return buildObjectAnalysisInput(objectId, true); },
                         .acquisitionContext =
                             [this](const std::string& objectId) { return snapshotAcquisitionContext(objectId); },
                         .recordAcquired =
                             [this](const QVariantMap& snapshot, const std::string& objectId) {
                                 return rebuildAcquisitionSnapshot(snapshot, objectId);
                             },
                         .persist =
                             [this](const std::string& objectId) { return persistObjectSpectrumResult(objectId); },
                     }),
      reportContent_({reportActions_, reportExport_, imageActions_, projectEntryController_, settingsStore_,
                      settingsEditor_, analysis_.store}),
      sessionLostGate_(std::make_shared<SessionLostGate>(this)) {
    // The algorithm resources beside the program, else those of the source tree.
    const std::filesystem::path resourceDir = resolveAlgorithmResourceDir(
        foundation::path_from_utf8(QCoreApplication::applicationDirPath().toStdString()),
        foundation::path_from_utf8(TYX_ALGORITHM_RESOURCE_FALLBACK));
    analysisService_ =
        analysis::AnalysisService(std::make_shared<analysis::SpectrumProcessingAnalysisAdapter>(resourceDir));
    quantificationMethodCode_ = 3;

    activeProject_.bind(&projectEntryController_);
    connectActiveProject();

    // Hooks, handler by handler. The analysis and element selection hooks are wired with the
    // operations they reach; a concern of its own installs its page's hooks itself.
    installProjectHooks();
    installSessionHubHooks();
    installDeviceProfileHooks();
    settingsEditor_.installHooks();
    imageScan_.installHooks();
    imageRegions_.installHooks();
    installAnalysisHooks();
    oscilloscope_.installHooks();
    setBridgeHandlers();

    buildTimers();
    workQueue_.start();
    spatialAnalysisQueue_.start();
    liveQualitativeQueue_.start();
    selectionAnalysisQueue_.start();
    deviceAdapter_.setSessionLostHandler(
        [gate = sessionLostGate_](const QString& reason) { gate->post(reason); });
    deviceAdapter_.setLinkStateHandler([gate = sessionLostGate_] { gate->postLinkChange(); });
    connectDeviceStateMonitor();
    installAcquisitionRoadHooks();
    sessionHubActions_.reloadRecentProjects();

    settingsEditor_.loadAtStartup();
    elementSelection_.loadDefaults();
    publishDeviceStatus();
    publishDialogFolders();
    quantificationMethodCode_ = parseAnalysisMethod(currentSettings().analysis.analysisMethod);
    // Installed only now: handing the stored parameters to the page must save nothing.
    analysisActions_.setSettingsChangedHandler([this] { syncAnalysisParameters(); });

    reportContent_.publishFormatOptions();

    postStartupAutoConnect();
}

DesktopAppController::~DesktopAppController() {
    // The adapter's session threads must not reach a monitor or context object that is going:
    // close their road first, then the session itself.
    deviceAdapter_.setSessionLostHandler({});
    deviceAdapter_.setLinkStateHandler({});
    sessionLostGate_->close();
    deviceAdapter_.disconnect();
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
    installProjectSessionHubHooks();
    sessionHubActions_.setConnectDeviceHandler([this] { return connectActiveDeviceProfile(); });
    sessionHubActions_.setDisconnectDeviceHandler([this] {
        sessionHubActions_.setConnectionError(QString());
        reconnectTimer_.stop();
        const bool disconnected = deviceAdapter_.disconnect();
        deviceStateMonitor_.markDisconnected(kUserDisconnectReason);
        return disconnected;
    });
    // The three quick starts are one operation: the acquisition page's current selection.
    const auto startQuick = [this] { return acquisitionActions_.startAcquisition(); };
    sessionHubActions_.setStartQuickPointHandler(startQuick);
    sessionHubActions_.setStartQuickMapHandler(startQuick);
    sessionHubActions_.setStartQuickLineScanHandler(startQuick);
    sessionHubActions_.setOpenQuickSettingsHandler([this] { return shellBridge_.navigateTo(QStringLiteral("tools")); });
    sessionHubActions_.setOpenQuickReportHandler([this] { return reportActions_.openReportCenter(); });
}

void DesktopAppController::installDeviceProfileHooks() {
    deviceProfileActions_.setProfilesProvider([this] { return deviceProfileList(); });
    deviceProfileActions_.setActiveProfileIdProvider([this] { return fromUtf8(currentSettings().activeDeviceProfileId); });
    deviceProfileActions_.setPreviewSampleParamHandler(
        [](const QString& payload) { return sampleParamRegisterFrame(payload); });
    deviceProfileActions_.setLastErrorProvider([this] {
        return deviceProfileActionError_.isEmpty() ? QStringLiteral("设备档案操作未完成") : deviceProfileActionError_;
    });
    deviceProfileActions_.setDispatchHandler(
        [this](const QString& action, const QString& payload) { return handleDeviceProfileAction(action, payload); });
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

void DesktopAppController::buildTimers() {
    for (QTimer* timer : {&imagePollTimer_, &acquisitionPollTimer_, &oscPollTimer_}) {
        timer->setInterval(kPollIntervalMs);
        timer->setSingleShot(false);
    }
    statusTimer_.setInterval(kStatusIntervalMs);
    statusTimer_.setSingleShot(false);
    QObject::connect(&imagePollTimer_, &QTimer::timeout, &contextObject_, [this] { imageScan_.poll(); });
    QObject::connect(&acquisitionPollTimer_, &QTimer::timeout, &contextObject_, [this] { pollAcquisitionScan(); });
    QObject::connect(&oscPollTimer_, &QTimer::timeout, &contextObject_, [this] { oscilloscope_.poll(); });
    QObject::connect(&statusTimer_, &QTimer::timeout, &contextObject_, [this] { statusTick(); });
    reconnectTimer_.setInterval(kSlowReconnectIntervalMs);
    reconnectTimer_.setSingleShot(false);
    QObject::connect(&reconnectTimer_, &QTimer::timeout, &contextObject_, [this] { retryLostDeviceConnection(); });
}

void DesktopAppController::keepTryingLostDevice(const QString& reason) {
    if (reason == kUserDisconnectReason || !settings::resolve_active_device_profile(currentSettings())) {
        return;
    }
    TYX_LOG_INFO("app", "device lost (" + reason.toStdString() + "): retrying every " +
                            std::to_string(kSlowReconnectIntervalMs / 1000) + " s while the profile is active");
    sessionHubActions_.setConnectionError(QStringLiteral("设备连接已断开（%1），每 %2 秒自动重试连接…")
                                              .arg(reason)
                                              .arg(kSlowReconnectIntervalMs / 1000));
    if (!reconnectTimer_.isActive()) {
        reconnectTimer_.start();
    }
}

void DesktopAppController::retryLostDeviceConnection() {
    const std::optional<settings::DeviceProfile> profile = settings::resolve_active_device_profile(currentSettings());
    if (!profile) {
        reconnectTimer_.stop();
        return;
    }
    if (reconnectPending_) {
        return;
    }
    reconnectPending_ = true;
    enqueueWorkerTask(
        "device-reconnect",
        [this, profile = *profile] {
            // The session may have come back by its own attempts meanwhile.
            const bool connected = deviceAdapter_.isConnected() || deviceAdapter_.reconnectWithProfile(profile);
            postToGui([this, connected] {
                reconnectPending_ = false;
                if (!connected || !reconnectTimer_.isActive()) {
                    return;  // still away, or the user took over
                }
                reconnectTimer_.stop();
                TYX_LOG_INFO("app", "device reconnected by the slow retry");
                sessionHubActions_.setConnectionError(QString());
                deviceStateMonitor_.markConnected();
            });
        },
        [this] { reconnectPending_ = false; });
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
    QObject::connect(monitor, &DeviceStateMonitor::connectionPhaseChanged, &contextObject_,
                     [this](DeviceConnectionPhase phase) { onConnectionPhaseChanged(phase); });
}

void DesktopAppController::postStartupAutoConnect() {
    QTimer::singleShot(0, &sessionHubActions_, [this] {
        if (deviceAdapter_.isConnected()) {
            return;
        }
        TYX_LOG_INFO("app", "启动自动连接活动设备档案");
        if (!connectActiveDeviceProfile()) {
            TYX_LOG_WARN("app", "启动自动连接失败，等待用户手动连接设备");
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Termination signals

void DesktopAppController::closeForTermination(const QString& signalName, std::function<void()> quit) {
    TYX_LOG_WARN("app", signalName.toStdString() + " received: closing as the window's close does");
    if (terminationRequested_) {
        return;
    }
    terminationRequested_ = true;
    terminationQuit_ = std::move(quit);
    terminationDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kTerminationPatienceS);
    if (acquisitionActions_.acquisitionRunning() || !currentAcquisitionObjectId_.isEmpty()) {
        (void)stopAcquisition();
    }
    if (imagePollTimer_.isActive()) {
        (void)imageScan_.stop();
    }
    quitOnceRunsEnded();
}

void DesktopAppController::quitOnceRunsEnded() {
    // An ended map is saved once its element maps are computed: the quit waits for that too.
    const bool ending = acquisitionStopRequested_.load() || acquisitionPollTimer_.isActive() ||
                        imagePollTimer_.isActive() || acquisitionStartPending_ || measuredRuns_.anyAnalysing();
    if (ending && std::chrono::steady_clock::now() < terminationDeadline_) {
        QTimer::singleShot(kTerminationCheckMs, &contextObject_, [this] { quitOnceRunsEnded(); });
        return;
    }
    // Out of patience: a map still being analysed is saved as it is.
    saveRunsAwaitingAnalysis();
    // A save that failed is tried once more, as the close dialog's "retry" would; a partial run
    // held over a complete spectrum is not saved over it unasked.
    std::vector<std::string> failed;
    for (const AcquisitionObjectState& record : analysis_.store.objects) {
        if (!record.saveError.empty() && !record.heldPartial) {
            failed.push_back(record.id);
        }
    }
    for (const std::string& id : failed) {
        imageRegions_.recordRegionIfMissing(id);
        (void)persistObjectSpectrumResult(id);
    }
    for (const AcquisitionObjectState& record : analysis_.store.objects) {
        if (!record.saveError.empty()) {
            TYX_LOG_ERROR("app", "closing with the spectrum of " + record.id + " not saved: " + record.saveError);
        }
    }
    TYX_LOG_INFO("app", ending ? "closing for a termination signal before the stop ended"
                               : "closing for a termination signal");
    const std::function<void()> quit = std::move(terminationQuit_);
    if (quit) {
        quit();
    }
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

// ---------------------------------------------------------------------------------------------
// Timers

void DesktopAppController::statusTick() {
    // Those polls bring the device status with them.
    if (imagePollTimer_.isActive() || acquisitionPollTimer_.isActive()) {
        return;
    }
    refreshDeviceStatus();
}

void DesktopAppController::onConnectionPhaseChanged(DeviceConnectionPhase phase) {
    shellBridge_.setDeviceConnected(phase == DevicePhaseConnected);
    // While the session retries a link the footer keeps following its state.
    if (phase == DevicePhaseConnected || phase == DevicePhaseReconnecting) {
        statusTimer_.start();
    } else {
        statusTimer_.stop();
    }
    refreshDeviceStatus();
}

void DesktopAppController::onSessionLinkChanged() {
    // Only the link of a session this application holds: a refused open and the user's own
    // disconnect are told by the connect paths; a session given up by the session-lost road.
    if (!deviceAdapter_.isConnected()) {
        return;
    }
    const DeviceConnectionPhase phase = static_cast<DeviceConnectionPhase>(deviceStateMonitor_.connectionPhase());
    if (deviceAdapter_.linkUp()) {
        if (phase == DevicePhaseReconnecting) {
            TYX_LOG_INFO("app", "device link back: the session reconnected by itself");
            sessionHubActions_.setConnectionError(QString());
            deviceStateMonitor_.markConnected();
        }
    } else if (phase == DevicePhaseConnected) {
        TYX_LOG_WARN("app", "device link down: the session is reconnecting");
        sessionHubActions_.setConnectionError(QStringLiteral("设备连接已中断，正在重新连接…"));
        deviceStateMonitor_.markReconnecting();
    }
    refreshDeviceStatus();
}

// ---------------------------------------------------------------------------------------------
// Device

void DesktopAppController::setProtocolTraceEnabled(bool enabled) { deviceAdapter_.setProtocolTraceEnabled(enabled); }

bool DesktopAppController::connectActiveDeviceProfile() {
    const std::optional<settings::DeviceProfile> profile = settings::resolve_active_device_profile(currentSettings());
    const bool connected = profile ? deviceAdapter_.reconnectWithProfile(*profile)
                                   : deviceAdapter_.connect(QStringLiteral("127.0.0.1"), 19000);
    if (connected) {
        reconnectTimer_.stop();
        sessionHubActions_.setConnectionError(QString());
        deviceStateMonitor_.markConnected();
    } else {
        sessionHubActions_.setConnectionError(
            connectionFailureText(profile ? *profile : defaultConnectionProfile(), deviceAdapter_.lastError()));
        deviceStateMonitor_.markFaulted(QStringLiteral("connection failed"));
        imageActions_.setImageScanActive(false);
        imagePollTimer_.stop();
    }
    return connected;
}

QVariantList DesktopAppController::deviceProfileList() const {
    QVariantList list;
    for (const settings::DeviceProfile& profile : currentSettings().deviceProfiles) {
        QVariantMap row = deviceProfileToVariantMap(profile);
        row.insert(QStringLiteral("active"), profile.profileId == currentSettings().activeDeviceProfileId);
        list.append(row);
    }
    return list;
}

void DesktopAppController::publishDeviceStatus() {
    deviceProfileActions_.reloadProfiles();
    const std::optional<settings::DeviceProfile> active = settings::resolve_active_device_profile(currentSettings());
    if (!active) {
        return;
    }
    sessionHubActions_.setDeviceStatus(withActiveProfileSummary(deviceAdapter_.deviceStatus(), *active));
}

void DesktopAppController::refreshDeviceStatus() { publishDeviceStatusToHandlers(deviceAdapter_.deviceStatus()); }

void DesktopAppController::publishDeviceStatusToHandlers(const QVariantMap& status) {
    // Every status the pages see names the active profile and its voltage, the polls' too: the
    // footer must not fall back to "--" and the device's 0 kV during a run.
    QVariantMap shown = status;
    if (const auto active = settings::resolve_active_device_profile(currentSettings())) {
        shown = withActiveProfileSummary(std::move(shown), *active);
    }
    sessionHubActions_.setDeviceStatus(shown);
    imageActions_.setImageScanStatus(shown);
}

// ---------------------------------------------------------------------------------------------
// Settings

void DesktopAppController::publishDialogFolders() {
    const QString root = projectRootText();
    analysisActions_.setSpectrumDirectory(root.isEmpty() ? pathText(settingsEditor_.resolveExportDirectory()) : root);
    imageActions_.setExportFolder(root);
    oscilloscopyActions_.setExportFolder(root);
}

QString DesktopAppController::projectRootText() const {
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    return project ? fromUtf8(project->metadata.projectRoot) : QString();
}

DesktopAppController createDesktopAppController() { return DesktopAppController(); }

}  // namespace tyx::desktop
