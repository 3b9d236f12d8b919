// The device profiles page's actions through DeviceProfileActionHandler, as QML reaches them,
// against the settings file and scripted fake devices (32-bit dialect).

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUuid>
#include <fstream>

#include "app/device_profile_payloads.h"
#include "controller_device_test_support.h"

namespace tyx::desktop {
namespace {

using namespace device_test;
using Access = DesktopAppControllerTestAccess;
using fake_device::FakeDevice;

// The tests pick out frames received by the fake devices with these codes. Each is passed to
// frames_with and wait_for_subcommand_count, so a wrong value would show up as a missing frame,
// not as a wrong parameter.
constexpr std::uint16_t kSampleParam = 0xA001;
constexpr std::uint16_t kPgAdjustSetupParam = 0xA054;
// Expected where the page has no more specific reason to give. Checking for it also shows that a
// refusal replaces the text left by the previous one.
const QString kFallback = QStringLiteral("设备档案操作未完成");

// It names no profile, so the call falls to the active one. A test that needs another target
// parses this text and adds a profileId to it.
const char* const kSampleParamPayload =
    R"({"coarseGainIndex":9,"u27Edge":"no","polarity":"inverting","biasConnection":"out12",
        "c206Mode":"not-parallel","max531":" 2048 ","fastThreshold":140000,"slowThreshold":2700000})";

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The result points into the snapshot passed in and is null when the id is unknown. Keep the
// snapshot in a variable if the pointer outlives the statement; with a temporary, read the field
// in the same expression.
const settings::DeviceProfile* profileWithId(const settings::SettingsSnapshot& snapshot, const std::string& id) {
    for (const auto& profile : snapshot.deviceProfiles) {
        if (profile.profileId == id) {
            return &profile;
        }
    }
    return nullptr;
}

// Makes every later write of the settings file fail, for root too: its folder becomes a file.
void blockSettingsWrites(const fs::path& settingsPath) {
    // Permission bits would not stop root, but a path whose parent is a regular file cannot be
    // created by anyone. The old settings file goes too, so after this call a test can compare
    // settings in memory but not through stored().
    fs::remove_all(settingsPath.parent_path());
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(settingsPath.parent_path()) << "a file where the folder was";
}

// Adds nothing to its base, so each test here writes its own settings first and then builds the
// controller that loads them.
class DeviceProfileActionsTest : public ControllerDeviceTest {};

