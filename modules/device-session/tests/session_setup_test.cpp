#include "tyx/device_session/session_setup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "tyx/driver/protocol_trace_recorder.h"

namespace tyx::device_session {
namespace {

std::array<std::uint32_t, 10> words_of(const tyx::driver::PgAdjustSetupParam& p) {
    return {p.redFactorDAC1,  p.redFactorDAC2,  p.zoomSwitchADC1, p.zoomSwitchADC2, p.brightnessADC1,
            p.brightnessADC2, p.magFactorADC1,  p.redFactorADC1,  p.magFactorADC2,  p.redFactorADC2};
}

// Expected words by hand: brightness trunc(b * 255 / 100 + 1), magnification
// trunc(|c - 50| * 14 / 50) + 1, zoom 2 from contrast 50 on; inputs clamped to 100.
TEST(SessionSetupTest, PgAdjustConversion) {
    struct Case {
        std::array<std::uint32_t, 4> in;
        std::array<std::uint32_t, 10> out;
    };
    const Case cases[] = {
        {{50, 50, 50, 50}, {1, 1, 2, 2, 128, 128, 1, 1, 1, 1}},
        {{100, 100, 100, 100}, {1, 1, 2, 2, 256, 256, 15, 15, 15, 15}},
        {{0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 15, 15, 15, 15}},
        {{150, 49, 0, 100}, {1, 1, 1, 2, 256, 1, 1, 1, 15, 15}},
        // A negative percentage read as unsigned is clamped to 100.
        {{0xFFFFFFFFu, 0xFFFFFFFBu, 10, 75}, {1, 1, 2, 2, 256, 26, 15, 15, 8, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(words_of(derive_pg_adjust_setup(c.in[0], c.in[1], c.in[2], c.in[3])), c.out)
            << c.in[0] << "," << c.in[1] << "," << c.in[2] << "," << c.in[3];
    }
}

TEST(SessionSetupTest, AckWaitAndSoftwareContext) {
    DeviceSessionOpenRequest request;
    request.driver_registration_id = "protocol32-device";
    request.transport.host = "10.0.0.7";
    request.transport.port = 7000;
    request.transport.receiveTimeoutMs = 0;
    EXPECT_EQ(ack_wait_ms(request), 1000);
    request.transport.receiveTimeoutMs = 250;
    EXPECT_EQ(ack_wait_ms(request), 250);

    request.software_context = {{"host", "spoofed"}, {"operator", "lab-3"}};
    tyx::driver::DriverRegistration registration;
    registration.driver_registration_id = "protocol32-device";
    registration.device_type = "tyx-detector";
    registration.device_model = "protocol32-device";
    registration.protocol = tyx::models::ProtocolVariant::Protocol32;
    registration.transport_kind = "tcp";
    const auto context = build_session_software_context(request, registration);
    const std::map<std::string, std::string> expected{
        {"driverRegistrationId", "protocol32-device"}, {"transport", "tcp"},         {"host", "10.0.0.7"},
        {"port", "7000"},                              {"protocol", "protocol32"},   {"deviceType", "tyx-detector"},
        {"deviceModel", "protocol32-device"},          {"operator", "lab-3"},
    };
    EXPECT_EQ(context, expected);

    EXPECT_EQ(make_session_trace_recorder(request, registration), nullptr);
}

TEST(SessionSetupTest, TraceRecorderOfASession) {
    tyx::driver::DriverRegistration registration;
    registration.protocol = tyx::models::ProtocolVariant::Protocol32;
    DeviceSessionOpenRequest request;
    request.transport.port = 7000;

    // A recorder given with the request is used as it is, tracing switch or not.
    request.trace_recorder = std::make_shared<tyx::driver::ProtocolTraceRecorder>("/nonexistent", "given");
    EXPECT_EQ(make_session_trace_recorder(request, registration), request.trace_recorder);

    // Otherwise the switch makes one under the per-user data folder, labelled port-dialect.
    request.trace_recorder.reset();
    request.protocol_trace_enabled = true;
    const std::filesystem::path data = std::filesystem::path(::testing::TempDir()) / "device-session-trace-root";
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
    const auto made = make_session_trace_recorder(request, registration);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->root_directory(), tyx::driver::default_protocol_trace_root());
    EXPECT_EQ(made->root_directory().string().rfind(data.string(), 0), 0u) << made->root_directory();
    const std::string suffix = "-7000-protocol32";
    ASSERT_GE(made->session_id().size(), suffix.size());
    EXPECT_EQ(made->session_id().substr(made->session_id().size() - suffix.size()), suffix);
    ::unsetenv("XDG_DATA_HOME");
}

TEST(SessionSetupTest, SampleParamRegistersOnlyForValidRecords) {
    tyx::models::SampleParam param;
    param.coarseGainIndex = 28;
    EXPECT_FALSE(derive_sample_param_registers(param).has_value());
    param.coarseGainIndex = 0;
    param.polarity = 1;
    param.biasConnection = 1;
    const auto registers = derive_sample_param_registers(param);
    ASSERT_TRUE(registers.has_value());
    // Row 0 of the coarse-gain table is {52, 1}; bias "out12" is 3, plus 12 for inverting.
    EXPECT_EQ(registers->setMAX4649, 52u);
    EXPECT_EQ(registers->setADG1212, 1u);
    EXPECT_EQ(registers->setADG1436, 15u);
}

}  // namespace
}  // namespace tyx::device_session
