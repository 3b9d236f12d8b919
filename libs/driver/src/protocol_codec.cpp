#include "tyx/driver/protocol_codec.h"

#include <algorithm>
#include <stdexcept>

namespace tyx::driver {
namespace {

constexpr auto u16(Level1FrameType type) { return static_cast<std::uint16_t>(type); }
constexpr auto u16(Level2FrameType type) { return static_cast<std::uint16_t>(type); }

constexpr std::uint32_t low32(std::uint64_t v) { return static_cast<std::uint32_t>(v & 0xFFFFFFFFu); }
constexpr std::uint32_t high32(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }
constexpr std::uint32_t part16(std::uint64_t v, int index) {
    return static_cast<std::uint32_t>((v >> (16 * index)) & 0xFFFFu);
}

// Reads the fixed part and copies the payload; the frame owns exactly its twenty words and
// its payload, nothing else is allocated.
template <std::size_t WordSize>
ProtocolFrame decode_body(const std::vector<std::uint8_t>& body, std::size_t min_size, const char* too_short) {
    if (body.size() < min_size) {
        throw std::invalid_argument(too_short);
    }
    ProtocolFrame frame;
    const std::uint8_t* p = body.data();
    auto read = [p](std::size_t offset) -> std::uint32_t {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < WordSize; ++i) {
            value |= static_cast<std::uint32_t>(p[offset + i]) << (8 * i);
        }
        return value;
    };
    frame.command = static_cast<std::uint16_t>(read(0) & 0xFFFFu);
    frame.subcommand = static_cast<std::uint16_t>(read(WordSize) & 0xFFFFu);
    frame.params.resize(kParamWordCount);
    for (std::size_t i = 0; i < kParamWordCount; ++i) {
        frame.params[i] = read(2 * WordSize + WordSize * i);
    }
    frame.payload.assign(body.begin() + static_cast<std::ptrdiff_t>(min_size), body.end());
    return frame;
}

}  // namespace

ProtocolFrame ProtocolCodec::decode_taking(std::vector<std::uint8_t>&& body) const {
    // The fixed part is decoded from a copy of the body's first bytes (no dialect's is longer);
    // what the dialect leaves of them as payload tells where the payload starts.
    const std::size_t head = std::min(body.size(), kMinBodySize32);
    ProtocolFrame frame = decode(std::vector<std::uint8_t>(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(head)));
    const std::size_t fixed = head - frame.payload.size();
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(fixed));
    frame.payload = std::move(body);
    return frame;
}

// ---- 16-bit dialect -------------------------------------------------------------------------

