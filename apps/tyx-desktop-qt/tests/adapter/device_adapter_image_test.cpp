// SEM image scans, the pulse-generator adjustment and the device status map against the
// scripted device on 127.0.0.1 (32-bit dialect), and the line checks on lines handed straight to
// the adapter.

#include <gtest/gtest.h>

#include <algorithm>

#include "adapter_test_support.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/device_session/session_setup.h"
#include "tyx/fake_device/fake_device.h"

namespace tyx::desktop {
namespace {

using testing::ObservedTcpTransport;
using tyx::testing::TempDir;
using tyx::driver::ImageFrameData;
using tyx::models::ProtocolVariant;
using tyx::fake_device::FakeDevice;
using Access = DeviceAdapterTestAccess;

// The subcommand words the scripted device counts and files its frames under. The 32-bit tests and
// the 16-bit test at the end wait for the same start and stop words.
constexpr std::uint16_t kImageStart = 0xA052;  // PgSetupParam, the image command's wire name
constexpr std::uint16_t kPgAdjust = 0xA054;
constexpr std::uint16_t kStopDataCompute = 0xA002;

// Builds a scan request from key and value pairs. Keys go through Latin-1, so they must stay plain
// ASCII; a key given twice keeps its later value, and a key left out is how a test asks for the
// default.
QVariantMap req(std::initializer_list<std::pair<const char*, QVariant>> entries) {
    QVariantMap map;
    for (const auto& [name, value] : entries) {
        map.insert(QString::fromLatin1(name), value);
    }
    return map;
}

// A missing key reads as 0, just like a stored 0. Where absence itself matters, the tests ask
// contains() instead.
int i32(const QVariantMap& map, const char* key) { return map.value(QString::fromLatin1(key)).toInt(); }
// A missing key reads as the empty string, so a comparison with QString() holds for an absent key
// as well as for an empty text.
QString text(const QVariantMap& map, const char* key) { return map.value(QString::fromLatin1(key)).toString(); }

// Pixel i is seed + 3i, cut to a byte, so it wraps: with seed 100, pixel 52 is 100 + 156 = 256 and
// becomes 0. Neighbouring pixels differ, which lets a wrong stride or offset show up. Pixel 0
// equals the seed, so a non-zero seed also marks a row as arrived.
std::vector<std::uint8_t> ramp(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> pixels(size);
    for (std::size_t i = 0; i < size; ++i) {
        pixels[i] = static_cast<std::uint8_t>(seed + i * 3);
    }
    return pixels;
}

// k counts from 0 and must lie within the rows present, since QList::at does not allow an index
// past the end. Callers check the row count first, in predicates by putting it to the left of the
// &&.
QVariantList previewRow(const QVariantMap& status, int k) { return status.value(QStringLiteral("rows")).toList().at(k).toList(); }

// Runs the adapter on an injected link to a scripted 32-bit device. The link counts deliveries, so
// a test can wait for data to come in rather than sleep. Construction opens nothing: a test calls
// connect() itself, which leaves the unconnected behaviour testable too.
class AdapterImageTest : public ::testing::Test {
protected:
    // The device comes first because the link takes its transport settings from it. The handshake
    // words are set before any connection is opened, as they are the identity the device answers
    // with: 0x3A is shown as "3A", 0x20240115 as "2024-01-15", and 1, 2, 3 as "1.2.3".
    AdapterImageTest() {
        device = std::make_unique<FakeDevice>(ProtocolVariant::Protocol32);
        device->set_handshake_words({0x3A, 0x20240115, 1, 2, 3});
        link = std::make_shared<ObservedTcpTransport>(device->transport_config(500));
        adapter = std::make_unique<DeviceAdapter>(root / "osc", link);
    }
    // The adapter goes first, while the device is still there to be disconnected from. The
    // directory, declared first among the members, is destroyed last and so outlasts the adapter
    // that was given a path in it.
    ~AdapterImageTest() override {
        adapter.reset();
        device.reset();
    }

