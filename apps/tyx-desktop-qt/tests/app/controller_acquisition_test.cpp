// The assembled controller's acquisition road, end to end and headless, against the scripted
// fake device (32-bit dialect; the device answers a scan start with uploads from its frame hook),
// with the active profile pointing at it and a real project. Every wait is on a condition.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <sqlite3.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "app/desktop_app_controller.h"
#include "controller_test_support.h"
#include "tyx/driver/protocol.h"
#include "tyx/fake_device/device_simulator.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/foundation/platform.h"
#include "tyx/settings/settings_file.h"
#include "tyx/testing/log_records.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

struct DesktopAppControllerTestAccess {
    static std::uint64_t generation(DesktopAppController& c) { return c.acquisition_.generation_; }
    static bool stopRequested(DesktopAppController& c) { return c.acquisition_.stopRequested_.load(); }
    static void setCurrent(DesktopAppController& c, const QString& id) { c.acquisition_.currentObjectId_ = id; }
    static std::size_t pointCount(DesktopAppController& c, const std::string& id) {
        const auto it = c.analysis_.pointSpectra.find(id);
        return it == c.analysis_.pointSpectra.end() || !it->second ? 0 : it->second->size();
    }
    static QVariantMap spectrumMap(DesktopAppController& c, const std::string& id) {
        const auto it = c.analysis_.store.spectrumMaps.find(id);
        return it == c.analysis_.store.spectrumMaps.end() ? QVariantMap() : it->second;
    }
    static const AnalysisObjectStore& store(DesktopAppController& c) { return c.analysis_.store; }
    static void pickProjectFolder(DesktopAppController& c, const std::filesystem::path& folder) {
        c.projectEntryAdapter_.projectFolderPicker = [folder] { return QString::fromStdString(folder.string()); };
    }
    // Runs once every task queued before it has run.
    static bool drainWorker(DesktopAppController& c) {
        std::atomic<bool> ran{false};
        c.enqueueWorkerTask([&ran] { ran.store(true); });
        QDeadlineTimer deadline(10000);
        while (!ran.load() && !deadline.hasExpired()) {
            QTest::qWait(5);
        }
        return ran.load();
    }
};

namespace {

namespace fs = std::filesystem;
using namespace controller_test;
using Access = DesktopAppControllerTestAccess;
using fake_device::FakeDevice;
using fake_device::ReceivedFrame;
using fake_device::ScanFrame;
using driver::Level2FrameType;
using driver::word_of;

constexpr std::uint16_t kSpotStart = word_of(Level2FrameType::SetSpotScanParam);
constexpr std::uint16_t kLineStart = word_of(Level2FrameType::SetLineScanParam);
constexpr std::uint16_t kMapStart = word_of(Level2FrameType::SetMapScanParam);
constexpr std::uint16_t kStopDataCompute = word_of(Level2FrameType::StopDataCompute);

using controller_test::q;
QString q(const char* text) { return QString::fromUtf8(text); }
QVariantMap drawn(const QString& id, const QString& shape, int x1, int y1, int x2, int y2) {
    return QVariantMap{{q("roiId"), id},    {q("kind"), q("roi")}, {q("shape"), shape},   {q("x1"), x1},
                       {q("y1"), y1},       {q("x2"), x2},         {q("y2"), y2},         {q("imageWidth"), 512},
                       {q("imageAssetId"), q("asset-1")}};
}

QString rowStatus(DesktopAppController& c, const QString& id) {
    for (const QVariant& row : c.acquisitionActions().analysisObjects()) {
        if (row.toMap().value(q("id")).toString() == id) {
            return row.toMap().value(q("status")).toString();
        }
    }
    return {};
}

QVariant rowValue(DesktopAppController& c, const QString& id, const char* key) {
    for (const QVariant& row : c.acquisitionActions().analysisObjects()) {
        if (row.toMap().value(q("id")).toString() == id) {
            return row.toMap().value(q(key));
        }
    }
    return {};
}

QString shownState(DesktopAppController& c) {
    return c.acquisitionActions().acquisitionSnapshot().value(q("state")).toString();
}

double countSum(const QVariantMap& snapshot) {
    double sum = 0.0;
    for (const QVariant& v : snapshot.value(q("spectrumCounts")).toList()) {
        sum += v.toDouble();
    }
    return sum;
}

// Heights spread over the spectrum, so that the live pass has peaks to look at.
std::vector<std::uint16_t> pulses(std::size_t n) {
    std::vector<std::uint16_t> values;
    for (std::size_t i = 0; i < n; ++i) {
        values.push_back(static_cast<std::uint16_t>(8000 + (i % 7) * 4000));
    }
    return values;
}

class AcquisitionRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = std::make_unique<FakeDevice>(models::ProtocolVariant::Protocol32);
        ASSERT_TRUE(settings::save_settings_file(settingsPath, prepareSettings(settingsWithActivePort(device->port()))));
        controller = std::make_unique<DesktopAppController>(settingsPath);
        ASSERT_TRUE(waitUntil([&] { return controller->deviceAdapter().isConnected(); }));
        const QString json = QStringLiteral(R"({"displayName":"钢样","saveLocation":"%1","sampleName":"样品 A",)"
                                            R"("areaName":"北区","microscopeModel":"SEM-1","acceleratingVoltage":"20"})")
                                 .arg(q(dir.path()));
        ASSERT_TRUE(controller->projectActions().createProject(json));
        projectRoot = foundation::path_from_utf8(controller->projectActions()
                                                     .projectOverviewSnapshot()
                                                     .value(q("projectRoot"))
                                                     .toString()
                                                     .toStdString());
    }

    // The spectrum result stored in the project for the object, read by a second reader.
    persistence::PersistedSpectrumResult storedResult(const std::string& id) {
        return controller_test::storedResult(dir / "reader-history.json", projectRoot, id);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : log.lines_of("acquisition")) {
                std::fprintf(stderr, "  log: %s\n", line.c_str());
            }
        }
        controller.reset();
        device.reset();
    }

    // The fake device answers a start with one burst and is silent after it: the run time-out
    // is the default's, so that a run ends by its own target (the time-out has its own test).
    virtual settings::SettingsSnapshot prepareSettings(settings::SettingsSnapshot snapshot) {
        snapshot.acquisition.scanTimeoutMs = 30000;
        return snapshot;
    }

    // Every scan start of `subcommand` is answered with one upload at the commanded position.
    void answerStartsWith(std::uint16_t subcommand, std::size_t frames, std::size_t pulsesPerFrame) {
        FakeDevice* d = device.get();
        device->set_frame_hook([d, subcommand, frames, pulsesPerFrame](const ReceivedFrame& frame) {
            if (frame.subcommand != subcommand) {
                return;
            }
            std::vector<ScanFrame> upload;
            for (std::size_t i = 0; i < frames; ++i) {
                ScanFrame f;
                f.x1 = static_cast<std::uint16_t>(frame.params[0]);
                f.y1 = static_cast<std::uint16_t>(frame.params[1]);
                f.values = pulses(pulsesPerFrame);
                f.input_count = static_cast<std::uint32_t>(f.values.size() * 2);
                upload.push_back(std::move(f));
            }
            (void)d->send_scan_upload(subcommand, {1, 2, 3, 4, 5}, upload);
        });
    }

    void draw(const QString& id, const QString& shape, int x1, int y1, int x2, int y2) {
        const QVariantMap stored = controller->imageActions().upsertRoiOverlay(drawn(id, shape, x1, y1, x2, y2));
        ASSERT_FALSE(stored.contains(q("recordError")));
        ASSERT_FALSE(rowStatus(*controller, id).isEmpty());
    }

    // The settings' own point dwell time: the defaults must be ones the electronics take.
    bool start(const QString& id, QVariantMap params = {}) {
        return controller->acquisitionActions().startAcquisitionFor({id}, params);
    }

    // A spot on p-1 whose save fails: the point results folder became a file (it fails for root
    // too). The way, to clear it again.
    fs::path runSpotWhoseSaveFails() {
        answerStartsWith(kSpotStart, 4, 200);
        draw(q("p-1"), q("point"), 100, 120, 0, 0);
        const fs::path pointResults = projectRoot / "payloads" / "results" / "point";
        fs::remove_all(pointResults);
        { std::ofstream(pointResults) << "in the way"; }
        EXPECT_TRUE(start(q("p-1"), {{q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 1}}));
        EXPECT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("unsaved"); }));
        return pointResults;
    }

    testing::TempDir dir{"controller-acquisition"};
    fs::path settingsPath = dir / "settings.xml";
    testing::LogRecordCapture log;
    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<DesktopAppController> controller;
    fs::path projectRoot;
};

