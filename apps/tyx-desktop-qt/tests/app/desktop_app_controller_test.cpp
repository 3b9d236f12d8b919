#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "actions/user_messages.h"
#include "app/desktop_app_controller.h"
#include "controller_test_support.h"
#include "tyx/fake_device/closed_port.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/foundation/platform.h"
#include "tyx/settings/settings_file.h"
#include "tyx/settings_qt/settings_variant_map.h"
#include "tyx/testing/log_records.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {

// The poll ticks and their busy flags, which only the timers reach in the application.
struct DesktopAppControllerTestAccess {
    static void acquisitionTick(DesktopAppController& c) { c.acquisition().poll(); }
    static void imageTick(DesktopAppController& c) { c.imageScan().poll(); }
    static void oscTick(DesktopAppController& c) { c.oscilloscope().poll(); }
    static bool acquisitionBusy(DesktopAppController& c) { return c.acquisition_.pollBusy_.load(); }
    static bool imageBusy(DesktopAppController& c) { return c.imageScan().pollBusy(); }
    static bool oscBusy(DesktopAppController& c) { return c.oscilloscope_.pollBusy_.load(); }
    static void statusTick(DesktopAppController& c) { c.deviceConnection().statusTick(); }
    static void startAcquisitionPollTimer(DesktopAppController& c) { c.acquisitionPollTimer_.start(); }
    static void stopAcquisitionPollTimer(DesktopAppController& c) { c.acquisitionPollTimer_.stop(); }
    static void requestAcquisitionStop(DesktopAppController& c) { c.acquisition_.stopRequested_.store(true); }
    static std::size_t queued(DesktopAppController& c) { return c.workQueue_.pendingCount(); }
};

namespace {

using Access = DesktopAppControllerTestAccess;

namespace fs = std::filesystem;
using namespace controller_test;
using fake_device::FakeDevice;
using foundation::logging::LogLevel;

class ControllerTest : public ::testing::Test {
protected:
    void writeSettings(const settings::SettingsSnapshot& snapshot) {
        ASSERT_TRUE(settings::save_settings_file(settingsPath, snapshot));
    }

    testing::TempDir dir{"controller"};
    fs::path settingsPath = dir / "配置" / "settings.xml";
    testing::LogRecordCapture log;
};

TEST_F(ControllerTest, FirstStartWritesTheDefaultsAndPublishesThem) {
    DesktopAppController controller(settingsPath);

    const auto stored = settings::load_settings_file(settingsPath);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->deviceProfiles.size(), 1U);
    EXPECT_EQ(stored->deviceProfiles.front().profileId, "legacy-default");
    EXPECT_EQ(stored->activeDeviceProfileId, "legacy-default");
    EXPECT_EQ(controller.currentSettings(), *stored);

    // Tools, acquisition, analysis and report pages hold the settings.
    EXPECT_EQ(controller.toolsActions().settingsSnapshot(), settingsToVariantMap(*stored));
    EXPECT_EQ(controller.acquisitionActions().acquisitionParameters().value(QStringLiteral("maxLiveTimeS")).toInt(), 60);
    EXPECT_EQ(controller.analysisActions().analysisMethod(), QStringLiteral("zaf"));
    EXPECT_DOUBLE_EQ(controller.analysisActions().takeoffAngleDeg(), 35.0);
    EXPECT_EQ(controller.analysisActions().advancedTuning().value(QStringLiteral("smoothingWindow")).toInt(),
              stored->analysis.smoothingWindow);
    EXPECT_EQ(controller.reportActions().formatOptions().value(QStringLiteral("pageSize")).toString(), QStringLiteral("A4"));
    EXPECT_FALSE(controller.reportActions().availableTemplates().isEmpty());
    const QVariantMap status = controller.sessionHubActions().deviceStatus();
    EXPECT_EQ(status.value(QStringLiteral("activeProfileName")).toString(), QStringLiteral("本地模拟器"));
    EXPECT_EQ(status.value(QStringLiteral("activeProfileEndpoint")).toString(), QStringLiteral("127.0.0.1:19000"));
    EXPECT_EQ(status.value(QStringLiteral("acceleratingVoltage")).toString(), QStringLiteral("20.0 kV"));
    const QVariantList profiles = controller.deviceProfileActions().profiles();
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_TRUE(profiles.front().toMap().value(QStringLiteral("active")).toBool());

