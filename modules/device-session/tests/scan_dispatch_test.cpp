// Scan, adjustment, oscilloscope and stop commands: the words the device receives, the
// validation that refuses before anything is touched, and the acknowledged stops.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session_test_support.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/device_session/scan_command_names.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/hardware/in_memory_byte_stream_transport.h"
#include "tyx/hardware/tcp_byte_stream_transport.h"

namespace tyx::device_session {
namespace {

using tyx::models::ProtocolVariant;
using tyx::fake_device::FakeDevice;
using tyx::models::ScanCommandDescriptor;
using testing::LogCapture;
using testing::make_registration;
using testing::ScriptedTransport;
using Access = DeviceSessionServiceTestAccess;

// Each test opens a session through one of three kinds of link: a FakeDevice over TCP that answers
// like a device, a scripted transport that the test feeds by hand, or a loopback that returns what
// was sent. The registration id given to open decides which one is used.
class ScanDispatchTest : public ::testing::Test {
protected:
    ScanDispatchTest() {
        // The TCP factory passes the config on, because the endpoint of each FakeDevice reaches
        // the driver only through the open request. The two in-memory factories ignore it.
        const auto tcp = [](const tyx::models::TransportConfig& config) {
            return std::make_shared<tyx::hardware::TcpByteStreamTransport>(config);
        };
        registry_.register_driver(make_registration("protocol16-device", ProtocolVariant::Protocol16, "tcp", tcp));
        registry_.register_driver(make_registration("protocol32-device", ProtocolVariant::Protocol32, "tcp", tcp));
        // Keeps a second owner of each transport the registry asks for, so a test can deliver
        // frames and read what was sent. Both scripted registrations append to the same list, so
        // back() is the transport of the latest open.
        const auto scripted = [this](const tyx::models::TransportConfig&) {
            auto transport = std::make_shared<ScriptedTransport>();
            scripted_.push_back(transport);
            return transport;
        };
        registry_.register_driver(make_registration("scripted32", ProtocolVariant::Protocol32, "in-memory", scripted));
        registry_.register_driver(make_registration("scripted16", ProtocolVariant::Protocol16, "in-memory", scripted));
        const auto loopback = [](const tyx::models::TransportConfig&) {
            return std::make_shared<tyx::hardware::InMemoryByteStreamTransport>();
        };
        registry_.register_driver(make_registration("loopback32", ProtocolVariant::Protocol32, "in-memory", loopback));
    }

    // Picks the registration that matches the dialect of the device, so frames are coded the same
    // way on both ends. The tests shorten ack_wait_ms where a reply is withheld or delayed.
    DeviceSessionCommandResult open_device(DeviceSessionService& service, const FakeDevice& device,
                                           std::uint32_t ack_wait_ms = 1000) {
        DeviceSessionOpenRequest request;
        request.driver_registration_id =
            device.dialect() == ProtocolVariant::Protocol32 ? "protocol32-device" : "protocol16-device";
        request.transport = device.transport_config(ack_wait_ms);
        return service.open(request);
    }

    // Leaves request.transport at its default, so it suits only the scripted and loopback ids,
    // whose factories do not read the config.
    static DeviceSessionCommandResult open_id(DeviceSessionService& service, const std::string& id) {
        DeviceSessionOpenRequest request;
        request.driver_registration_id = id;
        return service.open(request);
    }

    // Builds an inbound frame for ScriptedTransport::deliver with the composer the fake device
    // also offers, so the session parses it like real traffic.
    static std::vector<std::uint8_t> frame32(std::uint16_t command, std::uint16_t subcommand,
                                             const std::vector<std::uint32_t>& words,
                                             const std::vector<std::uint8_t>& payload = {}) {
        return FakeDevice::compose_frame(ProtocolVariant::Protocol32, command, subcommand, words, payload);
    }