    // Returns void because the ASSERT macros need that. A failed one leaves only this helper, not
    // the calling test.
    void connect() {
        tyx::settings::DeviceProfile profile;
        profile.profileId = "bench-1";
        profile.protocol = ProtocolVariant::Protocol32;
        profile.transport = "tcp";
        profile.transportConfig = device->transport_config(500);
        profile.tuning = tyx::settings::default_detector_tuning();
        ASSERT_TRUE(adapter->connectWithProfile(profile)) << adapter->lastError().toStdString();
        // The adapter's success is the client's view; this waits until the device has the
        // connection too, so that a test can send lines right afterwards.
        ASSERT_TRUE(device->wait_for_open_connections(1));
    }

    // Polls the image status after every delivery until `done` holds for a non-empty map.
    QVariantMap statusUntil(const std::function<bool(const QVariantMap&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            // Read before the status, not after: a line delivered between the two then makes the
            // count differ and the wait below ends at once. Read afterwards, that line would go
            // unnoticed until the 500 ms ran out.
            const std::uint64_t seen = link->deliveries();
            const QVariantMap status = adapter->imageScanStatus();
            // An empty map means nothing has changed since the last poll, so the predicate is not
            // asked and can rely on the keys being there.
            if (!status.isEmpty() && done(status)) {
                return status;
            }
            (void)link->waitUntil([&] { return link->deliveries() != seen; }, std::chrono::milliseconds(500));
        }
        // ASSERT cannot be used in a function that returns a map, so the failure is recorded here
        // and callers stop on the empty result.
        ADD_FAILURE() << "status limit reached";
        return {};
    }

