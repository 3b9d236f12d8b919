#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "test_support.h"
#include "tyx/driver/driver_send_worker.h"
#include "tyx/driver/driver_session.h"
#include "tyx/driver/protocol_codec.h"
#include "tyx/driver/protocol_trace_recorder.h"
#include "tyx/hardware/in_memory_byte_stream_transport.h"

using namespace tyx::driver;
using namespace tyx::driver::testing;
using ::testing::HasSubstr;

namespace {

// A 16-bit codec whose handshake is whatever bytes the test wants on the wire.
class CraftedCodec final : public Protocol16Codec {
public:
    explicit CraftedCodec(Bytes frame) : frame_(std::move(frame)) {}
    ProtocolFrame decode(const Bytes& body) const override { return BaselineProtocol16Codec().decode(body); }
    Bytes encode_handshake() const override { return frame_; }
    Bytes encode_init_cfg_param(const InitCfgParam16&) const override { return frame_; }
    Bytes encode_sample_param(const SampleParam16&) const override { return frame_; }
    Bytes encode_trapezium_param(const TrapeziumParam&) const override { return frame_; }
    Bytes encode_spot_scan_param(const SpotScanParam&) const override { return frame_; }
    Bytes encode_line_scan_param(const LineScanParam16&) const override { return frame_; }
    Bytes encode_map_scan_param(const MapScanParam16&) const override { return frame_; }
    Bytes encode_pg_setup_param(const PgSetupParam16&) const override { return frame_; }
    Bytes encode_pg_field_adj_param(const PgFieldAdjParam&) const override { return frame_; }
    Bytes encode_pg_adjust_setup_param(const PgAdjustSetupParam&) const override { return frame_; }
    Bytes encode_stop_data_compute() const override { return frame_; }
    Bytes encode_osc_capture_param(const OscCaptureParam&) const override { return frame_; }
    Bytes encode_osc_capture_stop() const override { return frame_; }

private:
    Bytes frame_;
};

std::string tx_line(const std::shared_ptr<ProtocolCodec>& codec, const std::function<void(DriverSession&)>& send) {
    LogCapture log;
    auto transport = std::make_shared<RecordingTransport>();
    DriverSession session(codec, transport, {}, {});
    send(session);
    // The described frame at INFO, then its raw bytes at DEBUG.
    const auto lines = log.messages_containing("[TYX_DEVICE_TX]");
    return lines.size() == 2 ? lines[0] + "\n" + lines[1] : "<" + std::to_string(lines.size()) + " lines>";
}

}  // namespace

TEST(DriverSession, ConstructionRefusesMissingDependencies) {
    auto transport = std::make_shared<RecordingTransport>();
    auto codec = std::make_shared<BaselineProtocol16Codec>();
    try {
        DriverSession(nullptr, nullptr, {}, {});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "codec must not be null");
    }
    try {
        DriverSession(codec, nullptr, {}, {});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "transport must not be null");
    }
}

TEST(DriverSession, SendersRequireTheirDialect) {
    LogCapture log;
    auto transport = std::make_shared<RecordingTransport>();
    DriverSession s16(std::make_shared<BaselineProtocol16Codec>(), transport, {}, {});
    DriverSession s32(std::make_shared<BaselineProtocol32Codec>(), transport, {}, {});
    EXPECT_FALSE(s16.send_init_cfg_param32({}));
    EXPECT_FALSE(s16.send_sample_param32({}));
    EXPECT_FALSE(s16.send_line_scan_param32({}));
    EXPECT_FALSE(s16.send_map_scan_param32({}));
    EXPECT_FALSE(s16.send_pg_setup_param32({}));
    EXPECT_FALSE(s32.send_init_cfg_param16({}));
    EXPECT_FALSE(s32.send_pg_setup_param16({}));
    EXPECT_TRUE(log.messages_containing("[TYX_DEVICE_TX]").empty()) << "refused senders log nothing";
    EXPECT_TRUE(transport->frames().empty());

    EXPECT_TRUE(s16.send_init_cfg_param16({}));
    EXPECT_TRUE(s32.send_init_cfg_param32({}));
    EXPECT_TRUE(s16.send_spot_scan_param({}));
    EXPECT_TRUE(s32.send_osc_capture_stop());
    const auto frames = transport->frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].size(), 52u);
    EXPECT_EQ(frames[1].size(), 96u);
    EXPECT_EQ(frames[3], BaselineProtocol32Codec().encode_osc_capture_stop());
}