    // Services are built from this registry as locals of the test bodies, so it outlives each of
    // them.
    tyx::driver::DriverRegistry registry_;
    std::vector<std::shared_ptr<ScriptedTransport>> scripted_;
};

// One command as the caller gives it and as the wire should show it. parameters and wire_words
// differ where words are cut to 16 bits or where the adjustment values are computed; logged_as is
// the canonical name, without the width suffix.
struct WireRow {
    const char* name;
    std::vector<std::uint32_t> parameters;
    std::uint16_t command;
    std::uint16_t subcommand;
    std::vector<std::uint32_t> wire_words;
    const char* logged_as;
};

TEST(ScanCommandNames, CanonicalNamesAndScanStarts) {
    // Width suffixes fold into one name, and the image commands share PgSetupParam. A name that is
    // not in the table comes back unchanged, as the lower-case and empty entries show, so the
    // function cannot be used to detect unknown commands.
    const std::pair<const char*, const char*> canonical[] = {
        {"SetSpotScanParam", "SetSpotScanParam"},     {"SetLineScanParam16", "SetLineScanParam"},
        {"SetLineScanParam32", "SetLineScanParam"},   {"SetMapScanParam16", "SetMapScanParam"},
        {"SetMapScanParam32", "SetMapScanParam"},     {"SetImageScanParam16", "PgSetupParam"},
        {"SetImageScanParam32", "PgSetupParam"},      {"SetPgAdjustParam", "PgAdjustSetupParam"},
        {"SetPgFieldAdjParam", "PgFieldAdjParam"},    {"StopDataCompute", "StopDataCompute"},
        {"OscCaptureParam", "OscCaptureParam"},       {"OscCaptureStop", "OscCaptureStop"},
        {"setlinescanparam32", "setlinescanparam32"}, {"", ""},
    };
    for (const auto& [name, expected] : canonical) {
        EXPECT_EQ(canonical_command_name(name), expected) << name;
    }
    for (const char* start : {"SetSpotScanParam", "SetLineScanParam16", "SetLineScanParam32", "SetMapScanParam16",
                              "SetMapScanParam32", "SetImageScanParam16", "SetImageScanParam32"}) {
        EXPECT_TRUE(is_scan_start_command(start)) << start;
    }
    // Matching is exact: a trailing space, other letter case or the canonical SetLineScanParam
    // without its width is no scan start. Adjustment and oscilloscope commands are not starts
    // either, so they should not touch the remembered start.
    for (const char* other : {"SetPgAdjustParam", "SetPgFieldAdjParam", "StopDataCompute", "OscCaptureParam",
                              "OscCaptureStop", "SetSpotScanParam ", "setspotscanparam", "SetLineScanParam", ""}) {
        EXPECT_FALSE(is_scan_start_command(other)) << other;
    }
}

// In the SetPgAdjustParam row, parameters alternate brightness and contrast for two channels. {50,
// 50, 100, 0} therefore gives zooms 2 and 1, brightness words 128 and 256, then each factor twice:
// 1, 1 and 15, 15. The rows run in order on one session, so several scan starts follow each other
// with no stop between them and must still be accepted.
TEST_F(ScanDispatchTest, EveryCommandReachesTheDeviceWordForWord) {
    // PgAdjust: brightness 50 -> trunc(50 * 255 / 100 + 1) = 128, 100 -> 256; contrast 50 ->
    // zoom 2 and factor 1, contrast 0 -> zoom 1 and factor trunc(14) + 1 = 15.
    const std::vector<WireRow> rows32 = {
        {"SetSpotScanParam", {1, 0x10002, 3, 4}, 0x5101, 0xA004, {1, 0x10002, 3, 4}, "SetSpotScanParam"},
        {"SetLineScanParam32", {1, 2, 3, 4, 5, 6, 7, 0x80000008u}, 0x5101, 0xA005, {1, 2, 3, 4, 5, 6, 7, 0x80000008u},
         "SetLineScanParam"},
        {"SetMapScanParam32", {11, 12, 13, 14, 15, 16, 17, 18}, 0x5101, 0xA006, {11, 12, 13, 14, 15, 16, 17, 18},
         "SetMapScanParam"},
        {"SetImageScanParam32", {1, 2, 3, 4, 5, 6, 7, 8, 0x90000}, 0x5102, 0xA052, {1, 2, 3, 4, 5, 6, 7, 8, 0x90000},
         "PgSetupParam"},
        {"SetPgAdjustParam", {50, 50, 100, 0}, 0x5102, 0xA054, {1, 1, 2, 1, 128, 256, 1, 1, 15, 15},
         "PgAdjustSetupParam"},
        {"SetPgFieldAdjParam", {0xFFFFFFFFu, 2, 3, 4, 5, 6}, 0x5102, 0xA050, {0xFFFFFFFFu, 2, 3, 4, 5, 6},
         "PgFieldAdjParam"},
        {"OscCaptureParam", {7, 0xFFFF, 1024, 2}, 0x5104, 0xA066, {7, 0xFFFF, 1024, 2}, "OscCaptureParam"},
        {"OscCaptureStop", {}, 0x5104, 0xA067, {}, "OscCaptureStop"},
        {"StopDataCompute", {}, 0x5101, 0xA002, {}, "StopDataCompute"},
    };
    // 16-bit records keep the low half of each word: 0x12345 goes out as 0x2345.
    const std::vector<WireRow> rows16 = {
        {"SetSpotScanParam", {1, 2, 3, 4}, 0x5101, 0xA004, {1, 2, 3, 4}, "SetSpotScanParam"},
        {"SetLineScanParam16", {0x12345, 2, 3, 4, 5, 6, 7}, 0x5101, 0xA005, {0x2345, 2, 3, 4, 5, 6, 7},
         "SetLineScanParam"},
        {"SetMapScanParam16", {1, 2, 3, 4, 0xFFFF0005u, 6, 7}, 0x5101, 0xA006, {1, 2, 3, 4, 5, 6, 7},
         "SetMapScanParam"},
        {"SetImageScanParam16", {1, 0, 3, 4, 5, 6, 0x10200, 8}, 0x5102, 0xA052, {1, 0, 3, 4, 5, 6, 0x200, 8},
         "PgSetupParam"},
        {"StopDataCompute", {}, 0x5101, 0xA002, {}, "StopDataCompute"},
    };
    // Device and service are rebuilt for each dialect, so frame counts and session state from one
    // do not leak into the other.
    for (const ProtocolVariant dialect : {ProtocolVariant::Protocol32, ProtocolVariant::Protocol16}) {
        const std::string variant = protocol_variant_text(dialect);
        SCOPED_TRACE(variant);
        FakeDevice device(dialect);
        DeviceSessionService service(registry_);
        ASSERT_TRUE(open_device(service, device).success);
        // The adjustments are answered during open; here a late answer would race the checks
        // of the session state below.
        device.stay_silent(0xA054);
        // With both adjustments unanswered, the ack state of their rows stays "not-required" and
        // no late reply can overwrite the message compared below.
        device.stay_silent(0xA050);
        for (const WireRow& row : dialect == ProtocolVariant::Protocol32 ? rows32 : rows16) {
            SCOPED_TRACE(row.name);
            // Opening the session and the earlier rows have already put frames on the wire, so the
            // check is relative to a count taken just before the dispatch.
            const std::size_t before = device.frames().size();
            const DeviceSessionCommandResult result =
                service.dispatch_scan_command(ScanCommandDescriptor{variant, row.name, row.parameters});
            ASSERT_TRUE(result.success) << result.message;
            const std::string name = row.name;
            // The two stops wait for a device answer before dispatch returns, while the other
            // commands return once sent. That splits the expected texts into three cases.
            const bool stop = name == "StopDataCompute";
            const bool osc_stop = name == "OscCaptureStop";
            EXPECT_EQ(result.message, stop       ? "stop command confirmed"
                                      : osc_stop ? "osc capture stop confirmed"
                                                 : "scan command dispatched");
            // Frames arrive over TCP on the device's side in their own time, so the test waits for
            // the new one first. The exact count after it then shows that a single dispatch gave a
            // single frame.
            ASSERT_TRUE(device.wait_for_frame_count(before + 1));
            const auto frames = device.frames();
            ASSERT_EQ(frames.size(), before + 1);
            // Comparing whole frames covers the header and word width as well as the values. For
            // the first 16-bit line scan word, 0x12345 must appear as 0x2345 in a two-byte field.
            EXPECT_EQ(frames.back().bytes,
                      FakeDevice::compose_frame(dialect, row.command, row.subcommand, row.wire_words));
            const DeviceSessionSnapshot& state = result.session_state;
            // The log keeps both names: the one the caller used, with its width suffix, and the
            // canonical one. For SetMapScanParam32 these are SetMapScanParam32 and
            // SetMapScanParam.
            EXPECT_EQ(state.command_log_command_name, name);
            EXPECT_EQ(state.command_log_subcommand_name, row.logged_as);
            EXPECT_EQ(state.command_log_ack_state, stop || osc_stop ? "ack-success" : "not-required");
            // Only StopDataCompute replaces the message with its acknowledgement. OscCaptureStop
            // is confirmed too but keeps the "scan-command-dispatched:" form, and its answer shows
            // in latest_command as the "D:" prefix instead of "U:".
            EXPECT_EQ(state.message, stop ? "ack:StopDataCompute" : "scan-command-dispatched:" + name);
            EXPECT_EQ(state.latest_command, stop       ? "D:StopDataCompute"
                                            : osc_stop ? "D:OscCaptureStop"
                                                       : "U:" + name);
            EXPECT_EQ(state.link_state, DeviceLinkState::Connected);
        }
    }
}

// The stop is sent up to three times while no answer comes, but any answer ends the retry, whether
// it is a success or a refusal.
TEST_F(ScanDispatchTest, StopDataComputeAcknowledgementOutcomes) {
    struct Row {
        const char* label;
        tyx::fake_device::ReplyRule rule;
        bool success;
        const char* message;
        // Number of 0xA002 frames the device should see, counting the retries.
        std::size_t sends;
        const char* ack_state;
        // Counts commands given up on, not single unanswered attempts: two silent attempts
        // followed by a confirmation leave it at 0, and three silent attempts make it 1.
        std::uint64_t timeouts;
    };
    const Row rows[] = {
        {"confirmed on the third attempt",
         {tyx::fake_device::ReplyAction::Answer, tyx::fake_device::kResultSuccess, /*silent_first=*/2}, true,
         "stop command confirmed", 3, "ack-success", 0},
        {"rejected at once", {tyx::fake_device::ReplyAction::Answer, tyx::fake_device::kResultFailure}, false,
         "stop command rejected by device", 1, "ack-failed", 0},
        {"never confirmed", {tyx::fake_device::ReplyAction::Silent}, false,
         "stop command not confirmed after 3 attempts (ACK timeout)", 3, "ack-timeout", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A new device and service for each row restart the frame records, and the log checks
        // below rely on the stop having sequence number 1.
        FakeDevice device(ProtocolVariant::Protocol32);
        device.set_rule(0xA002, row.rule);
        DeviceSessionService service(registry_);
        ASSERT_TRUE(open_device(service, device, /*ack_wait_ms=*/100).success);
        LogCapture log;

        const DeviceSessionCommandResult result =
            service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "StopDataCompute", {}});
        EXPECT_EQ(result.success, row.success);
        // A refusal by the device and a missing answer share status 9; only the message and the
        // ack state tell them apart.
        EXPECT_EQ(result.status_code, row.success ? 0 : 9);
        EXPECT_EQ(result.message, row.message);
        EXPECT_EQ(result.session_state.command_log_ack_state, row.ack_state);
        EXPECT_EQ(result.session_state.command_log_timeout_count, row.timeouts);
        // A failed stop is reported to the caller but does not take the link down, so the session
        // can still be used for another attempt.
        EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Connected);
        ASSERT_TRUE(device.wait_for_subcommand_count(0xA002, row.sends));
        const auto stops = device.frames_with(0xA002);
        ASSERT_EQ(stops.size(), row.sends);
        // A retry repeats the same bytes, including whatever the frame carries to identify the
        // command, so the device sees one request sent again and not a new one.
        for (const auto& stop : stops) {
            EXPECT_EQ(stop.bytes, stops[0].bytes);
        }
        if (!row.success) {
            EXPECT_EQ(result.session_state.error_code_text, row.message);
        }
        // Of the three rows, only the one confirmed on the third attempt meets this condition.
        if (row.sends == 3 && row.success) {
            // One sequence number for the whole retry; the attempts count up to the limit.
            const auto sent = log.lines_containing("StopDataCompute dispatched; sequence=1, attempt=");
            ASSERT_EQ(sent.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NE(sent[i].find("attempt=" + std::to_string(i + 1) + "/3, dispatched=true, ack_required=true"),
                          std::string::npos)
                    << sent[i];
            }
            // Attempts 1 and 2 each log a timeout, while attempt 3 logs the confirmation, which
            // gives two lines and one.
            EXPECT_EQ(log.lines_containing("StopDataCompute ack timeout; sequence=1, attempt=").size(), 2u);
            EXPECT_EQ(log.lines_containing("StopDataCompute confirmed; sequence=1, attempt=3/3").size(), 1u);
            EXPECT_EQ(result.session_state.latest_response, "D:StopDataCompute");
        }
        // Only the refused row sends once. The log still shows 1/3: two attempts were left, and
        // the refusal ended the command without using them.
        if (row.sends == 1) {
            EXPECT_EQ(result.session_state.latest_response, "D:ACK Failed:StopDataCompute");
            EXPECT_EQ(log.lines_containing("StopDataCompute rejected; sequence=1, attempt=1/3").size(), 1u);
        }
    }
}