    // Every handler is on the bridge; nothing runs until a flow or the device starts it.
    ShellBridge* bridge = controller.shellBridge();
    for (QObject* handler : {bridge->projectActions(), bridge->analysisActions(), bridge->acquisitionActions(),
                             bridge->imageActions(), bridge->reportActions(), bridge->sessionHubActions(),
                             bridge->deviceProfileActions(), bridge->toolsActions(), bridge->oscilloscopyActions(),
                             bridge->elementSelectionActions()}) {
        EXPECT_NE(handler, nullptr);
    }
    for (const QTimer* timer : {&controller.imagePollTimer(), &controller.acquisitionPollTimer(),
                                &controller.oscPollTimer(), &controller.statusTimer()}) {
        EXPECT_FALSE(timer->isActive());
        EXPECT_FALSE(timer->isSingleShot());
    }
    EXPECT_EQ(controller.statusTimer().interval(), 800);
    EXPECT_EQ(controller.acquisitionPollTimer().interval(), 100);
    for (const auto& record : log.records_of("settings")) {
        EXPECT_LT(record.level, foundation::logging::to_int(LogLevel::Warn)) << record.message;
    }
}

TEST_F(ControllerTest, UnreadableSettingsFileIsKeptAndCopiedAsideAtTheNextSave) {
    fs::create_directories(settingsPath.parent_path());
    const std::string broken = "<settings schemaVersion=\"2.1\"><deviceProfiles><profile";
    std::ofstream(settingsPath, std::ios::binary) << broken;

    {
        DesktopAppController controller(settingsPath);
        EXPECT_EQ(controller.currentSettings(), defaultToolsSettings());
        EXPECT_EQ(fileText(settingsPath), broken);  // not replaced by defaults at start-up
        const auto warnings = log.lines_of("settings");
        const std::string expected = "WARN settings file not loaded, running on defaults without overwriting it: " +
                                     foundation::path_to_utf8(settingsPath);
        EXPECT_TRUE(hasLine(warnings, expected));

        ASSERT_TRUE(controller.toolsActions().saveCategory(QStringLiteral("display"),
                                                           {{QStringLiteral("verticalScaleLog"), true}}));
    }
    bool copiedAside = false;
    for (const auto& entry : fs::directory_iterator(settingsPath.parent_path())) {
        if (entry.path().filename().string().rfind("settings.xml.unreadable-", 0) == 0) {
            copiedAside = fileText(entry.path()) == broken;
        }
    }
    EXPECT_TRUE(copiedAside);
    ASSERT_TRUE(settings::load_settings_file(settingsPath));
    EXPECT_TRUE(settings::load_settings_file(settingsPath)->display.verticalScaleLog);
}

TEST_F(ControllerTest, AutoConnectReachesTheActiveProfileAndASessionLossStopsEverything) {
    FakeDevice device(models::ProtocolVariant::Protocol32);
    writeSettings(settingsWithActivePort(device.port()));
    DesktopAppController controller(settingsPath);
    DeviceStateMonitor& monitor = controller.deviceStateMonitor();
    QSignalSpy connected(&monitor, &DeviceStateMonitor::deviceConnected);
    EXPECT_EQ(monitor.connectionPhase(), DevicePhaseDisconnected);  // nothing before the event loop runs

    ASSERT_TRUE(connected.wait(10000));
    EXPECT_EQ(monitor.connectionPhase(), DevicePhaseConnected);
    EXPECT_TRUE(controller.deviceAdapter().isConnected());
    EXPECT_TRUE(controller.shellBridge()->deviceConnected());
    EXPECT_TRUE(controller.statusTimer().isActive());
    const auto appRecords = log.records_of("app");
    ASSERT_FALSE(appRecords.empty());
    EXPECT_EQ(appRecords.front().message, "启动自动连接活动设备档案");
    EXPECT_EQ(appRecords.front().level, foundation::logging::to_int(LogLevel::Info));
    EXPECT_NE(appRecords.front().source_file.find("app/device_connection"), std::string::npos);
    EXPECT_FALSE(hasLine(log.lines_of("app"), "WARN 启动自动连接失败，等待用户手动连接设备"));
    const QVariantMap status = controller.sessionHubActions().deviceStatus();
    EXPECT_EQ(status.value(QStringLiteral("activeProfileName")).toString(), QStringLiteral("实验台"));
    EXPECT_EQ(status.value(QStringLiteral("activeProfileEndpoint")).toString(),
              QStringLiteral("127.0.0.1:%1").arg(device.port()));
    EXPECT_EQ(status.value(QStringLiteral("activeProfileDeviceModel")).toString(), QStringLiteral("QRA-2"));
    EXPECT_EQ(controller.imageActions().imageScanStatus(), status);

    // The device talks nonsense and the session is given up (a dropped link is first reconnected
    // for seconds): timers first, then the handlers.
    controller.oscilloscopyActions().setCapturing(true);
    QSignalSpy lost(&monitor, &DeviceStateMonitor::sessionLost);
    // Repeated, so that bytes the watchdog counted before it took its first mark do not hide it.
    QTimer nonsense;
    QObject::connect(&nonsense, &QTimer::timeout, [&device] { device.send_raw(std::vector<std::uint8_t>(16, 0x11)); });
    nonsense.start(50);
    ASSERT_TRUE(lost.wait(10000));
    nonsense.stop();
    EXPECT_EQ(monitor.connectionPhase(), DevicePhaseDisconnected);
    EXPECT_FALSE(controller.shellBridge()->deviceConnected());
    for (const QTimer* timer : {&controller.imagePollTimer(), &controller.acquisitionPollTimer(),
                                &controller.oscPollTimer(), &controller.statusTimer()}) {
        EXPECT_FALSE(timer->isActive());
    }
    EXPECT_FALSE(controller.oscilloscopyActions().capturing());
    EXPECT_FALSE(controller.acquisitionActions().acquisitionRunning());
    EXPECT_FALSE(controller.imageActions().imageScanActive());
}