TEST(DriverSession, TransmitLineDescribesTheFrame) {
    const auto c16 = std::make_shared<BaselineProtocol16Codec>();
    const auto c32 = std::make_shared<BaselineProtocol32Codec>();

    // The full line of a 32-bit StopDataCompute frame.
    EXPECT_EQ(tx_line(c32, [](DriverSession& s) { s.send_stop_data_compute(); }),
              "[INFO] [driver] [TYX_DEVICE_TX] device-tx protocol=protocol32 frame_header=0xAD0FF0DA cmd=0x5101 "
              "cmd_name=TYX_PRM_SETUP subcmd=0xA002 subcmd_name=stopDataCompute frame_len=96 bytes=96 "
              "params=[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0] named_params={}\n"
              "[DEBUG] [driver] [TYX_DEVICE_TX] device-tx bytes_hex=DAF00FAD600000000151000002A00000" +
                  std::string(160, '0'));

    const auto handshake = tx_line(c16, [](DriverSession& s) { s.send_handshake(); });
    EXPECT_THAT(handshake, HasSubstr("protocol=protocol16 frame_header=0xAD0FF0DA cmd=0x5100 cmd_name=TYX_CMD_INIT "
                                     "subcmd=0x0000 subcmd_name=0x0000 frame_len=52 bytes=52"));
    EXPECT_THAT(handshake, HasSubstr("named_params={}\n[DEBUG] [driver] [TYX_DEVICE_TX] device-tx bytes_hex=DAF00FAD34000000"));

    EXPECT_THAT(tx_line(c16, [](DriverSession& s) { s.send_sample_param16({1, 2, 3, 4, 5, 6}); }),
                HasSubstr("named_params={digitalGain=1,analogGain=2,analogOffset=3,capSwitch=4,fastThreshold=5,"
                          "slowThreshold=6}\n"));
    EXPECT_THAT(tx_line(c32, [](DriverSession& s) { s.send_sample_param32({1, 2, 3, 4, 5, 6, 7, 8}); }),
                HasSubstr("named_params={setAD7376=1,setMAX4649=2,setADG1212=3,setADG1436=4,setADG417=5,"
                          "setMAX531=6,fastThreshold=7,slowThreshold=8}\n"));
    EXPECT_THAT(tx_line(c16, [](DriverSession& s) { s.send_pg_adjust_setup_param({}); }),
                HasSubstr("subcmd=0xA054 subcmd_name=pgBrightContrastParam"));

    // Odd frames from a codec that writes whatever it likes.
    const Bytes eleven{0xDA, 0xF0, 0x0F, 0xAD, 1, 2, 3, 4, 5, 6, 0xAB};
    EXPECT_EQ(tx_line(std::make_shared<CraftedCodec>(eleven), [](DriverSession& s) { s.send_handshake(); }),
              "[INFO] [driver] [TYX_DEVICE_TX] device-tx protocol=unknown bytes=11\n"
              "[DEBUG] [driver] [TYX_DEVICE_TX] device-tx bytes_hex=DAF00FAD010203040506AB");
    Bytes almost32 = BaselineProtocol32Codec().encode_handshake();
    almost32[4] = 95;
    EXPECT_THAT(tx_line(std::make_shared<CraftedCodec>(almost32), [](DriverSession& s) { s.send_handshake(); }),
                HasSubstr("protocol=protocol16 "));
}

