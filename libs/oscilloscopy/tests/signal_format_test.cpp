#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "tyx/oscilloscopy/waveform_format.h"

namespace tyx::oscilloscopy {
namespace {

using testing::make_metadata;

TEST(SignalTables, PackedLayoutListsAllSixteenSignalsAtFixedOffsets) {
    const auto channels = make_channel_directory(0x3FF);
    ASSERT_EQ(channels.size(), 16u);
    EXPECT_EQ(waveform_record_stride(0x3FF), 32u);
    const std::vector<std::uint32_t> offsets{0, 2, 4, 6, 6, 6, 6, 6, 6, 6, 8, 12, 16, 20, 24, 28};
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(channels[i].bit, i);
        EXPECT_EQ(channels[i].lane, i);
        EXPECT_EQ(channels[i].byteOffset, offsets[i]) << "bit " << i;
    }
}

TEST(SignalTables, LaneLayoutUsesSetBitsAndItsOwnNumbering) {
    const auto nine = make_channel_directory(0x3FE);
    ASSERT_EQ(nine.size(), 9u);
    EXPECT_EQ(waveform_record_stride(0x3FE), 36u);
    for (std::uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(nine[i].bit, i + 1);
        EXPECT_EQ(nine[i].lane, i);
        EXPECT_EQ(nine[i].byteOffset, 4 * i);
        EXPECT_EQ(nine[i].storageBytes, 4u);
    }
    const auto one = make_channel_directory(0x8000);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name, "slow_firstderiv");
    EXPECT_EQ(one[0].lane, 0u);
    EXPECT_EQ(waveform_record_stride(0x8000), 4u);

    // The same name sits at different bits in the two tables.
    EXPECT_EQ(packed_signal_definition(10).name, "fast_out");
    EXPECT_EQ(lane_signal_definition(1).name, "fast_out");
    EXPECT_EQ(packed_signal_definition(1).name, "f_top_data");
    EXPECT_EQ(lane_signal_definition(3).name, "f_top_data");
    EXPECT_EQ(lane_signal_definition(7).valueMask(), 255u);
    EXPECT_THROW(packed_signal_definition(16), std::out_of_range);
}

TEST(SignalTables, DecodesWithSignExtensionFromTheMaskWidth) {
    // Expected values are the two's-complement readings of the words, worked by hand.
    struct Case {
        std::uint32_t wave_mask;
        std::uint32_t bit;
        std::uint32_t word;
        std::int64_t expected;
    };
    const Case cases[] = {
        {0x3FF, 10, 0x01000000u, -16777216},  // packed fast_out, 25-bit sign bit set
        {0x3FF, 10, 0x00FFFFFFu, 16777215},
        {0x3FF, 4, 0x001Cu, 7},                // fast_state: bits 2..4 of the flag word
        {0x3FF, 9, 0x0800u, 1},                // slow_local_min: bit 11
        {0x3FF, 9, 0x07FFu, 0},
        {0x3FF, 12, 0xFFFFFFFFu, 4294967295},  // fast_cnt, unsigned
        {0x0002, 1, 0xFFFFFFFFu, -1},          // lane fast_out, full 32-bit signed
        {0x0001, 0, 0xFFFF1234u, 0x1234},      // raw_adc keeps its 16 bits
    };
    for (const Case& c : cases) {
        const WaveformChannel channel = make_waveform_channel(c.wave_mask, c.bit, 0);
        EXPECT_EQ(decode_channel_value(channel, c.word), c.expected) << "bit " << c.bit << " word " << c.word;
    }
}

