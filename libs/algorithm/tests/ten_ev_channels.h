#pragma once

#include "tyx/algorithm/processing_stage_config.h"

namespace tyx::algorithm::test {

// Channels 10 eV wide from 0 keV, evenly (the default calibration is a measured, quadratic one).
inline ProcessingStageConfig ten_ev_channels() {
    ProcessingStageConfig config;
    config.c0 = 0.0;
    config.c1 = 0.01;
    config.c2 = 0.0;
    return config;
}

}  // namespace tyx::algorithm::test
