#pragma once

// The processing configuration a measured spectrum file states: its calibration, beam energy
// and, where the file gives one, the detector's elevation.

#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/testing/measured_spectra.h"

namespace tyx::algorithm {

inline ProcessingStageConfig config_for(const testing::MeasuredSpectrumFile& m) {
    ProcessingStageConfig config;
    config.c0 = m.offset_kev;
    config.c1 = m.gain_kev;
    config.c2 = 0.0;
    config.beam_energy_kev = m.beam_kv;
    if (m.elevation_deg > 0.0) {
        config.takeoff_angle_deg = m.elevation_deg;
    }
    return config;
}

}  // namespace tyx::algorithm