    TempDir root{"adapter"};
    std::unique_ptr<FakeDevice> device;
    std::shared_ptr<ObservedTcpTransport> link;
    std::unique_ptr<DeviceAdapter> adapter;
};

TEST_F(AdapterImageTest, LinesOutOfOrderMakeAPreviewWithMissingRowsAsZeros) {
    connect();
    const auto line1 = ramp(512, 1);
    const auto line3 = ramp(512, 100);
    ASSERT_TRUE(adapter->startImageScan(512, req({{"dwellTimeUs", 7}, {"lineDelayUs", 3}})))
        << adapter->lastError().toStdString();
    ASSERT_TRUE(device->wait_for_subcommand_count(kImageStart, 1));
    // Sent once the start has returned: lines that arrive during the start are stored by it
    // without a status map.
    ASSERT_TRUE(device->send_image_line(3, line3));
    ASSERT_TRUE(device->send_image_line(1, line1));
    const QVariantMap status = statusUntil([](const QVariantMap& s) {
        return i32(s, "receivedRows") == 3 && previewRow(s, 0).at(0).toInt() != 0;
    });
    ASSERT_FALSE(status.isEmpty());
    EXPECT_TRUE(status.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(text(status, "name"), QStringLiteral("SEM Image Scan"));
    EXPECT_EQ(text(status, "source"), QStringLiteral("TCP 127.0.0.1:%1").arg(device->port()));
    EXPECT_EQ(i32(status, "resolution"), 512);
    EXPECT_EQ(i32(status, "width"), 512);
    EXPECT_EQ(i32(status, "height"), 512);
    EXPECT_EQ(i32(status, "previewWidth"), 256);
    // The preview is only as high as the highest line so far, while "height" above is that of the
    // whole scan.
    EXPECT_EQ(i32(status, "previewHeight"), 3);
    ASSERT_EQ(status.value(QStringLiteral("rows")).toList().size(), 3);
    // 512 pixels into 256 columns: column j shows pixel 2j (hand calculation of j * 512 / 256).
    for (const auto& [k, source] : {std::pair{0, &line1}, std::pair{2, &line3}}) {
        const QVariantList row = previewRow(status, k);
        ASSERT_EQ(row.size(), 256);
        for (int j = 0; j < 256; ++j) {
            ASSERT_EQ(row.at(j).toInt(), (*source)[2 * j]) << "row " << k << " column " << j;
        }
    }
    EXPECT_EQ(previewRow(status, 1), QVariantList(256, 0)) << "line 2 has not arrived";
    EXPECT_EQ(Access::imageScanState(*adapter), QStringLiteral("scanning"));

    // The scan itself, for storing: every pixel of every line as sent, at 512 x 512.
    const DeviceAdapter::ScannedImage scanned = adapter->scannedImage();
    ASSERT_EQ(scanned.width, 512);
    ASSERT_EQ(scanned.height, 512);
    ASSERT_EQ(scanned.pixels.size(), 512U * 512U);
    EXPECT_TRUE(std::equal(line1.begin(), line1.end(), scanned.pixels.begin()));
    EXPECT_TRUE(std::all_of(scanned.pixels.begin() + 512, scanned.pixels.begin() + 1024, [](auto v) { return v == 0; }));
    EXPECT_TRUE(std::equal(line3.begin(), line3.end(), scanned.pixels.begin() + 1024));
    // Two lines arrived, although the status says 3 for the same scan.
    EXPECT_EQ(scanned.receivedRows, 2);
    EXPECT_DOUBLE_EQ(scanned.deviceUnitsPerPixel, 255.5);  // (0xFFBF - 0x3F) / 256

    // The status map carries the scan's parameters and the geometry of 512 lines.
    const QVariantMap device_ = adapter->deviceStatus();
    // Both delays are the requested microseconds times 100: a dwell of 7 gives 700 and a line
    // delay of 3 gives 300.
    EXPECT_EQ(i32(device_, "imageDwellTimeUs"), 7);
    EXPECT_EQ(i32(device_, "imagePointDelay"), 700);
    EXPECT_EQ(i32(device_, "imageLineDelay"), 300);
    EXPECT_EQ(i32(device_, "imageReceivedRows"), 3);
    EXPECT_EQ(i32(device_, "imageDeviceWindowStartX"), 0x3F);
    // 512 positions have 511 gaps between them: (0xFFBF - 0x3F) / 511 = 65408 / 511 = 128.
    EXPECT_EQ(i32(device_, "imageDeviceWindowStep"), 128);

    // The same line again changes nothing; the scan stops with StopDataCompute.
    ASSERT_TRUE(device->send_image_line(1, line1));
    // If the line was delivered before this count is read, the wait just runs its two seconds. Its
    // result is ignored because the poll below comes after the delivery either way.
    const std::uint64_t seen = link->deliveries();
    (void)link->waitUntil([&] { return link->deliveries() != seen; }, std::chrono::seconds(2));
    // Identical pixels are no change, and without a change the poll returns an empty map.
    EXPECT_TRUE(adapter->imageScanStatus().isEmpty());
    ASSERT_TRUE(adapter->stopImageScan()) << adapter->lastError().toStdString();
    EXPECT_TRUE(device->wait_for_subcommand_count(kStopDataCompute, 1));
    EXPECT_EQ(Access::imageScanState(*adapter), QStringLiteral("idle"));
    // Stopping an idle scan succeeds while connected; without a connection the same call fails.
    EXPECT_TRUE(adapter->stopImageScan()) << "nothing running";
    EXPECT_EQ(device->frames_with(kStopDataCompute).size(), 1u) << "no second stop sent";
}

// The flip differs between the two outputs: the preview is turned over within the rows received so
// far, the stored image within its full height.
TEST_F(AdapterImageTest, BottomLeftFlipsThePreviewRowsAndOddResolutionsScanAs1024) {
    connect();
    const auto line1 = ramp(1024, 1);
    const auto line2 = ramp(1024, 50);
    ASSERT_TRUE(adapter->startImageScan(3000, req({{"imageCoordinateSpace", QStringLiteral("image-pixel-bottom-left")}})));
    ASSERT_TRUE(device->send_image_line(1, line1));
    ASSERT_TRUE(device->send_image_line(2, line2));
    const QVariantMap status = statusUntil([](const QVariantMap& s) { return i32(s, "receivedRows") == 2 &&
                                                                             previewRow(s, 0).at(0).toInt() != 0 &&
                                                                             previewRow(s, 1).at(0).toInt() != 0; });
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(i32(status, "resolution"), 1024);
    // 1024 pixels into 256 columns: column j shows pixel 4j; the first row is the last line.
    EXPECT_EQ(previewRow(status, 0).at(1).toInt(), line2[4]);
    EXPECT_EQ(previewRow(status, 1).at(1).toInt(), line1[4]);
    // Stored bottom-up as well: line 1 is the image's last row.
    const DeviceAdapter::ScannedImage scanned = adapter->scannedImage();
    ASSERT_EQ(scanned.width, 1024);
    EXPECT_TRUE(std::equal(line1.begin(), line1.end(), scanned.pixels.begin() + 1023 * 1024));
    EXPECT_TRUE(std::equal(line2.begin(), line2.end(), scanned.pixels.begin() + 1022 * 1024));

    // The 1024-line geometry in the status map.
    const QVariantMap s = adapter->deviceStatus();
    EXPECT_EQ(i32(s, "imageVisibleWidth"), 512);
    EXPECT_EQ(i32(s, "imageVisibleHeight"), 512);
    EXPECT_EQ(i32(s, "imageDeviceWindowStartX"), 31);
    EXPECT_EQ(i32(s, "imageDeviceWindowEndX"), 65503);
    // (65503 - 31) / 1023 = 65472 / 1023 = 64, one step for each gap between 1024 positions.
    EXPECT_EQ(i32(s, "imageDeviceWindowStep"), 64);
    EXPECT_DOUBLE_EQ(s.value(QStringLiteral("imageDeviceUnitsPerPixel")).toDouble(), 127.875);  // 65472 / 512
    // Defaults of the image settings: dwell 2 us, 2 samples, line delay 100 us.
    EXPECT_EQ(i32(s, "imageDwellTimeUs"), 2);
    EXPECT_EQ(i32(s, "imageSampleCount"), 2);
    EXPECT_EQ(i32(s, "imageLineDelayUs"), 100);
}

TEST_F(AdapterImageTest, RequestValuesAreClampedAndUnreadableOnesTakeTheDefault) {
    connect();
    struct Case {
        QVariantMap request;
        int dwell;
        int samples;
        int lineDelay;
    };
    // The expected numbers are dwell, samples and line delay; keys a request leaves out show the
    // defaults 2, 2 and 100. The rows reach the limits: dwell 1 to 1000000, samples 1 to 65535,
    // line delay 0 to 1000000. A sample count of 0 is readable and clamped to 1, while "many" is
    // not a number and gives the default 2.
    const Case cases[] = {
        {req({{"dwellTimeUs", 0}}), 1, 2, 100},
        {req({{"dwellTimeUs", 5000000}, {"lineDelayUs", 2000000}}), 1000000, 2, 1000000},
        {req({{"sampleCount", 70000}}), 2, 65535, 100},
        {req({{"sampleCount", QStringLiteral("many")}}), 2, 2, 100},
        {req({{"sampleCount", 0}, {"lineDelayUs", 0}}), 2, 1, 0},
    };
    for (const Case& c : cases) {
        // Each start follows the last without a stop between them and must replace its parameters
        // completely, or a value from the previous case would show up in the next.
        ASSERT_TRUE(adapter->startImageScan(1024, c.request)) << adapter->lastError().toStdString();
        const QVariantMap s = adapter->deviceStatus();
        EXPECT_EQ(i32(s, "imageDwellTimeUs"), c.dwell);
        EXPECT_EQ(i32(s, "imageSampleCount"), c.samples);
        EXPECT_EQ(i32(s, "imageLineDelayUs"), c.lineDelay);
        EXPECT_EQ(i32(s, "imagePointDelay"), c.dwell * 100);
    }
}

TEST_F(AdapterImageTest, PulseGeneratorAdjustmentIsSentWhileConnectedAndStoredOtherwise) {
    tyx::settings::DeviceProfile profile;
    profile.tuning.pgBrightnessAdc1 = 11;
    profile.tuning.pgContrastAdc1 = 22;
    profile.tuning.pgBrightnessAdc2 = 33;
    profile.tuning.pgContrastAdc2 = 44;
    profile.tuning.pgReverseX = 1;
    EXPECT_TRUE(adapter->applyPgAdjustParam(profile)) << "not connected: stored for the next scan";
    // The order is brightness and contrast of the first channel, the same for the second, then
    // reverse X and Y. Reverse Y was never set and is 0.
    EXPECT_EQ(Access::pulseGenerator(*adapter), (std::array<std::int32_t, 6>{11, 22, 33, 44, 1, 0}));

    // This connects with the default tuning, so the set-up's adjustment frame does not carry the
    // values expected below; they come from the second apply.
    connect();
    EXPECT_FALSE(adapter->startOscCapture(1, 1, 1));  // leaves a last error
    const QString error = adapter->lastError();
    profile.tuning.pgContrastAdc2 = 55;
    ASSERT_TRUE(adapter->applyPgAdjustParam(profile));
    ASSERT_TRUE(device->wait_for_subcommand_count(kPgAdjust, 2));  // the connection's set-up sent one
    // The session turns the four values into the device's adjustment words.
    const tyx::driver::PgAdjustSetupParam p = tyx::device_session::derive_pg_adjust_setup(11, 22, 33, 55);
    // The last frame is the one applied here; the wait above makes sure that it has been recorded.
    const auto params = device->frames_with(kPgAdjust).back().params;
    // Compares the first ten words in the order they are sent, which puts the two brightness words
    // between the zoom switches and the second pair of factors.
    EXPECT_EQ((std::vector<std::uint32_t>(params.begin(), params.begin() + 10)),
              (std::vector<std::uint32_t>{p.redFactorDAC1, p.redFactorDAC2, p.zoomSwitchADC1, p.zoomSwitchADC2,
                                          p.brightnessADC1, p.brightnessADC2, p.magFactorADC1, p.redFactorADC1,
                                          p.magFactorADC2, p.redFactorADC2}));
    EXPECT_EQ(adapter->lastError(), error) << "success does not clear the last error";
    const QVariantMap s = adapter->deviceStatus();
    EXPECT_EQ(i32(s, "imageContrastAdc2"), 55);
}

// The fixture's adapter exists but connect() is never called, so both calls must be refused before
// anything is sent.
TEST_F(AdapterImageTest, StartAndStopRefusedWithoutAConnection) {
    EXPECT_FALSE(adapter->startImageScan(512, {}));
    EXPECT_EQ(adapter->lastError(), QStringLiteral("device is not connected"));
    EXPECT_EQ(Access::imageScanState(*adapter), QStringLiteral("error"));
    EXPECT_FALSE(adapter->stopImageScan());
    EXPECT_EQ(adapter->lastError(), QStringLiteral("device is not connected"));
}

// Needs no device: frames go straight into the adapter's line check, and the resolution that a
// scan start would set is set by hand.
TEST(AdapterImageLines, EachFaultSetsItsCodeAndKeepsTheRows) {
    TempDir root{"adapter"};
    DeviceAdapter adapter(root / "osc", nullptr);
    Access::setImageResolution(adapter, 1024);
    ASSERT_TRUE(Access::applyImageFrame(adapter, ImageFrameData{2, 1024, ramp(1024, 9)}));

    struct Case {
        // Initialised as line number counted from 1, resolution, pixels.
        ImageFrameData frame;
        const char* code;
    };
    const Case cases[] = {
        {{1, 0, ramp(4, 0)}, "invalid-image-frame-resolution"},
        {{0, 1024, ramp(1024, 0)}, "invalid-image-frame-line"},
        {{1, 1024, {}}, "empty-image-frame"},
        {{1, 512, ramp(512, 0)}, "image-resolution-mismatch"},
        {{1025, 1024, ramp(1024, 0)}, "image-row-out-of-range"},
        {{1, 1024, ramp(1023, 0)}, "image-row-size-mismatch"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Access::applyImageFrame(adapter, c.frame)) << c.code;
        EXPECT_EQ(adapter.lastError(), QString::fromLatin1(c.code));
        EXPECT_EQ(Access::imageScanState(adapter), QStringLiteral("error"));
    }
    // A good line afterwards is stored but leaves the error; longer lines are kept whole.
    EXPECT_TRUE(Access::applyImageFrame(adapter, ImageFrameData{1, 1024, ramp(1030, 0)}));
    EXPECT_EQ(Access::imageScanState(adapter), QStringLiteral("error"));
    EXPECT_FALSE(Access::applyImageFrame(adapter, ImageFrameData{1, 1024, ramp(1030, 0)})) << "identical: no change";
    const QVariantMap s = adapter.deviceStatus();
    EXPECT_EQ(i32(s, "imageReceivedRows"), 2);
}

// Lines arriving faster than they are polled, into a queue with room for a few: the status the
// images page shows counts the lost lines, and the scan's end line names them.
TEST_F(AdapterImageTest, LinesDroppedAtTheQueueLimitAreInTheScanStatus) {
    // Set up before the scan, at Info, because the end line checked last is logged at that level.
    tyx::testing::LogCapture log(tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Info));
    connect();
    // Three lines of 512 pixels make 1536 bytes and fit in 2000; a fourth would make 2048. That is
    // where the upper bound of 3 kept lines comes from.
    Access::setFrameQueueLimitBytes(*adapter, 2000);
    ASSERT_TRUE(adapter->startImageScan(512, {})) << adapter->lastError().toStdString();
    ASSERT_TRUE(device->wait_for_subcommand_count(kImageStart, 1));
    EXPECT_EQ(text(adapter->deviceStatus(), "imageQueueDropNotice"), QString());
    for (std::uint32_t line = 1; line <= 50; ++line) {
        ASSERT_TRUE(device->send_image_line(line, std::vector<std::uint8_t>(512, 200)));
    }
    // Waits on the session's frame count and not with statusUntil, which polls the image status:
    // polling takes lines out of the queue, and it would then not overflow as intended.
    ASSERT_TRUE(link->waitUntil([&] {
        const auto state = Access::sessionSnapshot(*adapter);
        return state && state->command_log_upload_frame_count >= 50;
    }));
    const QVariantMap image = adapter->imageScanStatus();
    const QVariantList rows = image.value(QStringLiteral("rows")).toList();
    // All 50 rows are there although few lines were kept; the dropped ones are rows of zeros.
    ASSERT_EQ(rows.size(), 50);
    // Every pixel sent is 200, so the first column is enough to tell a kept line from a dropped
    // one.
    const auto kept = static_cast<std::uint64_t>(
        std::count_if(rows.begin(), rows.end(), [](const QVariant& row) { return row.toList().at(0).toInt() == 200; }));
    EXPECT_GE(kept, 1u);
    EXPECT_LE(kept, 3u);
    const QVariantMap status = adapter->deviceStatus();
    // Kept and dropped must add up to the 50 sent, whichever number the queue had room for.
    EXPECT_EQ(status.value(QStringLiteral("imageQueueFramesDropped")).toULongLong(), 50 - kept);
    EXPECT_EQ(text(status, "imageQueueDropNotice"), QStringLiteral("已丢弃 %1 帧（队列已满）").arg(50 - kept));

    ASSERT_TRUE(adapter->stopImageScan()) << adapter->lastError().toStdString();
    // received_rows is 50 here even though only the kept lines were stored, so the drop count is
    // what shows the loss. Comparing the whole list also proves that the stop logged a single such
    // line.
    EXPECT_EQ(log.messages_containing("DeviceAdapter::stopImageScan"),
              (std::vector<std::string>{"[INFO] [acquisition] DeviceAdapter::stopImageScan image scan ended; "
                                        "received_rows=50, queue_frames_dropped=" + std::to_string(50 - kept)}));
}

TEST_F(AdapterImageTest, StatusBeforeAndWhileConnected) {
    const QVariantMap before = adapter->deviceStatus();
    EXPECT_FALSE(before.value(QStringLiteral("connected")).toBool());
    EXPECT_EQ(text(before, "state"), QStringLiteral("disconnected"));
    EXPECT_FALSE(before.value(QStringLiteral("ready")).toBool());
    EXPECT_EQ(text(before, "source"), QStringLiteral("TCP 127.0.0.1:19000"));
    EXPECT_EQ(i32(before, "imageResolution"), 0);
    EXPECT_EQ(text(before, "imageScanState"), QStringLiteral("idle"));
    // These keys must be missing altogether, not present with an empty value, so contains() is
    // asked.
    for (const char* absent : {"deviceId", "registrationId", "bytesSent", "imageVisibleWidth",
                               "imageDeviceUnitsPerPixel", "message"}) {
        EXPECT_FALSE(before.contains(QString::fromLatin1(absent))) << absent;
    }
    // 19 values of the connection and the image scan, and the scan's queue losses as count and text.
    EXPECT_EQ(before.size(), 21);
    EXPECT_EQ(text(before, "imageQueueDropNotice"), QString());

    // On its own TCP link the open waits for the handshake, so the identity is known at once.
    adapter = std::make_unique<DeviceAdapter>(root / "osc-tcp", nullptr);
    connect();
    const QVariantMap s = adapter->deviceStatus();
    EXPECT_TRUE(s.value(QStringLiteral("connected")).toBool());
    EXPECT_EQ(text(s, "state"), QStringLiteral("connected"));
    EXPECT_EQ(text(s, "source"), QStringLiteral("TCP 127.0.0.1:%1").arg(device->port()));
    EXPECT_EQ(text(s, "protocolVariant"), QStringLiteral("protocol32"));
    EXPECT_EQ(text(s, "registrationId"), QStringLiteral("protocol32-device"));
    EXPECT_EQ(text(s, "deviceId"), QStringLiteral("3A"));
    EXPECT_EQ(text(s, "burnDate"), QStringLiteral("2024-01-15"));
    EXPECT_EQ(text(s, "deviceVersion"), QStringLiteral("1.2.3"));
    EXPECT_GT(s.value(QStringLiteral("bytesSent")).toULongLong(), 0u);
    EXPECT_GT(s.value(QStringLiteral("bytesReceived")).toULongLong(), 0u);
    // The byte counters are 64-bit in the map and the count rate a plain int; code that reads the
    // map by type depends on this.
    EXPECT_EQ(s.value(QStringLiteral("bytesSent")).userType(), QMetaType::ULongLong);
    EXPECT_EQ(s.value(QStringLiteral("countRate")).userType(), QMetaType::Int);
    // A connection alone does not bring the window geometry; the tests above find it after a scan
    // start.
    EXPECT_FALSE(s.contains(QStringLiteral("imageVisibleWidth")));
    EXPECT_TRUE(s.contains(QStringLiteral("message")));
}

}  // namespace
}  // namespace tyx::desktop