// The header follows the session's own link both ways as it changes: not connected while the
// session reconnects by itself (the footer's status keeps following), connected again when it
// succeeds; a link that came back ends no run.
TEST_F(ControllerTest, TheHeaderFollowsALostAndAReturningLink) {
    FakeDevice device(models::ProtocolVariant::Protocol32);
    settings::SettingsSnapshot snapshot = settingsWithActivePort(device.port());
    snapshot.deviceProfiles.front().transportConfig.reconnectIntervalMs = 1000;
    writeSettings(snapshot);
    DesktopAppController controller(settingsPath);
    DeviceStateMonitor& monitor = controller.deviceStateMonitor();
    const ShellBridge& shell = *controller.shellBridge();
    ASSERT_TRUE(waitUntil([&] { return shell.deviceConnected(); }));
    QSignalSpy lost(&monitor, &DeviceStateMonitor::sessionLost);

    // The device closes every link, and each reopened one at its handshake, until the test has
    // seen the header change: the session's own attempts fail meanwhile.
    device.drop_on(0x0000);
    device.drop_connections();
    ASSERT_TRUE(waitUntil([&] { return !shell.deviceConnected(); }));
    EXPECT_EQ(monitor.connectionPhase(), DevicePhaseReconnecting);
    EXPECT_TRUE(controller.deviceAdapter().isConnected()) << "told before the session gave anything up";
    EXPECT_TRUE(controller.statusTimer().isActive());
    EXPECT_FALSE(controller.sessionHubActions().connectionError().isEmpty());

    device.answer(0x0000);
    ASSERT_TRUE(waitUntil([&] { return shell.deviceConnected(); }));
    EXPECT_EQ(monitor.connectionPhase(), DevicePhaseConnected);
    EXPECT_GE(device.connection_count(), 2u);
    EXPECT_TRUE(controller.sessionHubActions().connectionError().isEmpty());
    EXPECT_EQ(lost.size(), 0);
}

// A port where something else listens: the page names the address and says that what answers
// there is no detector.
TEST_F(ControllerTest, ConnectingToAPeerThatIsNoDetectorSaysSoWithTheAddress) {
    FakeDevice other(models::ProtocolVariant::Protocol32);
    other.drop_on(0x0000);  // closes on the handshake, as a service of another protocol would
    writeSettings(settingsWithActivePort(other.port()));
    DesktopAppController controller(settingsPath);
    QSignalSpy faulted(&controller.deviceStateMonitor(), &DeviceStateMonitor::deviceFaulted);
    ASSERT_TRUE(faulted.wait(10000));
    EXPECT_EQ(controller.sessionHubActions().connectionError(),
              QStringLiteral("无法连接 127.0.0.1:%1：").arg(other.port()) + peerNotDetectorText());
}

