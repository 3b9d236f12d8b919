#pragma once

// The detector and scan-generator parameters of a device profile: what the settings store, the
// session sends when it opens and a waveform capture records. Plain values; the working values
// of zero fields come from the settings' normaliser.

#include <cstdint>
#include <string>

#include "tyx/models/sample_param.h"

namespace tyx::models {

struct DetectorTuning {
    // "initCfgParam" (Fs is a register value, not a sampling rate).
    std::uint32_t slowPeakWidth = 0;
    std::uint32_t slowFlatWidth = 0;
    std::uint32_t fastPeakWidth = 0;
    std::uint32_t fastFlatWidth = 0;
    std::uint32_t threshold = 0;
    std::uint32_t initialChannelNum = 0;
    std::uint32_t digitalOffset = 0;
    // The 16-bit dialect's front end; its thresholds are those of sampleParam.
    std::uint32_t digitalGain = 0;
    std::uint32_t analogGain = 0;
    std::uint32_t analogOffset = 0;
    std::uint32_t capSwitch = 0;
    // The 32-bit dialect's front end; its register words come from derive_sample_param_registers.
    SampleParam sampleParam;
    // Set only by the settings document reader; never written.
    bool legacySampleParamInvalid = false;
    std::string legacySampleParamError;
    bool sampleParamPersistenceInvalid = false;
    std::string sampleParamPersistenceError;
    std::uint64_t trapeziumParameter2 = 0;
    std::uint64_t trapeziumParameter3 = 0;
    std::uint64_t trapeziumParameter4 = 0;
    std::uint32_t timeConst1 = 0;
    std::uint32_t timeConst2 = 0;
    std::uint32_t fs = 0;
    std::int32_t biasVoltage = 0;
    // Scan generator.
    std::uint32_t pgReverseX = 0;
    std::uint32_t pgReverseY = 0;
    std::int32_t pgFieldRotX = 0;
    std::int32_t pgFieldShiftX = 0;
    std::int32_t pgFieldGainX = 0;
    std::int32_t pgFieldRotY = 0;
    std::int32_t pgFieldShiftY = 0;
    std::int32_t pgFieldGainY = 0;
    std::uint32_t pgBrightnessAdc1 = 50;
    std::uint32_t pgContrastAdc1 = 50;
    std::uint32_t pgBrightnessAdc2 = 50;
    std::uint32_t pgContrastAdc2 = 50;
    std::string applyPolicy = "next-scan-parameter-sync";
    // Kept for the tools page; no command sends them yet. The brightness DACs' reduction factors
    // (1 = none), the image scan's sub-window in device coordinates (all 0 = the whole frame of
    // the chosen resolution) and the handshake's session number (0 = the plain handshake).
    std::uint32_t redFactorDac1 = 0;
    std::uint32_t redFactorDac2 = 0;
    std::uint32_t imageWindowStartX = 0;
    std::uint32_t imageWindowStartY = 0;
    std::uint32_t imageWindowEndX = 0;
    std::uint32_t imageWindowEndY = 0;
    std::uint32_t imageWindowStep = 0;
    std::uint64_t appSessionId = 0;
    bool operator==(const DetectorTuning&) const = default;
};

}  // namespace tyx::models
