#pragma once

// Detector front-end parameters (business model "1.1.4"), their validation and the eight
// register words of the 32-bit SampleParam command derived from them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tyx::models {

inline constexpr const char* kSampleParamVersion = "1.1.4";

struct SampleParam {
    std::uint32_t coarseGainIndex = 0;  // 0..27
    std::uint32_t u27Edge = 0;          // 1 "no", 0 "nc"
    std::uint32_t polarity = 0;         // 1 "inverting", 0 "non-inverting"
    std::uint32_t biasConnection = 2;   // 0 "out3", 1 "out12", 2 "all-grounded"
    std::uint32_t c206Mode = 1;         // 0 "parallel", 1 "not-parallel"
    std::uint32_t max531 = 2048;        // 12-bit DAC value
    std::uint32_t fastThreshold = 140000;
    std::uint32_t slowThreshold = 2700000;

    bool operator==(const SampleParam&) const = default;
};

struct SampleParamValidation {
    bool ok = true;
    std::string code;     // kebab-case; empty when ok
    std::string message;  // English; empty when ok
};

struct CoarseGainRow {
    std::uint32_t max4649;
    std::uint32_t adg1212;
};

// Indexed by coarse gain index. Every MAX4649 word is even: bit 0 carries the U27 edge.
// All (MAX4649, ADG1212) pairs differ, so a register pair identifies its index.
inline constexpr std::array<CoarseGainRow, 28> kCoarseGainTable{{
    {52, 1}, {52, 2}, {52, 4}, {52, 8}, {36, 1}, {36, 2}, {36, 4}, {36, 8}, {48, 1}, {50, 1},
    {50, 2}, {50, 4}, {50, 8}, {34, 1}, {40, 1}, {40, 2}, {40, 4}, {40, 8}, {18, 1}, {18, 2},
    {18, 4}, {18, 8}, {2, 1},  {2, 2},  {2, 4},  {2, 8},  {8, 8},  {10, 8},
}};

// Register words of the 32-bit SampleParam command, in the order the command carries them: what
// the command sends, what a waveform capture records and what older settings documents stored.
struct SampleParamRegisters {
    std::uint32_t setAD7376 = 0;
    std::uint32_t setMAX4649 = 0;
    std::uint32_t setADG1212 = 0;
    std::uint32_t setADG1436 = 0;
    std::uint32_t setADG417 = 0;
    std::uint32_t setMAX531 = 0;
    std::uint32_t fastThreshold = 0;
    std::uint32_t slowThreshold = 0;

    std::array<std::uint32_t, 8> words() const {
        return {setAD7376, setMAX4649, setADG1212, setADG1436, setADG417, setMAX531, fastThreshold, slowThreshold};
    }
    bool operator==(const SampleParamRegisters&) const = default;
};

// One register word: its name in frame logs, "waveform.json" and older settings documents, and
// its member. In command order.
struct SampleParamRegisterField {
    std::string_view name;
    std::uint32_t SampleParamRegisters::*member;
};

inline constexpr std::array<SampleParamRegisterField, 8> kSampleParamRegisterFields{{
    {"setAD7376", &SampleParamRegisters::setAD7376},
    {"setMAX4649", &SampleParamRegisters::setMAX4649},
    {"setADG1212", &SampleParamRegisters::setADG1212},
    {"setADG1436", &SampleParamRegisters::setADG1436},
    {"setADG417", &SampleParamRegisters::setADG417},
    {"setMAX531", &SampleParamRegisters::setMAX531},
    {"fastThreshold", &SampleParamRegisters::fastThreshold},
    {"slowThreshold", &SampleParamRegisters::slowThreshold},
}};

// Checks in a fixed order and reports the first failure. Thresholds are not checked.
inline SampleParamValidation validate_sample_param(const SampleParam& param) {
    auto fail = [](const char* code, const char* message) {
        return SampleParamValidation{false, code, message};
    };
    if (param.coarseGainIndex >= kCoarseGainTable.size()) {
        return fail("sample-param-gain-out-of-range", "sampleParam coarse gain index must be in range 0..27");
    }
    if (param.max531 > 4095U) {
        return fail("sample-param-max531-out-of-range", "sampleParam MAX531 must be in range 0..4095");
    }
    if (param.u27Edge > 1U) {
        return fail("sample-param-u27-invalid", "sampleParam U27 edge is invalid");
    }
    if (param.polarity > 1U) {
        return fail("sample-param-polarity-invalid", "sampleParam polarity is invalid");
    }
    if (param.biasConnection > 2U) {
        return fail("sample-param-bias-invalid", "sampleParam bias connection is invalid");
    }
    if (param.c206Mode > 1U) {
        return fail("sample-param-c206-invalid", "sampleParam C206 mode is invalid");
    }
    return {};
}

// The register words of a record that passes validate_sample_param; nothing otherwise. The one
// place the words are derived: nothing keeps a copy of them beside the business fields.
inline std::optional<SampleParamRegisters> derive_sample_param_registers(const SampleParam& param) {
    // The table bound is part of the validation; it is repeated here so that the index is
    // visibly in range where it is used.
    if (!validate_sample_param(param).ok || param.coarseGainIndex >= kCoarseGainTable.size()) {
        return std::nullopt;
    }
    static constexpr std::array<std::uint32_t, 3> kBiasCode{0, 3, 2};
    const CoarseGainRow row = kCoarseGainTable[param.coarseGainIndex];
    SampleParamRegisters words;
    words.setAD7376 = 0;
    words.setMAX4649 = row.max4649 | (param.u27Edge == 1U ? 1U : 0U);
    words.setADG1212 = row.adg1212;
    words.setADG1436 = kBiasCode[param.biasConnection] | (param.polarity == 1U ? 12U : 0U);
    words.setADG417 = param.c206Mode != 0U ? 1U : 0U;
    words.setMAX531 = param.max531;
    words.fastThreshold = param.fastThreshold;
    words.slowThreshold = param.slowThreshold;
    return words;
}

}  // namespace tyx::models