TEST_F(AcquisitionRoadTest, PointRunInScanTimeCompletesAndStopsTheDeviceOnce) {
    answerStartsWith(kSpotStart, 4, 200);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();

    QStringList states;
    QObject::connect(&acquisition, &AcquisitionActionHandler::acquisitionSnapshotChanged, [&] {
        const QString state = shownState(*controller);
        if (states.isEmpty() || states.back() != state) {
            states.append(state);
        }
    });
    const std::size_t stopsBefore = device->frames_with(kStopDataCompute).size();
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 1}}));
    EXPECT_TRUE(acquisition.acquisitionRunning());
    EXPECT_EQ(states.value(0), q("queued"));
    ASSERT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("scanning"); }));

    // The live keys reach the page while the run goes on.
    ASSERT_TRUE(waitUntil([&] { return countSum(acquisition.acquisitionSnapshot()) > 0.0; }));
    const QVariantMap live = acquisition.acquisitionSnapshot();
    for (const char* key : {"calCToE", "calEToC", "peakLabels", "detectedElements", "targetElements", "sufficiency",
                            "liveQuantRows", "identifyConstraint"}) {
        EXPECT_TRUE(live.contains(q(key))) << key;
    }
    EXPECT_FALSE(live.contains(q("pointSpectraHandle")));

    ASSERT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("completed"); }));
    EXPECT_EQ(shownState(*controller), q("completed"));
    EXPECT_TRUE(states.contains(q("running")));
    EXPECT_FALSE(acquisition.acquisitionRunning());
    EXPECT_FALSE(controller->acquisitionPollTimer().isActive());
    EXPECT_TRUE(controller->acquisition().currentObjectId().isEmpty());
    EXPECT_EQ(controller->analysisActions().selectedProfileId(), q("p-1"));
    const QVariantMap recorded = Access::spectrumMap(*controller, "p-1");
    EXPECT_GT(countSum(recorded), 0.0);
    EXPECT_EQ(recorded.value(q("profileType")).toString(), q("point"));
    const persistence::PersistedSpectrumResult stored = storedResult("p-1");
    EXPECT_EQ(stored.counts.size(), std::size_t(recorded.value(q("spectrumCounts")).toList().size()));
    EXPECT_TRUE(stored.hasAcquisitionContext);

    ASSERT_TRUE(device->wait_for_subcommand_count(kStopDataCompute, stopsBefore + 1));
    ASSERT_TRUE(Access::drainWorker(*controller));
    EXPECT_EQ(device->frames_with(kStopDataCompute).size(), stopsBefore + 1);
}

// A start the electronics' adapter refuses ends on the page with the reason in words, runs
// nothing and leaves the object as it was; the next start clears the reason.
TEST_F(AcquisitionRoadTest, ARefusedStartSaysWhyOnThePage) {
    answerStartsWith(kSpotStart, 1, 50);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    EXPECT_EQ(acquisition.acquisitionParameters().value(q("pointDwellTimeUs")).toInt(), 1000);

    ASSERT_TRUE(start(q("p-1"), {{q("pointDwellTimeUs"), 0}}));  // handed to the worker
    ASSERT_TRUE(waitUntil([&] { return !acquisition.startRefusal().isEmpty(); }));
    EXPECT_EQ(acquisition.startRefusal(), q("未开始采集：点驻留时间须在 1 到 42949672 µs 之间"));
    EXPECT_FALSE(acquisition.acquisitionRunning());
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("idle"));
    EXPECT_TRUE(device->frames_with(kSpotStart).empty());

    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 1}}));
    EXPECT_TRUE(acquisition.startRefusal().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("completed"); }));
    EXPECT_TRUE(acquisition.startRefusal().isEmpty());

    // A refused start of an object with a saved result leaves its mark.
    ASSERT_TRUE(Access::drainWorker(*controller));
    ASSERT_TRUE(start(q("p-1"), {{q("pointDwellTimeUs"), 0}}));
    ASSERT_TRUE(waitUntil([&] { return !acquisition.startRefusal().isEmpty(); }));
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("completed"));

    // Without a device the refusal comes at once.
    ASSERT_TRUE(controller->sessionHubActions().disconnectDevice());
    EXPECT_FALSE(start(q("p-1")));
    EXPECT_EQ(acquisition.startRefusal(), q("未开始采集：设备未连接"));
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("completed"));
}

TEST_F(AcquisitionRoadTest, UserStopKeepsTheCountsAndAStopFollowedByAStartLeavesTheNewRunAlone) {
    answerStartsWith(kSpotStart, 2, 100);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    draw(q("p-2"), q("point"), 200, 220, 0, 0);
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("until-stop")}}));
    ASSERT_TRUE(waitUntil([&] { return countSum(acquisition.acquisitionSnapshot()) > 0.0; }));

    // One run at a time: the second start is refused before it changes anything.
    const std::uint64_t generation = Access::generation(*controller);
    EXPECT_FALSE(controller->acquisition().startForObjects({q("p-2")}, {}));
    EXPECT_EQ(Access::generation(*controller), generation);
    EXPECT_EQ(rowStatus(*controller, q("p-2")), q("idle"));
    EXPECT_TRUE(hasLine(log.lines_of("acquisition"), "WARN startAcquisitionForObjects rejected: acquisition-running"));

    const std::size_t stopsBefore = device->frames_with(kStopDataCompute).size();
    ASSERT_TRUE(acquisition.stopAcquisition());
    ASSERT_TRUE(waitUntil([&] { return !Access::stopRequested(*controller); }));
    EXPECT_EQ(device->frames_with(kStopDataCompute).size(), stopsBefore + 1);
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("completed"));
    EXPECT_EQ(shownState(*controller), q("stopped"));
    EXPECT_GT(countSum(Access::spectrumMap(*controller, "p-1")), 0.0);
    // The stored run keeps the conditions it was acquired under, also after the stop's final save.
    const persistence::PersistedSpectrumResult stopped = storedResult("p-1");
    EXPECT_FALSE(stopped.counts.empty());
    EXPECT_TRUE(stopped.hasAcquisitionContext);
    EXPECT_EQ(stopped.acquisitionContext.acceleratingVoltageKv,
              defaultToolsSettings().deviceProfiles.front().acceleratingVoltageKv);

    // A stop followed at once by a start: the stop's late finalisation gives way.
    ASSERT_TRUE(start(q("p-2"), {{q("scanMode"), q("until-stop")}}));
    ASSERT_TRUE(waitUntil([&] { return controller->acquisition().currentObjectId() == q("p-2"); }));
    ASSERT_TRUE(acquisition.stopAcquisition());
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("until-stop")}}));
    ASSERT_TRUE(waitUntil([&] {
        return hasLine(log.lines_of("acquisition"), "INFO stopAcquisition finalize skipped: superseded by newer session");
    }));
    ASSERT_TRUE(waitUntil([&] { return controller->acquisition().currentObjectId() == q("p-1"); }));
    EXPECT_TRUE(controller->acquisitionPollTimer().isActive());
    EXPECT_TRUE(acquisition.acquisitionRunning());
    EXPECT_FALSE(Access::stopRequested(*controller));
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("scanning"));
    EXPECT_EQ(rowStatus(*controller, q("p-2")), q("idle"));  // stopped before any count arrived
}