// Unlike StopDataCompute, this stop is sent once and waited for. A reply after 300 ms on a link
// opened with 50 ms must still count as a confirmation.
TEST_F(ScanDispatchTest, OscCaptureStopWaitsLongerThanTheReceiveTimeout) {
    FakeDevice device(ProtocolVariant::Protocol32);
    tyx::fake_device::ReplyRule late;
    late.delay = std::chrono::milliseconds(300);  // six times the receive time-out below
    device.set_rule(0xA067, late);
    DeviceSessionService service(registry_);
    ASSERT_TRUE(open_device(service, device, /*ack_wait_ms=*/50).success);

    const auto confirmed = service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "OscCaptureStop", {}});
    ASSERT_TRUE(confirmed.success) << confirmed.message;
    EXPECT_EQ(confirmed.message, "osc capture stop confirmed");
    EXPECT_EQ(confirmed.session_state.message, "scan-command-dispatched:OscCaptureStop");
    // One frame shows that the late answer was waited for, not obtained by sending the command
    // again.
    EXPECT_EQ(device.frames_with(0xA067).size(), 1u);

    device.refuse(0xA067);
    const auto rejected = service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "OscCaptureStop", {}});
    EXPECT_EQ(rejected.status_code, 9);
    EXPECT_EQ(rejected.message, "osc capture stop rejected by device");
    // The device count is cumulative: one frame from the confirmed stop and one from the refused
    // stop. A refusal is therefore not retried here either.
    ASSERT_TRUE(device.wait_for_subcommand_count(0xA067, 2));
    EXPECT_EQ(device.frames_with(0xA067).size(), 2u);
}

