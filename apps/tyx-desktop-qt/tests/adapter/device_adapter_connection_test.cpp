// Connecting through device profiles against the scripted device on 127.0.0.1: both dialects,
// the host-and-port connect, endpoint rules, injected transports and the setters.

#include <gtest/gtest.h>

#include "adapter_test_support.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/driver/protocol.h"
#include "tyx/foundation/holder_lock.h"
#include "tyx/fake_device/fake_device.h"

namespace tyx::desktop {
namespace {

using testing::ObservedTcpTransport;
using tyx::driver::Level2FrameType;
using tyx::driver::word_of;
using tyx::models::ProtocolVariant;
using tyx::fake_device::FakeDevice;
using tyx::testing::TempDir;
using Access = DeviceAdapterTestAccess;

tyx::settings::DeviceProfile profileFor(const FakeDevice& device) {
    tyx::settings::DeviceProfile profile;
    profile.profileId = "bench-1";
    profile.name = "Bench";
    profile.protocol = device.dialect();
    profile.transport = "tcp";
    profile.transportConfig = device.transport_config(500);
    profile.tuning = tyx::settings::default_detector_tuning();
    return profile;
}

class AdapterConnectionTest : public ::testing::Test {
protected:
    TempDir root{"adapter"};
};

TEST_F(AdapterConnectionTest, HostAndPortConnectUsesTheLegacyDefaultProfile) {
    FakeDevice device(ProtocolVariant::Protocol32);
    DeviceAdapter adapter(root / "osc", nullptr);
    EXPECT_EQ(Access::registration(adapter, "protocol32-device")->transport_kind, "tcp");
    EXPECT_EQ(Access::registration(adapter, "protocol16-device")->transport_kind, "tcp");
    EXPECT_TRUE(Access::driversRegistered(adapter));

    ASSERT_TRUE(adapter.connect(QStringLiteral("  127.0.0.1 "), device.port())) << adapter.lastError().toStdString();
    EXPECT_TRUE(adapter.isConnected());
    EXPECT_TRUE(adapter.lastError().isEmpty());
    EXPECT_EQ(Access::endpointHost(adapter), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Access::endpointPort(adapter), device.port());
    EXPECT_EQ(Access::imageScanState(adapter), QStringLiteral("idle"));
    const auto state = Access::sessionSnapshot(adapter);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->identity.driver_registration_id, "protocol32-device");
    EXPECT_EQ(state->identity.protocol_variant, "protocol32");
    EXPECT_EQ(device.connection_count(), 1u);

    // The default tuning comes along: its sampling frequency of 100 MHz is calibrated, and the
    // pulse-generator values are copied for image scans.
    const tyx::settings::DetectorTuning tuning = tyx::settings::default_detector_tuning();
    EXPECT_EQ(Access::oscTuning(adapter), tuning);
    EXPECT_EQ(Access::oscSampleRate(adapter), std::make_pair(tuning.fs * 1.0e6, true));
    EXPECT_EQ(Access::pulseGenerator(adapter)[0], static_cast<std::int32_t>(tuning.pgBrightnessAdc1));