// Each run of an object is stored with the conditions it was acquired under: the stop saves the
// object's previous spectrum once more before the new one arrives, and that save must not use up
// the conditions the new run recorded at its start.
TEST_F(AcquisitionRoadTest, EveryRunOfAnObjectIsStoredWithItsConditions) {
    answerStartsWith(kSpotStart, 2, 100);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    for (int run = 1; run <= 2; ++run) {
        ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("until-stop")}}));
        ASSERT_TRUE(waitUntil([&] {
            return shownState(*controller) == q("running") && countSum(acquisition.acquisitionSnapshot()) > 0.0;
        }));
        ASSERT_TRUE(acquisition.stopAcquisition());
        ASSERT_TRUE(waitUntil([&] { return !Access::stopRequested(*controller); }));
        const persistence::PersistedSpectrumResult stored = storedResult("p-1");
        EXPECT_FALSE(stored.counts.empty()) << "run " << run;
        EXPECT_TRUE(stored.hasAcquisitionContext) << "run " << run;
    }
}

TEST_F(AcquisitionRoadTest, ALineRunsPointSpectraReachTheCache) {
    answerStartsWith(kLineStart, 3, 50);
    draw(q("l-1"), q("line"), 10, 10, 200, 10);
    ASSERT_TRUE(start(q("l-1"), {{q("lineScanMode"), q("until-stop")}}));
    ASSERT_TRUE(waitUntil([&] { return countSum(controller->acquisitionActions().acquisitionSnapshot()) > 0.0; }));
    ASSERT_TRUE(controller->acquisitionActions().stopAcquisition());
    ASSERT_TRUE(waitUntil([&] { return !Access::stopRequested(*controller); }));
    const QVariantMap recorded = Access::spectrumMap(*controller, "l-1");
    EXPECT_EQ(recorded.value(q("profileType")).toString(), q("line"));
    const int points = recorded.value(q("pointSpectrumCount")).toInt();
    EXPECT_GE(points, 1);
    // Held until the line's distributions, computed from them when the run ends, are saved;
    // under "heatmap-only" they are let go then.
    EXPECT_TRUE(int(Access::pointCount(*controller, "l-1")) == points ||
                !storedResult("l-1").lineDistributions.empty());
    EXPECT_TRUE(recorded.value(q("pointSpectra")).toList().isEmpty());
}

TEST_F(AcquisitionRoadTest, ADroppedSessionKeepsWhatWasAcquiredAndSendsNoStop) {
    answerStartsWith(kSpotStart, 3, 200);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("until-stop")}}));
    ASSERT_TRUE(waitUntil([&] { return countSum(controller->acquisitionActions().acquisitionSnapshot()) > 0.0; }));
    const std::size_t stopsBefore = device->frames_with(kStopDataCompute).size();

    device->set_rule(word_of(Level2FrameType::Handshake), {fake_device::ReplyAction::Drop});
    device->drop_connections();
    ASSERT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("completed"); }));
    ASSERT_TRUE(waitUntil([&] { return shownState(*controller) == q("error"); }))
        << shownState(*controller).toStdString() << " "
        << controller->acquisitionActions().acquisitionSnapshot().value(q("lastError")).toString().toStdString();
    const QVariantMap shown = controller->acquisitionActions().acquisitionSnapshot();
    EXPECT_FALSE(shown.value(q("lastError")).toString().isEmpty());
    EXPECT_GT(countSum(shown), 0.0);
    EXPECT_GT(countSum(Access::spectrumMap(*controller, "p-1")), 0.0);
    EXPECT_FALSE(controller->acquisitionActions().acquisitionRunning());
    EXPECT_TRUE(controller->acquisition().currentObjectId().isEmpty());
    EXPECT_EQ(device->frames_with(kStopDataCompute).size(), stopsBefore);
}

// A lost device is tried again at a slower pace while the profile is active, and the page says
// so; when it answers again the connection comes back without the user's hand. A disconnect
// by the user stops the retries.
TEST_F(AcquisitionRoadTest, ALostDeviceIsRetriedAtASlowerPaceUntilItAnswers) {
    device->set_rule(word_of(Level2FrameType::Handshake), {fake_device::ReplyAction::Drop});
    device->drop_connections();
    ASSERT_TRUE(waitUntil([&] { return controller->reconnectTimer().isActive(); }, 30000));
    EXPECT_EQ(controller->reconnectTimer().interval(), 30000);
    EXPECT_TRUE(controller->sessionHubActions().connectionError().contains(q("每 30 秒自动重试连接")))
        << controller->sessionHubActions().connectionError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !controller->deviceAdapter().isConnected(); }));

    device->answer(word_of(Level2FrameType::Handshake));
    controller->deviceConnection().retryLostDevice();  // the timer's tick, without its 30 s
    ASSERT_TRUE(waitUntil([&] { return !controller->reconnectTimer().isActive(); }, 30000));
    EXPECT_TRUE(controller->deviceAdapter().isConnected());
    EXPECT_TRUE(controller->sessionHubActions().connectionError().isEmpty());

    ASSERT_TRUE(controller->sessionHubActions().disconnectDevice());
    EXPECT_FALSE(controller->reconnectTimer().isActive()) << "the user's disconnect is not retried";
}

TEST_F(AcquisitionRoadTest, ASessionLossStoresTheRunWithItsReasonAndARemovedRegionIsForgotten) {
    answerStartsWith(kSpotStart, 3, 200);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    draw(q("p-2"), q("point"), 200, 220, 0, 0);
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("until-stop")}}));
    ASSERT_TRUE(waitUntil([&] { return countSum(controller->acquisitionActions().acquisitionSnapshot()) > 0.0; }));
    const std::size_t stopsBefore = device->frames_with(kStopDataCompute).size();

    controller->deviceStateMonitor().markDisconnected(q("link lost"));
    EXPECT_TRUE(hasLine(log.lines_of("app"), "WARN cleanupOnSessionLost reason=\"link lost\""));
    EXPECT_TRUE(controller->acquisition().currentObjectId().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("completed"); }));
    EXPECT_EQ(shownState(*controller), q("error"));
    EXPECT_EQ(controller->acquisitionActions().acquisitionSnapshot().value(q("lastError")).toString(), q("link lost"));
    EXPECT_GT(countSum(Access::spectrumMap(*controller, "p-1")), 0.0);
    EXPECT_FALSE(storedResult("p-1").counts.empty());
    EXPECT_EQ(rowStatus(*controller, q("p-2")), q("idle"));
    ASSERT_TRUE(Access::drainWorker(*controller));
    EXPECT_EQ(device->frames_with(kStopDataCompute).size(), stopsBefore);

    // Removing the shown object's region forgets it and shows the idle state.
    ASSERT_EQ(controller->acquisitionActions().selectedObjectId(), q("p-1"));
    ASSERT_TRUE(controller->projectActions().removeGeometry(q("p-1")));
    EXPECT_TRUE(Access::spectrumMap(*controller, "p-1").isEmpty());
    EXPECT_TRUE(rowStatus(*controller, q("p-1")).isEmpty());
    EXPECT_EQ(shownState(*controller), q("idle"));
    EXPECT_EQ(controller->acquisitionActions().acquisitionSnapshot().value(q("remainingTime")).toString(), q("--:--:--"));
}

// Opening a project lets the unsaved spectra of the one that was open go (the projects page asks
// first): nothing reads as unsaved any more and the notice naming them is gone.
// A reopened project's first object is the acquisition page's selection, and its stored spectrum
// is what the page shows.
TEST_F(AcquisitionRoadTest, AReopenedProjectShowsTheSelectedObjectsStoredSpectrum) {
    answerStartsWith(kSpotStart, 1, 100);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("until-stop")}}));
    AcquisitionActionHandler& running = controller->acquisitionActions();
    ASSERT_TRUE(waitUntil([&] { return countSum(running.acquisitionSnapshot()) > 0.0; }));
    ASSERT_TRUE(running.stopAcquisition());
    ASSERT_TRUE(waitUntil([&] { return !Access::stopRequested(*controller); }));
    const persistence::PersistedSpectrumResult stored = storedResult("p-1");
    ASSERT_FALSE(stored.counts.empty());

    controller.reset();
    controller = std::make_unique<DesktopAppController>(settingsPath);
    ASSERT_TRUE(controller->projectActions().openProject(q(projectRoot)));
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    EXPECT_EQ(acquisition.selectedObjectId(), q("p-1"));
    const QVariantList shown = acquisition.acquisitionSnapshot().value(q("spectrumCounts")).toList();
    ASSERT_EQ(std::size_t(shown.size()), stored.counts.size());
    for (std::size_t i = 0; i < stored.counts.size(); ++i) {
        ASSERT_EQ(shown[qsizetype(i)].toDouble(), stored.counts[i]) << "channel " << i;
    }
}

