#pragma once

// Runs the spectrum pipeline on one of the project's synthetic spectra as the analysis runs it
// (the analysis request's default significance), for the identification tests.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::algorithm::test {

// Options of a synthetic spectrum of 1e6 counts from the checkout's resources.
inline ::tyx::testing::SyntheticSpectrumOptions synthetic_options(std::vector<::tyx::testing::SyntheticComponent> composition,
                                                                  double beam_kv, std::uint64_t seed,
                                                                  ::tyx::testing::SyntheticSpectrumOptions options = {}) {
    options.composition = std::move(composition);
    options.beam_kv = beam_kv;
    options.seed = seed;
    options.total_counts = 1e6;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    return options;
}

inline bool run_on_synthetic(SpectrumProcessingPipeline& pipeline, const ::tyx::testing::SyntheticSpectrumOptions& options,
                             const ::tyx::testing::SyntheticSpectrum& spectrum,
                             std::vector<std::string> included = {}) {
    pipeline.set_resource_root(TYX_ALGORITHM_RESOURCE_DIR);
    pipeline.set_significance(3.0);
    pipeline.set_calibration(spectrum.offset_kev, spectrum.gain_kev_per_channel, 0.0);
    pipeline.set_inverse_calibration(0.0, 1.0 / spectrum.gain_kev_per_channel, 0.0);
    pipeline.set_beam_energy_kev(options.beam_kv);
    pipeline.set_takeoff_angle_deg(options.takeoff_deg);
    pipeline.set_included_elements(std::move(included));
    return pipeline.run(spectrum.counts, spectrum.live_time_s);
}

// The elements that label any of the pipeline's peaks.
inline std::set<std::string> labelled_elements(const SpectrumProcessingPipeline& pipeline) {
    std::set<std::string> labelled;
    for (const LegacyPeak& peak : pipeline.legacy_peaks()) {
        for (const LegacyPeakLabel& label : peak.labels) {
            labelled.insert(label.element);
        }
    }
    return labelled;
}

}  // namespace tyx::algorithm::test