    EXPECT_TRUE(adapter.disconnect());
    EXPECT_FALSE(adapter.isConnected());
    EXPECT_TRUE(device.wait_for_open_connections(0));
    // A second disconnect has nothing to close and still succeeds.
    EXPECT_TRUE(adapter.disconnect());
    EXPECT_TRUE(adapter.lastError().isEmpty());
    EXPECT_EQ(device.connection_count(), 1u);
}

TEST_F(AdapterConnectionTest, SixteenBitProfileAndConnectingWhileConnected) {
    FakeDevice device(ProtocolVariant::Protocol16);
    DeviceAdapter adapter(root / "osc", nullptr);
    tyx::settings::DeviceProfile profile = profileFor(device);
    profile.tuning.fs = 0;
    profile.tuning.pgBrightnessAdc1 = 11;
    profile.tuning.pgContrastAdc1 = 12;
    profile.tuning.pgBrightnessAdc2 = 13;
    profile.tuning.pgContrastAdc2 = 14;
    profile.tuning.pgReverseX = 1;
    profile.tuning.pgReverseY = 0;
    ASSERT_TRUE(adapter.connectWithProfile(profile)) << adapter.lastError().toStdString();
    EXPECT_EQ(Access::sessionSnapshot(adapter)->identity.protocol_variant, "protocol16");
    EXPECT_EQ(Access::oscSampleRate(adapter), std::make_pair(1.0e8, false));  // fs 0: not calibrated
    EXPECT_EQ(Access::pulseGenerator(adapter), (std::array<std::int32_t, 6>{11, 12, 13, 14, 1, 0}));

    // Connecting again while connected keeps the session and takes the new parameters.
    tyx::settings::DeviceProfile other = profile;
    other.transportConfig.host = "";
    other.transportConfig.port = 0;
    other.tuning.pgBrightnessAdc1 = 21;
    other.tuning.fs = 80;
    EXPECT_TRUE(adapter.connectWithProfile(other));
    EXPECT_EQ(device.connection_count(), 1u);
    EXPECT_EQ(Access::endpointHost(adapter), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Access::endpointPort(adapter), 19000);
    EXPECT_EQ(Access::pulseGenerator(adapter)[0], 21);
    EXPECT_EQ(Access::oscSampleRate(adapter), std::make_pair(80.0e6, true));

    // Reconnecting closes and opens again.
    EXPECT_TRUE(adapter.reconnectWithProfile(profile));
    EXPECT_TRUE(adapter.isConnected());
    EXPECT_EQ(device.connection_count(), 2u);
    EXPECT_TRUE(device.wait_for_open_connections(1));

    // Sample parameters exist only in the 32-bit dialect: the session says why.
    EXPECT_FALSE(adapter.applySampleParam(tyx::models::SampleParam{}));
    EXPECT_FALSE(adapter.lastError().isEmpty());

    // Starts and stops speak the session's dialect.
    ASSERT_TRUE(adapter.startAcquisition({})) << adapter.lastError().toStdString();
    EXPECT_TRUE(device.wait_for_subcommand_count(word_of(Level2FrameType::SetSpotScanParam), 1));
    EXPECT_TRUE(adapter.stopAcquisition()) << adapter.lastError().toStdString();
    EXPECT_EQ(device.frames_with(word_of(Level2FrameType::StopDataCompute)).size(), 1u);
    EXPECT_EQ(adapter.acquisitionSnapshot().value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
}

TEST_F(AdapterConnectionTest, FailedOpensReportTheSessionsReason) {
    DeviceAdapter adapter(root / "osc", nullptr);
    tyx::settings::DeviceProfile profile;
    profile.protocol = ProtocolVariant::Unknown;
    EXPECT_FALSE(adapter.connectWithProfile(profile));
    EXPECT_EQ(adapter.lastError(), QStringLiteral("driver_registration_id is required"));
    EXPECT_EQ(Access::imageScanState(adapter), QStringLiteral("error"));
    EXPECT_FALSE(adapter.isConnected());

    // Nothing listens on the port of a device that is gone.
    std::uint16_t port = 0;
    {
        FakeDevice gone(ProtocolVariant::Protocol32);
        port = gone.port();
    }
    EXPECT_FALSE(adapter.connect(QStringLiteral("127.0.0.1"), port));
    EXPECT_FALSE(adapter.lastError().isEmpty());
    EXPECT_FALSE(adapter.isConnected());
    EXPECT_FALSE(adapter.applySampleParam(tyx::models::SampleParam{}));

    // A failed open after an earlier failure still starts with a clean error, and a later
    // connect that succeeds clears it.
    FakeDevice device(ProtocolVariant::Protocol32);
    ASSERT_TRUE(adapter.connect(QString(), device.port()));
    EXPECT_TRUE(adapter.lastError().isEmpty());
    EXPECT_EQ(Access::imageScanState(adapter), QStringLiteral("idle"));
    EXPECT_TRUE(adapter.applySampleParam(tyx::models::SampleParam{}));
    EXPECT_EQ(device.frames_with(word_of(Level2FrameType::SampleParam)).size(), 2u);  // one in the set-up, one applied
}

// One application at a time drives a device: a second adapter, in this process or another, does
// not connect to an endpoint the first holds, says which process holds it, and the first's
// session goes on untouched; the endpoint is free again after a disconnect or the holder's end,
// also a crash.
TEST_F(AdapterConnectionTest, ASecondAdapterDoesNotConnectToAHeldDevice) {
    FakeDevice device(ProtocolVariant::Protocol32);
    const tyx::settings::DeviceProfile profile = profileFor(device);
    DeviceAdapter first(root / "osc-1", nullptr);
    DeviceAdapter second(root / "osc-2", nullptr);
    ASSERT_TRUE(first.connectWithProfile(profile)) << first.lastError().toStdString();

    EXPECT_FALSE(second.connectWithProfile(profile));
    EXPECT_EQ(second.lastError(), endpointHeldText(static_cast<long>(::getpid())));
    EXPECT_NE(second.lastError().indexOf(QString::number(::getpid())), -1);
    EXPECT_FALSE(second.isConnected());
    EXPECT_EQ(device.connection_count(), 1u) << "the second never reached the device";
    EXPECT_TRUE(first.isConnected());
    EXPECT_TRUE(first.applySampleParam(tyx::models::SampleParam{})) << "the first's session still answers";

    // Another process is refused the same way, naming this one.
    {
        testing::ProbeProcess other(root.path(), "connect", std::to_string(device.port()));
        EXPECT_EQ(other.readLine(), endpointHeldText(static_cast<long>(::getpid())).toStdString());
    }
    EXPECT_EQ(device.connection_count(), 1u);

    ASSERT_TRUE(first.disconnect());
    ASSERT_TRUE(second.connectWithProfile(profile)) << second.lastError().toStdString();
    ASSERT_TRUE(second.disconnect());

    // Held by another process, which then crashes: refused with its pid, then free.
    testing::ProbeProcess holder(root.path(), "connect", std::to_string(device.port()));
    ASSERT_EQ(holder.readLine(), "connected");
    EXPECT_FALSE(first.connectWithProfile(profile));
    EXPECT_EQ(first.lastError(), endpointHeldText(static_cast<long>(holder.pid())));
    holder.kill();
    (void)holder.wait();
    EXPECT_TRUE(first.connectWithProfile(profile)) << first.lastError().toStdString();
}

// A peer that answers nothing a detector would (a wrong port, another service) is told as such,
// in the interface's language, rather than by the set-up command that failed.
TEST_F(AdapterConnectionTest, APeerThatIsNoDetectorIsToldAsSuch) {
    FakeDevice other(ProtocolVariant::Protocol32);
    other.drop_on(word_of(Level2FrameType::Handshake));
    DeviceAdapter adapter(root / "osc", nullptr);
    tyx::settings::DeviceProfile profile = profileFor(other);
    profile.transportConfig.receiveTimeoutMs = 50;
    EXPECT_FALSE(adapter.connectWithProfile(profile));
    EXPECT_EQ(adapter.lastError(), peerNotDetectorText());
    EXPECT_FALSE(adapter.isConnected());
    // A refused connect holds no lock: a real device on that endpoint can be had at once.
    const auto lockFile = deviceEndpointLockPath(QStringLiteral("127.0.0.1"), other.port());
    ASSERT_FALSE(lockFile.empty());
    EXPECT_TRUE(tyx::foundation::HolderLock::try_acquire(lockFile).lock);
}

TEST_F(AdapterConnectionTest, InjectedTransportWinsOverTheProfile) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto link = std::make_shared<ObservedTcpTransport>(device.transport_config(500));
    DeviceAdapter adapter(root / "osc", link);
    EXPECT_EQ(Access::registration(adapter, "protocol16-device")->transport_kind, "in-memory");
    EXPECT_EQ(Access::registration(adapter, "protocol32-device")->transport_kind, "in-memory");

    // A "tcp" profile that points nowhere still opens the injected link.
    tyx::settings::DeviceProfile profile = profileFor(device);
    profile.transportConfig.port = 1;
    ASSERT_TRUE(adapter.connectWithProfile(profile)) << adapter.lastError().toStdString();
    EXPECT_EQ(link->opens(), 1);
    EXPECT_TRUE(device.wait_for_open_connections(1));
    EXPECT_EQ(Access::endpointPort(adapter), 1);
    EXPECT_TRUE(adapter.reconnectWithProfile(profile));
    EXPECT_EQ(link->opens(), 2);
    EXPECT_TRUE(adapter.isConnected());
}

TEST_F(AdapterConnectionTest, CommandTimeoutSetter) {
    DeviceAdapter adapter(root / "osc", nullptr);
    EXPECT_EQ(Access::commandTimeoutMs(adapter), 30000);
    adapter.setSessionCommandTimeoutMs(1500);
    EXPECT_EQ(Access::commandTimeoutMs(adapter), 1500);
    adapter.setSessionCommandTimeoutMs(0);
    EXPECT_EQ(Access::commandTimeoutMs(adapter), 30000);
    adapter.setProtocolTraceEnabled(false);
}

}  // namespace
}  // namespace tyx::desktop