TEST_F(AcquisitionRoadTest, OpeningAProjectLetsTheUnsavedSpectraOfTheOpenOneGo) {
    ASSERT_TRUE(controller->projectActions().createProject(steelProjectForm(dir / "other")));
    const QString other = controller->projectActions().projectOverviewSnapshot().value(q("projectRoot")).toString();
    ASSERT_TRUE(controller->projectActions().openProject(q(projectRoot)));
    runSpotWhoseSaveFails();
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(acquisition.hasUnsavedResults());

    ASSERT_TRUE(controller->projectActions().openProject(other));
    EXPECT_FALSE(acquisition.hasUnsavedResults());
    EXPECT_FALSE(controller->runResults().hasUnsaved());
    EXPECT_TRUE(acquisition.resultNotice().isEmpty()) << acquisition.resultNotice().toStdString();
}

// A region drawn while the project folder is gone, and its spot: neither is saved and nothing is
// made at the old path; once the folder is back, the retry records the region and saves its spectrum.
TEST_F(AcquisitionRoadTest, ARegionDrawnWhileTheFolderIsGoneIsSavedWithItsSpectrumOnRetry) {
    answerStartsWith(kSpotStart, 4, 200);
    const fs::path away = projectRoot.string() + "-away";
    fs::rename(projectRoot, away);
    EXPECT_EQ(controller->imageActions()
                  .upsertRoiOverlay(drawn(q("p-1"), q("point"), 100, 120, 0, 0))
                  .value(q("recordError"))
                  .toString(),
              QStringLiteral("项目文件夹已不存在（被移动或删除）"));
    EXPECT_EQ(controller->imageActions().imageOverlays().size(), 1);
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 1}}));
    ASSERT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("unsaved"); }));
    EXPECT_FALSE(fs::exists(projectRoot));

    fs::rename(away, projectRoot);
    EXPECT_TRUE(controller->acquisitionActions().retrySave());
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("completed"));
    EXPECT_FALSE(storedResult("p-1").counts.empty());
}

// The project folder removed (rm -rf) under a measured spot: retrying in the re-created empty
// folder cannot help, but the project can be saved into a folder the user chooses, with the
// region the spectrum belongs to; a folder with anything in it is refused and left alone.
TEST_F(AcquisitionRoadTest, AProjectWhoseFolderWasRemovedIsSavedWithWhatIsHeldIntoAChosenFolder) {
    answerStartsWith(kSpotStart, 4, 200);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    fs::remove_all(projectRoot);
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 1}}));
    ASSERT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("unsaved"); }));
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    fs::create_directories(projectRoot);
    EXPECT_FALSE(acquisition.retrySave());

    const fs::path occupied = dir / "occupied";
    fs::create_directories(occupied);
    { std::ofstream(occupied / "notes.txt") << "mine"; }
    Access::pickProjectFolder(*controller, occupied);
    EXPECT_FALSE(acquisition.saveElsewhere());
    EXPECT_TRUE(acquisition.resultNotice().contains(q("该文件夹不是空的"))) << acquisition.resultNotice().toStdString();
    EXPECT_FALSE(fs::exists(occupied / "project.xml"));
    EXPECT_TRUE(acquisition.hasUnsavedResults());

    Access::pickProjectFolder(*controller, projectRoot);
    EXPECT_TRUE(acquisition.saveElsewhere());
    EXPECT_FALSE(acquisition.hasUnsavedResults());
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("completed"));
    EXPECT_GT(countSum(Access::spectrumMap(*controller, "p-1")), 0.0);
    EXPECT_FALSE(storedResult("p-1").counts.empty()) << "saved under its region in the chosen folder";
}

// A save that fails (here the results folder became a file: it fails for root too) is not
// shown as done: the object reads "unsaved", the page says why, the spectrum stays in memory,
// closing is guarded, and the retry stores it once the cause is gone.
TEST_F(AcquisitionRoadTest, ASpotWhoseSaveFailsIsShownUnsavedKeptAndSavedOnRetry) {
    const fs::path pointResults = runSpotWhoseSaveFails();
    ASSERT_FALSE(HasFailure());
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    EXPECT_FALSE(acquisition.acquisitionRunning());
    EXPECT_TRUE(acquisition.hasUnsavedResults());
    EXPECT_FALSE(acquisition.hasHeldPartialResults());
    EXPECT_TRUE(controller->runResults().hasUnsaved());
    EXPECT_TRUE(acquisition.resultNotice().contains(q("「点1」的谱图未保存：保存位置不是文件夹")))
        << acquisition.resultNotice().toStdString();
    EXPECT_FALSE(rowValue(*controller, q("p-1"), "saveError").toString().isEmpty());
    EXPECT_GT(countSum(Access::spectrumMap(*controller, "p-1")), 0.0) << "kept in memory";
    EXPECT_TRUE(storedResult("p-1").counts.empty());

    // A retry while the cause remains stays unsaved; once it is gone the spectrum is stored.
    EXPECT_FALSE(acquisition.retrySave());
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("unsaved"));
    fs::remove(pointResults);
    EXPECT_TRUE(acquisition.retrySave());
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("completed"));
    EXPECT_FALSE(acquisition.hasUnsavedResults());
    const persistence::PersistedSpectrumResult stored = storedResult("p-1");
    EXPECT_EQ(stored.counts.size(), std::size_t(Access::spectrumMap(*controller, "p-1").value(q("spectrumCounts")).toList().size()));
    EXPECT_FALSE(stored.incomplete);
}

// A termination signal closes as the window's close does, with nobody to ask: the running spot is
// stopped and stored, a save that had failed is tried once more, and the quit comes after both.
TEST_F(AcquisitionRoadTest, ATerminationSignalStoresTheRunAndRetriesAFailedSaveBeforeTheQuit) {
    const fs::path pointResults = runSpotWhoseSaveFails();
    ASSERT_FALSE(HasFailure());
    fs::remove(pointResults);
    draw(q("p-2"), q("point"), 200, 220, 0, 0);
    ASSERT_TRUE(start(q("p-2"), {{q("scanMode"), q("until-stop")}}));
    ASSERT_TRUE(waitUntil([&] { return countSum(controller->acquisitionActions().acquisitionSnapshot()) > 0.0; }));

    const std::size_t stopsBefore = device->frames_with(kStopDataCompute).size();
    bool quit = false;
    controller->terminationClose().close(q("SIGTERM"), [&] {
        quit = true;
        EXPECT_FALSE(Access::stopRequested(*controller)) << "the stop had ended";
        EXPECT_FALSE(storedResult("p-2").counts.empty());
        EXPECT_FALSE(storedResult("p-1").counts.empty());
    });
    ASSERT_TRUE(waitUntil([&] { return quit; }));
    EXPECT_EQ(device->frames_with(kStopDataCompute).size(), stopsBefore + 1);
    EXPECT_FALSE(controller->runResults().hasUnsaved());
}

// A map whose device is lost half-way: the page says so at once with what was kept, and the run
// is stored marked incomplete with the points it reached.
TEST_F(AcquisitionRoadTest, AMapWhoseDeviceIsLostHalfWayIsStoredIncomplete) {
    answerStartsWith(kMapStart, 3, 200);
    draw(q("m-1"), q("rectangle"), 10, 10, 60, 60);
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    ASSERT_TRUE(start(q("m-1")));
    ASSERT_TRUE(waitUntil([&] { return countSum(acquisition.acquisitionSnapshot()) > 0.0; }));

    device->set_rule(word_of(Level2FrameType::Handshake), {fake_device::ReplyAction::Drop});
    device->drop_connections();
    ASSERT_TRUE(waitUntil([&] { return acquisition.resultNotice().contains(q("设备连接已断开")); }))
        << acquisition.resultNotice().toStdString();
    // Saved once the element maps of the points it reached are computed, and then said so.
    ASSERT_TRUE(waitUntil([&] { return acquisition.resultNotice().contains(q("已保留「区域1」的部分谱（1 / ")); }))
        << acquisition.resultNotice().toStdString();
    EXPECT_TRUE(acquisition.resultNotice().contains(q("已保存并标记为未完成"))) << acquisition.resultNotice().toStdString();
    EXPECT_FALSE(acquisition.acquisitionRunning());
    EXPECT_TRUE(acquisition.acquisitionSnapshot().value(q("incomplete")).toBool());
    EXPECT_TRUE(rowValue(*controller, q("m-1"), "incomplete").toBool());
    const persistence::PersistedSpectrumResult stored = storedResult("m-1");
    EXPECT_FALSE(stored.counts.empty());
    EXPECT_TRUE(stored.incomplete);
    EXPECT_EQ(stored.endReason, "device-lost");
    EXPECT_EQ(stored.pointsDone, 1U);
    EXPECT_GT(stored.pointsPlanned, 1U);
}