TEST_F(DeviceProfileActionsTest, CreateUpdateDeleteAndTheirRefusalsWithoutADevice) {
    writeSettings(settingsWithActivePort(closedPort()));
    DesktopAppController controller(settingsPath);
    DeviceProfileActionHandler& page = controller.deviceProfileActions();

    // Not a JSON object: a copy of the default connection profile under a fresh id, not active.
    ASSERT_TRUE(page.createProfile(QStringLiteral("[1,2]")));
    // "bench" is the id of the profile already in the file. The values are taken but the id is
    // not, so this adds a third profile instead of overwriting the first: one from the settings,
    // one copy, one from this payload.
    ASSERT_TRUE(page.createProfile(text(R"({"profileId":"bench","displayName":"第二台","port":19002,
                                            "beamCurrentNa":1.5})")));
    ASSERT_EQ(page.profiles().size(), 3);
    EXPECT_EQ(page.activeProfileId(), QStringLiteral("bench"));
    const settings::SettingsSnapshot afterCreate = *stored();
    ASSERT_EQ(afterCreate.deviceProfiles.size(), 3U);
    // References into afterCreate, which is const and lives to the end of the test. Both ids
    // therefore stay usable after the profiles themselves have been changed or deleted.
    const settings::DeviceProfile& copy = afterCreate.deviceProfiles[1];
    const settings::DeviceProfile& second = afterCreate.deviceProfiles[2];
    EXPECT_EQ(copy.name, "本地模拟器");
    // QUuid::fromString gives a null id for text it cannot parse, so this shows the generated id
    // is a well-formed UUID.
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(copy.profileId)).isNull());
    EXPECT_NE(second.profileId, "bench");  // a payload's id never replaces a profile
    EXPECT_EQ(second.name, "第二台");
    EXPECT_EQ(second.transportConfig.port, 19002);
    EXPECT_EQ(second.beamCurrentNa, 1.5);
    EXPECT_EQ(afterCreate.activeDeviceProfileId, "bench");
    // Memory and file are compared as whole snapshots, which catches a field that was changed in
    // one of them but not in the other.
    EXPECT_EQ(controller.currentSettings(), afterCreate);
    const QString secondId = QString::fromStdString(second.profileId);

    // Refusals: out-of-range values name their field and its range in words (the key follows for support), a bad beam current and an unknown id fall
    // back to the page's text; nothing is written.
    EXPECT_FALSE(page.createProfile(text(R"({"port":70000})")));
    // 70000 lies above 65535, the largest 16-bit value. Below, -5 falls under the lower bound of a
    // field whose upper bound, 4294967295, is the largest unsigned 32-bit value.
    EXPECT_EQ(page.lastActionError(), QStringLiteral("端口超出范围：须为 1 到 65535 之间的整数（port）"));
    EXPECT_FALSE(page.updateProfile(QStringLiteral(R"({"profileId":"%1","initialChannelNum":-5})").arg(secondId)));
    EXPECT_EQ(page.lastActionError(), QStringLiteral("通道数超出范围：须为 0 到 4294967295 之间的整数（initialChannelNum）"));
    EXPECT_FALSE(page.createProfile(text(R"({"beamCurrentNa":"abc"})")));
    EXPECT_EQ(page.lastActionError(), kFallback);
    EXPECT_FALSE(page.updateProfile(text(R"({"profileId":"nobody","displayName":"x"})")));
    EXPECT_EQ(page.lastActionError(), kFallback);
    EXPECT_FALSE(page.dispatch(QStringLiteral("CreateProfile"), QStringLiteral("{}")));
    EXPECT_EQ(page.lastActionError(), kFallback);
    EXPECT_FALSE(page.setActiveProfile(QStringLiteral("nobody")));
    EXPECT_EQ(page.lastActionError(), QStringLiteral("找不到要设为活动的设备档案"));
    EXPECT_FALSE(page.testConnection(QStringLiteral("nobody")));
    EXPECT_EQ(page.lastActionError(), QStringLiteral("找不到要测试的设备档案"));
    // One comparison after the whole run of refusals: a write by any of them would make the file
    // differ from the snapshot taken before the first.
    EXPECT_EQ(*stored(), afterCreate);

    // An update of a profile that is not active touches only its own fields.
    ASSERT_TRUE(page.updateProfile(QStringLiteral(R"({"profileId":"%1","detectorType":"sdd","beamCurrentNa":null,
                                                      "protocol":"PROTOCOL16","takeoffAngleDeg":42})")
                                       .arg(secondId)));
    EXPECT_TRUE(page.lastActionError().isEmpty());
    const settings::SettingsSnapshot afterUpdate = *stored();  // the pointer below points into it
    const settings::DeviceProfile* updated = profileWithId(afterUpdate, second.profileId);
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(updated->detectorType, models::DetectorType::Unknown);
    EXPECT_FALSE(updated->beamCurrentNa.has_value());
    EXPECT_EQ(updated->protocol, models::ProtocolVariant::Protocol32);
    EXPECT_DOUBLE_EQ(updated->takeoffAngleDeg, 42.0);
    EXPECT_EQ(updated->name, "第二台");
    // The row is looked up by id so that the list's order does not matter. If no row matched, the
    // map would stay empty and the active check below would still pass, so it is the detector type
    // check that proves the row was found.
    QVariantMap listed;
    for (const QVariant& row : page.profiles()) {
        if (row.toMap().value(QStringLiteral("profileId")).toString() == secondId) {
            listed = row.toMap();
        }
    }
    EXPECT_EQ(listed.value(QStringLiteral("detectorType")).toString(), QStringLiteral("UNKNOWN"));
    EXPECT_FALSE(listed.value(QStringLiteral("active")).toBool());

    // The active profile cannot go; another one can, from memory and file alike.
    EXPECT_FALSE(page.deleteProfile(QStringLiteral("bench")));
    EXPECT_EQ(page.lastActionError(), kFallback);
    ASSERT_TRUE(page.deleteProfile(QString::fromStdString(copy.profileId)));
    EXPECT_EQ(stored()->deviceProfiles.size(), 2U);
    EXPECT_EQ(page.profiles().size(), 2);
    // The same id a second time: a profile that is already gone is refused, not reported as a
    // successful deletion.
    EXPECT_FALSE(page.deleteProfile(QString::fromStdString(copy.profileId)));
}

