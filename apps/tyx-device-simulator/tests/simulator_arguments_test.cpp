#include "simulator_arguments.h"

#include <gtest/gtest.h>

namespace tyx::simulator {
namespace {

using tyx::models::ProtocolVariant;

TEST(SimulatorArguments, DefaultsListenOn19000WithThe32BitDialect) {
    const auto parsed = parse_simulator_arguments({});
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_FALSE(parsed.help);
    EXPECT_EQ(parsed.options.port, 19000);
    EXPECT_EQ(parsed.options.dialect, ProtocolVariant::Protocol32);
    EXPECT_FALSE(parsed.options.composition.empty());
    EXPECT_FALSE(parsed.options.inclusion.empty());
    // The default profile's and project's accelerating voltage.
    EXPECT_DOUBLE_EQ(parsed.options.beam_kv, 20.0);
}

TEST(SimulatorArguments, TakesEveryOption) {
    const auto parsed = parse_simulator_arguments(
        {"--port", "19123", "--dialect", "16", "--composition", "Si:0.4674,O:0.5326", "--inclusion", "none",
         "--beam-kv", "20", "--count-rate", "5000", "--frames-per-second", "4", "--dead-time", "0.25",
         "--image-lines-per-second", "50", "--seed", "9", "--resources", "/tmp/r", "--quiet"});
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    const auto& o = parsed.options;
    EXPECT_EQ(o.port, 19123);
    EXPECT_EQ(o.dialect, ProtocolVariant::Protocol16);
    ASSERT_EQ(o.composition.size(), 2u);
    EXPECT_EQ(o.composition[1].symbol, "O");
    EXPECT_DOUBLE_EQ(o.composition[1].mass_fraction, 0.5326);
    EXPECT_TRUE(o.inclusion.empty());
    EXPECT_DOUBLE_EQ(o.beam_kv, 20.0);
    EXPECT_DOUBLE_EQ(o.count_rate_cps, 5000.0);
    EXPECT_DOUBLE_EQ(o.frames_per_second, 4.0);
    EXPECT_DOUBLE_EQ(o.dead_time_fraction, 0.25);
    EXPECT_DOUBLE_EQ(o.image_lines_per_second, 50.0);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.resource_dir, "/tmp/r");
    EXPECT_TRUE(parsed.quiet);
    EXPECT_TRUE(parse_simulator_arguments({"--help"}).help);
    EXPECT_NE(simulator_usage().find("--dialect 16|32"), std::string::npos);
}

TEST(SimulatorArguments, RefusesWhatItCannotUseWithTheReason) {
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {{"--port", "0"}, "--port takes 1 to 65535, not 0"},
             {{"--port", "70000"}, "--port takes 1 to 65535, not 70000"},
             {{"--port"}, "--port needs a value"},
             {{"--dialect", "24"}, "--dialect takes 16 or 32, not 24"},
             {{"--composition", "Fe"}, "--composition takes ELEMENT:FRACTION pairs separated by commas, not Fe"},
             {{"--composition", "Fe:-1"}, "--composition takes ELEMENT:FRACTION pairs separated by commas, not Fe:-1"},
             {{"--composition", "Fe:0.5,"}, "--composition takes ELEMENT:FRACTION pairs separated by commas, not Fe:0.5,"},
             {{"--count-rate", "0"}, "--count-rate takes a number above 0, not 0"},
             {{"--beam-kv", "1,5"}, "--beam-kv takes a number above 0, not 1,5"},
             {{"--dead-time", "1"}, "--dead-time takes 0 to 0.95, not 1"},
             {{"--seed", "x"}, "--seed takes a whole number, not x"},
             {{"--frobnicate", "1"}, "unknown argument --frobnicate"},
             {{"stray"}, "unknown argument stray"},
         }) {
        EXPECT_EQ(parse_simulator_arguments(c.arguments).error, c.reason);
    }
}

}  // namespace
}  // namespace tyx::simulator