// A partial run never replaces a complete spectrum unasked: one that timed out is held in
// memory, the page offers to save it over the complete one or to drop it; dropping shows the
// complete one again. The user's own stop was asked for (the start confirmed the replacement).
TEST_F(AcquisitionRoadTest, APartialRunIsHeldOverAnEarlierCompleteSpectrumUntilTheUserChooses) {
    std::int64_t now = 0;
    controller->acquisition().runWatchdog().setClock([&now] { return now; });
    answerStartsWith(kSpotStart, 4, 200);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 1}}));
    ASSERT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("completed"); }));
    const std::vector<double> complete = storedResult("p-1").counts;
    ASSERT_FALSE(complete.empty());

    for (const bool keepPartial : {false, true}) {
        SCOPED_TRACE(keepPartial ? "saved over" : "dropped");
        answerStartsWith(kSpotStart, 1, 30);
        ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 600}}));
        ASSERT_TRUE(waitUntil([&] { return countSum(acquisition.acquisitionSnapshot()) > 0.0; }));
        now += 60000;  // the device says nothing more
        ASSERT_TRUE(waitUntil([&] { return !acquisition.acquisitionRunning(); }));
        EXPECT_EQ(rowStatus(*controller, q("p-1")), q("unsaved"));
        EXPECT_TRUE(acquisition.hasHeldPartialResults());
        EXPECT_TRUE(acquisition.resultNotice().contains(q("未覆盖已有的完整谱图"))) << acquisition.resultNotice().toStdString();
        EXPECT_EQ(storedResult("p-1").counts, complete) << "the complete spectrum stays stored";
        if (keepPartial) {
            EXPECT_TRUE(acquisition.retrySave());
            const persistence::PersistedSpectrumResult stored = storedResult("p-1");
            EXPECT_TRUE(stored.incomplete);
            EXPECT_EQ(stored.endReason, "timeout");
        } else {
            EXPECT_TRUE(acquisition.discardHeldPartials());
            EXPECT_FALSE(acquisition.hasUnsavedResults());
            EXPECT_EQ(rowStatus(*controller, q("p-1")), q("completed"));
            double sum = 0.0;
            for (double v : complete) {
                sum += v;
            }
            EXPECT_DOUBLE_EQ(countSum(Access::spectrumMap(*controller, "p-1")), sum);
        }
    }

    // Stopped by the user: stored at once, marked incomplete.
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 600}}));
    ASSERT_TRUE(waitUntil([&] { return countSum(acquisition.acquisitionSnapshot()) > 0.0; }));
    ASSERT_TRUE(acquisition.stopAcquisition());
    ASSERT_TRUE(waitUntil([&] { return !Access::stopRequested(*controller); }));
    EXPECT_FALSE(acquisition.hasUnsavedResults());
    EXPECT_EQ(storedResult("p-1").endReason, "stopped");
}

using AcquisitionTimeoutTest = AcquisitionRoadTest;

// A device that stops sending ends the run after the settings' time-out, as incomplete, with a
// message naming the link; the device is told to stop. The watchdog runs on a test clock.
TEST_F(AcquisitionTimeoutTest, ARunThatReceivesNothingEndsAfterTheTimeOutNamingTheLink) {
    std::int64_t now = 0;
    controller->acquisition().runWatchdog().setClock([&now] { return now; });
    answerStartsWith(kSpotStart, 2, 100);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("until-stop")}}));
    ASSERT_TRUE(waitUntil([&] { return countSum(acquisition.acquisitionSnapshot()) > 0.0; }));
    const std::size_t stopsBefore = device->frames_with(kStopDataCompute).size();
    now = 29000;
    QTest::qWait(300);
    EXPECT_TRUE(acquisition.acquisitionRunning()) << "29 s of silence is within the time-out";
    now = 31000;
    ASSERT_TRUE(waitUntil([&] { return !acquisition.acquisitionRunning(); }));
    const QString expected = QStringLiteral("TCP 127.0.0.1:%1 在 30 s 内没有发送数据").arg(device->port());
    EXPECT_EQ(acquisition.acquisitionSnapshot().value(q("lastError")).toString(), expected);
    EXPECT_TRUE(acquisition.resultNotice().startsWith(expected)) << acquisition.resultNotice().toStdString();
    EXPECT_EQ(rowStatus(*controller, q("p-1")), q("completed"));
    EXPECT_TRUE(storedResult("p-1").incomplete);
    EXPECT_EQ(storedResult("p-1").endReason, "timeout");
    ASSERT_TRUE(device->wait_for_subcommand_count(kStopDataCompute, stopsBefore + 1));
}

// A map that falls silent is saved with the element maps of the points it reached.
TEST_F(AcquisitionTimeoutTest, ASilentMapIsSavedWithTheMapsOfThePointsItReached) {
    std::int64_t now = 0;
    controller->acquisition().runWatchdog().setClock([&now] { return now; });
    answerStartsWith(kMapStart, 3, 200);
    draw(q("m-1"), q("rectangle"), 10, 10, 60, 60);
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    ASSERT_TRUE(start(q("m-1")));
    ASSERT_TRUE(waitUntil([&] { return countSum(acquisition.acquisitionSnapshot()) > 0.0; }));
    now = 31000;
    ASSERT_TRUE(waitUntil([&] { return !storedResult("m-1").elementMaps.empty(); }));
    const persistence::PersistedSpectrumResult stored = storedResult("m-1");
    EXPECT_EQ(stored.endReason, "timeout");
    EXPECT_EQ(stored.pointsDone, 1U);
    EXPECT_EQ(stored.elementMaps.front().selector_id, "ALL");
    EXPECT_TRUE(acquisition.resultNotice().contains(q("已保存并标记为未完成"))) << acquisition.resultNotice().toStdString();
}

// The page's one start gate: nothing selected, no device and a spectrum to replace are told
// before anything starts.
TEST_F(AcquisitionRoadTest, TheStartGateChecksSelectionConnectionAndSpectrumFirst) {
    answerStartsWith(kSpotStart, 4, 200);
    draw(q("p-1"), q("point"), 100, 120, 0, 0);
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    EXPECT_FALSE(acquisition.checkStart(q("")).value(q("ready")).toBool());
    EXPECT_EQ(acquisition.startRefusal(), q("未开始采集：未选择分析对象"));
    QVariantMap check = acquisition.checkStart(q("p-1"));
    EXPECT_TRUE(check.value(q("ready")).toBool());
    EXPECT_FALSE(check.value(q("confirmOverwrite")).toBool());

    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 1}}));
    EXPECT_EQ(acquisition.checkStart(q("p-1")).value(q("refusal")).toString(), q("未开始采集：已有采集正在进行"));
    ASSERT_TRUE(waitUntil([&] { return rowStatus(*controller, q("p-1")) == q("completed"); }));
    check = acquisition.checkStart(q("p-1"));
    EXPECT_TRUE(check.value(q("confirmOverwrite")).toBool());

    ASSERT_TRUE(controller->sessionHubActions().disconnectDevice());
    check = acquisition.checkStart(q("p-1"));
    EXPECT_FALSE(check.value(q("ready")).toBool());
    EXPECT_FALSE(check.value(q("confirmOverwrite")).toBool()) << "the connection is checked before the prompt";
    EXPECT_EQ(check.value(q("refusal")).toString(), q("未开始采集：设备未连接"));
}