TEST_F(DeviceProfileActionsTest, SetActiveWhileDisconnectedSavesTheProfilesBeamEnergyAndTakeoffAngle) {
    settings::SettingsSnapshot initial = settingsWithActivePort(closedPort());
    settings::DeviceProfile other = benchProfile("other", closedPort());
    other.acceleratingVoltageKv = 15.0;
    other.takeoffAngleDeg = 95.0;  // the analysis page clamps it
    initial.deviceProfiles.push_back(other);
    writeSettings(initial);
    DesktopAppController controller(settingsPath);
    // Puts 30 in the energy limit first, so that the 15 found after the switch can have come from
    // nowhere but the new profile's accelerating voltage.
    ASSERT_TRUE(controller.settingsEditor().applyAcquisitionParameters({{QStringLiteral("energyMaxKev"), 30.0}}));
    // The spy can be attached only once the controller exists, so the wait below counts on the
    // start-up attempt reporting after the constructor has returned.
    QSignalSpy phases(&controller.deviceStateMonitor(), &DeviceStateMonitor::connectionPhaseChanged);
    ASSERT_TRUE(waitUntil([&] { return phases.size() >= 1; }));  // the start-up attempt fails
    // Without this the start-up attempt's signals would still be in the spy and the later check
    // that the switch caused no phase change would fail.
    phases.clear();

    ASSERT_TRUE(controller.deviceProfileActions().setActiveProfile(QStringLiteral("other")));
    const settings::SettingsSnapshot saved = *stored();
    EXPECT_EQ(saved.activeDeviceProfileId, "other");
    // The beam energy of the new active profile is written with the same save.
    EXPECT_DOUBLE_EQ(saved.acquisition.energyMaxKev, 15.0);
    EXPECT_DOUBLE_EQ(saved.acquisition.point.energyMaxKev, 15.0);
    EXPECT_DOUBLE_EQ(saved.analysis.beamEnergyKev, 15.0);
    EXPECT_EQ(controller.currentSettings(), saved);
    EXPECT_DOUBLE_EQ(controller.analysisActions().beamEnergyKev(), 15.0);
    // The profile asked for 95, and the analysis page stops at 89.
    EXPECT_DOUBLE_EQ(controller.analysisActions().takeoffAngleDeg(), 89.0);
    EXPECT_DOUBLE_EQ(controller.acquisitionActions().acquisitionParameters().value(QStringLiteral("energyMaxKev")).toDouble(),
                     15.0);
    EXPECT_EQ(controller.deviceProfileActions().activeProfileId(), QStringLiteral("other"));
    EXPECT_EQ(controller.sessionHubActions().deviceStatus().value(QStringLiteral("activeProfileName")).toString(),
              QStringLiteral("实验台 other"));
    EXPECT_TRUE(phases.isEmpty());  // no connection attempted
    EXPECT_FALSE(controller.deviceAdapter().isConnected());

    // A new accelerating voltage of the active profile is saved with its beam energy; another
    // edit of it leaves the user's energy limit alone.
    ASSERT_TRUE(controller.deviceProfileActions().updateProfile(text(R"({"profileId":"other","acceleratingVoltageKv":12})")));
    EXPECT_DOUBLE_EQ(stored()->acquisition.energyMaxKev, 12.0);
    EXPECT_DOUBLE_EQ(stored()->analysis.beamEnergyKev, 12.0);
    EXPECT_DOUBLE_EQ(controller.analysisActions().beamEnergyKev(), 12.0);
    // 25 lies above the profile's 12 kV, so if the rename below applied the voltage again, the
    // limit would fall back to 12 and the check would fail.
    ASSERT_TRUE(controller.settingsEditor().applyAcquisitionParameters({{QStringLiteral("energyMaxKev"), 25.0}}));
    ASSERT_TRUE(controller.deviceProfileActions().updateProfile(text(R"({"profileId":"other","displayName":"改名"})")));
    EXPECT_DOUBLE_EQ(stored()->acquisition.energyMaxKev, 25.0);
    EXPECT_EQ(controller.currentSettings(), *stored());
}