// One scan frame and one oscilloscope chunk are queued before any refusal, so a command that
// cleared a queue before validating would be caught by the counts after the loops.
TEST_F(ScanDispatchTest, RefusedCommandsSendNothingAndKeepTheQueues) {
    DeviceSessionService service(registry_);
    ASSERT_TRUE(open_id(service, "scripted32").success);
    // The reference stays valid after the session closes, because scripted_ still owns the
    // transport.
    ScriptedTransport& transport = *scripted_.back();
    Access::expect_scan_frames(service);  // frames are queued only for a running scan
    transport.deliver(frame32(0x5301, 0xA004, {}, FakeDevice::compose_scan_payload({{1, 2, 3, {4}}})));
    service.reset_osc_stream(true);
    transport.deliver(frame32(0x5104, 0xA066, {tyx::fake_device::kResultSuccess, 1, 1, 1, 1, 1, 1}, {0, 0}));
    // Taken after open, which may itself send frames, so the later comparison covers the refused
    // commands alone.
    const std::size_t sent_before = transport.sent().size();

    struct Row {
        const char* name;
        std::vector<std::uint32_t> parameters;
        const char* message;
    };
    // Most rows are off in their parameter count. The 16-bit names get their own count message
    // even in a protocol32 session, so the count is checked before the record meets the codec. Of
    // the two mask rows, 0 selects nothing and 0x10000 sets bit 16, the first bit outside the
    // range.
    const Row rows[] = {
        {"SetSpotScanParam", {1, 2, 3}, "spot scan command expects 4 parameters"},
        {"SetLineScanParam16", {1, 2, 3, 4, 5, 6, 7, 8}, "line16 scan command expects 7 parameters"},
        {"SetLineScanParam32", {1, 2, 3, 4, 5, 6, 7}, "line32 scan command expects 8 parameters"},
        {"SetMapScanParam16", {1, 2, 3, 4, 5, 6}, "map16 scan command expects 7 parameters"},
        {"SetMapScanParam32", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "map32 scan command expects 8 parameters"},
        {"SetImageScanParam16", {1, 2, 3, 4, 5, 6, 7}, "image16 scan command expects 8 parameters"},
        {"SetImageScanParam32", {}, "image32 scan command expects 9 parameters"},
        {"SetPgAdjustParam", {1, 2, 3}, "PG adjustment command expects 4 parameters (ADC1/ADC2 brightness+contrast)"},
        {"SetPgFieldAdjParam", {1, 2, 3, 4, 5, 6, 7}, "PG field adjustment command expects 6 parameters"},
        {"OscCaptureParam", {1, 2, 3}, "osc capture command expects 4 parameters (captureID/waveMask/sampleCount/decim)"},
        {"OscCaptureParam", {1, 0, 3, 4}, "osc capture waveMask must be non-zero and use only bits 0..15"},
        {"OscCaptureParam", {1, 0x10000, 3, 4}, "osc capture waveMask must be non-zero and use only bits 0..15"},
        {"OscCaptureStop", {0}, "osc capture stop command expects no parameters"},
        {"StopDataCompute", {0}, "stop scan command expects no parameters"},
        {"setspotscanparam", {1, 2, 3, 4}, "unsupported scan command"},
        {"", {}, "unsupported scan command"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        const auto result = service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", row.name, row.parameters});
        EXPECT_FALSE(result.success);
        // Status 8 marks a command refused by validation, as opposed to 9 for one that failed
        // while sending or was turned down by the device.
        EXPECT_EQ(result.status_code, 8);
        EXPECT_EQ(result.message, row.message);
        EXPECT_EQ(result.session_state.error_code_text, row.message);
        EXPECT_EQ(result.session_state.command_log_recent_error, row.message);
        EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Connected);
    }
    // The parameters are valid here, so the variant text alone causes the refusal. It must match
    // exactly: an empty text is not filled in from the session, and the capital P does not pass.
    for (const char* variant : {"", "protocol16", "Protocol32"}) {
        const auto result = service.dispatch_scan_command(ScanCommandDescriptor{variant, "SetSpotScanParam", {1, 2, 3, 4}});
        EXPECT_EQ(result.status_code, 8) << variant;
        EXPECT_EQ(result.message, "scan command protocol variant mismatch");
    }
    EXPECT_EQ(transport.sent().size(), sent_before);
    EXPECT_EQ(service.take_scan_frames().size(), 1u);
    EXPECT_EQ(service.take_osc_chunks().size(), 1u);
    // A refused start must leave no trace, since the remembered start and the flags describe scans
    // that were really sent.
    EXPECT_FALSE(Access::last_scan_start(service).has_value());
    EXPECT_FALSE(Access::scan_active(service));
    EXPECT_FALSE(Access::scan_start_pending(service));

    // The same well-formed stop now gets status 7, both after a close and on a service that was
    // never opened. The connection is thus a separate check from validation.
    ASSERT_TRUE(service.close().success);
    const auto closed = service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "StopDataCompute", {}});
    EXPECT_EQ(closed.status_code, 7);
    EXPECT_EQ(closed.message, "scan command requires a connected session");
    DeviceSessionService fresh(registry_);
    EXPECT_EQ(fresh.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "StopDataCompute", {}}).status_code, 7);
}

