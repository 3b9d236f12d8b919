// Oscilloscope captures end to end against the scripted device on 127.0.0.1 (32-bit dialect):
// the device answers OscCaptureParam from its frame hook with the capture's chunks, the adapter
// polls them into a repository of its instance folder. Polls wait on deliveries the session has
// handled, never on fixed sleeps.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adapter_test_support.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/oscilloscopy/waveform_format.h"
#include "tyx/testing/synthetic_waveform.h"

namespace tyx::desktop {
namespace {

using tyx::testing::LogCapture;
using testing::ObservedTcpTransport;
using tyx::testing::TempDir;
using tyx::driver::OscCaptureChunk;
using tyx::models::ProtocolVariant;
using tyx::fake_device::FakeDevice;
using tyx::fake_device::kResultSuccess;
using tyx::fake_device::ReceivedFrame;
using Access = DeviceAdapterTestAccess;
namespace fs = std::filesystem;

constexpr std::uint16_t kOscCaptureParam = 0xA066;
constexpr std::uint16_t kOscCaptureStop = 0xA067;
constexpr std::uint32_t kMask = 0x3FF;
constexpr std::uint32_t kStride = 32;  // one packed record per sample

std::uint64_t u64(const QVariantMap& map, const char* key) { return map.value(QString::fromLatin1(key)).toULongLong(); }
QString text(const QVariantMap& map, const char* key) { return map.value(QString::fromLatin1(key)).toString(); }
bool flag(const QVariantMap& map, const char* key) { return map.value(QString::fromLatin1(key)).toBool(); }
bool ended(const QVariantMap& map) { return flag(map, "complete") || flag(map, "failed"); }

std::vector<std::uint8_t> waveform(std::uint64_t samples, std::uint64_t seed = 1) {
    tyx::testing::SyntheticWaveformOptions options;
    options.samples = samples;
    options.seed = seed;
    options.pulses_per_tick = 0.01;
    return tyx::testing::make_synthetic_waveform(options);
}

OscCaptureChunk chunkOf(std::uint32_t captureId, std::uint32_t samples, std::uint32_t decim, std::uint32_t validByte,
                        std::uint32_t frameId, std::vector<std::uint8_t> data) {
    return OscCaptureChunk{kResultSuccess, captureId, kMask, samples, decim, validByte, frameId, std::move(data)};
}

// Value of channel `bit` at `sample` straight from the bytes the device sent.
std::int64_t sentValue(const std::vector<std::uint8_t>& data, std::uint32_t bit, std::uint64_t sample) {
    for (const auto& channel : tyx::oscilloscopy::make_channel_directory(kMask)) {
        if (channel.bit == bit) {
            std::uint32_t word = 0;
            for (std::uint32_t i = 0; i < channel.storageBytes; ++i) {
                word |= static_cast<std::uint32_t>(data[sample * kStride + channel.byteOffset + i]) << (8 * i);
            }
            return tyx::oscilloscopy::decode_channel_value(channel, word);
        }
    }
    ADD_FAILURE() << "no channel bit " << bit;
    return 0;
}

// Names inside a folder, "owner.lock" left out.
std::vector<std::string> captureFolders(const fs::path& instance) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(instance, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != "owner.lock") {
            names.push_back(it->path().filename().string());
        }
    }
    return names;
}

class AdapterOscTest : public ::testing::Test {
protected:
    AdapterOscTest() {
        device = std::make_unique<FakeDevice>(ProtocolVariant::Protocol32);
        link = std::make_shared<ObservedTcpTransport>(device->transport_config(500));
        adapter = std::make_unique<DeviceAdapter>(root / "osc", link);
    }
    ~AdapterOscTest() override {
        adapter.reset();
        device.reset();
    }

    void connect(std::int32_t fsMHz = 80, std::uint32_t reconnectIntervalMs = 0) {
        tyx::settings::DeviceProfile profile;
        profile.profileId = "bench-1";
        profile.protocol = ProtocolVariant::Protocol32;
        profile.transport = "tcp";
        profile.transportConfig = device->transport_config(500);
        profile.transportConfig.reconnectIntervalMs = reconnectIntervalMs;
        profile.tuning = tyx::settings::default_detector_tuning();
        profile.tuning.fs = fsMHz;
        ASSERT_TRUE(adapter->connectWithProfile(profile)) << adapter->lastError().toStdString();
        ASSERT_TRUE(device->wait_for_open_connections(1));
    }

