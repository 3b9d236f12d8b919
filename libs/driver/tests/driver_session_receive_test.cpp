#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's allocator statistics (the header ships with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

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

    explicit Receiver(bool wide, bool with_ack = true, DriverSessionOptions options = {}) {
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
                                                  std::move(options));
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

Bytes frame_header(std::uint32_t length) {
    Bytes b;
    append_u32_le(b, kFrameMagic);
    append_u32_le(b, length);
    return b;
}

// Bytes the process has allocated and not freed, as the allocator in use counts them.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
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

// Garbage from the peer is skipped silently no more: one line per resynchronisation, however
// the bytes are chunked, with the number of bytes skipped.
TEST(DriverReceive, EachResynchronisationIsLoggedOnceWithTheBytesSkipped) {
    const Bytes good = device_frame(false, 0x5301, 0xA000, {0xB004});
    const std::string line = "[WARN] [driver] device-rx resynchronised on the next frame after skipping ";
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
        SCOPED_TRACE(chunk);
        LogCapture log(3);
        {
            Receiver r(false);
            const Bytes garbage(std::size_t{1} << 20, 0x55);
            for (std::size_t at = 0; at < garbage.size(); at += chunk) {
                r.feed(Bytes(garbage.begin() + static_cast<std::ptrdiff_t>(at),
                             garbage.begin() + static_cast<std::ptrdiff_t>(std::min(garbage.size(), at + chunk))));
            }
            r.feed(concat({good, good, Bytes{1, 2, 3, 0xDA, 5, 6, 7, 8, 9, 10}, good}));
            r.feed(concat({frame_header(4), good}));  // an impossible length drops the rest of the chunk
            r.feed(concat({Bytes(20, 0x66), good}));
            EXPECT_EQ(r.events.size(), 4u);
            r.feed(Bytes(100, 0x77));
        }
        EXPECT_THAT(log.messages_containing("device-rx"),
                    ElementsAre(line + "1048576 bytes", line + "10 bytes",
                                line + std::to_string(8 + good.size() + 20) + " bytes",
                                "[WARN] [driver] device-rx skipped 93 bytes that held no frame before the session "
                                "ended"));
    }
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