TEST_F(ControllerTest, AutoConnectToAClosedPortLogsBothLinesAndFaults) {
    writeSettings(settingsWithActivePort(closedPort()));
    DesktopAppController controller(settingsPath);
    QSignalSpy faulted(&controller.deviceStateMonitor(), &DeviceStateMonitor::deviceFaulted);
    ASSERT_TRUE(faulted.wait(10000));
    EXPECT_EQ(faulted.front().front().toString(), QStringLiteral("connection failed"));
    EXPECT_EQ(controller.deviceStateMonitor().connectionPhase(), DevicePhaseFaulted);
    EXPECT_FALSE(controller.statusTimer().isActive());
    EXPECT_FALSE(controller.imageActions().imageScanActive());
    const auto lines = log.lines_of("app");
    EXPECT_TRUE(hasLine(lines, "INFO 启动自动连接活动设备档案"));
    EXPECT_TRUE(hasLine(lines, "WARN 启动自动连接失败，等待用户手动连接设备"));

    // Nothing retries: one attempt, one pair of lines.
    QTest::qWait(50);
    EXPECT_EQ(faulted.size(), 1);
}

TEST_F(ControllerTest, SessionHubConnectAndUserDisconnect) {
    FakeDevice device(models::ProtocolVariant::Protocol32);
    writeSettings(settingsWithActivePort(device.port()));
    DesktopAppController controller(settingsPath);
    DeviceStateMonitor& monitor = controller.deviceStateMonitor();
    ASSERT_TRUE(waitUntil([&] { return monitor.connectionPhase() == DevicePhaseConnected; }));

    QSignalSpy lost(&monitor, &DeviceStateMonitor::sessionLost);
    EXPECT_TRUE(controller.sessionHubActions().dispatch(QStringLiteral("device.disconnect")));
    EXPECT_EQ(monitor.connectionPhase(), DevicePhaseDisconnected);
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost.front().front().toString(), QStringLiteral("user disconnect"));
    // The user's own disconnect is an ordinary end of the session, not a warning.
    EXPECT_TRUE(hasLine(log.lines_of("app"), "INFO cleanupOnSessionLost reason=\"user disconnect\""));
    EXPECT_FALSE(controller.statusTimer().isActive());
    EXPECT_FALSE(controller.deviceAdapter().isConnected());
    EXPECT_TRUE(device.wait_for_open_connections(0));

    // "device.connect" goes through the active profile again, also while connected.
    EXPECT_TRUE(controller.sessionHubActions().dispatch(QStringLiteral("device.connect")));
    EXPECT_EQ(monitor.connectionPhase(), DevicePhaseConnected);
    EXPECT_TRUE(controller.deviceConnection().connectActiveProfile());
    EXPECT_TRUE(controller.statusTimer().isActive());
    EXPECT_EQ(device.connection_count(), 3U);
}

// A termination signal closes the idle application at once, once: a second signal while closing
// asks for nothing more.
TEST_F(ControllerTest, ATerminationSignalClosesAnIdleApplicationOnce) {
    writeSettings(settingsWithActivePort(closedPort()));
    DesktopAppController controller(settingsPath);
    int quits = 0;
    controller.terminationClose().close(QStringLiteral("SIGTERM"), [&quits] { ++quits; });
    controller.terminationClose().close(QStringLiteral("SIGHUP"), [&quits] { ++quits; });
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(hasLine(log.lines_of("app"), "WARN SIGTERM received: closing as the window's close does"));
    EXPECT_TRUE(hasLine(log.lines_of("app"), "INFO closing for a termination signal"));
}

TEST_F(ControllerTest, EveryCategorySavesAndResetsAndACapitalisedOneIsRefused) {
    writeSettings(settingsWithActivePort(closedPort()));
    DesktopAppController controller(settingsPath);
    ToolsActionHandler& tools = controller.toolsActions();
    const settings::SettingsSnapshot defaults = defaultToolsSettings();
    for (const char* name : {"instrument", "acquisition", "calibration", "resolutionCalibration", "deadTimeCalibration",
                             "display", "library", "processing", "templates", "storage"}) {
        const QString category = QString::fromUtf8(name);
        EXPECT_TRUE(tools.saveCategory(category, settingsCategoryMap(controller.currentSettings(), category))) << name;
        EXPECT_EQ(tools.resetCategory(category), settingsCategoryMap(defaults, category)) << name;
        if (category != QStringLiteral("instrument")) {  // the active profile's view: only its tuning resets
            EXPECT_EQ(settingsCategoryMap(controller.currentSettings(), category), settingsCategoryMap(defaults, category))
                << name;
        }
        EXPECT_EQ(*settings::load_settings_file(settingsPath), controller.currentSettings()) << name;
    }
    EXPECT_EQ(tools.settingsSnapshot(), settingsToVariantMap(controller.currentSettings()));

    const std::string before = fileText(settingsPath);
    EXPECT_FALSE(tools.saveCategory(QStringLiteral("Acquisition"), {{QStringLiteral("maxLiveTimeS"), 5}}));
    EXPECT_EQ(fileText(settingsPath), before);
    EXPECT_TRUE(hasLine(log.lines_of("tools"), "WARN applyToolsSettingsCategory rejected unsupported category: Acquisition"));
    EXPECT_TRUE(tools.resetCategory(QStringLiteral("Display")).isEmpty());
}