TEST(WaveformJsonText, IsWrittenExactly) {
    WaveformMetadata m = make_metadata(0x0003, 2);
    m.decim = 0;
    m.fs = 0.1;
    m.fsCalibrated = false;
    m.capturedAt = "a\tb\"c\\d\x01/";
    m.applicationVersion = "1.0";
    models::DetectorTuning& t = m.tuning;
    t.slowPeakWidth = 1;
    t.slowFlatWidth = 2;
    t.fastPeakWidth = 3;
    t.fastFlatWidth = 4;
    t.threshold = 5;
    t.initialChannelNum = 6;
    t.digitalOffset = 7;
    t.timeConst1 = 8;
    t.timeConst2 = 9;
    t.fs = 10;
    t.digitalGain = 99;  // not recorded
    t.trapeziumParameter2 = 18446744073709551615ull;
    t.trapeziumParameter3 = 20;
    t.trapeziumParameter4 = 21;
    m.sampleParamRegisters = models::SampleParamRegisters{11, 12, 13, 14, 15, 16, 17, 18};
    const std::string expected = R"json({
  "formatVersion": 1,
  "byteOrder": "little-endian",
  "layout": "sample-major-interleaved",
  "waveMask": 3,
  "validSample": 2,
  "validByte": 16,
  "decim": 0,
  "fs": 0.10000000000000001,
  "fsCalibrated": false,
  "capturedAt": "a\tb\"c\\d\u0001/",
  "applicationVersion": "1.0",
  "initCfgParam": {"slowPeakWidth": 1, "slowFlatWidth": 2, "fastPeakWidth": 3, "fastFlatWidth": 4, "threshold": 5, "channelNum": 6, "digitalOffset": 7, "timeConst1": 8, "timeConst2": 9, "fs": 10},
  "sampleParam": {"setAD7376": 11, "setMAX4649": 12, "setADG1212": 13, "setADG1436": 14, "setADG417": 15, "setMAX531": 16, "fastThreshold": 17, "slowThreshold": 18},
  "trapeziumParam": {"parameter2": 18446744073709551615, "parameter3": 20, "parameter4": 21},
  "channels": [
    {"bit": 0, "lane": 0, "name": "raw_adc", "isSigned": false, "valueMask": 65535, "byteOffset": 0, "storageBytes": 4, "bitOffset": 0, "valueBits": 16},
    {"bit": 1, "lane": 1, "name": "fast_out", "isSigned": true, "valueMask": 4294967295, "byteOffset": 4, "storageBytes": 4, "bitOffset": 0, "valueBits": 32}
  ]
}
)json";
    EXPECT_EQ(format_waveform_json(m), expected);
    m.fs = 80000000.0;
    EXPECT_NE(format_waveform_json(m).find("\"fs\": 80000000,"), std::string::npos);
}