TEST(DriverSession, FailedWritesAreReportedAndTheWorkerGoesOn) {
    LogCapture log;
    auto transport = std::make_shared<RecordingTransport>();
    DriverSession session(std::make_shared<BaselineProtocol16Codec>(), transport, {}, {});
    transport->throw_next();
    EXPECT_FALSE(session.send_handshake());
    EXPECT_TRUE(session.send_stop_data_compute()) << "the next frame is still written";
    transport->set_result(false);
    EXPECT_FALSE(session.send_handshake());
    EXPECT_EQ(log.messages_containing("device-tx failed").size(), 2u);
    EXPECT_EQ(log.messages_containing("device-tx failed")[0], "[WARN] [driver] [TYX_DEVICE_TX] device-tx failed bytes=52");
}

TEST(DriverSession, ConcurrentSendersEachGetTheirOwnFrameWrittenWhole) {
    auto transport = std::make_shared<RecordingTransport>();
    DriverSession session(std::make_shared<BaselineProtocol32Codec>(), transport, {}, {});
    constexpr int kPerThread = 50;
    auto sender = [&](std::uint32_t base) {
        for (int i = 0; i < kPerThread; ++i) {
            SpotScanParam p{};
            p.X = base + static_cast<std::uint32_t>(i);
            EXPECT_TRUE(session.send_spot_scan_param(p));
        }
    };
    std::thread a(sender, 1000);
    std::thread b(sender, 2000);
    a.join();
    b.join();
    const auto frames = transport->frames();
    ASSERT_EQ(frames.size(), 2u * kPerThread);
    std::vector<std::uint32_t> seen_a;
    std::vector<std::uint32_t> seen_b;
    for (const auto& f : frames) {
        ASSERT_EQ(f, BaselineProtocol32Codec().encode_spot_scan_param({read_u32_le(f, 16), 0, 0, 0}));
        const auto x = read_u32_le(f, 16);
        (x < 2000 ? seen_a : seen_b).push_back(x);
    }
    EXPECT_TRUE(std::is_sorted(seen_a.begin(), seen_a.end())) << "each caller's frames keep their order";
    EXPECT_TRUE(std::is_sorted(seen_b.begin(), seen_b.end()));
}

TEST(DriverSendWorker, PostedProbesOnlyGoOutWhileNoWaitedSendIsBusy) {
    auto transport = std::make_shared<RecordingTransport>();
    DriverSession session(std::make_shared<BaselineProtocol16Codec>(), transport, {}, {});

    // A waited send in progress: the probe is dropped.
    transport->close_gate();
    auto waited = std::async(std::launch::async, [&] { return session.send_stop_data_compute(); });
    ASSERT_TRUE(transport->wait_entered(1));
    session.post_handshake();
    transport->open_gate();
    EXPECT_TRUE(waited.get());
    ASSERT_TRUE(transport->wait_frames(1));

    // Idle: one probe is queued, a second one while it is queued is dropped.
    transport->close_gate();
    session.post_handshake();
    ASSERT_TRUE(transport->wait_entered(2));  // the first probe is being written
    session.post_handshake();                 // the frame in hand does not block the next post
    session.post_handshake();                 // ... but one queued probe is the limit
    transport->open_gate();
    ASSERT_TRUE(transport->wait_frames(3));
    EXPECT_TRUE(session.send_stop_data_compute()) << "runs after the queued probe";
    const auto frames = transport->frames();
    ASSERT_EQ(frames.size(), 4u);
    const Bytes handshake = BaselineProtocol16Codec().encode_handshake();
    EXPECT_EQ(frames[1], handshake);
    EXPECT_EQ(frames[2], handshake);
    EXPECT_EQ(frames[3], BaselineProtocol16Codec().encode_stop_data_compute());
}

TEST(DriverSendWorker, StopFailsQueuedWaitersButFinishesTheFrameInHand) {
    auto transport = std::make_shared<RecordingTransport>();
    transport->close_gate();
    DriverSendWorker worker([transport](const Bytes& b) { return transport->send(b); });
    auto first = std::async(std::launch::async, [&] { return worker.send_and_wait({1}); });
    ASSERT_TRUE(transport->wait_entered(1));
    auto second = std::async(std::launch::async, [&] { return worker.send_and_wait({2}); });
    // Whether the second request got queued before the stop or was refused after it, its
    // caller gets false and its frame never reaches the transport.
    worker.stop();
    EXPECT_FALSE(second.get());
    transport->open_gate();
    EXPECT_TRUE(first.get()) << "the frame in hand completes with its real result";
    EXPECT_FALSE(worker.send_and_wait({3})) << "after stop nothing is queued";
    worker.post({4});
    EXPECT_EQ(transport->frames(), std::vector<Bytes>{Bytes{1}});
}