// The link's first handshake reply is an event; the replies to the idle probes that follow are not.
TEST(DriverReceive, OnlyTheFirstHandshakeReplyIsLoggedAtInfo) {
    LogCapture log;
    Receiver r(true);
    for (int i = 0; i < 3; ++i) {
        r.feed(device_frame(true, 0x5300, 0, {1, 2, 3, 4, 5}));
    }
    EXPECT_EQ(r.events.size(), 3u);
    EXPECT_EQ(log.messages_containing("[INFO] [driver] device-rx handshake cmd=0x5300").size(), 1u);
    EXPECT_EQ(log.messages_containing("[DEBUG] [driver] device-rx handshake cmd=0x5300").size(), 2u);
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

// A line error in a length field (or a peer that sends a huge length) must not leave the
// receiver waiting for bytes that never come while every later reply disappears into the
// unfinished frame: the frame is given up after a bound from its length and the slowest link
// rate, or the configured wait when that is longer, and the frames behind it are read.
TEST(DriverReceive, AnUnfinishedFrameIsAbandonedAfterItsBoundAndTheStreamResynchronises) {
    using namespace std::chrono_literals;
    struct Row {
        std::uint32_t length;
        std::chrono::milliseconds wait;
        std::chrono::milliseconds bound;  // hand calculation
    };
    const Row rows[] = {
        {0x10000000u, 30000ms, 64000ms},   // 256 MiB at 4 MiB/s
        {200u, 30000ms, 30000ms},          // a short frame waits the configured time
        {0x10000000u, 100000ms, 100000ms}, // a longer wait than the length needs
    };
    const Bytes first = device_frame(false, 0x5301, 0xA000, {0xB004});
    const Bytes second = device_frame(false, 0x5301, 0xA002, {0xB004});
    const Bytes third = device_frame(false, 0x5301, 0xA003, {0xB004});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        LogCapture log(3);
        auto now = std::make_shared<std::atomic<std::int64_t>>(5'000'000'000);
        DriverSessionOptions options;
        options.incomplete_frame_wait = row.wait;
        options.clock = [now] { return std::chrono::nanoseconds(now->load()); };
        Receiver r(false, true, options);
        const auto at = [&](std::chrono::milliseconds t) {
            now->store(5'000'000'000 + std::chrono::duration_cast<std::chrono::nanoseconds>(t).count());
        };

        r.feed(concat({frame_header(row.length), first}));
        at(row.bound - 1ms);
        r.feed(second);
        EXPECT_TRUE(r.events.empty()) << "replies are swallowed while the frame may still come";
        EXPECT_EQ(r.session->receive_progress().frames, 0u);
        EXPECT_TRUE(r.session->receive_progress().frame_in_progress);

        at(row.bound);
        EXPECT_FALSE(r.session->receive_progress().frame_in_progress) << "overdue before any new byte";
        r.feed(third);
        EXPECT_THAT(r.events, ElementsAre("ack 0x5301/0xA000 ok", "ack 0x5301/0xA002 ok", "ack 0x5301/0xA003 ok"));
        EXPECT_EQ(r.session->receive_progress().frames, 3u);
        EXPECT_FALSE(r.session->receive_progress().frame_in_progress);
        EXPECT_THAT(log.messages_containing("abandon"),
                    ElementsAre("[WARN] [driver] device-rx abandon-incomplete-frame frame_len=" +
                                std::to_string(row.length) + " received_bytes=" +
                                std::to_string(8 + 3 * first.size()) + " waited_ms=" +
                                std::to_string(row.bound.count())));
    }
}

// A frame at the largest sizes costs about its own size on the receive path: it is moved out
// of the reassembly buffer into the delivered chunk rather than copied along the way, and the
// buffer's capacity is given back once the frame is gone.
TEST(DriverReceive, ALargeFrameIsMovedToItsReceiverAndTheBufferShrinksAfterwards) {
    constexpr std::size_t kPayload = std::size_t{16} << 20;
    Bytes payload(kPayload);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    }
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        const Bytes frame = device_frame(wide, 0x5104, 0xA066, {0xB004, 7, 6, 100, 1, 200, 3}, payload);
        std::size_t in_use_at_delivery = 0;
        bool same_data = false;
        std::uint32_t frame_id = 0;
        DriverCallbacks cb;
        cb.on_osc_chunk = [&](OscCaptureChunk chunk) {
            in_use_at_delivery = heap_in_use();
            same_data = chunk.data == payload;
            frame_id = chunk.frame_id;
        };
        const std::shared_ptr<ProtocolCodec> codec =
            wide ? std::shared_ptr<ProtocolCodec>(std::make_shared<BaselineProtocol32Codec>())
                 : std::shared_ptr<ProtocolCodec>(std::make_shared<BaselineProtocol16Codec>());
        auto now = std::make_shared<std::atomic<std::int64_t>>(0);
        DriverSessionOptions options;
        options.clock = [now] { return std::chrono::nanoseconds(now->load()); };
        DriverSession session(codec, std::make_shared<RecordingTransport>(), cb, options);

        const std::size_t before = heap_in_use();
        constexpr std::size_t kChunk = 64 * 1024;  // about what a socket read brings
        for (std::size_t at = 0; at < frame.size(); at += kChunk) {
            session.on_bytes_received(
                Bytes(frame.begin() + static_cast<std::ptrdiff_t>(at),
                      frame.begin() + static_cast<std::ptrdiff_t>(std::min(frame.size(), at + kChunk))));
        }
        ASSERT_TRUE(same_data);
        EXPECT_EQ(frame_id, 3u);
        EXPECT_LT(in_use_at_delivery - before, kPayload + kPayload / 4) << "more than one copy alive at delivery";
        EXPECT_LT(heap_in_use() - before, std::size_t{1} << 20) << "the buffer kept its capacity";

        // The same holds after a frame that is given up: its bytes are released.
        session.on_bytes_received(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(kPayload / 2)));
        EXPECT_GE(heap_in_use() - before, kPayload / 2);
        now->store(std::chrono::nanoseconds(std::chrono::hours(1)).count());
        session.on_bytes_received(device_frame(wide, 0x5301, 0xA002, {0xB004}));
        EXPECT_LT(heap_in_use() - before, std::size_t{1} << 20);
    }
}
