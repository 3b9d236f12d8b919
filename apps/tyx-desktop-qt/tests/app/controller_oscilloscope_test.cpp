// Oscilloscope captures and waveform exports through OscilloscopyActionHandler and the
// controller, against the scripted device (32-bit dialect), which answers OscCaptureParam from
// its frame hook with the capture's chunks. The 100 ms poll timer drives the capture; waits are
// on conditions of the event loop.

#include <QSignalSpy>
#include <condition_variable>
#include <mutex>

#include "controller_device_test_support.h"
#include "oscilloscopy/waveform_repository_registry.h"
#include "tyx/foundation/platform.h"
#include "tyx/oscilloscopy/file_operations.h"
#include "tyx/testing/synthetic_waveform.h"

namespace tyx::desktop {
namespace {

using namespace device_test;
using Access = DesktopAppControllerTestAccess;
using fake_device::FakeDevice;
using fake_device::ReceivedFrame;

constexpr std::uint16_t kOscCaptureParam = 0xA066;
constexpr std::uint16_t kOscCaptureStop = 0xA067;
constexpr std::uint32_t kMask = 0x3FF;
constexpr int kSamples = 1500;

bool flag(const QVariantMap& map, const char* key) { return map.value(QLatin1String(key)).toBool(); }

QString pathText(const fs::path& path) { return QString::fromStdString(foundation::path_to_utf8(path)); }

// Export file operations whose space query, the first step of an export, waits until the test
// lets it go on; `entered` tells that an export is under way.
class GatedExportOperations final : public oscilloscopy::WaveformExportFileOperations {
public:
    explicit GatedExportOperations(std::function<bool()> release) : release_(std::move(release)) {}

    std::uint64_t available_space(const fs::path& path, std::error_code& ec) override {
        {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            while (!release_()) {
                changed_.wait_for(lock, std::chrono::milliseconds(2));
            }
        }
        return WaveformExportFileOperations::available_space(path, ec);
    }

    bool entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::function<bool()> release_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
};

class OscilloscopeFlowTest : public ControllerDeviceTest {
protected:
    void SetUp() override {
        writeSettings(settingsWithActivePort(device.port()));
        controller = std::make_unique<DesktopAppController>(settingsPath);
        ASSERT_TRUE(waitUntil([&] { return controller->deviceStateMonitor().connected(); }));
    }
    void TearDown() override { controller.reset(); }

    // The device answers every capture request with the whole waveform in small chunks.
    void answerCaptures() {
        tyx::testing::SyntheticWaveformOptions options;
        options.samples = kSamples;
        options.seed = 3;
        options.pulses_per_tick = 0.01;
        data = tyx::testing::make_synthetic_waveform(options);
        FakeDevice* d = &device;
        const std::vector<std::uint8_t>* bytes = &data;
        device.set_frame_hook([d, bytes](const ReceivedFrame& frame) {
            if (frame.subcommand == kOscCaptureParam) {
                (void)d->send_osc_capture(frame.params.at(0), kMask, frame.params.at(2), frame.params.at(3), *bytes, 8000);
            }
        });
    }

    OscilloscopyActionHandler& page() { return controller->oscilloscopyActions(); }
    OscilloscopeCapture& capture() { return controller->oscilloscope(); }
    QVariantMap waveform() { return page().waveformSnapshot(); }

    // A completed capture whose repository an export can read.
    void captureOnce() {
        answerCaptures();
        ASSERT_TRUE(page().captureWaveform(static_cast<int>(kMask), kSamples, 0));
        ASSERT_TRUE(waitUntil([&] { return flag(waveform(), "complete") || flag(waveform(), "failed"); }));
        ASSERT_TRUE(flag(waveform(), "complete")) << waveform().value(QStringLiteral("error")).toString().toStdString();
    }