// Follows the remembered start and the scan flags through a start, a failed start, a stop, a
// restart and a close.
TEST_F(ScanDispatchTest, ScanStartIsRememberedAndStopEndsTheActiveScan) {
    DeviceSessionService service(registry_);
    ASSERT_TRUE(open_id(service, "scripted32").success);
    ScriptedTransport& transport = *scripted_.back();
    transport.deliver(frame32(0x5301, 0xA004, {}, FakeDevice::compose_scan_payload({{1, 2, 3, {4}}})));
    transport.deliver(frame32(0x5302, 0xA052, {}, {3, 0, 0, 0, 2, 0, 0, 0, 9, 9}));
    // No scan runs yet: both are dropped and counted rather than queued.
    ASSERT_EQ(service.snapshot()->command_log_upload_frame_count, 0u);
    ASSERT_EQ(service.snapshot()->unexpected_frames_dropped, 2u);

    const ScanCommandDescriptor map{"protocol32", "SetMapScanParam32", {1, 2, 3, 4, 5, 6, 7, 8}};
    const auto started = service.dispatch_scan_command(map);
    ASSERT_TRUE(started.success) << started.message;
    EXPECT_EQ(started.session_state.command_log_upload_frame_count, 0u);
    EXPECT_EQ(started.session_state.command_log_ack_state, "not-required");
    EXPECT_TRUE(service.take_scan_frames().empty());
    EXPECT_TRUE(service.take_image_frames().empty());
    // The whole descriptor is compared, so variant, name and parameters are all kept as the caller
    // gave them.
    EXPECT_EQ(Access::last_scan_start(service), map);
    EXPECT_TRUE(Access::scan_active(service));
    EXPECT_TRUE(Access::scan_start_pending(service));

    // A failed start changes neither the remembered start nor the flags: a 16-bit record
    // cannot be encoded by the 32-bit codec.
    const auto failed =
        service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "SetLineScanParam16", {1, 2, 3, 4, 5, 6, 7}});
    // Seven parameters is the right count for this name, so validation passes and the failure
    // comes from encoding. That is why the status is 9 and not 8.
    EXPECT_EQ(failed.status_code, 9);
    EXPECT_EQ(failed.message, "scan command dispatch failed");
    EXPECT_EQ(failed.session_state.error_code_text, "scan command dispatch failed");
    EXPECT_EQ(Access::last_scan_start(service), map);

    // Over an "in-memory" link the stop is not acknowledged.
    const auto stopped = service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "StopDataCompute", {}});
    ASSERT_TRUE(stopped.success) << stopped.message;
    EXPECT_EQ(stopped.message, "stop command confirmed");
    EXPECT_EQ(stopped.session_state.command_log_ack_state, "not-required");
    // A stop ends the active scan but keeps the remembered start, while the close below clears
    // both.
    EXPECT_FALSE(Access::scan_active(service));
    EXPECT_EQ(Access::last_scan_start(service), map);

    // Starts the scan again so that the close has an active scan to end; after the stop above, the
    // flag check would otherwise prove nothing.
    ASSERT_TRUE(service.dispatch_scan_command(map).success);
    ASSERT_TRUE(service.close().success);
    EXPECT_FALSE(Access::scan_active(service));
    EXPECT_FALSE(Access::scan_start_pending(service));
    EXPECT_FALSE(Access::last_scan_start(service).has_value());
}