    // The device answers every OscCaptureParam with `reply` (captureID, sampleCount, decim).
    void answerCaptureWith(std::function<void(FakeDevice&, std::uint32_t, std::uint32_t, std::uint32_t)> reply) {
        FakeDevice* d = device.get();
        device->set_frame_hook([d, reply = std::move(reply)](const ReceivedFrame& frame) {
            if (frame.subcommand == kOscCaptureParam) {
                reply(*d, frame.params.at(0), frame.params.at(2), frame.params.at(3));
            }
        });
    }

    // Polls until `done` holds, waiting for a new delivery between polls that bring nothing.
    // Every map on the way is handed to `each`.
    QVariantMap pollUntil(const std::function<bool(const QVariantMap&)>& done,
                          const std::function<void(const QVariantMap&)>& each = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        QVariantMap last;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::uint64_t seen = link->deliveries();
            last = adapter->pollOscCapture();
            if (each) {
                each(last);
            }
            if (done(last)) {
                return last;
            }
            if (overTcp) {
                // No delivery to observe on the adapter's own link: poll on a short tick.
                (void)device->wait_for_frame_count(std::numeric_limits<std::size_t>::max(), std::chrono::milliseconds(5));
            } else {
                (void)link->waitUntil([&] { return link->deliveries() != seen; }, std::chrono::milliseconds(500));
            }
        }
        ADD_FAILURE() << "poll limit reached; last map has " << last.size() << " keys";
        return last;
    }

    fs::path instance() { return Access::instanceDirectory(*adapter); }

    // An adapter on its own TCP link: the session then awaits the device's acknowledgements of
    // the stops (over the observed link it reports an in-memory transport and awaits none).
    void useOwnTcpLink() {
        adapter = std::make_unique<DeviceAdapter>(root / "osc-tcp", nullptr);
        overTcp = true;
    }

    bool overTcp = false;

    TempDir root{"adapter"};
    std::unique_ptr<FakeDevice> device;
    std::shared_ptr<ObservedTcpTransport> link;
    std::unique_ptr<DeviceAdapter> adapter;
};