TEST_F(ControllerTest, CategoryFollowUpsReachTheirPages) {
    writeSettings(settingsWithActivePort(closedPort()));
    DesktopAppController controller(settingsPath);
    ToolsActionHandler& tools = controller.toolsActions();

    // "processing" restores the analysis page; "acquisition" republishes and passes the time-out.
    ASSERT_TRUE(tools.saveCategory(QStringLiteral("processing"), {{QStringLiteral("backgroundMethod"), QStringLiteral("linear")}}));
    EXPECT_EQ(controller.analysisActions().backgroundMethod(), QString::fromStdString(controller.currentSettings().analysis.backgroundMethod));
    ASSERT_TRUE(tools.saveCategory(QStringLiteral("acquisition"), {{QStringLiteral("maxLiveTimeS"), 90}}));
    EXPECT_EQ(controller.acquisitionActions().acquisitionParameters().value(QStringLiteral("maxLiveTimeS")).toInt(), 90);
    EXPECT_EQ(controller.acquisitionActions().acquisitionSnapshot().value(QStringLiteral("state")).toString(), QStringLiteral("ready"));
    EXPECT_EQ(controller.acquisitionActions().acquisitionSnapshot().value(QStringLiteral("targetLiveTimeS")).toInt(), 90);

    // A refused write changes nothing and says so.
    const settings::SettingsSnapshot before = controller.currentSettings();
    const fs::path folder = settingsPath.parent_path();
    fs::remove_all(folder);
    std::ofstream(folder) << "a file where the folder was";
    EXPECT_FALSE(tools.saveCategory(QStringLiteral("acquisition"), {{QStringLiteral("maxLiveTimeS"), 30}}));
    EXPECT_EQ(controller.currentSettings(), before);
    EXPECT_EQ(controller.acquisitionActions().acquisitionParameters().value(QStringLiteral("maxLiveTimeS")).toInt(), 90);
    EXPECT_TRUE(hasLine(log.lines_of("tools"), "WARN applyToolsSettingsCategory failed: settings save rejected"));
    EXPECT_FALSE(controller.settingsEditor().applyAcquisitionParameters({{QStringLiteral("maxLiveTimeS"), 30}}));
    EXPECT_TRUE(hasLine(log.lines_of("acquisition"), "WARN applyAcquisitionParameters failed: settings save rejected"));
}

TEST_F(ControllerTest, AcquisitionParametersFlatAndWithALineGroupKeepTheUsersEnergyLimit) {
    writeSettings(settingsWithActivePort(closedPort()));
    DesktopAppController controller(settingsPath);
    AcquisitionActionHandler& acquisition = controller.acquisitionActions();

    // The panel's own upper energy limit (within the beam energy) survives the save: the
    // profile's 20 kV does not replace it.
    ASSERT_TRUE(acquisition.applyAcquisitionParameters(
        {{QStringLiteral("maxLiveTimeS"), 120}, {QStringLiteral("energyMaxKev"), 18.0}}));
    EXPECT_EQ(controller.currentSettings().acquisition.maxLiveTimeS, 120U);
    EXPECT_DOUBLE_EQ(controller.currentSettings().acquisition.energyMaxKev, 18.0);
    EXPECT_DOUBLE_EQ(controller.currentSettings().analysis.beamEnergyKev, 20.0);
    EXPECT_DOUBLE_EQ(settings::load_settings_file(settingsPath)->acquisition.energyMaxKev, 18.0);
    EXPECT_DOUBLE_EQ(acquisition.acquisitionParameters().value(QStringLiteral("energyMaxKev")).toDouble(), 18.0);

    ASSERT_TRUE(acquisition.applyAcquisitionParameters(
        {{QStringLiteral("line"), QVariantMap{{QStringLiteral("scanMode"), QStringLiteral("until-stop")},
                                              {QStringLiteral("fixedTimeS"), 12}}}}));
    EXPECT_EQ(controller.currentSettings().acquisition.line.fixedTimeS, 12U);
    EXPECT_EQ(controller.currentSettings().acquisition.line.scanMode, "until-stop");
    EXPECT_EQ(controller.currentSettings().acquisition.maxLiveTimeS, 120U);
    EXPECT_EQ(settings::load_settings_file(settingsPath)->acquisition.line.fixedTimeS, 12U);
    EXPECT_EQ(acquisition.acquisitionParameters().value(QStringLiteral("line")).toMap().value(QStringLiteral("fixedTimeS")).toInt(), 12);
    EXPECT_EQ(controller.toolsActions().settingsSnapshot(), settingsToVariantMap(controller.currentSettings()));
    const QVariantMap snapshot = acquisition.acquisitionSnapshot();
    EXPECT_EQ(snapshot.value(QStringLiteral("state")).toString(), QStringLiteral("ready"));
    EXPECT_EQ(snapshot.value(QStringLiteral("targetLiveTimeS")).toInt(), 120);
    EXPECT_EQ(snapshot.value(QStringLiteral("framesDone")).typeId(), QMetaType::Double);
}