namespace tyx::desktop {
namespace {

// The 16-bit session refuses commands named in the other dialect, so the stop must reach the
// device in the session's own dialect.
TEST(AdapterImage16, StopReachesADeviceOfThe16BitDialect) {
    TempDir root{"adapter"};
    FakeDevice device(ProtocolVariant::Protocol16);
    DeviceAdapter adapter(root / "osc", nullptr);
    tyx::settings::DeviceProfile profile;
    profile.protocol = ProtocolVariant::Protocol16;
    profile.transport = "tcp";
    profile.transportConfig = device.transport_config(500);
    profile.tuning = tyx::settings::default_detector_tuning();
    ASSERT_TRUE(adapter.connectWithProfile(profile)) << adapter.lastError().toStdString();
    ASSERT_TRUE(adapter.startImageScan(1024, {})) << adapter.lastError().toStdString();
    // Makes sure the start has reached the device before the stop is sent, so the stop ends a scan
    // the device knows of.
    ASSERT_TRUE(device.wait_for_subcommand_count(kImageStart, 1));
    EXPECT_TRUE(adapter.stopImageScan()) << adapter.lastError().toStdString();
    EXPECT_TRUE(device.wait_for_subcommand_count(kStopDataCompute, 1));
    EXPECT_EQ(Access::imageScanState(adapter), QStringLiteral("idle"));
}

}  // namespace
}  // namespace tyx::desktop
