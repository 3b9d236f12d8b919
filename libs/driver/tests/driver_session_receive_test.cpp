#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "test_support.h"
#include "tyx/driver/driver_session.h"
#include "tyx/driver/protocol_codec.h"

using namespace tyx::driver;
using namespace tyx::driver::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::string hex(std::uint32_t v) { return format_hex(v, 4); }

// Every callback appends one line describing what it got, so a test compares whole sequences.
struct Receiver {
    std::vector<std::string> events;
    std::shared_ptr<DriverSession> session;

    explicit Receiver(bool wide, bool with_ack = true) {
        DriverCallbacks cb;
        cb.on_handshake = [this](const HandshakeData& d) {
            events.push_back("handshake " + std::to_string(d.words[0]) + "," + std::to_string(d.words[1]) + "," +
                             std::to_string(d.words[2]) + "," + std::to_string(d.words[3]) + "," +
                             std::to_string(d.words[4]));
        };
        cb.on_sample_param_ack = [this](const SampleParamAck& a) {
            events.push_back("sample kind=" + std::to_string(a.kind) + " code=" + hex(a.result_code));
        };
        if (with_ack) {
            cb.on_ack = [this](Level1FrameType c, Level2FrameType s, bool ok) {
                events.push_back("ack " + hex(static_cast<std::uint16_t>(c)) + "/" + hex(static_cast<std::uint16_t>(s)) +
                                 (ok ? " ok" : " failed"));
            };
        }
        cb.on_raw_frame = [this](Level2FrameType s, const ProtocolFrame& f) {
            events.push_back("raw " + hex(f.command) + "/" + hex(static_cast<std::uint16_t>(s)));
        };
        cb.on_image_frame = [this](const ImageFrameData& d) {
            std::string px;
            for (auto p : d.pixels) {
                px += (px.empty() ? "" : ",") + std::to_string(p);
            }
            events.push_back("image line=" + std::to_string(d.line) + " res=" + std::to_string(d.resolution) +
                             " px=" + px);
        };
        cb.on_osc_chunk = [this](const OscCaptureChunk& c) {
            events.push_back("osc rc=" + hex(c.result_code) + " id=" + std::to_string(c.capture_id) +
                             " frame=" + std::to_string(c.frame_id) + " data=" + std::to_string(c.data.size()));
        };
        cb.on_decode_error = [this](const Bytes& body, const std::string& what) {
            events.push_back("error " + std::to_string(body.size()) + " " + what);
        };
        std::shared_ptr<ProtocolCodec> codec;
        if (wide) {
            codec = std::make_shared<BaselineProtocol32Codec>();
        } else {
            codec = std::make_shared<BaselineProtocol16Codec>();
        }
        session = std::make_shared<DriverSession>(codec, std::make_shared<RecordingTransport>(), cb,
                                                  DriverSessionOptions{});
    }
    void feed(const Bytes& bytes) { session->on_bytes_received(bytes); }
};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace

TEST(DriverReceive, EveryChunkingDeliversTheSameFramesInOrder) {
    const Bytes stream = concat({Bytes{1, 2, 3, 4, 5},  // garbage before the first magic
                                 device_frame(false, 0x5301, 0xA000, {0xB004}),
                                 device_frame(false, 0x5301, 0xA001, {0xB005}),
                                 Bytes{0xDA, 0xF0, 0x0F, 0x00, 0xDA},  // almost a magic, twice
                                 device_frame(false, 0x5300, 0x0000, {7, 8, 9, 10, 11})});
    const std::vector<std::string> expected{"ack 0x5301/0xA000 ok", "sample kind=1 code=0xB005",
                                            "handshake 7,8,9,0,0"};
    for (const std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{50}}) {
        SCOPED_TRACE(chunk);
        Receiver r(false);
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            r.feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + chunk))));
        }
        EXPECT_EQ(r.events, expected);
    }
}

TEST(DriverReceive, PartialFramesWaitForTheirLastByte) {
    Receiver r(false);
    const Bytes third = device_frame(false, 0x5302, 0xA050, {0xB004});
    r.feed(concat({device_frame(false, 0x5301, 0xA002, {0xB004}), device_frame(false, 0x5301, 0xA003, {1}),
                   Bytes(third.begin(), third.begin() + 30)}));
    EXPECT_THAT(r.events, ElementsAre("ack 0x5301/0xA002 ok", "ack 0x5301/0xA003 failed"));
    r.feed(Bytes(third.begin() + 30, third.end()));
    EXPECT_EQ(r.events.back(), "ack 0x5302/0xA050 ok");

    // Seven bytes ending in the start of a magic are kept until the rest arrives.
    const Bytes frame = device_frame(false, 0x5302, 0xA054, {0xB004});
    r.feed(concat({Bytes{9, 9, 9}, Bytes(frame.begin(), frame.begin() + 4)}));
    EXPECT_EQ(r.events.size(), 3u);
    r.feed(Bytes(frame.begin() + 4, frame.end()));
    EXPECT_EQ(r.events.back(), "ack 0x5302/0xA054 ok");
}

