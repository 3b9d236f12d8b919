#include "tyx/device_session/device_identity.h"

#include <gtest/gtest.h>

namespace tyx::device_session {
namespace {

TEST(DeviceIdentityTest, BurnDateCutsTheEightHexDigits) {
    EXPECT_EQ(format_burn_date(0x20250828u), "2025-08-28");
    EXPECT_EQ(format_burn_date(0x1Fu), "0000-00-1f");
    EXPECT_EQ(format_burn_date(0xFFFFFFFFu), "ffff-ff-ff");
}

TEST(DeviceIdentityTest, HandshakeWordsBecomeIdentityTexts) {
    DeviceIdentity head;
    head.driver_registration_id = "protocol32-device";
    head.device_type = "tyx-detector";
    head.device_model = "protocol32-device";
    head.protocol_variant = "protocol32";
    head.transport_kind = "tcp";

    const DeviceIdentity identity = make_device_identity(head, {4, 0x20250828u, 2, 0, 15});
    EXPECT_EQ(identity.driver_registration_id, "protocol32-device");
    EXPECT_EQ(identity.transport_kind, "tcp");
    EXPECT_EQ(identity.device_type_code, 4);
    EXPECT_EQ(identity.device_id, "4");
    EXPECT_EQ(identity.burn_date, "2025-08-28");
    EXPECT_EQ(identity.burn_date_text, "2025-08-28");
    EXPECT_EQ(identity.device_version, "2.0.15");
    EXPECT_EQ(identity.device_type_name, device_family_name(4));
    EXPECT_NE(identity.device_type_name, "unknown");

    // A 16-bit handshake carries zeros in words 3 and 4.
    const DeviceIdentity small = make_device_identity(head, {0x1A2B, 0x1F, 1, 0, 0});
    EXPECT_EQ(small.device_id, "1A2B");
    EXPECT_EQ(small.device_version, "1.0.0");
    EXPECT_EQ(small.burn_date, "0000-00-1f");
    EXPECT_EQ(small.device_type_name, "unknown");
    // Large words keep their unsigned value in the version text.
    EXPECT_EQ(format_device_version(4294967295u, 0, 1), "4294967295.0.1");
}

TEST(DeviceIdentityTest, NameTables) {
    EXPECT_EQ(subcommand_name(0x0000), "Handshake");
    EXPECT_EQ(subcommand_name(0xA054), "PgAdjustSetupParam");
    EXPECT_EQ(subcommand_name(0xA067), "OscCaptureStop");
    EXPECT_EQ(subcommand_name(0xA007), "Unknown");
    EXPECT_EQ(scan_type_command_name(0xA005), "SetLineScanParam");
    EXPECT_EQ(scan_type_command_name(0xA052), "Unknown");
    EXPECT_EQ(protocol_variant_text(tyx::models::ProtocolVariant::Protocol16), "protocol16");
    EXPECT_EQ(protocol_variant_text(static_cast<tyx::models::ProtocolVariant>(7)), "unknown");
    EXPECT_TRUE(is_tcp_transport("tcp"));
    EXPECT_FALSE(is_tcp_transport("TCP"));
    EXPECT_FALSE(is_tcp_transport("in-memory"));
}

}  // namespace
}  // namespace tyx::device_session