// Every row of the export index, the columns joined by "|".
std::vector<std::string> indexRows(const fs::path& database, const char* sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                row += (i > 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The spectrum files of the analysis page, with the export folder in a folder with a Chinese name.
class SpectrumFilesTest : public AcquisitionRoadTest {
protected:
    settings::SettingsSnapshot prepareSettings(settings::SettingsSnapshot snapshot) override {
        snapshot.storage.exportDirectory = foundation::path_to_utf8(exportDir);
        return snapshot;
    }

    // A finished point acquisition of p-1, selected on the analysis page.
    void acquire() {
        answerStartsWith(kSpotStart, 4, 300);
        draw(q("p-1"), q("point"), 100, 120, 0, 0);
        ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("until-stop")}}));
        ASSERT_TRUE(waitUntil([&] { return countSum(controller->acquisitionActions().acquisitionSnapshot()) > 0.0; }));
        ASSERT_TRUE(controller->acquisitionActions().stopAcquisition());
        ASSERT_TRUE(waitUntil([&] { return !Access::stopRequested(*controller); }));
        ASSERT_TRUE(controller->analysisActions().selectProfile(q("p-1")));
        ASSERT_TRUE(waitUntil([&] { return !controller->selectionAnalysis().busy(); }));
    }

    QVariantMap exportTo(const fs::path& path) {
        return controller->spectrumFiles().exportSelected({{q("outputPath"), q(path)}});
    }

    fs::path exportDir = dir / "导出 谱图";
};

TEST_F(SpectrumFilesTest, ExportsOfTheThreeFormatsAreIndexedOneRowEach) {
    acquire();
    const std::uint64_t channels = Access::spectrumMap(*controller, "p-1").value(q("spectrumCounts")).toList().size();

    QVariantMap result = exportTo(exportDir / "p1.MCA");
    EXPECT_TRUE(result.value(q("success")).toBool()) << result.value(q("error")).toString().toStdString();
    EXPECT_EQ(result.value(q("filePath")).toString(), q(exportDir / "p1.MCA"));
    // The real time the device reported was recorded with the spectrum: no warning about it.
    EXPECT_NE(result.value(q("warning")).toString(), q("missing-recorded-real-time"));
    // The default profile describes no microscope or detector: the header leaves them empty, which
    // is said, but not as a warning on every export.
    const std::vector<std::string> analysisLines = log.lines_of("analysis");
    const auto metadataLine = std::find_if(analysisLines.begin(), analysisLines.end(), [](const std::string& line) {
        return line.find("MCA export has missing or invalid acquisition metadata for object=p-1; fields=") !=
               std::string::npos;
    });
    ASSERT_NE(metadataLine, analysisLines.end());
    EXPECT_EQ(metadataLine->rfind("INFO ", 0), 0U) << *metadataLine;
    EXPECT_NE(metadataLine->find("microscopeModel,detectorType,detectorModel"), std::string::npos) << *metadataLine;
    EXPECT_TRUE(exportTo(exportDir / "p1.emsa").value(q("success")).toBool());
    EXPECT_TRUE(exportTo(exportDir / "p1.csv").value(q("success")).toBool());
    result = exportTo(exportDir / "p1.txt");
    EXPECT_TRUE(result.value(q("success")).toBool());
    EXPECT_EQ(result.value(q("filePath")).toString(), q(exportDir / "p1.txt.mca"));
    for (const char* name : {"p1.MCA", "p1.emsa", "p1.csv", "p1.txt.mca"}) {
        EXPECT_TRUE(fs::is_regular_file(exportDir / name)) << name;
    }

    const std::vector<std::string> rows = indexRows(
        exportDir / "spectrum-export-index.db",
        "SELECT file_path, format, object_id, channel_count, project_name FROM spectrum_exports ORDER BY rowid");
    const std::string tail = "|p-1|" + std::to_string(channels) + "|钢样";
    EXPECT_EQ(rows, (std::vector<std::string>{"p1.MCA|mca" + tail, "p1.emsa|emsa" + tail, "p1.csv|csv" + tail,
                                              "p1.txt.mca|mca" + tail}));
    const std::vector<std::string> settingsColumn =
        indexRows(exportDir / "spectrum-export-index.db", "SELECT settings_snapshot FROM spectrum_exports LIMIT 1");
    ASSERT_EQ(settingsColumn.size(), 1U);
    QFile settingsFile(q(settingsPath));
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(settingsColumn.front(), settingsFile.readAll().toStdString());

    // ".mca" would be appended to a file that is there already: refused, nothing written.
    result = exportTo(exportDir / "p1.txt");
    EXPECT_FALSE(result.value(q("success")).toBool());
    EXPECT_EQ(result.value(q("error")).toString(), q("output-file-exists"));
    EXPECT_EQ(indexRows(exportDir / "spectrum-export-index.db", "SELECT rowid FROM spectrum_exports").size(), 4U);

    // The early refusals.
    EXPECT_EQ(controller->spectrumFiles().exportSelected({}).value(q("error")).toString(), q("missing-output-path"));
}

// A file written outside the export folder (the project folder, say) is an ordinary export: the
// index, which lists its own folder's files, leaves it out without a warning.
TEST_F(SpectrumFilesTest, AnExportOutsideTheExportFolderIsNotIndexedAndNoWarning) {
    acquire();
    const fs::path elsewhere = dir / "项目" / "p1.msa";
    fs::create_directories(elsewhere.parent_path());
    const QVariantMap result = exportTo(elsewhere);
    EXPECT_TRUE(result.value(q("success")).toBool()) << result.value(q("error")).toString().toStdString();
    EXPECT_TRUE(fs::is_regular_file(elsewhere));
    EXPECT_FALSE(fs::exists(exportDir / "spectrum-export-index.db"));
    const std::vector<std::string> lines = log.lines_of("analysis");
    EXPECT_TRUE(hasLine(lines, "INFO spectrum export not indexed, outside the export directory " +
                                   foundation::path_to_utf8(exportDir) + ": " + foundation::path_to_utf8(elsewhere)));
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("index append failed"), std::string::npos) << line;
    }
}

TEST_F(SpectrumFilesTest, ImportedSpectraBecomeObjectsWithTheirOwnCalibration) {
    acquire();
    for (const char* name : {"p1.mca", "p1.msa", "p1.csv"}) {
        ASSERT_TRUE(exportTo(exportDir / name).value(q("success")).toBool()) << name;
    }
    // Named after the file, one name each: the same base name gets "-2", "-3".
    const std::vector<std::string> ids = {"p1", "p1-2", "p1-3"};
    const char* const files[] = {"p1.mca", "p1.msa", "p1.csv"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const char* name = files[i];
        const QVariantMap result = controller->spectrumFiles().import({{q("inputPath"), q(exportDir / name)}});
        ASSERT_TRUE(result.value(q("success")).toBool()) << name << " " << result.value(q("error")).toString().toStdString();
        EXPECT_EQ(result.value(q("filePath")).toString(), q(exportDir / name));
        EXPECT_EQ(Access::store(*controller).currentObjectId, ids[i]);
        EXPECT_EQ(controller->analysisActions().selectedProfileId(), QString::fromStdString(ids[i]));
    }

    // The file's calibration is the object's own: linear, so the inverse is exact.
    const QVariantMap imported = Access::spectrumMap(*controller, ids[0]);
    const QVariantList cToE = imported.value(q("calCToE")).toList();
    const QVariantList eToC = imported.value(q("calEToC")).toList();
    ASSERT_EQ(cToE.size(), 3);
    ASSERT_EQ(eToC.size(), 3);
    const double offset = cToE[0].toDouble();
    const double slope = cToE[1].toDouble();
    ASSERT_GT(slope, 0.0);
    EXPECT_NEAR(eToC[0].toDouble(), -offset / slope, 1e-9);
    EXPECT_NEAR(eToC[1].toDouble(), 1.0 / slope, 1e-9);
    EXPECT_NEAR(eToC[2].toDouble(), 0.0, 1e-12);
    const double n = double(imported.value(q("spectrumCounts")).toList().size());
    EXPECT_NEAR(imported.value(q("maxEnergyKev")).toDouble(), offset + slope * n + cToE[2].toDouble() * n * n, 1e-9);
    const auto analysisProfiles = controller->analysisActions().analysisProfiles();
    EXPECT_TRUE(std::any_of(analysisProfiles.begin(), analysisProfiles.end(), [&](const QVariant& row) {
        return row.toMap().value(q("profileId")).toString() == QString::fromStdString(ids[2]) ||
               row.toMap().value(q("id")).toString() == QString::fromStdString(ids[2]);
    }));
    EXPECT_TRUE(hasLine(log.lines_of("analysis"), "INFO spectrum imported object=" + ids[0] + " path=" +
                                                      foundation::path_to_utf8(exportDir / "p1.mca") + " channels=" +
                                                      std::to_string(int(n)) + " calibrated=1"));
    // Analysed and reported, never acquired over: not in the acquisition queue, and refused as a target.
    EXPECT_TRUE(rowStatus(*controller, QString::fromStdString(ids[0])).isEmpty());
    EXPECT_FALSE(rowStatus(*controller, q("p-1")).isEmpty());
    const QVariantMap check = controller->acquisitionActions().checkStart(QString::fromStdString(ids[0]));
    EXPECT_FALSE(check.value(q("ready")).toBool());

    // A file of zero counts is read but not published.
    fs::path zeros = dir / "spec_01.final.csv";
    {
        std::ofstream out(zeros);
        out << "channel,energy,counts\n0,0,0\n1,0.01,0\n";
    }
    const QVariantMap refused = controller->spectrumFiles().import({{q("inputPath"), q(zeros)}});
    EXPECT_FALSE(refused.value(q("success")).toBool());
    EXPECT_EQ(refused.value(q("error")).toString(), q("publish-rejected"));
    EXPECT_FALSE(findAcquisitionObject(Access::store(*controller).objects, "spec_01.final")) << "nothing left behind";
    EXPECT_EQ(controller->spectrumFiles().import({}).value(q("error")).toString(), q("missing-input-path"));
}