TEST_F(DeviceProfileActionsTest, RefusedSavesLeaveEverythingAsItWasAndSayWhy) {
    settings::SettingsSnapshot initial = settingsWithActivePort(closedPort());
    initial.deviceProfiles.push_back(benchProfile("spare", closedPort()));
    writeSettings(initial);
    DesktopAppController controller(settingsPath);
    DeviceProfileActionHandler& page = controller.deviceProfileActions();
    // Taken before the writes are blocked. It is what the settings in memory are measured against
    // after the refused saves.
    const settings::SettingsSnapshot before = controller.currentSettings();
    blockSettingsWrites(settingsPath);

    // As it was written the profile vanished from memory while the file kept it.
    EXPECT_FALSE(page.deleteProfile(QStringLiteral("spare")));
    EXPECT_EQ(page.lastActionError(), QStringLiteral("设备档案删除后设置保存失败"));
    EXPECT_TRUE(hasLine(log.lines_of("device-profile"), "WARN deleteProfile failed: settings save rejected; profileId=spare"));
    EXPECT_EQ(page.profiles().size(), 2);
    // This also depends on the refused deletion having been undone. Had "spare" been lost from
    // memory, the answer would be that the profile cannot be found, not that the save failed.
    EXPECT_FALSE(page.setActiveProfile(QStringLiteral("spare")));
    EXPECT_EQ(page.lastActionError(), QStringLiteral("活动设备档案保存失败"));
    EXPECT_FALSE(page.updateSampleParam(QString::fromUtf8(kSampleParamPayload)));
    EXPECT_EQ(page.lastActionError(), QStringLiteral("sampleParam 设置保存失败"));
    EXPECT_FALSE(page.createProfile(QStringLiteral("{}")));
    EXPECT_EQ(page.lastActionError(), kFallback);
    EXPECT_FALSE(page.updateProfile(text(R"({"profileId":"spare","displayName":"改"})")));
    // Five actions were refused above. Whatever they had changed in memory before their save
    // failed must have been put back, or this comparison fails.
    EXPECT_EQ(controller.currentSettings(), before);
}

// A failed connect names the endpoint and the cause; saving the corrected active profile
// connects at once, and the reason goes.
TEST_F(DeviceProfileActionsTest, AFailedConnectSaysWhereAndWhyAndASavedCorrectionReconnects) {
    // Already running, but the settings point to a port where nothing listens, so the device is
    // reached only once the profile is corrected.
    FakeDevice device{models::ProtocolVariant::Protocol32};
    const std::uint16_t nowhere = closedPort();
    writeSettings(settingsWithActivePort(nowhere));
    DesktopAppController controller(settingsPath);
    const QString refused = QStringLiteral("无法连接 127.0.0.1:%1：连接被拒绝").arg(nowhere);
    ASSERT_TRUE(waitUntil([&] { return !controller.sessionHubActions().connectionError().isEmpty(); }));
    EXPECT_EQ(controller.sessionHubActions().connectionError(), refused);  // the start-up attempt
    // A manual attempt to the same endpoint fails with the same text, so the message does not
    // depend on who started the connection.
    EXPECT_FALSE(controller.sessionHubActions().connectDevice());
    EXPECT_EQ(controller.sessionHubActions().connectionError(), refused);
    EXPECT_EQ(controller.deviceStateMonitor().connectionPhase(), DevicePhaseFaulted);

    // No connectDevice follows: saving the new port for the active profile is itself what opens
    // the session.
    ASSERT_TRUE(controller.deviceProfileActions().updateProfile(
        QStringLiteral(R"({"profileId":"bench","port":%1})").arg(device.port())));
    EXPECT_TRUE(device.wait_for_open_connections(1));
    EXPECT_TRUE(controller.deviceAdapter().isConnected());
    EXPECT_EQ(controller.deviceStateMonitor().connectionPhase(), DevicePhaseConnected);
    EXPECT_TRUE(controller.sessionHubActions().connectionError().isEmpty());

    // After the user's own disconnect a new endpoint is only stored.
    ASSERT_TRUE(controller.sessionHubActions().disconnectDevice());
    FakeDevice other{models::ProtocolVariant::Protocol32};
    ASSERT_TRUE(controller.deviceProfileActions().updateProfile(
        QStringLiteral(R"({"profileId":"bench","port":%1})").arg(other.port())));
    EXPECT_FALSE(controller.deviceAdapter().isConnected());
    // connection_count includes connections that have since closed, so zero rules out even a brief
    // attempt.
    EXPECT_EQ(other.connection_count(), 0U);
}