TEST_F(AdapterOscTest, CaptureCompletesIntoARepositoryOfTheInstanceFolderThatOutlivesItsHolders) {
    LogCapture log;
    connect(80);
    const std::vector<std::uint8_t> data = waveform(1500);
    answerCaptureWith([&data](FakeDevice& d, std::uint32_t id, std::uint32_t samples, std::uint32_t decim) {
        (void)d.send_osc_capture(id, kMask, samples, decim, data, 10000);
    });

    ASSERT_TRUE(adapter->startOscCapture(0x3FF, 1500, 0)) << adapter->lastError().toStdString();
    ASSERT_TRUE(device->wait_for_subcommand_count(kOscCaptureParam, 1));
    const auto params = device->frames_with(kOscCaptureParam).front().params;
    EXPECT_EQ((std::vector<std::uint32_t>(params.begin(), params.begin() + 4)),
              (std::vector<std::uint32_t>{0, 0x3FF, 1500, 1}))
        << "decim 0 is sent as 1";

    bool sawProgress = false;
    const QVariantMap map = pollUntil(ended, [&](const QVariantMap& m) {
        if (flag(m, "capturing") && m.contains(QStringLiteral("receivedBytes"))) {
            sawProgress = true;
            EXPECT_EQ(u64(m, "captureId"), 0u);
            EXPECT_EQ(u64(m, "repositoryVersion"), 0u);
        }
    });
    ASSERT_TRUE(flag(map, "complete")) << text(map, "error").toStdString();
    (void)sawProgress;  // depends on how the chunks were batched

    EXPECT_EQ(u64(map, "captureId"), 0u);
    EXPECT_EQ(u64(map, "waveMask"), 0x3FFu);
    EXPECT_EQ(u64(map, "validSample"), 1500u);
    EXPECT_EQ(u64(map, "validByte"), data.size());
    EXPECT_EQ(u64(map, "decim"), 1u);
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("fs")).toDouble(), 80.0e6);
    EXPECT_TRUE(flag(map, "fsCalibrated"));
    EXPECT_EQ(u64(map, "repositoryVersion"), 1u);
    EXPECT_EQ(u64(map, "discardedStaleChunks"), 0u);
    EXPECT_FALSE(map.contains(QStringLiteral("warning")));
    EXPECT_EQ(map.value(QStringLiteral("validSample")).userType(), QMetaType::ULongLong);

    const auto directory = tyx::oscilloscopy::make_channel_directory(kMask);
    const QVariantList channels = map.value(QStringLiteral("channels")).toList();
    ASSERT_EQ(channels.size(), 16);
    ASSERT_EQ(static_cast<std::size_t>(channels.size()), directory.size());

    const auto repository = adapter->oscWaveformRepository();
    ASSERT_TRUE(repository);
    const auto& metadata = repository->metadata();
    for (qsizetype i = 0; i < channels.size(); ++i) {
        const QVariantMap channel = channels.at(i).toMap();
        EXPECT_EQ(u64(channel, "bit"), metadata.channels[i].bit);
        EXPECT_EQ(u64(channel, "lane"), metadata.channels[i].lane);
        EXPECT_EQ(text(channel, "name").toStdString(), metadata.channels[i].name);
        EXPECT_EQ(flag(channel, "isSigned"), metadata.channels[i].isSigned);
        EXPECT_EQ(u64(channel, "valueMask"), metadata.channels[i].valueMask);
    }
    EXPECT_EQ(adapter->oscWaveformManifest(), map);

    // The repository lies in the instance folder and holds what the device sent.
    EXPECT_EQ(repository->directory().parent_path(), instance());
    for (const auto& channel : metadata.channels) {
        for (const std::uint64_t sample : {0ull, 1ull, 777ull, 1499ull}) {
            ASSERT_EQ(repository->read_sample(channel.bit, sample), sentValue(data, channel.bit, sample))
                << channel.name << " sample " << sample;
        }
    }
    EXPECT_TRUE(QString::fromStdString(metadata.applicationVersion)
                    .contains(QRegularExpression(QStringLiteral("^TYX_QT@([0-9a-f]+|unknown)$"))))
        << metadata.applicationVersion;
    EXPECT_TRUE(QString::fromStdString(metadata.capturedAt)
                    .contains(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))))
        << metadata.capturedAt;

    // The tail stop reached the device.
    EXPECT_TRUE(device->wait_for_subcommand_count(kOscCaptureStop, 1));
    EXPECT_EQ(log.lines_containing("startOscCapture dispatched; captureID=0, waveMask=0x000003FF, sampleCount=1500, "
                                  "decim=1")
                  .size(),
              1u);
    EXPECT_EQ(log.lines_containing("pollOscCapture completed; captureID=0, channels=16, validSample=1500").size(), 1u);
    EXPECT_TRUE(adapter->pollOscCapture().isEmpty()) << "nothing in flight";

    // Held elsewhere (the view), the repository and its instance folder outlive the adapter.
    std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> held = repository;
    const fs::path folder = repository->directory();
    const fs::path instanceFolder = instance();
    adapter.reset();
    EXPECT_TRUE(fs::exists(folder / "waveform.bin"));
    held.reset();
    EXPECT_TRUE(fs::exists(folder)) << "one more holder: the local copy";
    const_cast<std::shared_ptr<const tyx::oscilloscopy::WaveformRepository>&>(repository).reset();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(instanceFolder));
}