    // Declared before the device: the device's thread reads it from the frame hook until the
    // device is gone.
    std::vector<std::uint8_t> data;
    FakeDevice device{models::ProtocolVariant::Protocol32};
    std::unique_ptr<DesktopAppController> controller;
    testing::TempDir exports{"controller-osc-exports"};
};

TEST_F(OscilloscopeFlowTest, ACaptureRunsToCompleteAndIsPublishedForTheWaveformView) {
    answerCaptures();
    ASSERT_TRUE(page().captureWaveform(static_cast<int>(kMask), kSamples, 0));
    EXPECT_TRUE(page().capturing());
    EXPECT_TRUE(flag(waveform(), "capturing"));
    EXPECT_TRUE(controller->oscPollTimer().isActive());

    ASSERT_TRUE(waitUntil([&] { return flag(waveform(), "complete") || flag(waveform(), "failed"); }));
    const QVariantMap done = waveform();
    ASSERT_TRUE(flag(done, "complete")) << done.value(QStringLiteral("error")).toString().toStdString();
    EXPECT_FALSE(page().capturing());
    EXPECT_FALSE(controller->oscPollTimer().isActive());
    EXPECT_EQ(done.value(QStringLiteral("validSample")).toULongLong(), static_cast<qulonglong>(kSamples));
    const std::uint64_t version = done.value(QStringLiteral("repositoryVersion")).toULongLong();
    ASSERT_NE(version, 0U);
    const WaveformRepositoryPtr published = findWaveformRepository(version);
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published, controller->deviceAdapter().oscWaveformRepository());
}

TEST_F(OscilloscopeFlowTest, AWaveMaskOtherThanTheFullOneIsRefusedWithTheAdaptersError) {
    EXPECT_FALSE(page().captureWaveform(0x3FE, kSamples, 0));
    const QVariantMap refused = waveform();
    EXPECT_TRUE(flag(refused, "failed"));
    EXPECT_FALSE(refused.contains(QStringLiteral("capturing")));
    EXPECT_FALSE(refused.contains(QStringLiteral("complete")));
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(), controller->deviceAdapter().lastError());
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(),
              QStringLiteral("osc: invalid waveMask (current protocol requires 0x000003FF)"));
    EXPECT_FALSE(controller->oscPollTimer().isActive());
    EXPECT_FALSE(page().capturing());

    // A later capture clears the failure from the snapshot.
    answerCaptures();
    ASSERT_TRUE(page().captureWaveform(static_cast<int>(kMask), kSamples, 0));
    for (const char* key : {"failed", "error", "complete", "cancelled"}) {
        EXPECT_FALSE(waveform().contains(QLatin1String(key))) << key;
    }
}

TEST_F(OscilloscopeFlowTest, ACancelStopsTheDeviceAndALatePollOfTheCancelledCaptureChangesNothing) {
    EXPECT_FALSE(page().cancelCapture());  // nothing to cancel
    // The device never sends data and confirms the stop a little later.
    device.set_rule(kOscCaptureStop, {fake_device::ReplyAction::Answer, fake_device::kResultSuccess, 0,
                                      std::chrono::milliseconds(300)});
    ASSERT_TRUE(page().captureWaveform(static_cast<int>(kMask), kSamples, 0));
    const std::int64_t capturing = Access::captureGeneration(*controller);

    ASSERT_TRUE(page().cancelCapture());
    EXPECT_EQ(Access::captureGeneration(*controller), capturing + 1);
    EXPECT_FALSE(page().capturing());
    EXPECT_FALSE(controller->oscPollTimer().isActive());
    const QVariantMap stopping = waveform();
    EXPECT_TRUE(flag(stopping, "cancelled"));
    EXPECT_TRUE(flag(stopping, "stoppingDevice"));
    EXPECT_FALSE(stopping.contains(QStringLiteral("error")));

    // Until the device confirms, a new capture is refused and the snapshot stays.
    EXPECT_FALSE(capture().startCapture(static_cast<int>(kMask), kSamples, 0));
    EXPECT_EQ(waveform(), stopping);
    Access::finishOscPoll(*controller, {{QStringLiteral("complete"), true}, {QStringLiteral("repositoryVersion"), 7}},
                          capturing);
    EXPECT_EQ(waveform(), stopping);
    EXPECT_FALSE(Access::oscPollBusy(*controller));
    // An empty result of the current capture changes nothing either.
    Access::finishOscPoll(*controller, {}, Access::captureGeneration(*controller));
    EXPECT_EQ(waveform(), stopping);

    ASSERT_TRUE(waitUntil([&] { return !flag(waveform(), "stoppingDevice"); }));
    EXPECT_TRUE(device.wait_for_subcommand_count(kOscCaptureStop, 1));
    const QVariantMap stopped = waveform();
    EXPECT_TRUE(flag(stopped, "cancelled"));
    EXPECT_FALSE(stopped.contains(QStringLiteral("warning")));
    EXPECT_FALSE(stopped.contains(QStringLiteral("capturing")));

    // Confirmed: captures are accepted again.
    answerCaptures();
    ASSERT_TRUE(page().captureWaveform(static_cast<int>(kMask), kSamples, 0));
    ASSERT_TRUE(waitUntil([&] { return flag(waveform(), "complete"); }));
}

TEST_F(OscilloscopeFlowTest, ADeviceStopThatFailsLeavesAWarning) {
    device.refuse(kOscCaptureStop);
    ASSERT_TRUE(page().captureWaveform(static_cast<int>(kMask), kSamples, 0));
    ASSERT_TRUE(page().cancelCapture());
    ASSERT_TRUE(waitUntil([&] { return !flag(waveform(), "stoppingDevice"); }));
    EXPECT_TRUE(flag(waveform(), "cancelled"));
    EXPECT_FALSE(waveform().value(QStringLiteral("warning")).toString().isEmpty());
    // The flow is idle again all the same.
    EXPECT_TRUE(capture().startCapture(static_cast<int>(kMask), kSamples, 0));
}