TEST_F(ControllerTest, ANewActiveVoltageBringsItsBeamEnergyWithTheSameSave) {
    writeSettings(settingsWithActivePort(closedPort()));
    DesktopAppController controller(settingsPath);
    ASSERT_TRUE(controller.settingsEditor().applyAcquisitionParameters({{QStringLiteral("energyMaxKev"), 30.0}}));

    settings::SettingsSnapshot changed = controller.currentSettings();
    changed.deviceProfiles.front().acceleratingVoltageKv = 15.0;
    ASSERT_TRUE(controller.settingsEditor().saveSettings(changed));
    const auto stored = settings::load_settings_file(settingsPath);
    EXPECT_DOUBLE_EQ(stored->acquisition.energyMaxKev, 15.0);
    EXPECT_DOUBLE_EQ(stored->acquisition.map.energyMaxKev, 15.0);
    EXPECT_DOUBLE_EQ(stored->analysis.beamEnergyKev, 15.0);
    EXPECT_DOUBLE_EQ(controller.analysisActions().beamEnergyKev(), 15.0);

    // A save that leaves the profile alone leaves the limit alone.
    ASSERT_TRUE(controller.settingsEditor().applyAcquisitionParameters({{QStringLiteral("energyMaxKev"), 25.0}}));
    ASSERT_TRUE(controller.settingsEditor().saveSettings(controller.currentSettings()));
    EXPECT_DOUBLE_EQ(settings::load_settings_file(settingsPath)->acquisition.energyMaxKev, 25.0);
}

TEST_F(ControllerTest, CalibrationFitsThroughTheToolsPageSaveNothing) {
    writeSettings(settingsWithActivePort(closedPort()));
    DesktopAppController controller(settingsPath);
    const std::string before = fileText(settingsPath);
    ToolsActionHandler& tools = controller.toolsActions();
    const QVariantMap energy = tools.fitCalibration(
        1, {QVariantMap{{QStringLiteral("channel"), 100}, {QStringLiteral("energy"), 1.0}},
            QVariantMap{{QStringLiteral("channel"), 500}, {QStringLiteral("energy"), 5.0}}});
    EXPECT_EQ(energy.value(QStringLiteral("degree")).toInt(), 1);
    EXPECT_NEAR(energy.value(QStringLiteral("coefficients")).toList().at(1).toMap().value(QStringLiteral("cToE")).toDouble(),
                0.01, 1e-12);
    EXPECT_EQ(tools.fitDeadTime(QStringLiteral("paralyzable"),
                                {QVariantMap{{QStringLiteral("icrCps"), 1000.0}, {QStringLiteral("ocrCps"), 900.0}}})
                  .value(QStringLiteral("model"))
                  .toString(),
              QStringLiteral("paralyzable"));
    EXPECT_EQ(tools.fitResolution({QVariantMap{{QStringLiteral("energyKev"), 5.895}, {QStringLiteral("fwhmEv"), 130.0}}})
                  .size(),
              6);
    EXPECT_EQ(fileText(settingsPath), before);
}

TEST_F(ControllerTest, FormatOptionsSurviveARestart) {
    writeSettings(settingsWithActivePort(closedPort()));
    const std::string before = fileText(settingsPath);
    {
        DesktopAppController controller(settingsPath);
        EXPECT_EQ(fileText(settingsPath), before);  // starting saved nothing through the hooks
        ASSERT_TRUE(controller.reportActions().updateFormatOptions({{QStringLiteral("pageSize"), QStringLiteral("A3")}}));
        EXPECT_EQ(controller.currentSettings().reportFormat.pageSize, "A3");
        EXPECT_EQ(controller.currentSettings().reportFormat.templateId, settings::ReportFormatSettings{}.templateId);
    }
    DesktopAppController restarted(settingsPath);
    EXPECT_EQ(restarted.reportActions().formatOptions().value(QStringLiteral("pageSize")).toString(), QStringLiteral("A3"));
    EXPECT_EQ(restarted.currentSettings().reportFormat.pageSize, "A3");
}