// Started before the electronics: the images page says why it cannot scan; once the user
// connects to the device that now answers, the page can scan and no old failure remains.
TEST_F(DeviceProfileActionsTest, TheImagesPageForgetsTheStartUpFailureOnceConnected) {
    writeSettings(settingsWithActivePort(closedPort()));
    DesktopAppController controller(settingsPath);
    ASSERT_TRUE(waitUntil([&] { return !controller.sessionHubActions().connectionError().isEmpty(); }));
    // Fetches the status anew on each call, since a map kept from before the connection would
    // still show the old error.
    const auto scanStatus = [&] { return controller.imageActions().imageScanStatus(); };
    EXPECT_FALSE(controller.shellBridge()->deviceConnected());
    ASSERT_TRUE(controller.projectActions().createProject(controller_test::steelProjectForm(dir.path())));
    EXPECT_FALSE(controller.imageActions().startImageScan());
    EXPECT_EQ(scanStatus().value(QStringLiteral("imageScanState")).toString(), QStringLiteral("error"));
    EXPECT_FALSE(scanStatus().value(QStringLiteral("lastError")).toString().isEmpty());

    FakeDevice device{models::ProtocolVariant::Protocol32};
    // The port is changed directly in the settings in memory. Going through updateProfile would
    // open the connection by itself, and connectDevice would no longer be the step under test.
    Access::settings(controller).deviceProfiles.front().transportConfig.port = device.port();
    ASSERT_TRUE(controller.sessionHubActions().connectDevice());
    EXPECT_TRUE(device.wait_for_open_connections(1));
    EXPECT_TRUE(controller.shellBridge()->deviceConnected());
    EXPECT_NE(scanStatus().value(QStringLiteral("imageScanState")).toString(), QStringLiteral("error"));
    EXPECT_EQ(scanStatus().value(QStringLiteral("lastError")).toString(), QString());
    EXPECT_TRUE(scanStatus().value(QStringLiteral("connected")).toBool());
}

// Starts each test with a live session to "bench". "second" leads to another running device and
// "closed" to a port that refuses, so a test can choose a working or a failing target by id.
class ConnectedProfileTest : public ControllerDeviceTest {
protected:
    void SetUp() override {
        settings::SettingsSnapshot initial = settingsWithActivePort(device.port());
        // Added behind "bench", so deviceProfiles.front() is the active profile at the start and
        // the tests below can read it without a search.
        initial.deviceProfiles.push_back(benchProfile("second", second.port()));
        initial.deviceProfiles.push_back(benchProfile("closed", closedPort()));
        writeSettings(initial);
        controller = std::make_unique<DesktopAppController>(settingsPath);
        // Both ends are awaited, the application's monitor and the device's own count. Tests can
        // then rely on exactly one open connection when they begin.
        ASSERT_TRUE(waitUntil([&] { return controller->deviceStateMonitor().connected(); }));
        ASSERT_TRUE(device.wait_for_open_connections(1));
    }
    // Ends the session while both fake devices are still there to see it close.
    void TearDown() override { controller.reset(); }

    DeviceProfileActionHandler& page() { return controller->deviceProfileActions(); }

    // The devices are members, so they exist before SetUp runs and their port numbers can be
    // written into the settings.
    FakeDevice device{models::ProtocolVariant::Protocol32};
    FakeDevice second{models::ProtocolVariant::Protocol32};
    std::unique_ptr<DesktopAppController> controller;
};

