#pragma once

// Synthetic oscilloscope records of the pulse processor, in the byte layout that the waveMask
// selects (the packed 32-byte record for 0x3FF, else one 4-byte lane per selected signal), for
// the fake device's oscilloscope chunks and the device simulator.
//
// Signals per ADC tick: X-ray pulses arrive at random (exponential gaps) with heights of a few
// common lines; raw_adc is a charge-sensitive preamplifier's ramp with a step per pulse, a slow
// leakage drift, a reset near the top of its range and Gaussian noise; fast_out and slow_out are
// trapezoidal shapings of the steps (short and long); their first derivatives, the heights of
// the last peaks (f_top_data, s_top_data), the pulse counters (fast_cnt, slow_cnt), the shaper
// states (0 idle, 1 rising, 2 top, 3 falling), the pile-up flag and the local maximum and minimum
// flags follow from them. Every decim-th tick is recorded.

#include <cstdint>
#include <vector>

namespace tyx::testing {

struct SyntheticWaveformOptions {
    std::uint32_t wave_mask = 0x3FF;
    std::uint64_t samples = 16384;
    std::uint32_t decim = 1;          // ADC ticks per recorded sample (0 counts as 1)
    double pulses_per_tick = 0.002;   // mean X-ray pulse rate
    std::uint64_t seed = 1;
};

// samples x record stride bytes. Throws std::invalid_argument for a waveMask of 0 or above 16 bits.
std::vector<std::uint8_t> make_synthetic_waveform(const SyntheticWaveformOptions& options);

}  // namespace tyx::testing