TEST_F(AdapterOscTest, RefusedTailStopWarnsButCompletesAndNextCaptureReplacesTheRepository) {
    LogCapture log;
    useOwnTcpLink();
    connect(0);
    device->refuse(kOscCaptureStop);
    answerCaptureWith([](FakeDevice& d, std::uint32_t id, std::uint32_t samples, std::uint32_t decim) {
        (void)d.send_osc_capture(id, kMask, samples, decim, waveform(samples, id + 1), 4096);
    });

    ASSERT_TRUE(adapter->startOscCapture(0x3FF, 300, 2));
    const QVariantMap first = pollUntil(ended);
    ASSERT_TRUE(flag(first, "complete")) << text(first, "error").toStdString();
    EXPECT_EQ(text(first, "warning"), QStringLiteral("未收到下位机示波器停止应答，设备状态可能未复位，请重新连接设备"));
    EXPECT_FALSE(flag(first, "fsCalibrated")) << "fs 0 in the profile: not calibrated";
    EXPECT_EQ(u64(first, "decim"), 2u);
    EXPECT_EQ(log.lines_containing("completed capture tail-stop rejected; message=").size(), 1u);
    const fs::path firstFolder = adapter->oscWaveformRepository()->directory();

    // The next capture's progress maps still describe the first one until it completes.
    device->refuse(kOscCaptureStop);
    device->answer(kOscCaptureStop);
    ASSERT_TRUE(adapter->startOscCapture(0x3FF, 200, 1));
    const QVariantMap second = pollUntil(ended, [](const QVariantMap& m) {
        if (flag(m, "capturing")) {
            EXPECT_EQ(u64(m, "repositoryVersion"), 1u);
            EXPECT_EQ(u64(m, "validSample"), 300u) << "the last completed capture's description";
            EXPECT_FALSE(m.contains(QStringLiteral("complete")));
        }
    });
    ASSERT_TRUE(flag(second, "complete"));
    EXPECT_EQ(u64(second, "captureId"), 1u);
    EXPECT_EQ(u64(second, "repositoryVersion"), 2u);
    EXPECT_FALSE(second.contains(QStringLiteral("warning")));
    EXPECT_FALSE(fs::exists(firstFolder)) << "the previous repository is released";
    EXPECT_EQ(captureFolders(instance()).size(), 1u);
}

TEST_F(AdapterOscTest, LateChunkOfAnEarlierCaptureIsDiscardedAndCounted) {
    LogCapture log;
    connect();
    // Capture 0 is cancelled before the device answers; capture 1 then meets a late chunk of 0.
    ASSERT_TRUE(adapter->startOscCapture(0x3FF, 100, 1));
    ASSERT_TRUE(adapter->cancelOscCaptureLocally());
    EXPECT_FALSE(adapter->cancelOscCaptureLocally()) << "nothing in flight any more";

    const std::vector<std::uint8_t> data = waveform(100);
    answerCaptureWith([&data](FakeDevice& d, std::uint32_t id, std::uint32_t samples, std::uint32_t decim) {
        if (id != 1) {
            return;  // the cancelled capture gets no answer
        }
        (void)d.send_osc_chunk(chunkOf(0, samples, decim, 3200, 5, std::vector<std::uint8_t>(96, 0xEE)));
        (void)d.send_osc_capture(id, kMask, samples, decim, data, 1600);
    });
    ASSERT_TRUE(adapter->startOscCapture(0x3FF, 100, 1));
    const QVariantMap map = pollUntil(ended);
    ASSERT_TRUE(flag(map, "complete")) << text(map, "error").toStdString();
    EXPECT_EQ(u64(map, "captureId"), 1u);
    EXPECT_EQ(u64(map, "discardedStaleChunks"), 1u);
    EXPECT_EQ(u64(map, "discardedStaleBytes"), 96u);
    EXPECT_EQ(log.lines_containing("discarded stale osc chunk; expectedCaptureID=1, actualCaptureID=0, frameID=5, "
                                  "validByte=3200, attachedBytes=96")
                  .size(),
              1u);
}

TEST_F(AdapterOscTest, ChunkOfTheWrongIdentityFailsTheCaptureAndRemovesItsCandidate) {
    connect();
    const std::vector<std::uint8_t> data = waveform(100);
    answerCaptureWith([&data](FakeDevice& d, std::uint32_t id, std::uint32_t samples, std::uint32_t decim) {
        const std::vector<std::uint8_t> head(data.begin(), data.begin() + 1600);
        const std::vector<std::uint8_t> tail(data.begin() + 1600, data.end());
        (void)d.send_osc_chunk(chunkOf(id, samples, decim, 3200, 0, head));
        (void)d.send_osc_chunk(chunkOf(id, samples, 2, 3200, 1, tail));  // decim changed mid-capture
    });
    ASSERT_TRUE(adapter->startOscCapture(0x3FF, 100, 1));
    const QVariantMap map = pollUntil(ended);
    ASSERT_TRUE(flag(map, "failed"));
    EXPECT_EQ(text(map, "error"),
              QStringLiteral("chunk identity does not match active capture request; expectedCaptureID=0, "
                             "actualCaptureID=0, expectedWaveMask=1023, actualWaveMask=1023, expectedSampleCount=100, "
                             "actualValidSample=100, expectedDecim=1, actualDecim=2, frameID=1"));
    EXPECT_EQ(u64(map, "repositoryVersion"), 0u);
    EXPECT_TRUE(captureFolders(instance()).empty());
    EXPECT_FALSE(adapter->oscWaveformRepository());
    EXPECT_TRUE(adapter->pollOscCapture().isEmpty());
}

