#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "tyx/models/sample_param.h"

namespace {

using tyx::models::SampleParam;
using tyx::models::derive_sample_param_registers;
using tyx::models::validate_sample_param;

TEST(SampleParamValidation, ReportsTheFirstFailedCheckInOrder) {
    struct Case {
        const char* what;
        SampleParam param;
        const char* code;
        const char* message;
    };
    auto with = [](auto mutate) {
        SampleParam p;
        mutate(p);
        return p;
    };
    const Case cases[] = {
        {"defaults", SampleParam{}, "", ""},
        {"gain 27", with([](SampleParam& p) { p.coarseGainIndex = 27; }), "", ""},
        {"gain 28", with([](SampleParam& p) { p.coarseGainIndex = 28; }), "sample-param-gain-out-of-range",
         "sampleParam coarse gain index must be in range 0..27"},
        {"gain 30 and max531 5000 report gain only", with([](SampleParam& p) {
             p.coarseGainIndex = 30;
             p.max531 = 5000;
         }),
         "sample-param-gain-out-of-range", "sampleParam coarse gain index must be in range 0..27"},
        {"max531 4095", with([](SampleParam& p) { p.max531 = 4095; }), "", ""},
        {"max531 4096", with([](SampleParam& p) { p.max531 = 4096; }), "sample-param-max531-out-of-range",
         "sampleParam MAX531 must be in range 0..4095"},
        {"u27 unreadable (-1)", with([](SampleParam& p) { p.u27Edge = 4294967295U; }), "sample-param-u27-invalid",
         "sampleParam U27 edge is invalid"},
        {"polarity 2", with([](SampleParam& p) { p.polarity = 2; }), "sample-param-polarity-invalid",
         "sampleParam polarity is invalid"},
        {"bias 3", with([](SampleParam& p) { p.biasConnection = 3; }), "sample-param-bias-invalid",
         "sampleParam bias connection is invalid"},
        {"c206 2", with([](SampleParam& p) { p.c206Mode = 2; }), "sample-param-c206-invalid",
         "sampleParam C206 mode is invalid"},
        {"thresholds unchecked", with([](SampleParam& p) {
             p.fastThreshold = 0;
             p.slowThreshold = 4294967295U;
         }),
         "", ""},
    };
    for (const auto& c : cases) {
        const auto result = validate_sample_param(c.param);
        EXPECT_EQ(result.ok, std::string(c.code).empty()) << c.what;
        EXPECT_EQ(result.code, c.code) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
        EXPECT_EQ(derive_sample_param_registers(c.param).has_value(), result.ok) << c.what;
    }
}

TEST(SampleParamRegisters, DerivesTheEightWords) {
    // Defaults: row 0 of the gain table is (52, 1); bias 2 gives code 2; c206 1 gives 1.
    const auto defaults = derive_sample_param_registers(SampleParam{});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->words(), (std::array<std::uint32_t, 8>{0, 52, 1, 2, 1, 2048, 140000, 2700000}));

    SampleParam p;
    p.coarseGainIndex = 15;  // row (40, 2)
    p.u27Edge = 1;
    p.polarity = 1;
    p.biasConnection = 1;
    p.c206Mode = 0;
    const auto words = derive_sample_param_registers(p);
    ASSERT_TRUE(words);
    EXPECT_EQ(words->setMAX4649, 41U);
    EXPECT_EQ(words->setADG1212, 2U);
    EXPECT_EQ(words->setADG1436, 15U);
    EXPECT_EQ(words->setADG417, 0U);

    // Bias code plus 12 for inverting polarity gives exactly six words.
    std::set<std::uint32_t> adg1436;
    for (std::uint32_t polarity : {0U, 1U}) {
        for (std::uint32_t bias : {0U, 1U, 2U}) {
            p.polarity = polarity;
            p.biasConnection = bias;
            adg1436.insert(derive_sample_param_registers(p)->setADG1436);
        }
    }
    EXPECT_EQ(adg1436, (std::set<std::uint32_t>{0, 3, 2, 12, 15, 14}));
}

TEST(SampleParamRegisters, GainTablePairsAreDistinctWithBitZeroFree) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const auto& row : tyx::models::kCoarseGainTable) {
        EXPECT_EQ(row.max4649 & 1U, 0U);
        pairs.insert({row.max4649, row.adg1212});
    }
    EXPECT_EQ(pairs.size(), 28U);
    EXPECT_EQ(tyx::models::kCoarseGainTable[26].max4649, 8U);
    EXPECT_EQ(tyx::models::kCoarseGainTable[27].max4649, 10U);
}

}  // namespace