TEST_F(ConnectedProfileTest, SampleParametersAreStoredAndSentAsThePreviewShowsThem) {
    // Stored in settings.xml; the device is not told. The load diagnostics of the document that
    // would make the save refuse the profile are cleared with it.
    models::DetectorTuning& tuning = Access::settings(*controller).deviceProfiles.front().tuning;
    tuning.sampleParamPersistenceInvalid = true;
    tuning.sampleParamPersistenceError = "sampleParam incomplete";
    // Proves that the planted diagnostics do block a save; otherwise the success two steps later
    // would show nothing.
    ASSERT_FALSE(controller->settingsEditor().saveSettings(controller->currentSettings()));
    // Opening the session may already have sent such frames, so later counts are taken relative to
    // this one.
    const std::size_t sentAtOpen = device.frames_with(kSampleParam).size();
    ASSERT_TRUE(page().updateSampleParam(QString::fromUtf8(kSampleParamPayload)));
    // Traced from the payload: 9 is kept, the four texts "no", "inverting", "out12" and
    // "not-parallel" each become 1, " 2048 " loses its spaces and becomes a number, and the two
    // thresholds pass unchanged.
    const models::SampleParam expected{9, 1, 1, 1, 1, 2048, 140000, 2700000};
    EXPECT_EQ(stored()->deviceProfiles.front().tuning.sampleParam, expected);
    EXPECT_FALSE(controller->currentSettings().deviceProfiles.front().tuning.sampleParamPersistenceInvalid);
    EXPECT_EQ(page().activeProfile().value(QStringLiteral("sampleParam")).toMap().value(QStringLiteral("max531")).toString(),
              QStringLiteral("2048"));
    EXPECT_EQ(device.frames_with(kSampleParam).size(), sentAtOpen);

    // Applied: one SampleParam frame whose twenty words are the preview's.
    ASSERT_TRUE(page().applySampleParam(QString::fromUtf8(kSampleParamPayload)));
    ASSERT_TRUE(device.wait_for_subcommand_count(kSampleParam, sentAtOpen + 1));
    const std::vector<std::uint32_t> sent = device.frames_with(kSampleParam).back().params;
    const QVariantList preview =
        page().previewSampleParam(QString::fromUtf8(kSampleParamPayload)).value(QStringLiteral("parameters")).toList();
    // Both sizes are asserted before the loop, because it indexes the two lists up to 19 without
    // further checks.
    ASSERT_EQ(sent.size(), 20U);
    ASSERT_EQ(preview.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(preview.at(i).toMap().value(QStringLiteral("decimal")).toString(),
                  QString::number(sent[static_cast<std::size_t>(i)]))
            << "word " << i;
    }

    // Refusals: bad parameters, a profile that is not the active one, the device saying no.
    EXPECT_FALSE(page().updateSampleParam(text(R"({"coarseGainIndex":28})")));
    EXPECT_EQ(page().lastActionError(), QStringLiteral("sampleParam 业务参数无效或档案标识为空"));
    QJsonObject payload = QJsonDocument::fromJson(QByteArray(kSampleParamPayload)).object();
    // The two calls look at the id differently. Saving needs a profile that exists, so "nobody"
    // fails there; sending needs the active profile, so "second" is refused although it exists and
    // its device is running.
    payload.insert(QStringLiteral("profileId"), QStringLiteral("nobody"));
    const QString toNobody = QString::fromUtf8(QJsonDocument(payload).toJson());
    EXPECT_FALSE(page().updateSampleParam(toNobody));
    EXPECT_EQ(page().lastActionError(), QStringLiteral("找不到要保存 sampleParam 的设备档案"));
    payload.insert(QStringLiteral("profileId"), QStringLiteral("second"));
    EXPECT_FALSE(page().applySampleParam(QString::fromUtf8(QJsonDocument(payload).toJson())));
    EXPECT_EQ(page().lastActionError(), QStringLiteral("设备未连接或目标不是当前活动档案"));
    device.refuse(kSampleParam);
    EXPECT_FALSE(page().applySampleParam(QString::fromUtf8(kSampleParamPayload)));
    // Checked before the comparison with the adapter, which two empty strings would also satisfy.
    EXPECT_FALSE(page().lastActionError().isEmpty());
    EXPECT_EQ(page().lastActionError(), controller->deviceAdapter().lastError());
}