TEST_F(AdapterOscTest, BytesBeyondValidByteAreDroppedWithAWarning) {
    LogCapture log;
    connect();
    const std::vector<std::uint8_t> data = waveform(100);
    answerCaptureWith([&data](FakeDevice& d, std::uint32_t id, std::uint32_t samples, std::uint32_t decim) {
        std::vector<std::uint8_t> tail(data.begin() + 1600, data.end());
        tail.insert(tail.end(), 40, 0x5A);  // 40 bytes more than announced
        (void)samples;
        (void)d.send_osc_chunk(chunkOf(id, 100, decim, 3200, 0, {data.begin(), data.begin() + 1600}));
        (void)d.send_osc_chunk(chunkOf(id, 100, decim, 3200, 1, tail));
    });
    ASSERT_TRUE(adapter->startOscCapture(0x3FF, 0, 1));  // sampleCount 0 accepts any validSample
    const QVariantMap map = pollUntil(ended);
    ASSERT_TRUE(flag(map, "complete")) << text(map, "error").toStdString() << " keys " << map.keys().join(QLatin1Char(',')).toStdString() << text(map, "error").toStdString();
    EXPECT_EQ(u64(map, "discardedBytes"), 40u);
    EXPECT_EQ(text(map, "warning"), QStringLiteral("设备返回数据超过声明长度，已舍弃尾部 40 Byte"));
    EXPECT_EQ(u64(map, "validByte"), 3200u);
    EXPECT_EQ(log.lines_containing("osc capture discarded bytes beyond validByte; captureID=0, discardedBytes=40").size(),
              1u);
}

TEST_F(AdapterOscTest, CancelWhileChunksArriveLeavesNoVersionAndNoFolder) {
    connect();
    const std::vector<std::uint8_t> data = waveform(200);  // 6400 bytes, four chunks of 1600
    const auto piece = [&data](std::uint32_t frame) {
        return std::vector<std::uint8_t>(data.begin() + frame * 1600, data.begin() + (frame + 1) * 1600);
    };
    answerCaptureWith([&](FakeDevice& d, std::uint32_t id, std::uint32_t samples, std::uint32_t decim) {
        (void)d.send_osc_chunk(chunkOf(id, samples, decim, 6400, 0, piece(0)));
        (void)d.send_osc_chunk(chunkOf(id, samples, decim, 6400, 1, piece(1)));
    });
    ASSERT_TRUE(adapter->startOscCapture(0x3FF, 200, 1));
    const QVariantMap progress = pollUntil([](const QVariantMap& m) { return u64(m, "receivedBytes") == 3200; });
    EXPECT_TRUE(flag(progress, "capturing"));
    EXPECT_EQ(u64(progress, "validByte"), 6400u);
    EXPECT_EQ(captureFolders(instance()).size(), 1u) << "the candidate exists while capturing";

    ASSERT_TRUE(adapter->cancelOscCaptureLocally());
    EXPECT_TRUE(captureFolders(instance()).empty());
    ASSERT_TRUE(device->send_osc_chunk(chunkOf(0, 200, 1, 6400, 2, piece(2))));
    ASSERT_TRUE(device->send_osc_chunk(chunkOf(0, 200, 1, 6400, 3, piece(3))));
    EXPECT_TRUE(adapter->pollOscCapture().isEmpty());
    EXPECT_TRUE(adapter->oscWaveformManifest().isEmpty());
    EXPECT_FALSE(adapter->oscWaveformRepository());
    EXPECT_TRUE(captureFolders(instance()).empty());
    EXPECT_TRUE(adapter->requestOscCaptureStop());
    EXPECT_TRUE(device->wait_for_subcommand_count(kOscCaptureStop, 1));
}

