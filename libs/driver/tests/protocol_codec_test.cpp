#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tyx/driver/protocol_codec.h"

using namespace tyx::driver;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Reads word i of a host frame straight from the bytes, independent of the codec.
std::uint32_t word_at(const Bytes& frame, bool wide, std::size_t i) {
    const std::size_t offset = wide ? 16 + 4 * i : 12 + 2 * i;
    std::uint32_t v = frame[offset] | (frame[offset + 1] << 8);
    if (wide) {
        v |= static_cast<std::uint32_t>(frame[offset + 2]) << 16 | static_cast<std::uint32_t>(frame[offset + 3]) << 24;
    }
    return v;
}

struct EncodedCase {
    std::string name;
    Bytes frame;
    bool wide;
    std::uint16_t command;
    std::uint16_t subcommand;
    std::vector<std::uint32_t> words;  // leading words; the rest must be 0
};

// Field values are distinct so that a field landing in the wrong word shows. Expected words
// are transcribed from the wire layout tables by hand.
std::vector<EncodedCase> encoded_cases() {
    const BaselineProtocol16Codec c16;
    const BaselineProtocol32Codec c32;
    std::vector<EncodedCase> cases;

    cases.push_back({"handshake16", c16.encode_handshake(), false, 0x5100, 0x0000, {}});
    cases.push_back({"handshake32", c32.encode_handshake(), true, 0x5100, 0x0000, {}});
    cases.push_back({"init16", c16.encode_init_cfg_param({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), false, 0x5101, 0xA000,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    cases.push_back({"init32",
                     c32.encode_init_cfg_param({0x10001, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFFFFFF}), true, 0x5101, 0xA000,
                     {0x10001, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFFFFFF}});
    cases.push_back({"sample16", c16.encode_sample_param({11, 12, 13, 14, 15, 16}), false, 0x5101, 0xA001,
                     {11, 12, 13, 14, 15, 16}});
    cases.push_back({"sample32", c32.encode_sample_param({21, 22, 23, 24, 25, 26, 27, 28}), true, 0x5101, 0xA001,
                     {21, 22, 23, 24, 25, 26, 27, 28}});
    cases.push_back({"stop16", c16.encode_stop_data_compute(), false, 0x5101, 0xA002, {}});
    cases.push_back({"stop32", c32.encode_stop_data_compute(), true, 0x5101, 0xA002, {}});
    const TrapeziumParam trap{0x1111222233334444ull, 0x5555666677778888ull, 0x9999AAAABBBBCCCCull};
    cases.push_back({"trapezium16", c16.encode_trapezium_param(trap), false, 0x5101, 0xA003,
                     {0x4444, 0x3333, 0x2222, 0x1111, 0x8888, 0x7777, 0x6666, 0x5555, 0xCCCC, 0xBBBB, 0xAAAA, 0x9999}});
    cases.push_back({"trapezium32", c32.encode_trapezium_param(trap), true, 0x5101, 0xA003,
                     {0x33334444, 0x11112222, 0x77778888, 0x55556666, 0xBBBBCCCC, 0x9999AAAA}});
    const SpotScanParam spot{0x10001, 0x2FFFF, 300, 1};
    cases.push_back({"spot16", c16.encode_spot_scan_param(spot), false, 0x5101, 0xA004, {1, 0xFFFF, 300, 1}});
    cases.push_back({"spot32", c32.encode_spot_scan_param(spot), true, 0x5101, 0xA004, {0x10001, 0x2FFFF, 300, 1}});
    cases.push_back({"line16", c16.encode_line_scan_param({1, 2, 3, 4, 5, 6, 7}), false, 0x5101, 0xA005,
                     {1, 2, 3, 4, 5, 6, 7}});
    LineScanParam32 line32{};
    line32.startX = 1;
    line32.startY = 2;
    line32.endX = 3;
    line32.endY = 4;
    line32.spotNum = 5;
    line32.step = 99;
    line32.pntDelay = 6;
    line32.pulseStackCorrect = 7;
    cases.push_back({"line32", c32.encode_line_scan_param(line32), true, 0x5101, 0xA005, {1, 2, 3, 4, 5, 99, 6, 7}});
    cases.push_back({"map16", c16.encode_map_scan_param({8, 9, 10, 11, 12, 13, 14}), false, 0x5101, 0xA006,
                     {8, 9, 10, 11, 12, 13, 14}});
    MapScanParam32 map32{};
    map32.startX = 8;
    map32.startY = 9;
    map32.endX = 10;
    map32.endY = 11;
    map32.spotNum = 12;
    map32.step = 77;
    map32.pntDelay = 13;
    map32.pulseStackCorrect = 14;
    cases.push_back({"map32", c32.encode_map_scan_param(map32), true, 0x5101, 0xA006, {8, 9, 10, 11, 12, 77, 13, 14}});
    PgSetupParam16 pg16{};
    pg16.reverseX = 1;
    pg16.reverseY = 0;
    pg16.startX = 100;
    pg16.startY = 200;
    pg16.endX = 300;
    pg16.endY = 400;
    pg16.pixel = 512;
    pg16.imageDelay = 9;
    cases.push_back({"pgsetup16", c16.encode_pg_setup_param(pg16), false, 0x5102, 0xA052,
                     {1, 0, 100, 200, 300, 400, 512, 9}});
    PgSetupParam32 pg32{};
    pg32.startX = 100;
    pg32.startY = 200;
    pg32.endX = 300;
    pg32.endY = 400;
    pg32.step = 5;
    pg32.pntNum = 512;
    pg32.pntDelay = 7;
    pg32.pntSampleTime = 8;
    pg32.lineDelay = 9;
    cases.push_back({"pgsetup32", c32.encode_pg_setup_param(pg32), true, 0x5102, 0xA052,
                     {100, 200, 300, 400, 5, 512, 7, 8, 9}});
    PgFieldAdjParam field{};
    field.rotX = 1;
    field.shiftX = 2;
    field.gainX = 3;
    field.rotY = 4;
    field.shiftY = 5;
    field.gainY = 0x12345;
    cases.push_back({"fieldadj16", c16.encode_pg_field_adj_param(field), false, 0x5102, 0xA050,
                     {1, 2, 3, 4, 5, 0x2345}});
    cases.push_back({"fieldadj32", c32.encode_pg_field_adj_param(field), true, 0x5102, 0xA050,
                     {1, 2, 3, 4, 5, 0x12345}});
    PgAdjustSetupParam adjust{};
    adjust.redFactorDAC1 = 1;
    adjust.redFactorDAC2 = 2;
    adjust.zoomSwitchADC1 = 3;
    adjust.zoomSwitchADC2 = 4;
    adjust.brightnessADC1 = 5;
    adjust.brightnessADC2 = 6;
    adjust.magFactorADC1 = 7;
    adjust.redFactorADC1 = 8;
    adjust.magFactorADC2 = 9;
    adjust.redFactorADC2 = 10;
    cases.push_back({"adjust16", c16.encode_pg_adjust_setup_param(adjust), false, 0x5102, 0xA054,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    cases.push_back({"adjust32", c32.encode_pg_adjust_setup_param(adjust), true, 0x5102, 0xA054,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    const OscCaptureParam osc{3, 0xFFFF, 0x10000, 4};
    cases.push_back({"osc16", c16.encode_osc_capture_param(osc), false, 0x5104, 0xA066, {3, 0xFFFF, 0, 4}});
    cases.push_back({"osc32", c32.encode_osc_capture_param(osc), true, 0x5104, 0xA066, {3, 0xFFFF, 0x10000, 4}});
    cases.push_back({"oscstop16", c16.encode_osc_capture_stop(), false, 0x5104, 0xA067, {}});
    cases.push_back({"oscstop32", c32.encode_osc_capture_stop(), true, 0x5104, 0xA067, {}});
    return cases;
}

}  // namespace

TEST(ProtocolCodec, HandshakeAndInitFramesMatchTheirLiteralBytes) {
    Bytes hs16 = from_hex("DAF00FAD340000000051" "0000");
    hs16.resize(52, 0);
    EXPECT_EQ(BaselineProtocol16Codec().encode_handshake(), hs16);

    Bytes hs32 = from_hex("DAF00FAD60000000005100000000" "0000");
    hs32.resize(96, 0);
    EXPECT_EQ(BaselineProtocol32Codec().encode_handshake(), hs32);

    InitCfgParam32 init{};
    init.slowPeakWidth = 0x04030201;
    const Bytes frame = BaselineProtocol32Codec().encode_init_cfg_param(init);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 20), from_hex("DAF00FAD600000000151000000A0000001020304"));
}

TEST(ProtocolCodec, EveryCommandEncodesItsWordsInBothDialects) {
    for (const auto& c : encoded_cases()) {
        SCOPED_TRACE(c.name);
        const std::size_t size = c.wide ? 96 : 52;
        ASSERT_EQ(c.frame.size(), size);
        EXPECT_EQ(Bytes(c.frame.begin(), c.frame.begin() + 4), from_hex("DAF00FAD"));
        EXPECT_EQ(c.frame[4], size);
        EXPECT_EQ(c.frame[5] | c.frame[6] | c.frame[7], 0);
        if (c.wide) {
            EXPECT_EQ(Bytes(c.frame.begin() + 8, c.frame.begin() + 16),
                      (Bytes{static_cast<std::uint8_t>(c.command & 0xFF), static_cast<std::uint8_t>(c.command >> 8), 0,
                             0, static_cast<std::uint8_t>(c.subcommand & 0xFF),
                             static_cast<std::uint8_t>(c.subcommand >> 8), 0, 0}));
        } else {
            EXPECT_EQ(Bytes(c.frame.begin() + 8, c.frame.begin() + 12),
                      (Bytes{static_cast<std::uint8_t>(c.command & 0xFF), static_cast<std::uint8_t>(c.command >> 8),
                             static_cast<std::uint8_t>(c.subcommand & 0xFF),
                             static_cast<std::uint8_t>(c.subcommand >> 8)}));
        }
        for (std::size_t i = 0; i < 20; ++i) {
            const std::uint32_t expected = i < c.words.size() ? c.words[i] : 0;
            EXPECT_EQ(word_at(c.frame, c.wide, i), expected) << "word " << i;
        }
    }
}

TEST(ProtocolCodec, TrapeziumSplitsSixtyFourBitValuesLeastSignificantFirst) {
    TrapeziumParam p{};
    p.parameter2 = 1ull << 16;
    const Bytes f16 = BaselineProtocol16Codec().encode_trapezium_param(p);
    const Bytes f32 = BaselineProtocol32Codec().encode_trapezium_param(p);
    EXPECT_EQ(word_at(f16, false, 0), 0u);
    EXPECT_EQ(word_at(f16, false, 1), 1u);
    EXPECT_EQ(word_at(f16, false, 2), 0u);
    EXPECT_EQ(word_at(f32, true, 0), 1u << 16);
    EXPECT_EQ(word_at(f32, true, 1), 0u);
    p.parameter2 = 1ull << 32;
    EXPECT_EQ(word_at(BaselineProtocol16Codec().encode_trapezium_param(p), false, 2), 1u);
    EXPECT_EQ(word_at(BaselineProtocol32Codec().encode_trapezium_param(p), true, 1), 1u);
}

TEST(ProtocolCodec, DecodeRoundTripsEveryHostFrame) {
    const BaselineProtocol16Codec c16;
    const BaselineProtocol32Codec c32;
    for (const auto& c : encoded_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes body(c.frame.begin() + 8, c.frame.end());
        const ProtocolFrame frame = c.wide ? c32.decode(body) : c16.decode(body);
        EXPECT_EQ(frame.command, c.command);
        EXPECT_EQ(frame.subcommand, c.subcommand);
        ASSERT_EQ(frame.params.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) {
            EXPECT_EQ(frame.params[i], i < c.words.size() ? c.words[i] : 0) << "word " << i;
        }
        EXPECT_TRUE(frame.payload.empty());
    }
}

TEST(ProtocolCodec, DecodeKeepsPayloadAndRejectsShortBodies) {
    const BaselineProtocol16Codec c16;
    const BaselineProtocol32Codec c32;

    Bytes body16(44, 0);
    body16[0] = 0x01;
    body16[1] = 0x53;
    body16[4] = 0x04;
    body16[5] = 0xB0;
    EXPECT_TRUE(c16.decode(body16).payload.empty());
    body16.insert(body16.end(), {7, 8, 9});
    const auto f16 = c16.decode(body16);
    EXPECT_EQ(f16.command, 0x5301);
    EXPECT_EQ(f16.params[0], 0xB004u);
    EXPECT_EQ(f16.payload, (Bytes{7, 8, 9}));

    Bytes body32(88, 0);
    body32[0] = 0x02;
    body32[1] = 0x53;
    body32[2] = 0x77;  // upper half of the command word is ignored
    body32[4] = 0x52;
    body32[5] = 0xA0;
    body32[8 + 4 * 19] = 0x2A;
    const auto f32 = c32.decode(body32);
    EXPECT_EQ(f32.command, 0x5302);
    EXPECT_EQ(f32.subcommand, 0xA052);
    EXPECT_EQ(f32.params.size(), 20u);
    EXPECT_EQ(f32.params[19], 0x2Au);

    struct ShortCase {
        const ProtocolCodec* codec;
        std::size_t size;
        const char* message;
    };
    for (const auto& c : {ShortCase{&c16, 43, "16-bit frame too short"}, ShortCase{&c16, 0, "16-bit frame too short"},
                          ShortCase{&c32, 87, "32-bit frame too short"}, ShortCase{&c32, 44, "32-bit frame too short"}}) {
        try {
            c.codec->decode(Bytes(c.size, 0));
            ADD_FAILURE() << "no exception for " << c.size << " bytes";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ProtocolBytes, ReadersRefuseReadsPastTheEnd) {
    const Bytes bytes{0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(read_u16_le(bytes, 0), 0x1234);
    EXPECT_EQ(read_u16_le(bytes, 2), 0x5678);
    EXPECT_EQ(read_u32_le(bytes, 0), 0x56781234u);
    try {
        read_u16_le(bytes, 3);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "u16 read out of range");
    }
    try {
        read_u32_le(bytes, 1);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "u32 read out of range");
    }
    EXPECT_THROW(read_u16_le(bytes, static_cast<std::size_t>(-1)), std::out_of_range) << "no wrap-around";
    EXPECT_THROW(read_u32_le({}, 0), std::out_of_range);
}

TEST(ProtocolText, FormatHexPadsToAMinimumWidth) {
    EXPECT_EQ(format_hex(0xA066, 4), "0xA066");
    EXPECT_EQ(format_hex(0x5, 4), "0x0005");
    EXPECT_EQ(format_hex(0x12345, 4), "0x12345");
    EXPECT_EQ(format_hex(0xAD0FF0DA, 8), "0xAD0FF0DA");
    EXPECT_EQ(format_hex(0, 4), "0x0000");
    EXPECT_EQ(format_hex(0xFFFFFFFF, 1), "0xFFFFFFFF");
}

TEST(ProtocolText, InferProtocolNameByTheLengthAndWordRule) {
    for (const auto& c : encoded_cases()) {
        EXPECT_EQ(infer_protocol_name(c.frame), c.wide ? "protocol32" : "protocol16") << c.name;
    }
    EXPECT_EQ(infer_protocol_name(Bytes(15, 0)), "protocol16");
    EXPECT_EQ(infer_protocol_name({}), "protocol16");
    Bytes almost = BaselineProtocol32Codec().encode_handshake();
    almost[4] = 95;
    EXPECT_EQ(infer_protocol_name(almost), "protocol16") << "length field below 96";
}