TEST_F(ConnectedProfileTest, APulseGeneratorOnlyUpdateIsSentWithoutANewSession) {
    ASSERT_EQ(device.connection_count(), 1U);
    const std::vector<fake_device::ReceivedFrame> atOpen = device.frames_with(kPgAdjustSetupParam);
    ASSERT_EQ(atOpen.size(), 1U);  // the session's set-up
    ASSERT_TRUE(page().updateProfile(text(R"({"profileId":"bench","pgContrastAdc1":77})")));
    // The second frame is the update's, the first being the one sent when the session opened.
    // Waiting for it comes first, so that back() below is the new frame.
    ASSERT_TRUE(device.wait_for_subcommand_count(kPgAdjustSetupParam, 2));
    EXPECT_NE(device.frames_with(kPgAdjustSetupParam).back().params, atOpen.front().params);
    EXPECT_EQ(device.connection_count(), 1U);
    EXPECT_EQ(stored()->deviceProfiles.front().tuning.pgContrastAdc1, 77U);
    EXPECT_EQ(controller->deviceAdapter().deviceStatus().value(QStringLiteral("imageContrastAdc1")).toInt(), 77);

    // Any other key makes it a reconnect.
    ASSERT_TRUE(page().updateProfile(text(R"({"profileId":"bench","pgContrastAdc1":70,"displayName":"台"})")));
    EXPECT_EQ(device.connection_count(), 2U);
    EXPECT_TRUE(controller->deviceAdapter().isConnected());
}

TEST_F(ConnectedProfileTest, APulseGeneratorUpdateTheSessionCannotSendIsSavedAndLogged) {
    // The link is gone but the session is still trying to get it back: the command cannot go out.
    device.stay_silent(0x0000);  // the handshake of the reconnect is never answered
    device.drop_connections();
    // Waits for the moment between the two views of the link: the status no longer says
    // "connected", while isConnected() may still be true because the session has not given up.
    ASSERT_TRUE(waitUntil([&] {
        return controller->deviceAdapter().deviceStatus().value(QStringLiteral("state")).toString() !=
               QStringLiteral("connected");
    }));
    // How long that moment lasts depends on timing. If it has passed, the update would no longer
    // meet a session that is still retrying, so the test is skipped instead of failing.
    if (!controller->deviceAdapter().isConnected()) {
        GTEST_SKIP() << "the session gave the link up before the update";
    }
    // False here does not mean that nothing was saved. The value is stored first and stays stored;
    // the result reports that the device was not told.
    EXPECT_FALSE(page().updateProfile(text(R"({"profileId":"bench","pgBrightnessAdc2":12})")));
    EXPECT_EQ(page().lastActionError(), kFallback);
    EXPECT_EQ(stored()->deviceProfiles.front().tuning.pgBrightnessAdc2, 12U);
    EXPECT_TRUE(hasLine(log.lines_of("device-profile"), "WARN PG tuning saved, but device dispatch failed"));
}

TEST_F(ConnectedProfileTest, AnUpdateWhoseReconnectFailsSaysSoAndFaultsTheMonitor) {
    QSignalSpy faulted(&controller->deviceStateMonitor(), &DeviceStateMonitor::deviceFaulted);
    const std::uint16_t nowhere = closedPort();
    EXPECT_FALSE(page().updateProfile(QStringLiteral(R"({"profileId":"bench","port":%1})").arg(nowhere)));
    const QString refused = QStringLiteral("无法连接 127.0.0.1:%1：连接被拒绝").arg(nowhere);
    EXPECT_EQ(page().lastActionError(), refused);
    EXPECT_EQ(controller->sessionHubActions().connectionError(), refused);
    // The save comes before the reconnect and is not rolled back when that fails, so the file
    // holds the unreachable port the user entered.
    EXPECT_EQ(stored()->deviceProfiles.front().transportConfig.port, nowhere);  // the settings stay saved
    // An assert, because front() on an empty spy would be undefined. The exact count also shows
    // that one failure is reported once.
    ASSERT_EQ(faulted.size(), 1);
    EXPECT_EQ(faulted.front().front().toString(), QStringLiteral("connection failed"));
    EXPECT_EQ(controller->deviceStateMonitor().connectionPhase(), DevicePhaseFaulted);
    const auto lines = log.lines_of("device-profile");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // rfind with position 0 tests only the start of the line, so this is a prefix check. The
        // cause that follows the colon is left open.
        return line.rfind("WARN profile saved, but reconnect failed: ", 0) == 0;
    }));
}