TEST_F(AdapterOscTest, StartRefusalsInOrderWithTheirTexts) {
    LogCapture log;
    EXPECT_FALSE(adapter->startOscCapture(0x3FF, 10, 1));
    EXPECT_EQ(adapter->lastError(), QStringLiteral("osc: device not connected"));
    EXPECT_FALSE(adapter->requestOscCaptureStop()) << "no session yet";
    EXPECT_EQ(adapter->lastError(), QStringLiteral("未找到设备会话，无法确认下位机示波器已停止"));

    connect();
    EXPECT_FALSE(adapter->startOscCapture(0x3FE, 10, 1));
    EXPECT_EQ(adapter->lastError(), QStringLiteral("osc: invalid waveMask (current protocol requires 0x000003FF)"));
    EXPECT_EQ(log.lines_containing("[oscilloscopy] startOscCapture rejected: invalid waveMask=1022").size(), 1u);
    EXPECT_FALSE(adapter->startOscCapture(-1, 10, 1));
    EXPECT_EQ(log.lines_containing("startOscCapture rejected: invalid waveMask=-1").size(), 1u);
    for (const auto& [samples, decim] : {std::pair{-1, 1}, std::pair{10, -1}}) {
        EXPECT_FALSE(adapter->startOscCapture(0x3FF, samples, decim));
        EXPECT_EQ(adapter->lastError(), QStringLiteral("osc: sampleCount/decim must be non-negative"));
    }

    ASSERT_TRUE(adapter->startOscCapture(0x3FF, 10, 1));
    EXPECT_TRUE(adapter->lastError().isEmpty());
    EXPECT_FALSE(adapter->startOscCapture(0x3FF, 10, 1));
    EXPECT_EQ(adapter->lastError(), QStringLiteral("osc: a capture is already in flight"));
    EXPECT_EQ(log.lines_containing("startOscCapture rejected: capture already in flight").size(), 1u);
    const QVariantMap progress = adapter->pollOscCapture();
    EXPECT_TRUE(flag(progress, "capturing"));
    EXPECT_EQ(u64(progress, "receivedBytes"), 0u);
    EXPECT_EQ(u64(progress, "repositoryVersion"), 0u);
    EXPECT_EQ(adapter->pollOscCapture(), progress) << "no new chunks: the same progress";

    // A disconnect ends the capture.
    ASSERT_TRUE(adapter->disconnect());
    EXPECT_TRUE(adapter->pollOscCapture().isEmpty());
}

TEST(AdapterOscStorage, MissingStorageRefusesCapturesOnly) {
    TempDir root{"adapter"};
    {
        std::ofstream(root / "file") << "x";
    }
    LogCapture log;
    DeviceAdapter adapter(root / "file" / "osc", nullptr);
    EXPECT_FALSE(adapter.startOscCapture(0x3FF, 10, 1));
    EXPECT_EQ(adapter.lastError(), QStringLiteral("osc: temporary storage is not available"));
    EXPECT_EQ(log.lines_containing("[WARN] [oscilloscopy] startOscCapture rejected: temporary storage is not available")
                  .size(),
              1u);
    EXPECT_TRUE(adapter.pollOscCapture().isEmpty());
    EXPECT_FALSE(adapter.deviceStatus().value(QStringLiteral("connected")).toBool());
}

TEST(AdapterOscStale, StaleWindowIsTheHalfRangeBeforeTheExpectedId) {
    TempDir root{"adapter"};
    DeviceAdapter adapter(root / "osc", nullptr);
    struct Case {
        std::uint32_t expected;
        std::uint32_t actual;
        bool stale;
    };
    const Case cases[] = {
        {0, 0, false},       {0, 65535, true},    {0, 1, false},       {1, 0, true},
        {0x8000, 1, true},   {0x8000, 0, false},  {5, 0x10005, false}, {5, 0xFFFFFFFF, false},
        {100, 101, false},   {0, 0x8001, true},   {0, 0x8000, false},
    };
    std::uint64_t stale = 0;
    for (const Case& c : cases) {
        OscCaptureChunk chunk = chunkOf(c.actual, 1, 1, 32, 0, std::vector<std::uint8_t>(7));
        EXPECT_EQ(Access::isStaleOscChunk(adapter, c.expected, chunk), c.stale) << c.expected << " vs " << c.actual;
        stale += c.stale ? 1 : 0;
    }
    EXPECT_EQ(Access::staleCounters(adapter), (std::pair<std::uint64_t, std::uint64_t>{stale, stale * 7}));
}