TEST_F(ControllerTest, FormatOptionsOfARefusedSaveStayInMemoryWithAWarning) {
    // The settings folder's place holds a file: no write can succeed, for root too.
    std::ofstream(dir / "blocked") << "not a folder";
    const fs::path blocked = dir / "blocked" / "settings.xml";
    DesktopAppController controller(blocked);
    ASSERT_TRUE(controller.reportActions().updateFormatOptions({{QStringLiteral("pageSize"), QStringLiteral("Letter")}}));
    EXPECT_EQ(controller.currentSettings().reportFormat.pageSize, "Letter");
    EXPECT_TRUE(hasLine(log.lines_of("report"), "WARN report format options not saved: settings save rejected"));
}

TEST_F(ControllerTest, DestructionWhileTheDeviceDropsTheSession) {
    FakeDevice device(models::ProtocolVariant::Protocol32);
    writeSettings(settingsWithActivePort(device.port()));
    for (int round = 0; round < 3; ++round) {
        auto controller = std::make_unique<DesktopAppController>(settingsPath);
        ASSERT_TRUE(waitUntil([&] { return controller->deviceStateMonitor().connected(); }));
        std::thread dropper([&device] { device.drop_connections(); });
        controller.reset();
        dropper.join();
    }
    EXPECT_TRUE(device.wait_for_open_connections(0));
}

class ControllerWorkerTest : public ControllerTest {
protected:
    void SetUp() override {
        writeSettings(settingsWithActivePort(closedPort()));
        controller = std::make_unique<DesktopAppController>(settingsPath);
    }
    std::unique_ptr<DesktopAppController> controller;
};