TEST_F(ConnectedProfileTest, SetActiveReconnectsToTheNewProfileAndAClosedPortFaultsTheMonitor) {
    ASSERT_TRUE(page().setActiveProfile(QStringLiteral("second")));
    EXPECT_TRUE(second.wait_for_open_connections(1));
    // The old session must be closed as well, not merely left behind when the new one opens.
    EXPECT_TRUE(device.wait_for_open_connections(0));
    EXPECT_TRUE(controller->deviceAdapter().isConnected());
    EXPECT_EQ(controller->deviceStateMonitor().connectionPhase(), DevicePhaseConnected);
    EXPECT_EQ(controller->sessionHubActions().deviceStatus().value(QStringLiteral("activeProfileEndpoint")).toString(),
              QStringLiteral("127.0.0.1:%1").arg(second.port()));

    QSignalSpy faulted(&controller->deviceStateMonitor(), &DeviceStateMonitor::deviceFaulted);
    // The result speaks for the choice of profile, which is stored; the failed connection is
    // reported through deviceFaulted instead. A caller cannot take true to mean connected.
    EXPECT_TRUE(page().setActiveProfile(QStringLiteral("closed")));  // true although the switch failed
    ASSERT_EQ(faulted.size(), 1);
    EXPECT_EQ(faulted.front().front().toString(), QStringLiteral("profile switch failed"));
    EXPECT_EQ(stored()->activeDeviceProfileId, "closed");
    // The earlier session is given up even though its successor never came up, so the application
    // does not go on talking to a device that is no longer the active profile.
    EXPECT_TRUE(second.wait_for_open_connections(0));
}

TEST_F(ConnectedProfileTest, TheConnectedEndpointIsTestedOnTheLiveSessionOthersOnATemporaryOne) {
    ASSERT_TRUE(page().testConnection(QStringLiteral("bench")));
    EXPECT_EQ(device.connection_count(), 1U);  // no second session to the live electronics

    ASSERT_TRUE(page().testConnection(QStringLiteral("second")));
    // One connection was made in total and none stays open, which together show that the test
    // session was opened and then closed again.
    EXPECT_EQ(second.connection_count(), 1U);
    EXPECT_TRUE(second.wait_for_open_connections(0));

    EXPECT_FALSE(page().testConnection(QStringLiteral("closed")));
    // Relies on closedPort() returning the same number on every call, since SetUp stored an
    // earlier result in the profile.
    EXPECT_EQ(page().lastActionError(), QStringLiteral("无法连接 127.0.0.1:%1：连接被拒绝").arg(closedPort()));

    // The form's values, saved or not, are what is tested; nothing is stored.
    ASSERT_TRUE(page().testConnection(QStringLiteral(R"({"profileId":"closed","port":%1})").arg(second.port())));
    EXPECT_EQ(second.connection_count(), 2U);
    // The opposite case: the saved port would answer, but the form's does not, and the error names
    // the form's.
    EXPECT_FALSE(page().testConnection(QStringLiteral(R"({"profileId":"second","port":%1})").arg(closedPort())));
    EXPECT_EQ(page().lastActionError(), QStringLiteral("无法连接 127.0.0.1:%1：连接被拒绝").arg(closedPort()));
    EXPECT_EQ(page().testConnection(QStringLiteral(R"({"profileId":"second","port":70000})")), false);
    EXPECT_EQ(page().lastActionError(), QStringLiteral("端口超出范围：须为 1 到 65535 之间的整数（port）"));
    // After both form tests each profile still has the port that SetUp gave it.
    EXPECT_EQ(profileWithId(*stored(), "closed")->transportConfig.port, closedPort());
    EXPECT_EQ(profileWithId(*stored(), "second")->transportConfig.port, second.port());
    // The application's own session is untouched throughout.
    EXPECT_TRUE(controller->deviceAdapter().isConnected());
    EXPECT_EQ(device.open_connection_count(), 1U);
    EXPECT_EQ(stored()->activeDeviceProfileId, "bench");
}

}  // namespace
}  // namespace tyx::desktop