TEST(AdapterOscMaps, RemoveCaptureStateKeysLeavesTheDescription) {
    QVariantMap map{{QStringLiteral("capturing"), true}, {QStringLiteral("complete"), true},
                    {QStringLiteral("failed"), true},    {QStringLiteral("cancelled"), true},
                    {QStringLiteral("error"), QStringLiteral("x")}, {QStringLiteral("validSample"), 5},
                    {QStringLiteral("warning"), QStringLiteral("w")}};
    removeCaptureStateKeys(map);
    EXPECT_EQ(map.keys(), (QStringList{QStringLiteral("validSample"), QStringLiteral("warning")}));
}

// A worker polls while another thread starts, cancels and restarts captures; finally the device
// goes away and the session is lost. Every map is one of the poll's forms, and only the folder of
// the repository still held remains.
TEST_F(AdapterOscTest, ConcurrentPollsStartsAndCancelsKeepEveryMapWellFormed) {
    connect(80, /*reconnectIntervalMs=*/20);
    const std::vector<std::uint8_t> data = waveform(400);
    answerCaptureWith([&data](FakeDevice& d, std::uint32_t id, std::uint32_t samples, std::uint32_t decim) {
        (void)d.send_osc_capture(id, kMask, samples, decim, data, 1024);
    });

    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool lost = false;
    int ends = 0;
    int completions = 0;
    std::vector<QString> badMaps;
    std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> held;
    adapter->setSessionLostHandler([&](const QString&) {
        {
            std::lock_guard lock(mutex);
            lost = true;
        }
        changed.notify_all();
    });

    std::thread poller([&] {
        for (;;) {
            const std::uint64_t seen = link->deliveries();
            const QVariantMap m = adapter->pollOscCapture();
            const bool complete = flag(m, "complete") && m.contains(QStringLiteral("channels")) &&
                                  m.contains(QStringLiteral("discardedStaleChunks"));
            const bool failed = flag(m, "failed") && m.contains(QStringLiteral("error"));
            const bool progress = flag(m, "capturing") && (m.contains(QStringLiteral("receivedBytes")) ||
                                                           m.contains(QStringLiteral("finalizing")));
            const bool wellFormed = m.isEmpty() || ((complete || failed || progress) &&
                                                    m.contains(QStringLiteral("repositoryVersion")));
            {
                std::lock_guard lock(mutex);
                if (!wellFormed) {
                    badMaps.push_back(m.keys().join(QLatin1Char(',')));
                }
                if (complete) {
                    ++completions;
                    held = adapter->oscWaveformRepository();  // the view keeps the last one
                }
                if (complete || failed) {
                    ++ends;
                }
                if (stop) {
                    break;
                }
            }
            changed.notify_all();
            (void)link->waitUntil([&] { return link->deliveries() != seen; }, std::chrono::milliseconds(20));
        }
    });

    for (int round = 0; round < 9; ++round) {
        int endsBefore = 0;
        {
            std::lock_guard lock(mutex);
            endsBefore = ends;
        }
        if (!adapter->startOscCapture(0x3FF, 400, 1)) {
            continue;  // the previous capture is still finishing
        }
        if (round % 3 == 0) {
            (void)adapter->cancelOscCaptureLocally();
            continue;
        }
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return ends > endsBefore; }));
    }
    // One more capture in flight when the electronics go away.
    (void)adapter->startOscCapture(0x3FF, 400, 1);
    device.reset();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(15), [&] { return lost; }));
        stop = true;
    }
    poller.join();

    EXPECT_TRUE(badMaps.empty()) << badMaps.front().toStdString();
    EXPECT_GT(completions, 0);
    EXPECT_FALSE(adapter->isConnected());
    EXPECT_TRUE(adapter->pollOscCapture().isEmpty());
    const fs::path instanceFolder = instance();
    adapter.reset();
    const auto remaining = captureFolders(instanceFolder);
    ASSERT_TRUE(held);
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining.front(), held->directory().filename().string());
    held.reset();
    EXPECT_FALSE(fs::exists(instanceFolder));
}

}  // namespace
}  // namespace tyx::desktop
