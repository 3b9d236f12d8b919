#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "test_support.h"
#include "tyx/driver/driver_session.h"
#include "tyx/driver/protocol_codec.h"

using namespace tyx::driver;
using namespace tyx::driver::testing;
using ::testing::ElementsAre;

namespace {

void put_u16(Bytes& b, std::uint16_t v) { append_u16_le(b, v); }
void put_u32(Bytes& b, std::uint32_t v) { append_u32_le(b, v); }

// Layout A body: values, count, u32 input count, y1, x1.
Bytes body_a(const std::vector<std::uint16_t>& values, std::uint32_t input, std::uint16_t y1, std::uint16_t x1) {
    Bytes b;
    for (auto v : values) {
        put_u16(b, v);
    }
    put_u16(b, static_cast<std::uint16_t>(values.size()));
    put_u32(b, input);
    put_u16(b, y1);
    put_u16(b, x1);
    return b;
}

// Layout B body: values, filler, count, u16 input count, y1, x1.
Bytes body_b(const std::vector<std::uint16_t>& values, std::size_t filler, std::uint16_t input, std::uint16_t y1,
             std::uint16_t x1) {
    Bytes b;
    for (auto v : values) {
        put_u16(b, v);
    }
    b.insert(b.end(), filler, 0xEE);
    put_u16(b, static_cast<std::uint16_t>(values.size()));
    put_u16(b, input);
    put_u16(b, y1);
    put_u16(b, x1);
    return b;
}

// Layout C body: x1, y1, u32 input count, u32 count, values.
Bytes body_c(const std::vector<std::uint16_t>& values, std::uint32_t input, std::uint16_t y1, std::uint16_t x1) {
    Bytes b;
    put_u16(b, x1);
    put_u16(b, y1);
    put_u32(b, input);
    put_u32(b, static_cast<std::uint32_t>(values.size()));
    for (auto v : values) {
        put_u16(b, v);
    }
    return b;
}

// Start marker, four unread bytes, body, four unread bytes, end marker.
Bytes scan_frame(const Bytes& body) {
    Bytes b{0x03, 0x24, 0x20, 0xED, 0xAA, 0xAA, 0xAA, 0xAA};
    b.insert(b.end(), body.begin(), body.end());
    b.insert(b.end(), {0xBB, 0xBB, 0xBB, 0xBB, 0x24, 0x20, 0xCA, 0xDF});
    return b;
}

std::string describe(const FrameData& f) {
    std::string text = "x=" + std::to_string(f.x1) + " y=" + std::to_string(f.y1) + " in=" + std::to_string(f.inputCount) +
                       " n=" + std::to_string(f.peakvalue_cnt) + " v=";
    for (std::size_t i = 0; i < f.values.size(); ++i) {
        text += (i ? "," : "") + std::to_string(f.values[i]);
    }
    return text;
}

struct ScanReceiver {
    std::vector<std::string> frames;
    std::shared_ptr<DriverSession> session;

    ScanReceiver() {
        DriverCallbacks cb;
        cb.on_scan_frame = [this](ScanType type, const TyxUploadHeader& h, const FrameData& f) {
            frames.push_back(format_hex(static_cast<std::uint16_t>(type), 4) + " h0=" + std::to_string(h.words[0]) + " " +
                             describe(f));
        };
        session = std::make_shared<DriverSession>(std::make_shared<BaselineProtocol32Codec>(),
                                                  std::make_shared<RecordingTransport>(), cb, DriverSessionOptions{});
    }
    void upload(std::uint16_t subcommand, std::uint32_t header0, const Bytes& payload) {
        session->on_bytes_received(device_frame(true, 0x5301, subcommand, {header0, 0, 0, 0, 0}, payload));
    }
};

}  // namespace