TEST_F(ControllerWorkerTest, TasksRunInOrderAndATaskMayQueueATask) {
    std::mutex mutex;
    std::vector<int> order;
    const auto record = [&](int value) {
        std::lock_guard lock(mutex);
        order.push_back(value);
    };
    std::promise<void> done;
    // The worker waits until every task below is queued, so that task 20's own task comes after 21.
    std::promise<void> gate;
    std::shared_future<void> queued = gate.get_future().share();
    controller->enqueueWorkerTask([queued] { queued.wait(); });
    for (int i = 0; i < 20; ++i) {
        controller->enqueueWorkerTask([&, i] { record(i); });
    }
    // From the worker itself, and from the GUI reacting to a task's result.
    controller->enqueueWorkerTask([&] {
        record(20);
        controller->enqueueWorkerTask([&] { record(22); });
        QMetaObject::invokeMethod(
            controller->contextObject(),
            [&] { controller->enqueueWorkerTask([&] { record(23); done.set_value(); }); }, Qt::QueuedConnection);
    });
    controller->enqueueWorkerTask([&] { record(21); });
    controller->enqueueWorkerTask({});  // an empty task is skipped
    gate.set_value();
    std::future<void> finished = done.get_future();
    ASSERT_TRUE(waitUntil([&] { return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    std::vector<int> expected(24);
    for (int i = 0; i < 24; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, expected);
}

TEST_F(ControllerWorkerTest, APollTickIsSkippedWhileItsPreviousPollIsInFlight) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> blocking;
    controller->enqueueWorkerTask([&blocking, released] {
        blocking.set_value();
        released.wait();
    });
    blocking.get_future().wait();

    using Tick = void (*)(DesktopAppController&);
    using Busy = bool (*)(DesktopAppController&);
    const std::pair<Tick, Busy> polls[] = {{&Access::acquisitionTick, &Access::acquisitionBusy},
                                           {&Access::imageTick, &Access::imageBusy},
                                           {&Access::oscTick, &Access::oscBusy}};
    for (const auto& [tick, busy] : polls) {
        tick(*controller);
        EXPECT_TRUE(busy(*controller));
        tick(*controller);  // skipped: one poll of a kind in flight at most
    }
    EXPECT_EQ(Access::queued(*controller), 3U);
    release.set_value();
    // Each GUI part clears its flag; the next tick polls again.
    for (const auto& [tick, busy] : polls) {
        ASSERT_TRUE(waitUntil([&, busy = busy] { return !busy(*controller); }));
        tick(*controller);
        EXPECT_TRUE(busy(*controller));
        ASSERT_TRUE(waitUntil([&, busy = busy] { return !busy(*controller); }));
    }
    // The GUI part publishes the device status the poll brought, naming the active profile and
    // its voltage as every status does (the footer showed "--" and the device's 0 kV in a run).
    const auto active = settings::resolve_active_device_profile(controller->currentSettings());
    ASSERT_TRUE(active.has_value());
    const QVariantMap shown = controller->sessionHubActions().deviceStatus();
    QVariantMap expected = withActiveProfileSummary(controller->deviceAdapter().deviceStatus(), *active);
    for (const QString& key : {QStringLiteral("lastError"), QStringLiteral("commandLogRecentError")}) {
        if (!expected.value(key).toString().trimmed().isEmpty()) {
            expected.insert(key, reasonInWords(expected.value(key).toString()));  // the footer's words
        }
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(shown.value(QStringLiteral("activeProfileName")).toString(), QString::fromStdString(active->name));
    EXPECT_EQ(shown.value(QStringLiteral("acceleratingVoltage")).toString(),
              QString::number(active->acceleratingVoltageKv, 'f', 1) + QStringLiteral(" kV"));

    // After a stop request the acquisition poll clears its flag on the worker and calls nothing.
    Access::requestAcquisitionStop(*controller);
    Access::acquisitionTick(*controller);
    EXPECT_TRUE(waitUntil([&] { return !Access::acquisitionBusy(*controller); }));
}

TEST_F(ControllerWorkerTest, TheStatusTickLeavesTheStatusToARunningAcquisitionPoll) {
    SessionHubActionHandler& hub = controller->sessionHubActions();
    const QVariantMap sentinel{{QStringLiteral("sentinel"), 1}};
    hub.setDeviceStatus(sentinel);
    Access::startAcquisitionPollTimer(*controller);
    Access::statusTick(*controller);
    EXPECT_EQ(hub.deviceStatus(), sentinel);
    Access::stopAcquisitionPollTimer(*controller);
    Access::statusTick(*controller);
    EXPECT_EQ(hub.deviceStatus().value(QStringLiteral("activeProfileName")).toString(), QStringLiteral("实验台"));
    EXPECT_EQ(controller->imageActions().imageScanStatus(), hub.deviceStatus());
}

TEST_F(ControllerWorkerTest, ATaskThatThrowsIsLoggedAndItsFailurePathRunsOnTheGuiThread) {
    std::atomic<bool> failureOnGui{false};
    std::atomic<bool> laterTaskRan{false};
    const Qt::HANDLE guiThread = QThread::currentThreadId();
    controller->enqueueWorkerTask(
        "acquisition-start", [] { throw std::bad_alloc(); },
        [&] { failureOnGui = QThread::currentThreadId() == guiThread; });
    controller->enqueueWorkerTask("export", [] { throw std::runtime_error("disk gone"); }, {});
    controller->enqueueWorkerTask([&] { laterTaskRan = true; });
    ASSERT_TRUE(waitUntil([&] { return failureOnGui.load() && laterTaskRan.load(); }));
    const auto lines = log.lines_of("app");
    EXPECT_TRUE(hasLine(lines, "ERROR worker task failed: kind=acquisition-start error=std::bad_alloc"));
    EXPECT_TRUE(hasLine(lines, "ERROR worker task failed: kind=export error=disk gone"));
}

TEST_F(ControllerWorkerTest, DestructionRunsNoQueuedTaskAndDropsLaterOnes) {
    std::promise<void> started;
    std::atomic<int> queuedRan{0};
    std::atomic<bool> droppedAfterShutdown{false};
    DesktopAppController* raw = controller.get();
    controller->enqueueWorkerTask([&, raw] {
        started.set_value();
        // Runs until the destructor has closed the queue; every probe queued meanwhile is
        // discarded with the queue.
        while (raw->enqueueWorkerTask([&] { ++queuedRan; })) {
            std::this_thread::yield();
        }
        droppedAfterShutdown = true;
    });
    started.get_future().wait();
    for (int i = 0; i < 5; ++i) {
        controller->enqueueWorkerTask([&] { ++queuedRan; });
    }
    controller.reset();
    EXPECT_TRUE(droppedAfterShutdown.load());
    EXPECT_EQ(queuedRan.load(), 0);
}

}  // namespace
}  // namespace tyx::desktop