ProtocolFrame BaselineProtocol16Codec::decode(const std::vector<std::uint8_t>& body) const {
    return decode_body<2>(body, kMinBodySize16, "16-bit frame too short");
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_handshake() const {
    return build_frame16(u16(Level1FrameType::TyxCmdInit), u16(Level2FrameType::Handshake), {});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_init_cfg_param(const InitCfgParam16& p) const {
    return build_frame16(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::InitCfgParam),
                         {p.slowPeakWidth, p.slowFlatWidth, p.fastPeakWidth, p.fastFlatWidth, p.threshold,
                          p.channelNum, p.digitalOffset, p.timeConst1, p.timeConst2, p.Fs});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_sample_param(const SampleParam16& p) const {
    return build_frame16(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::SampleParam),
                         {p.digitalGain, p.analogGain, p.analogOffset, p.capSwitch, p.fastThreshold,
                          p.slowThreshold});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_trapezium_param(const TrapeziumParam& p) const {
    return build_frame16(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::TrapeziumParam),
                         {part16(p.parameter2, 0), part16(p.parameter2, 1), part16(p.parameter2, 2),
                          part16(p.parameter2, 3), part16(p.parameter3, 0), part16(p.parameter3, 1),
                          part16(p.parameter3, 2), part16(p.parameter3, 3), part16(p.parameter4, 0),
                          part16(p.parameter4, 1), part16(p.parameter4, 2), part16(p.parameter4, 3)});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_spot_scan_param(const SpotScanParam& p) const {
    return build_frame16(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::SetSpotScanParam),
                         {p.X, p.Y, p.pntDelay, p.pulseStackCorrect});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_line_scan_param(const LineScanParam16& p) const {
    return build_frame16(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::SetLineScanParam),
                         {p.startX, p.startY, p.endX, p.endY, p.spotNum, p.pntDelay, p.pulseStackCorrect});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_map_scan_param(const MapScanParam16& p) const {
    return build_frame16(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::SetMapScanParam),
                         {p.startX, p.startY, p.endX, p.endY, p.spotNum, p.pntDelay, p.pulseStackCorrect});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_pg_setup_param(const PgSetupParam16& p) const {
    return build_frame16(u16(Level1FrameType::PgPrmSetup), u16(Level2FrameType::PgSetupParam),
                         {p.reverseX, p.reverseY, p.startX, p.startY, p.endX, p.endY, p.pixel, p.imageDelay});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_pg_field_adj_param(const PgFieldAdjParam& p) const {
    return build_frame16(u16(Level1FrameType::PgPrmSetup), u16(Level2FrameType::PgFieldAdjParam),
                         {p.rotX, p.shiftX, p.gainX, p.rotY, p.shiftY, p.gainY});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_pg_adjust_setup_param(
    const PgAdjustSetupParam& p) const {
    return build_frame16(u16(Level1FrameType::PgPrmSetup), u16(Level2FrameType::PgAdjustSetupParam),
                         {p.redFactorDAC1, p.redFactorDAC2, p.zoomSwitchADC1, p.zoomSwitchADC2, p.brightnessADC1,
                          p.brightnessADC2, p.magFactorADC1, p.redFactorADC1, p.magFactorADC2, p.redFactorADC2});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_stop_data_compute() const {
    return build_frame16(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::StopDataCompute), {});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_osc_capture_param(const OscCaptureParam& p) const {
    return build_frame16(u16(Level1FrameType::OscPrmSetup), u16(Level2FrameType::OscCaptureParam),
                         {p.captureID, p.waveMask, p.sampleCount, p.decim});
}

std::vector<std::uint8_t> BaselineProtocol16Codec::encode_osc_capture_stop() const {
    return build_frame16(u16(Level1FrameType::OscPrmSetup), u16(Level2FrameType::OscCaptureStop), {});
}

// ---- 32-bit dialect -------------------------------------------------------------------------

ProtocolFrame BaselineProtocol32Codec::decode(const std::vector<std::uint8_t>& body) const {
    return decode_body<4>(body, kMinBodySize32, "32-bit frame too short");
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_handshake() const {
    return build_frame32(u16(Level1FrameType::TyxCmdInit), u16(Level2FrameType::Handshake), {});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_init_cfg_param(const InitCfgParam32& p) const {
    return build_frame32(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::InitCfgParam),
                         {p.slowPeakWidth, p.slowFlatWidth, p.fastPeakWidth, p.fastFlatWidth, p.threshold,
                          p.channelNum, p.digitalOffset, p.timeConst1, p.timeConst2, p.Fs});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_sample_param(const SampleParam32& p) const {
    return build_frame32(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::SampleParam),
                         {p.setAD7376, p.setMAX4649, p.setADG1212, p.setADG1436, p.setADG417, p.setMAX531,
                          p.fastThreshold, p.slowThreshold});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_trapezium_param(const TrapeziumParam& p) const {
    return build_frame32(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::TrapeziumParam),
                         {low32(p.parameter2), high32(p.parameter2), low32(p.parameter3), high32(p.parameter3),
                          low32(p.parameter4), high32(p.parameter4)});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_spot_scan_param(const SpotScanParam& p) const {
    return build_frame32(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::SetSpotScanParam),
                         {p.X, p.Y, p.pntDelay, p.pulseStackCorrect});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_line_scan_param(const LineScanParam32& p) const {
    return build_frame32(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::SetLineScanParam),
                         {p.startX, p.startY, p.endX, p.endY, p.spotNum, p.step, p.pntDelay, p.pulseStackCorrect});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_map_scan_param(const MapScanParam32& p) const {
    return build_frame32(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::SetMapScanParam),
                         {p.startX, p.startY, p.endX, p.endY, p.spotNum, p.step, p.pntDelay, p.pulseStackCorrect});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_pg_setup_param(const PgSetupParam32& p) const {
    return build_frame32(u16(Level1FrameType::PgPrmSetup), u16(Level2FrameType::PgSetupParam),
                         {p.startX, p.startY, p.endX, p.endY, p.step, p.pntNum, p.pntDelay, p.pntSampleTime,
                          p.lineDelay});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_pg_field_adj_param(const PgFieldAdjParam& p) const {
    return build_frame32(u16(Level1FrameType::PgPrmSetup), u16(Level2FrameType::PgFieldAdjParam),
                         {p.rotX, p.shiftX, p.gainX, p.rotY, p.shiftY, p.gainY});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_pg_adjust_setup_param(
    const PgAdjustSetupParam& p) const {
    return build_frame32(u16(Level1FrameType::PgPrmSetup), u16(Level2FrameType::PgAdjustSetupParam),
                         {p.redFactorDAC1, p.redFactorDAC2, p.zoomSwitchADC1, p.zoomSwitchADC2, p.brightnessADC1,
                          p.brightnessADC2, p.magFactorADC1, p.redFactorADC1, p.magFactorADC2, p.redFactorADC2});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_stop_data_compute() const {
    return build_frame32(u16(Level1FrameType::TyxPrmSetup), u16(Level2FrameType::StopDataCompute), {});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_osc_capture_param(const OscCaptureParam& p) const {
    return build_frame32(u16(Level1FrameType::OscPrmSetup), u16(Level2FrameType::OscCaptureParam),
                         {p.captureID, p.waveMask, p.sampleCount, p.decim});
}

std::vector<std::uint8_t> BaselineProtocol32Codec::encode_osc_capture_stop() const {
    return build_frame32(u16(Level1FrameType::OscPrmSetup), u16(Level2FrameType::OscCaptureStop), {});
}

}  // namespace tyx::driver