TEST(ScanFrameBody, ExactLayoutsAreTriedBeforeTheLooseOne) {
    struct Case {
        std::string name;
        Bytes body;
        std::string expected;  // "" for no frame
    };
    // A C body that the loose layout would also take: with the count at n-8 = 1 and n = 16 it
    // fits B, which would report position and input count from the wrong words.
    Bytes c_also_b = body_c({0x0001, 0x0000}, 0x00010000u, 0x0002, 0x0003);
    const std::vector<Case> cases{
        {"A", body_a({5, 6, 7}, 70000, 2, 3), "x=3 y=2 in=70000 n=3 v=5,6,7"},
        {"B with filler", body_b({5, 6}, 2, 9, 2, 3), "x=3 y=2 in=9 n=2 v=5,6"},
        {"B without filler", body_b({8}, 0, 1, 4, 5), "x=5 y=4 in=1 n=1 v=8"},
        {"C", body_c({1, 2, 3}, 123456, 7, 8), "x=8 y=7 in=123456 n=3 v=1,2,3"},
        {"C before B", c_also_b, "x=3 y=2 in=65536 n=2 v=1,0"},
        // n = 14, count at n-10 is 0, count at n-8 is 3: only B fits (C's count word is 5).
        {"B edge", Bytes{1, 0, 2, 0, 0, 0, 3, 0, 5, 0, 6, 0, 7, 0}, "x=7 y=6 in=5 n=3 v=1,2,0"},
        {"C count zero", Bytes{1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {"too short", Bytes{1, 0, 0, 0, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = parse_frame_data(c.body);
        EXPECT_EQ(frame ? describe(*frame) : "", c.expected);
    }
    // A header-first body whose count word is 65536 is not read as C.
    Bytes big = body_c({1}, 0, 0, 0);
    big[10] = 1;  // count = 0x00010001
    big[8] = 0;   // count = 0x00010000
    EXPECT_FALSE(parse_frame_data(big).has_value());
}

TEST(ScanFrameSplitter, CarriesUnfinishedFramesAndPartialStartMarkers) {
    const Bytes frame = scan_frame(body_a({1, 2}, 3, 4, 5));
    Bytes two = frame;
    two.insert(two.end(), {9, 9});  // bytes between frames are ignored
    two.insert(two.end(), frame.begin(), frame.end());
    auto split = split_scan_frames(two);
    EXPECT_EQ(split.frames.size(), 2u);
    EXPECT_TRUE(split.remainder.empty());

    // An unfinished frame is carried from its start marker on.
    Bytes open = {7, 7};
    open.insert(open.end(), frame.begin(), frame.end() - 1);
    split = split_scan_frames(open);
    EXPECT_TRUE(split.frames.empty());
    EXPECT_EQ(split.remainder, Bytes(frame.begin(), frame.end() - 1));

    struct Tail {
        Bytes bytes;
        Bytes remainder;
    };
    for (const auto& t : {Tail{{1, 0x03, 0x24, 0x20}, {0x03, 0x24, 0x20}}, Tail{{1, 0x03, 0x24, 0x21}, {}},
                          Tail{{0x03, 0x24}, {0x03, 0x24}}, Tail{{0x03}, {0x03}}, Tail{{}, {}}}) {
        EXPECT_EQ(split_scan_frames(t.bytes).remainder, t.remainder);
    }

    // The end marker right after the unread word leaves no room for a body: dropped, and
    // scanning goes on after it.
    Bytes tight{0x03, 0x24, 0x20, 0xED, 0, 0, 0, 0, 0x24, 0x20, 0xCA, 0xDF};
    tight.insert(tight.end(), frame.begin(), frame.end());
    split = split_scan_frames(tight);
    ASSERT_EQ(split.frames.size(), 1u);
    EXPECT_EQ(describe(split.frames[0]), "x=5 y=4 in=3 n=2 v=1,2");
}

TEST(ScanUpload, FramesAcrossUploadsArriveOnceWithTheCompletingHeader) {
    LogCapture log(1);
    ScanReceiver r;
    const Bytes frame = scan_frame(body_a({10, 20, 30}, 40, 50, 60));
    r.upload(0xA004, 1, frame);
    EXPECT_THAT(r.frames, ElementsAre("0xA004 h0=1 x=60 y=50 in=40 n=3 v=10,20,30"));
    EXPECT_EQ(log.messages_containing("device-rx scan-upload").back(),
              "[DEBUG] [driver] device-rx scan-upload subcmd=0xA004 frame_count=1 attached_bytes=" +
                  std::to_string(frame.size()) + " pending_scan_bytes=0");
    EXPECT_EQ(log.messages_containing("[issue-134842png]").back(),
              "[DEBUG] [issue-134842png] x1: 60, y1: 50, inputCount: 40, peakvalue_cnt: 3,");

    // One frame over three uploads; the start marker itself is split.
    r.frames.clear();
    r.upload(0xA005, 11, Bytes(frame.begin(), frame.begin() + 2));
    r.upload(0xA005, 12, Bytes(frame.begin() + 2, frame.begin() + 20));
    EXPECT_TRUE(r.frames.empty());
    r.upload(0xA005, 13, Bytes(frame.begin() + 20, frame.end()));
    EXPECT_THAT(r.frames, ElementsAre("0xA005 h0=13 x=60 y=50 in=40 n=3 v=10,20,30"));
    const auto uploads = log.messages_containing("subcmd=0xA005 frame_count=");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_THAT(uploads[0], ::testing::EndsWith("frame_count=0 attached_bytes=2 pending_scan_bytes=2"));
    EXPECT_THAT(uploads[1], ::testing::EndsWith("frame_count=0 attached_bytes=18 pending_scan_bytes=20"));
    EXPECT_THAT(uploads[2], ::testing::HasSubstr("frame_count=1 "));
}

TEST(ScanUpload, AnotherScanTypeDiscardsTheStaleCarry) {
    LogCapture log;
    ScanReceiver r;
    const Bytes frame = scan_frame(body_a({1}, 2, 3, 4));
    Bytes pending(frame.begin(), frame.begin() + 8);
    pending.resize(100, 0x55);  // 100 bytes of an unfinished spot-scan frame
    r.upload(0xA004, 0, pending);
    r.upload(0xA005, 0, Bytes(frame.begin() + 8, frame.end()));  // the rest, but of a line scan
    EXPECT_TRUE(r.frames.empty());
    EXPECT_THAT(log.messages_containing("discard-stale-scan-fragment"),
                ElementsAre("[WARN] [driver] device-rx discard-stale-scan-fragment previous_subcmd=0xA004 "
                            "current_subcmd=0xA005 pending_bytes=100"));
    r.upload(0xA005, 0, frame);
    EXPECT_EQ(r.frames.size(), 1u);
}

TEST(ScanUpload, CarryIsBoundedAtEightMebibytes) {
    LogCapture log;
    ScanReceiver r;
    const Bytes frame = scan_frame(body_a({1}, 2, 3, 4));
    Bytes start{0x03, 0x24, 0x20, 0xED};
    start.resize(0x800000, 0x11);  // exactly 8 MiB pending: kept
    r.upload(0xA006, 0, start);
    EXPECT_TRUE(log.messages_containing("discard-oversized").empty());
    r.upload(0xA006, 0, Bytes{0x11});  // one byte more: dropped
    EXPECT_THAT(log.messages_containing("discard-oversized"),
                ElementsAre("[WARN] [driver] device-rx discard-oversized-scan-fragment subcmd=0xA006 "
                            "pending_bytes=8388609"));
    r.upload(0xA006, 0, Bytes(frame.begin() + 8, frame.end()));
    EXPECT_TRUE(r.frames.empty()) << "the next upload starts from scratch";
    r.upload(0xA006, 0, frame);
    EXPECT_EQ(r.frames.size(), 1u);
}

TEST(ScanUpload, WithoutAListenerUploadsAreIgnored) {
    LogCapture log;
    std::vector<std::string> raw;
    DriverCallbacks cb;
    cb.on_raw_frame = [&](Level2FrameType s, const ProtocolFrame&) { raw.push_back(format_hex(static_cast<std::uint16_t>(s), 4)); };
    DriverSession session(std::make_shared<BaselineProtocol16Codec>(), std::make_shared<RecordingTransport>(), cb, {});
    const Bytes frame = scan_frame(body_a({1}, 2, 3, 4));
    session.on_bytes_received(device_frame(false, 0x5301, 0xA004, {}, Bytes(frame.begin(), frame.begin() + 10)));
    session.on_bytes_received(device_frame(false, 0x5301, 0xA005, {}, frame));
    EXPECT_THAT(raw, ElementsAre("0xA004", "0xA005")) << "raw frames still come first";
    EXPECT_TRUE(log.messages_containing("scan-upload").empty());
    EXPECT_TRUE(log.messages_containing("discard-stale").empty()) << "no carry was kept";
}
