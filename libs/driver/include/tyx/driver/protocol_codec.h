#pragma once

#include <cstdint>
#include <vector>

#include "tyx/driver/protocol.h"

namespace tyx::driver {

// Stateless; one instance is shared by the sending threads and the receive thread.
class ProtocolCodec {
public:
    virtual ~ProtocolCodec() = default;
    // Decodes a frame body (the frame without magic and length). Throws std::invalid_argument
    // for a body shorter than the dialect's minimum.
    virtual ProtocolFrame decode(const std::vector<std::uint8_t>& body) const = 0;
    // The same for a body the caller gives up: its bytes become the payload without a copy,
    // which matters for frames of hundreds of megabytes. On an exception the body is intact.
    ProtocolFrame decode_taking(std::vector<std::uint8_t>&& body) const;
};

class Protocol16Codec : public ProtocolCodec {
public:
    virtual std::vector<std::uint8_t> encode_handshake() const = 0;
    virtual std::vector<std::uint8_t> encode_init_cfg_param(const InitCfgParam16& param) const = 0;
    virtual std::vector<std::uint8_t> encode_sample_param(const SampleParam16& param) const = 0;
    virtual std::vector<std::uint8_t> encode_trapezium_param(const TrapeziumParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_spot_scan_param(const SpotScanParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_line_scan_param(const LineScanParam16& param) const = 0;
    virtual std::vector<std::uint8_t> encode_map_scan_param(const MapScanParam16& param) const = 0;
    virtual std::vector<std::uint8_t> encode_pg_setup_param(const PgSetupParam16& param) const = 0;
    virtual std::vector<std::uint8_t> encode_pg_field_adj_param(const PgFieldAdjParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_pg_adjust_setup_param(const PgAdjustSetupParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_stop_data_compute() const = 0;
    virtual std::vector<std::uint8_t> encode_osc_capture_param(const OscCaptureParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_osc_capture_stop() const = 0;
};

class Protocol32Codec : public ProtocolCodec {
public:
    virtual std::vector<std::uint8_t> encode_handshake() const = 0;
    virtual std::vector<std::uint8_t> encode_init_cfg_param(const InitCfgParam32& param) const = 0;
    virtual std::vector<std::uint8_t> encode_sample_param(const SampleParam32& param) const = 0;
    virtual std::vector<std::uint8_t> encode_trapezium_param(const TrapeziumParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_spot_scan_param(const SpotScanParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_line_scan_param(const LineScanParam32& param) const = 0;
    virtual std::vector<std::uint8_t> encode_map_scan_param(const MapScanParam32& param) const = 0;
    virtual std::vector<std::uint8_t> encode_pg_setup_param(const PgSetupParam32& param) const = 0;
    virtual std::vector<std::uint8_t> encode_pg_field_adj_param(const PgFieldAdjParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_pg_adjust_setup_param(const PgAdjustSetupParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_stop_data_compute() const = 0;
    virtual std::vector<std::uint8_t> encode_osc_capture_param(const OscCaptureParam& param) const = 0;
    virtual std::vector<std::uint8_t> encode_osc_capture_stop() const = 0;
};

class BaselineProtocol16Codec final : public Protocol16Codec {
public:
    ProtocolFrame decode(const std::vector<std::uint8_t>& body) const override;
    std::vector<std::uint8_t> encode_handshake() const override;
    std::vector<std::uint8_t> encode_init_cfg_param(const InitCfgParam16& param) const override;
    std::vector<std::uint8_t> encode_sample_param(const SampleParam16& param) const override;
    std::vector<std::uint8_t> encode_trapezium_param(const TrapeziumParam& param) const override;
    std::vector<std::uint8_t> encode_spot_scan_param(const SpotScanParam& param) const override;
    std::vector<std::uint8_t> encode_line_scan_param(const LineScanParam16& param) const override;
    std::vector<std::uint8_t> encode_map_scan_param(const MapScanParam16& param) const override;
    std::vector<std::uint8_t> encode_pg_setup_param(const PgSetupParam16& param) const override;
    std::vector<std::uint8_t> encode_pg_field_adj_param(const PgFieldAdjParam& param) const override;
    std::vector<std::uint8_t> encode_pg_adjust_setup_param(const PgAdjustSetupParam& param) const override;
    std::vector<std::uint8_t> encode_stop_data_compute() const override;
    std::vector<std::uint8_t> encode_osc_capture_param(const OscCaptureParam& param) const override;
    std::vector<std::uint8_t> encode_osc_capture_stop() const override;
};

class BaselineProtocol32Codec final : public Protocol32Codec {
public:
    ProtocolFrame decode(const std::vector<std::uint8_t>& body) const override;
    std::vector<std::uint8_t> encode_handshake() const override;
    std::vector<std::uint8_t> encode_init_cfg_param(const InitCfgParam32& param) const override;
    std::vector<std::uint8_t> encode_sample_param(const SampleParam32& param) const override;
    std::vector<std::uint8_t> encode_trapezium_param(const TrapeziumParam& param) const override;
    std::vector<std::uint8_t> encode_spot_scan_param(const SpotScanParam& param) const override;
    std::vector<std::uint8_t> encode_line_scan_param(const LineScanParam32& param) const override;
    std::vector<std::uint8_t> encode_map_scan_param(const MapScanParam32& param) const override;
    std::vector<std::uint8_t> encode_pg_setup_param(const PgSetupParam32& param) const override;
    std::vector<std::uint8_t> encode_pg_field_adj_param(const PgFieldAdjParam& param) const override;
    std::vector<std::uint8_t> encode_pg_adjust_setup_param(const PgAdjustSetupParam& param) const override;
    std::vector<std::uint8_t> encode_stop_data_compute() const override;
    std::vector<std::uint8_t> encode_osc_capture_param(const OscCaptureParam& param) const override;
    std::vector<std::uint8_t> encode_osc_capture_stop() const override;
};

}  // namespace tyx::driver