// The tree after an import shows the other objects as they were, not all of them unanalysed.
TEST_F(SpectrumFilesTest, AnImportLeavesTheOtherObjectsStatesInTheTree) {
    acquire();
    ASSERT_TRUE(controller->analysisActions().selectProfile(q("p-1")));
    ASSERT_TRUE(waitUntil([&] { return !controller->selectionAnalysis().busy(); }));
    const auto states = [&] {
        for (const QVariant& row : controller->analysisActions().analysisProfiles()) {
            const QVariantMap map = row.toMap();
            if (map.value(q("id")).toString() == q("p-1")) {
                return std::make_pair(map.value(q("hasIdentification")).toBool(),
                                      map.value(q("hasFittedSpectrum")).toBool());
            }
        }
        return std::make_pair(false, false);
    };
    const auto analysed = states();
    ASSERT_TRUE(analysed.first || analysed.second);
    ASSERT_TRUE(exportTo(exportDir / "p1.msa").value(q("success")).toBool());
    ASSERT_TRUE(controller->spectrumFiles().import({{q("inputPath"), q(exportDir / "p1.msa")}}).value(q("success")).toBool());
    EXPECT_EQ(controller->analysisActions().selectedProfileId(), q("p1"));
    EXPECT_EQ(states(), analysed);
}

// An imported spectrum is kept in the project under its file's name, with the file's live time
// and beam energy, and is there again after a restart.
TEST_F(SpectrumFilesTest, AnImportedSpectrumIsKeptUnderItsFileNameAcrossARestart) {
    acquire();
    const fs::path file = exportDir / "钢 样#1.msa";
    ASSERT_TRUE(exportTo(file).value(q("success")).toBool());
    const QVariantMap result = controller->spectrumFiles().import({{q("inputPath"), q(file)}});
    ASSERT_TRUE(result.value(q("success")).toBool()) << result.value(q("error")).toString().toStdString();
    const std::string id = "钢 样#1";
    EXPECT_EQ(result.value(q("objectId")).toString(), QString::fromStdString(id));
    const QVariantList counts = Access::spectrumMap(*controller, id).value(q("spectrumCounts")).toList();
    ASSERT_FALSE(counts.isEmpty());

    const persistence::PersistedSpectrumResult stored = storedResult(id);
    ASSERT_EQ(stored.counts.size(), std::size_t(counts.size()));
    EXPECT_DOUBLE_EQ(stored.liveTimeSeconds, storedResult("p-1").liveTimeSeconds) << "the file's live time";
    EXPECT_TRUE(stored.hasAcquisitionContext);
    EXPECT_DOUBLE_EQ(stored.acquisitionContext.acceleratingVoltageKv, 20.0) << "the file's beam energy";
    EXPECT_TRUE(stored.acquisitionContext.microscopeModel.empty()) << "nothing the file does not say";

    // A restart: a new controller opens the project again.
    controller.reset();
    controller = std::make_unique<DesktopAppController>(settingsPath);
    ASSERT_TRUE(controller->projectActions().openProject(q(projectRoot)));
    const std::optional<AcquisitionObjectState> reopened = findAcquisitionObject(Access::store(*controller).objects, id);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->name, id);
    EXPECT_TRUE(reopened->imported);
    EXPECT_TRUE(reopened->hasSpectrum);
    EXPECT_EQ(Access::spectrumMap(*controller, id).value(q("spectrumCounts")).toList(), counts);
    EXPECT_TRUE(controller->analysisActions().selectProfile(QString::fromStdString(id)));
    ASSERT_TRUE(waitUntil([&] { return !controller->selectionAnalysis().busy(); }));
}

// A folder in the way of its result file (a fault root meets too): the import says it was not
// kept and why, the spectrum stays in memory, and a retry keeps it once the way is clear.
TEST_F(SpectrumFilesTest, AnImportWhoseSaveFailsIsToldAndKeptForARetry) {
    acquire();
    ASSERT_TRUE(exportTo(exportDir / "p1.msa").value(q("success")).toBool());
    const fs::path blocker = projectRoot / "payloads/results/point/p1.result.txt";
    fs::create_directories(blocker / "inside");

    const QVariantMap result = controller->spectrumFiles().import({{q("inputPath"), q(exportDir / "p1.msa")}});
    EXPECT_FALSE(result.value(q("success")).toBool());
    const QString error = result.value(q("error")).toString();
    EXPECT_TRUE(error.startsWith(q("「p1」的谱图未保存：")) && error.contains(q("重试保存")) &&
                error.contains(q("p1.result.txt: Is a directory")))
        << error.toStdString();
    EXPECT_EQ(controller->acquisitionActions().resultNotice(), error);
    EXPECT_TRUE(controller->runResults().hasUnsaved());
    EXPECT_FALSE(Access::spectrumMap(*controller, "p1").isEmpty()) << "held in memory";
    EXPECT_TRUE(storedResult("p1").counts.empty()) << "not in the project";
    EXPECT_TRUE(fs::is_directory(blocker / "inside"));

    // An overlay change rebuilds the object list: the unsaved import stays in it.
    draw(q("p-2"), q("point"), 300, 300, 0, 0);
    EXPECT_TRUE(findAcquisitionObject(Access::store(*controller).objects, "p1"));

    fs::remove_all(blocker);
    EXPECT_TRUE(controller->runResults().retry());
    EXPECT_FALSE(controller->runResults().hasUnsaved());
    EXPECT_FALSE(storedResult("p1").counts.empty());
}

// Starts that never reach the device.
class AcquisitionRefusalTest : public AcquisitionRoadTest {
protected:
    settings::SettingsSnapshot prepareSettings(settings::SettingsSnapshot snapshot) override {
        snapshot.deviceProfiles.front().tuning.initialChannelNum = static_cast<std::uint32_t>(-5);
        return AcquisitionRoadTest::prepareSettings(snapshot);
    }
};