TEST(WaveformJsonText, ReadsBackWhatIsWritten) {
    const WaveformMetadata m = make_metadata(0x3FF, 17);
    const WaveformMetadata r = parse_waveform_json(format_waveform_json(m));
    EXPECT_EQ(r.waveMask, m.waveMask);
    EXPECT_EQ(r.validSample, 17u);
    EXPECT_EQ(r.validByte, 17u * 32u);
    EXPECT_EQ(r.decim, m.decim);
    EXPECT_EQ(r.fs, m.fs);
    EXPECT_TRUE(r.fsCalibrated);
    EXPECT_EQ(r.capturedAt, m.capturedAt);
    EXPECT_EQ(r.tuning, m.tuning);
    EXPECT_EQ(r.sampleParamRegisters, m.sampleParamRegisters);
    EXPECT_EQ(r.channels, m.channels);
    EXPECT_EQ(validate_metadata(r, 17 * 32), 17u * 32u);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Each case edits one spot of a valid description; an empty message means it still opens.
TEST(WaveformJsonFields, AreTypeCheckedAndValidatedInOrder) {
    const WaveformMetadata m = make_metadata(0x3FF, 4);
    const std::string base = format_waveform_json(m);
    const std::uint64_t size = 4 * 32;
    struct Case {
        std::string from, to, message;
    };
    const std::vector<Case> cases = {
        {"\"formatVersion\": 1,", "\"formatVersion\": \"1\",", ""},
        {"\"formatVersion\": 1,", "\"formatVersion\": 1.0,", "formatVersion must be an unsigned integer"},
        {"\"formatVersion\": 1,", "\"formatVersion\": 4294967296,", "formatVersion exceeds uint32"},
        {"\"formatVersion\": 1,", "\"formatVersion\": 2,", "unsupported waveform formatVersion"},
        {"\"formatVersion\": 1,", "", "waveform.json missing field: formatVersion"},
        {"\"validSample\": 4,", "\"validSample\": -1,", "validSample must be an unsigned integer"},
        {"\"validSample\": 4,", "\"validSample\": true,", "validSample must be a string or number"},
        {"\"byteOrder\": \"little-endian\"", "\"byteOrder\": \"big-endian\"", "unsupported waveform byteOrder"},
        {"\"layout\": \"sample-major-interleaved\"", "\"layout\": \"planar\"", "unsupported waveform layout"},
        {"\"fs\": 80000000,", "\"fs\": 1e8,", ""},
        {"\"fs\": 80000000,", "\"fs\": \"inf\",", "fs must be a finite number"},
        {"\"fs\": 80000000,", "\"fs\": \"0x10\",", "fs must be a finite number"},
        {"\"fs\": 80000000,", "\"fs\": -1,", "fs must be non-negative"},
        {"\"fsCalibrated\": true,", "\"fsCalibrated\": \"true\",", "fsCalibrated must be a boolean"},
        {"\"initCfgParam\": {", "\"initCfgParam\": [], \"x\": {", "initCfgParam must be an object"},
        {"\"channelNum\": 4096, ", "", "waveform.json missing field: channelNum"},
        {"\"parameter2\": 1930327528133", "\"parameter2\": 18446744073709551616", "parameter2 must be an unsigned integer"},
        {"\"channels\": [", "\"channels\": 1, \"x\": [", "channels must be an array"},
        {"    {\"bit\": 0,", "    7, {\"bit\": 0,", "channel must be an object"},
        {"{\"bit\": 15,", "{\"bit\": 16,", "channel bit exceeds logical signal table"},
        {"\"byteOffset\": 28,", "\"byteOffset\": 3,", ""},  // not read: taken from the table
        {"\"name\": \"raw_adc\"", "\"name\": \"RAW_ADC\"", "channel directory conflicts with oscilloscope signal definitions"},
        {"\"isSigned\": true", "\"isSigned\": false", "channel directory conflicts with oscilloscope signal definitions"},
        {"{\"bit\": 1, \"lane\": 1,", "{\"bit\": 1, \"lane\": 2,", "channel directory bit/lane does not match layout"},
        {"\"waveMask\": 1023,", "\"waveMask\": 0,", "waveMask must select bit0..15"},
        {"\"waveMask\": 1023,", "\"waveMask\": 65536,", "waveMask must select bit0..15"},
        {"\"waveMask\": 1023,", "\"waveMask\": 1022,", "channels count does not match waveMask"},
        {"\"validByte\": 128,", "\"validByte\": 129,", "validByte does not match validSample * 32 or waveform.bin size"},
        {"\"extra\"", "\"extra\"", ""},
    };
    for (const Case& c : cases) {
        const std::string text = c.from == "\"extra\"" ? replaced(base, "{\n", "{\n  \"unknown\": [1, {}],\n")
                                                       : replaced(base, c.from, c.to);
        try {
            validate_metadata(parse_waveform_json(text), size);
            EXPECT_EQ(c.message, "") << c.to;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message) << c.to;
        }
    }
}

TEST(WaveformJsonFields, ChannelOrderAndSizeLimitChecks) {
    WaveformMetadata m = make_metadata(0x0003, 2);
    std::swap(m.channels[0], m.channels[1]);
    m.channels[0].lane = 0;
    m.channels[1].lane = 1;
    m.channels[1].byteOffset = 4;
    try {
        validate_metadata(m, 16);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "channel directory must be ordered by ascending bit");
    }

    // 200 MiB exactly is allowed; one more record is not (sizes agreeing).
    WaveformMetadata big = make_metadata(0x3FF, 209715200 / 32);
    EXPECT_EQ(validate_metadata(big, 209715200), 209715200u);
    big = make_metadata(0x3FF, 209715200 / 32 + 1);
    EXPECT_THROW(
        {
            try {
                validate_metadata(big, big.validByte);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "waveform.bin exceeds 200 MiB limit");
                throw;
            }
        },
        std::runtime_error);

    const WaveformMetadata empty = make_metadata(0x3FF, 0);
    EXPECT_EQ(validate_metadata(empty, 0), 0u);
}

}  // namespace
}  // namespace tyx::oscilloscopy