TEST(DriverSendWorker, ReleasedFromItsOwnThreadEndsWithoutJoiningItself) {
    // With the in-memory transport the receive callbacks run on the worker thread; one of them
    // may drop the last reference to the session and so destroy the worker on its own thread.
    std::unique_ptr<DriverSendWorker> worker;
    std::promise<void> posted;
    std::promise<bool> released;
    worker = std::make_unique<DriverSendWorker>([&, returned = posted.get_future().share()](const Bytes&) {
        returned.wait();  // the test thread is out of post() before the worker goes
        worker.reset();
        released.set_value(true);
        return true;
    });
    worker->post({1});
    posted.set_value();
    auto done = released.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

TEST(DriverSession, CorrelationIdsFollowTheLatestTransmission) {
    TempDir dir;
    auto recorder = std::make_shared<ProtocolTraceRecorder>(dir.path(), "s");
    auto transport = std::make_shared<tyx::hardware::InMemoryByteStreamTransport>();
    DriverSessionOptions options;
    options.trace_recorder = recorder;
    options.software_context = {{"k", "v"}};
    auto session = std::make_shared<DriverSession>(std::make_shared<BaselineProtocol16Codec>(), transport,
                                                   DriverCallbacks{}, options);
    DriverSession* raw = session.get();  // the transport never outlives the session's use here
    transport->set_sinks({[raw](const Bytes& b) { raw->on_bytes_received(b); }, {}, {}});

    raw->on_bytes_received({0x00, 0x01});  // before any transmission: draws its own id
    raw->on_bytes_received({0x02});        // reuses it
    transport->open();
    ASSERT_TRUE(session->send_handshake());  // tx, and the loopback rx
    ASSERT_TRUE(session->send_stop_data_compute());
    session->post_handshake();  // no id and no tx event; its loopback is a received chunk
    session.reset();            // joins the worker: every event is on disk

    std::vector<std::string> seen;
    for (const auto& line : read_lines(dir.path() / "s" / "trace.jsonl")) {
        const auto dir_at = line.find("\"direction\":\"") + 13;
        const auto id_at = line.find("\"correlationId\":\"") + 17;
        seen.push_back(line.substr(dir_at, 2) + ":" + line.substr(id_at, line.find('"', id_at) - id_at));
        EXPECT_NE(line.find(R"("softwareContext":{"k":"v"})"), std::string::npos);
    }
    ASSERT_GE(seen.size(), 6u);
    for (std::size_t i = 6; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], "rx:TRACE000003") << "the probe draws no id";
    }
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 6),
              (std::vector<std::string>{"rx:TRACE000001", "rx:TRACE000001", "tx:TRACE000002", "rx:TRACE000002",
                                        "tx:TRACE000003", "rx:TRACE000003"}));
}

TEST(DriverSession, NoRecorderDrawsNoIdAndAFailingRecorderOnlyWarns) {
    TempDir dir;
    {
        std::ofstream blocker(dir.path() / "s");
    }
    LogCapture log;
    auto transport = std::make_shared<RecordingTransport>();
    DriverSessionOptions options;
    options.trace_recorder = std::make_shared<ProtocolTraceRecorder>(dir.path(), "s");
    DriverSession session(std::make_shared<BaselineProtocol16Codec>(), transport, {}, options);
    EXPECT_TRUE(session.send_handshake());
    session.on_bytes_received({1, 2, 3});
    EXPECT_EQ(log.messages_containing("protocol-trace write failed: ").size(), 2u);
    EXPECT_EQ(transport->frames().size(), 1u);
}