TEST_F(AcquisitionRefusalTest, NoDeviceNoTargetAndAWrappedChannelNumber) {
    draw(q("p-1"), q("point"), 100, 120, 0, 0);

    // A channel number that wrapped round goes out as 1.
    answerStartsWith(kSpotStart, 1, 10);
    ASSERT_TRUE(start(q("p-1"), {{q("scanMode"), q("until-stop")}}));
    const std::vector<std::string> lines = log.lines_of("acquisition");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("dispatching scan target to DeviceAdapter; object_id=p-1, taskKind=Spot, scanMode=until-stop, "
                      "channelNumber=1") != std::string::npos;
    }));
    ASSERT_TRUE(waitUntil([&] { return controller->acquisition().currentObjectId() == q("p-1"); }));
    ASSERT_TRUE(controller->acquisitionActions().stopAcquisition());
    ASSERT_TRUE(waitUntil([&] { return !Access::stopRequested(*controller); }));

    // No device: refused, the object idle, nothing made up.
    ASSERT_TRUE(controller->deviceAdapter().disconnect());
    draw(q("p-2"), q("point"), 300, 300, 0, 0);
    EXPECT_FALSE(start(q("p-2")));
    EXPECT_EQ(shownState(*controller), q("error"));
    EXPECT_EQ(controller->acquisitionActions().acquisitionSnapshot().value(q("lastError")).toString(),
              q("device is not connected"));
    EXPECT_EQ(rowStatus(*controller, q("p-2")), q("idle"));
    EXPECT_TRUE(Access::spectrumMap(*controller, "p-2").isEmpty());
    EXPECT_FALSE(controller->acquisitionActions().acquisitionRunning());

    // A mark that names no region gives no scan target: refused too, not left "queued".
    QVariantMap ghost = drawn(q(""), q("point"), 50, 50, 0, 0);
    ghost.insert(q("kind"), q("marker"));
    QVariantList overlays = controller->imageActions().imageOverlays();
    overlays.append(ghost);
    controller->imageActions().setImageOverlays(overlays);
    EXPECT_FALSE(controller->acquisition().startForObjects({q("")}, {}));
    EXPECT_EQ(controller->acquisitionActions().acquisitionSnapshot().value(q("lastError")).toString(),
              q("scan-target-unavailable"));
    EXPECT_TRUE(hasLine(log.lines_of("acquisition"),
                        "WARN startAcquisitionForObjects: scan_target empty for object_id=; rejecting: "
                        "scan-target-unavailable"));
}

// The simulator (its steel: Fe 70, Cr 18, Ni 9, Mn 2, Si 1 wt%), a controller whose active
// profile points at it, a project at 20 kV and a point drawn: as a user starts.
class SimulatedSteel : public ::testing::Test {
protected:
    void open(double countRate, settings::SettingsSnapshot (*adjust)(settings::SettingsSnapshot)) {
        fake_device::DeviceSimulatorOptions options;
        options.frames_per_second = 100.0;
        options.count_rate_cps = countRate;
        simulator = std::make_unique<fake_device::DeviceSimulator>(options);
        const fs::path settingsPath = dir / "settings.xml";
        ASSERT_TRUE(settings::save_settings_file(settingsPath, adjust(settingsWithActivePort(simulator->port()))));
        controller = std::make_unique<DesktopAppController>(settingsPath);
        ASSERT_TRUE(waitUntil([&] { return controller->deviceAdapter().isConnected(); }));
        ASSERT_TRUE(controller->projectActions().createProject(steelProjectForm(dir.path())));
        controller->imageActions().upsertRoiOverlay(drawn(q("p-1"), q("point"), 100, 120, 0, 0));
    }
    static settings::SettingsSnapshot asIs(settings::SettingsSnapshot snapshot) { return snapshot; }

    testing::TempDir dir{"controller-simulated-steel"};
    testing::LogRecordCapture log;
    std::unique_ptr<fake_device::DeviceSimulator> simulator;
    std::unique_ptr<DesktopAppController> controller;
};

// Acquired with the default device profile at 20 kV, quantified, then analysed again at 15 kV.
TEST_F(SimulatedSteel, AcquiredAtTheProfilesBeamEnergyAndReanalysedAtAnother) {
    ASSERT_NO_FATAL_FAILURE(open(1.0e6, asIs));
    DesktopAppController& controller = *this->controller;
    ASSERT_TRUE(controller.acquisitionActions().startAcquisitionFor(
        {q("p-1")}, {{q("pointDwellTimeUs"), 1000}, {q("scanMode"), q("scan-time")}, {q("maxScanTimeS"), 2}}));
    ASSERT_TRUE(waitUntil([&] { return rowStatus(controller, q("p-1")) == q("completed"); }, 30000));

    AnalysisActionHandler& analysis = controller.analysisActions();
    EXPECT_DOUBLE_EQ(analysis.beamEnergyKev(), 20.0);
    ASSERT_TRUE(analysis.selectProfile(q("p-1")));
    ASSERT_TRUE(waitUntil([&] { return !controller.selectionAnalysis().busy(); }));
    // Generated at 20 kV: the continuum reaches beyond 15 keV (none there at 15 kV).
    const QVariantMap spectrum = analysis.analysisSnapshot();
    const QVariantList calibration = spectrum.value(q("calCToE")).toList();
    ASSERT_EQ(calibration.size(), 3);
    double above15 = 0.0;
    const QVariantList counts = spectrum.value(q("spectrumCounts")).toList();
    for (qsizetype i = 0; i < counts.size(); ++i) {
        const double kev = calibration[0].toDouble() + calibration[1].toDouble() * double(i) +
                           calibration[2].toDouble() * double(i) * double(i);
        above15 += kev > 15.5 && kev < 19.5 ? counts[i].toDouble() : 0.0;
    }
    EXPECT_GT(above15, 100.0);

    const auto figures = [&analysis] {
        std::map<std::string, double> wt;
        for (const QVariant& row : analysis.analysisSnapshot().value(q("quantResultRows")).toList()) {
            wt[row.toMap().value(q("element")).toString().toStdString()] = row.toMap().value(q("weightPercent")).toDouble();
        }
        return wt;
    };
    ASSERT_TRUE(analysis.setAnalysisMethod(q("zaf")));
    ASSERT_TRUE(waitUntil([&] { return !controller.selectionAnalysis().busy(); }));
    EXPECT_EQ(analysis.analysisSnapshot().value(q("quantStatus")).toString(), q("ready"));
    const std::map<std::string, double> at20 = figures();
    for (const char* element : {"Fe", "Cr", "Ni"}) {
        EXPECT_TRUE(at20.contains(element)) << element;
    }
    // The stored spectrum analysed at another beam energy: other matrix corrections.
    ASSERT_TRUE(analysis.setBeamEnergy(15.0));
    ASSERT_TRUE(waitUntil([&] { return !controller.selectionAnalysis().busy(); }));
    const std::map<std::string, double> at15 = figures();
    ASSERT_TRUE(at15.contains("Cr"));
    EXPECT_GT(std::fabs(at15.at("Cr") - at20.at("Cr")), 0.05);
}

// A spot in the default "auto" mode ends at the settings' live time, as the simulator plays it.
TEST_F(SimulatedSteel, ASpotInAutoModeEndsAtTheSettingsLiveTime) {
    ASSERT_NO_FATAL_FAILURE(open(1.0e5, [](settings::SettingsSnapshot snapshot) {
        snapshot.acquisition.scanMode = snapshot.acquisition.point.scanMode = "auto";
        snapshot.acquisition.maxLiveTimeS = snapshot.acquisition.point.maxLiveTimeS = 1;
        return snapshot;
    }));
    DesktopAppController& controller = *this->controller;
    ASSERT_TRUE(controller.acquisitionActions().startAcquisitionFor({q("p-1")}, {}));
    ASSERT_TRUE(waitUntil([&] { return rowStatus(controller, q("p-1")) == q("scanning"); }));
    EXPECT_EQ(controller.acquisitionActions().acquisitionSnapshot().value(q("scanMode")).toString(), q("auto"));
    ASSERT_TRUE(waitUntil([&] { return rowStatus(controller, q("p-1")) == q("completed"); }, 30000));
    EXPECT_FALSE(controller.acquisitionActions().acquisitionRunning());
    EXPECT_GE(controller.acquisitionActions().acquisitionSnapshot().value(q("liveTime")).toInt(), 1);
}

}  // namespace
}  // namespace tyx::desktop