TEST_F(OscilloscopeFlowTest, ExportsInBothFormatsReportProgressAndTheirFiles) {
    // Nothing captured yet: refused, and the gate is open again afterwards.
    EXPECT_FALSE(capture().startWaveformExport(QStringLiteral("binary"), pathText(exports / "early.bin")));
    EXPECT_FALSE(Access::exportRunning(*controller));
    EXPECT_TRUE(page().exportSnapshot().isEmpty());
    captureOnce();
    EXPECT_FALSE(capture().startWaveformExport(QStringLiteral("CSV"), pathText(exports / "wave")));
    EXPECT_FALSE(Access::exportRunning(*controller));

    const struct {
        const char* format;
        const char* chosen;
        std::vector<const char*> files;
    } cases[] = {
        {"binary", "波形.BIN", {"波形.bin", "波形.json"}},
        {"csv", "wave", {"wave.csv", "wave.params.json"}},
    };
    for (const auto& c : cases) {
        const QString format = QString::fromLatin1(c.format);
        std::vector<double> progress;
        const QMetaObject::Connection watch =
            QObject::connect(&page(), &OscilloscopyActionHandler::exportSnapshotChanged, &page(), [&] {
                progress.push_back(page().exportSnapshot().value(QStringLiteral("progress")).toDouble());
            });
        ASSERT_TRUE(capture().startWaveformExport(format, pathText(exports / c.chosen)));
        EXPECT_TRUE(flag(page().exportSnapshot(), "exporting"));
        ASSERT_TRUE(waitUntil([&] { return !Access::exportRunning(*controller); }));
        QObject::disconnect(watch);

        const QVariantMap finished = page().exportSnapshot();
        EXPECT_FALSE(flag(finished, "exporting"));
        ASSERT_TRUE(flag(finished, "complete")) << finished.value(QStringLiteral("error")).toString().toStdString();
        EXPECT_TRUE(flag(finished, "persistent"));
        EXPECT_FALSE(flag(finished, "cancelled"));
        EXPECT_EQ(finished.value(QStringLiteral("format")).toString(), format);
        EXPECT_TRUE(finished.value(QStringLiteral("error")).toString().isEmpty());
        QStringList expected;
        for (const char* file : c.files) {
            expected.append(pathText(exports / file));
            EXPECT_TRUE(fs::exists(exports / file)) << file;
        }
        EXPECT_EQ(finished.value(QStringLiteral("paths")).toStringList(), expected);
        ASSERT_GE(progress.size(), 2U);
        EXPECT_DOUBLE_EQ(progress.front(), 0.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << c.format;
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    }
}

TEST_F(OscilloscopeFlowTest, ACancelledExportAndASecondOneWhileItRuns) {
    captureOnce();
    std::atomic<bool> release{false};
    auto gate = std::make_shared<GatedExportOperations>([&release] { return release.load(); });
    Access::setExportFileOperations(*controller, gate);
    EXPECT_FALSE(page().cancelExport());  // none runs

    ASSERT_TRUE(capture().startWaveformExport(QStringLiteral("csv"), pathText(exports / "cancelled.csv")));
    ASSERT_TRUE(waitUntil([&] { return gate->entered(); }));
    EXPECT_FALSE(capture().startWaveformExport(QStringLiteral("binary"), pathText(exports / "second")));
    EXPECT_TRUE(Access::exportRunning(*controller));  // the running export is not affected
    EXPECT_EQ(page().exportSnapshot().value(QStringLiteral("format")).toString(), QStringLiteral("csv"));
    ASSERT_TRUE(page().cancelExport());
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !Access::exportRunning(*controller); }));

    const QVariantMap finished = page().exportSnapshot();
    EXPECT_TRUE(flag(finished, "cancelled"));
    EXPECT_FALSE(flag(finished, "complete"));
    EXPECT_FALSE(flag(finished, "persistent"));
    EXPECT_DOUBLE_EQ(finished.value(QStringLiteral("progress")).toDouble(), 0.0);
    EXPECT_EQ(finished.value(QStringLiteral("error")).toString(), QStringLiteral("waveform export cancelled"));
    EXPECT_TRUE(finished.value(QStringLiteral("paths")).toList().isEmpty());
    EXPECT_FALSE(fs::exists(exports / "cancelled.csv"));
    EXPECT_FALSE(fs::exists(exports / "second.bin"));
}

TEST_F(OscilloscopeFlowTest, DestroyingTheControllerDuringAnExportCancelsIt) {
    captureOnce();
    // The export goes on only once the controller asked it to stop.
    const std::atomic<bool>& cancel = Access::exportCancel(*controller);
    auto gate = std::make_shared<GatedExportOperations>([&cancel] { return cancel.load(); });
    Access::setExportFileOperations(*controller, gate);
    ASSERT_TRUE(capture().startWaveformExport(QStringLiteral("binary"), pathText(exports / "late")));
    ASSERT_TRUE(waitUntil([&] { return gate->entered(); }));
    controller.reset();  // joins the worker: returns only because the export was cancelled
    EXPECT_FALSE(fs::exists(exports / "late.bin"));
    EXPECT_FALSE(fs::exists(exports / "late.json"));
    std::size_t leftovers = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(exports.path())) {
        ++leftovers;
    }
    EXPECT_EQ(leftovers, 0U);
}

}  // namespace
}  // namespace tyx::desktop