TEST(DriverReceive, ImpossibleLengthsDropTheBuffer) {
    const Bytes good = device_frame(false, 0x5301, 0xA000, {0xB004});
    auto header = [](std::uint32_t length) {
        Bytes b;
        append_u32_le(b, kFrameMagic);
        append_u32_le(b, length);
        return b;
    };
    for (const std::uint32_t bad : {4u, 7u, 0x10000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        Receiver r(false);
        r.feed(concat({good, header(bad), good}));
        EXPECT_EQ(r.events, std::vector<std::string>{"ack 0x5301/0xA000 ok"})
            << "frames cut before the bad length still count, the rest of the chunk is gone";
        r.feed(good);
        EXPECT_EQ(r.events.size(), 2u) << "the buffer starts afresh";
    }
    // The largest allowed length waits for its bytes and swallows what follows.
    Receiver r(false);
    r.feed(concat({header(0x10000000u), good}));
    r.feed(good);
    EXPECT_TRUE(r.events.empty());
}

TEST(DriverReceive, ShortBodiesAndThrowingCallbacksReachTheDecodeErrorCallback) {
    Receiver r(false);
    Bytes eight;
    append_u32_le(eight, kFrameMagic);
    append_u32_le(eight, 8);
    r.feed(eight);
    Bytes wide_short = device_frame(false, 0x5301, 0xA000, {0xB004});
    r.feed(wide_short);
    EXPECT_THAT(r.events, ElementsAre("error 0 16-bit frame too short", "ack 0x5301/0xA000 ok"));

    Receiver r32(true);
    r32.feed(device_frame(false, 0x5301, 0xA000, {0xB004}));  // a 16-bit frame is too short here
    EXPECT_THAT(r32.events, ElementsAre("error 44 32-bit frame too short"));

    // A callback's exception, of any type, never leaves on_bytes_received.
    Receiver t(false);
    DriverCallbacks cb;
    std::vector<std::string> seen;
    cb.on_ack = [&](Level1FrameType, Level2FrameType s, bool) {
        if (s == Level2FrameType::InitCfgParam) {
            throw std::runtime_error("handler failed");
        }
        if (s == Level2FrameType::StopDataCompute) {
            throw 42;
        }
        seen.push_back("ack");
    };
    cb.on_decode_error = [&](const Bytes& body, const std::string& what) {
        seen.push_back(std::to_string(body.size()) + " " + what);
        throw std::logic_error("the error handler fails too");
    };
    DriverSession session(std::make_shared<BaselineProtocol16Codec>(), std::make_shared<RecordingTransport>(), cb, {});
    EXPECT_NO_THROW(session.on_bytes_received(concat({device_frame(false, 0x5301, 0xA000, {0xB004}),
                                                      device_frame(false, 0x5301, 0xA002, {0xB004}),
                                                      device_frame(false, 0x5301, 0xA003, {0xB004})})));
    EXPECT_THAT(seen, ElementsAre("44 handler failed", "44 unknown exception", "ack"));
}

TEST(DriverReceive, DispatchTableRoutesEachReply) {
    struct Case {
        std::string name;
        bool wide;
        Bytes frame;
        std::vector<std::string> events;
        std::string log;  // a line that must appear ("" for none)
    };
    const std::vector<Case> cases{
        {"ack failure", false, device_frame(false, 0x5301, 0xA000, {0xB005}), {"ack 0x5301/0xA000 failed"},
         "[INFO] [driver] device-rx-ack success=false cmd=0x5301 subcmd=0xA000"},
        {"ack example line", false, device_frame(false, 0x5301, 0xA000, {0xB004}), {"ack 0x5301/0xA000 ok"},
         "[INFO] [driver] device-rx-ack success=true cmd=0x5301 subcmd=0xA000 "
         "params=[45060,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0] attached_bytes=0"},
        {"osc stop without result", false, device_frame(false, 0x5104, 0xA067), {"ack 0x5104/0xA067 failed"},
         "[INFO] [driver] device-rx osc-capture-stop response success=false cmd=0x5104"},
        {"osc stop ok", true, device_frame(true, 0x5104, 0xA067, {0xB004}), {"ack 0x5104/0xA067 ok"},
         "success=true cmd=0x5104"},
        {"sample other code", false, device_frame(false, 0x5301, 0xA001, {0x1234}), {"sample kind=2 code=0x1234"},
         "[INFO] [driver] device-rx sample-param-ack kind=2 cmd=0x5301 subcmd=0xA001"},
        {"sample ok", true, device_frame(true, 0x5301, 0xA001, {0xB004}), {"sample kind=0 code=0xB004"}, ""},
        {"handshake 16", false, device_frame(false, 0x5300, 0, {1, 2, 3, 4, 5}), {"handshake 1,2,3,0,0"},
         "[INFO] [driver] device-rx handshake cmd=0x5300"},
        {"handshake 32", true, device_frame(true, 0x5300, 0, {1, 2, 3, 4, 5}), {"handshake 1,2,3,4,5"}, ""},
        {"osc chunk", false, device_frame(false, 0x5104, 0xA066, {0xB004, 9, 1, 2, 3, 4, 5}, Bytes(10, 1)),
         {"osc rc=0xB004 id=9 frame=5 data=10"}, "[DEBUG] [driver] device-rx osc-chunk cmd=0x5104"},
        {"osc chunk odd result", false, device_frame(false, 0x5104, 0xA066, {0xB006, 9}),
         {"osc rc=0xB006 id=9 frame=0 data=0"},
         "[WARN] [driver] device-rx osc-chunk unexpected result_code=0xb006 (neither 0xB004 success nor 0xB005 "
         "failure), forwarded as-is cmd=0x5104"},
        {"unknown osc", false, device_frame(false, 0x5104, 0xA068), {},
         "[WARN] [driver] device-rx unknown osc response cmd=0x5104 subcmd=0xA068"},
        {"tyx frame", false, device_frame(false, 0x5301, 0xA010), {"raw 0x5301/0xA010"},
         "[DEBUG] [driver] device-rx tyx-frame cmd=0x5301 subcmd=0xA010"},
        {"pg frame", false, device_frame(false, 0x5302, 0xA051), {"raw 0x5302/0xA051"},
         "[DEBUG] [driver] device-rx pg-frame cmd=0x5302 subcmd=0xA051"},
        {"unhandled", false, device_frame(false, 0x5100, 0), {"raw 0x5100/0x0000"},
         "[DEBUG] [driver] device-rx unhandled-frame cmd=0x5100"},
        {"image described by params", false,
         device_frame(false, 0x5302, 0xA052, {0, 4}, Bytes{0xFF, 0xFF, 0x00, 0x01, 0xFE, 0x00, 0x00, 0x00}),
         {"raw 0x5302/0xA052", "image line=1 res=4 px=255,1,0,0"},
         "[TRACE] [driver] device-rx pg-payload cmd=0x5302 subcmd=0xA052 params=[0,4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"
         " attached_bytes=8 payload_bytes=8 payload_hex=FFFF0001FE000000"},
        {"image self-described", false,
         device_frame(false, 0x5302, 0xA052, {}, Bytes{7, 0, 0, 0, 4, 0, 0, 0, 10, 20, 30, 40}),
         {"raw 0x5302/0xA052", "image line=7 res=4 px=10,20,30,40"},
         "[DEBUG] [driver] device-rx image-frame line=7 resolution=4 pixels=4"},
        {"image unusable", false, device_frame(false, 0x5302, 0xA052, {0, 4}, Bytes{1, 2, 3}), {"raw 0x5302/0xA052"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Receiver r(c.wide);
        r.feed(c.frame);
        EXPECT_EQ(r.events, c.events);
        if (!c.log.empty()) {
            EXPECT_EQ(log.messages_containing(c.log).size(), 1u) << ::testing::PrintToString(log.messages());
        }
    }
}

TEST(DriverReceive, GenericAckWithoutListenerIsSilent) {
    LogCapture log;
    Receiver r(false, /*with_ack=*/false);
    r.feed(device_frame(false, 0x5301, 0xA000, {0xB004}));
    r.feed(device_frame(false, 0x5104, 0xA067, {0xB004}));
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(log.messages_containing("device-rx-ack").empty());
    EXPECT_EQ(log.messages_containing("osc-capture-stop response success=true").size(), 1u) << "that line comes first";
}

TEST(DriverReceive, ParsesImageLinesInBothForms) {
    // Samples 0..254 give 0, 255..509 give 1, 65025 and above give 255 (integer division by 255).
    const auto line = parse_image_frame({41, 3}, Bytes{0xFE, 0x00, 0xFD, 0x01, 0x01, 0xFE});
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->line, 42u);
    EXPECT_EQ(line->pixels, (Bytes{0, 1, 255}));
    EXPECT_FALSE(parse_image_frame({0, 0}, Bytes{}).has_value());
    EXPECT_FALSE(parse_image_frame({}, Bytes{0, 0, 0, 0, 1, 0, 0, 0, 5}).has_value()) << "line 0 is refused";
    EXPECT_FALSE(parse_image_frame({}, Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 5}).has_value())
        << "a count beyond the payload is refused, not read";
}