// The reverse of the mismatch in the previous test: a 32-bit record in a 16-bit session. The
// variant text and the count of 8 are both accepted, so the failure comes only when the record is
// encoded.
TEST_F(ScanDispatchTest, WrongDialectRecordFailsAtTheSender) {
    DeviceSessionService service(registry_);
    ASSERT_TRUE(open_id(service, "scripted16").success);
    const std::size_t sent_before = scripted_.back()->sent().size();
    const auto result = service.dispatch_scan_command(
        ScanCommandDescriptor{"protocol16", "SetLineScanParam32", {1, 2, 3, 4, 5, 6, 7, 8}});
    EXPECT_EQ(result.status_code, 9);
    EXPECT_EQ(result.message, "scan command dispatch failed");
    EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Connected);
    // Encoding fails before any bytes reach the transport, so the link stays connected and, with
    // no earlier start, nothing is remembered.
    EXPECT_EQ(scripted_.back()->sent().size(), sent_before);
    EXPECT_FALSE(Access::last_scan_start(service).has_value());
}

// The loopback hands every frame back on the send worker, whose handlers take the session
// mutex: a dispatch holding that mutex across its send would never return.
TEST_F(ScanDispatchTest, CommandsOverTheLoopbackDoNotDeadlock) {
    // Every dispatch here has to return with its echo being handled by the same session, so a hang
    // in any of them is the failure this test looks for.
    DeviceSessionService service(registry_);
    ASSERT_TRUE(open_id(service, "loopback32").success);
    // The echo carries 0x5104 and 0xA066, the same pair as an inbound capture chunk, so the
    // session queues its own command as if the device had sent data.
    const ScanCommandDescriptor capture{"protocol32", "OscCaptureParam", {5, 0x3, 256, 1}};
    ASSERT_TRUE(service.dispatch_scan_command(capture).success);
    // The second start drops the first echo before its own arrives in the one-slot stream.
    ASSERT_TRUE(service.dispatch_scan_command(capture).success);
    EXPECT_EQ(service.take_osc_chunks().size(), 1u);

    const auto osc_stop = service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "OscCaptureStop", {}});
    ASSERT_TRUE(osc_stop.success) << osc_stop.message;
    EXPECT_EQ(osc_stop.message, "osc capture stop confirmed");
    // The message is the same as over TCP, but this link asks for no acknowledgement, so
    // "confirmed" here means only that the send succeeded.
    EXPECT_EQ(osc_stop.session_state.command_log_ack_state, "not-required");
    ASSERT_TRUE(service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "SetSpotScanParam", {1, 2, 3, 4}})
                    .success);
    ASSERT_TRUE(service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "SetPgAdjustParam", {1, 2, 3, 4}})
                    .success);
    const auto stop = service.dispatch_scan_command(ScanCommandDescriptor{"protocol32", "StopDataCompute", {}});
    ASSERT_TRUE(stop.success) << stop.message;
    EXPECT_EQ(stop.message, "stop command confirmed");
    // Close must also return after the echoes of a scan start, an adjustment and a stop.
    EXPECT_TRUE(service.close().success);
}

}  // namespace
}  // namespace tyx::device_session
