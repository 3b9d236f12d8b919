// Identification of the device simulator's stainless steel on the project's synthetic spectra,
// through the pipeline with the application's default tuning and the simulator's calibration:
// Mn K alpha (5.90 keV) lies 48 eV below Cr K beta and Mn K beta under Fe K alpha, so Mn shows
// only beside the lines of Cr and Fe. It is named where it is there and nowhere else.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::algorithm {
namespace {

using ::tyx::testing::SyntheticComponent;

struct Named {
    std::set<std::string> labelled;
    std::set<std::string> fitted;
};

Named analyse(const std::vector<SyntheticComponent>& composition, double beam_kv, std::uint64_t seed,
              BackgroundMethod background) {
    ::tyx::testing::SyntheticSpectrumOptions options;
    options.composition = composition;
    options.beam_kv = beam_kv;
    options.seed = seed;
    options.total_counts = 3e5;  // a spot of some seconds
    // The simulator's channels (the application's default calibration).
    options.offset_ev = 0.168;
    options.channel_width_ev = 4.8894;
    options.quadratic_ev = -5.38e-6;
    options.channels = 4096;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);

    SpectrumProcessingPipeline pipeline;
    pipeline.set_resource_root(TYX_ALGORITHM_RESOURCE_DIR);
    // The analysis page's defaults (its local-minimum radius aside: that background takes its
    // radius from the detector resolution).
    pipeline.set_significance(3.0);
    pipeline.set_detector_fwhm_ev(129.0);
    pipeline.set_smoothing_window(5);
    pipeline.set_background_method(static_cast<std::int32_t>(background));
    pipeline.set_identify_tolerance(0.6);
    pipeline.set_component_significance(0.02);
    pipeline.set_calibration(spectrum.offset_kev, spectrum.gain_kev_per_channel, spectrum.quadratic_kev_per_channel2);
    pipeline.set_inverse_calibration(0.0, 1.0 / spectrum.gain_kev_per_channel, 0.0);
    pipeline.set_beam_energy_kev(beam_kv);
    pipeline.set_takeoff_angle_deg(options.takeoff_deg);
    Named out;
    if (!pipeline.run(spectrum.counts, spectrum.live_time_s)) {
        ADD_FAILURE() << "the pipeline did not run";
        return out;
    }
    for (const LegacyPeak& peak : pipeline.legacy_peaks()) {
        for (const LegacyPeakLabel& label : peak.labels) {
            out.labelled.insert(label.element);
        }
    }
    for (const ComponentCurve& curve : pipeline.component_curves()) {
        out.fitted.insert(curve.element);
    }
    return out;
}

TEST(SteelIdentification, MnBesideCrKbetaIsNamedWhereItIsThereOnly) {
    const std::vector<SyntheticComponent> steel{{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.09}, {"Mn", 0.02}, {"Si", 0.01}};
    const std::vector<SyntheticComponent> chromium_iron{{"Fe", 0.75}, {"Cr", 0.25}};
    const std::vector<SyntheticComponent> chromium{{"Cr", 1.0}};
    for (const BackgroundMethod background : {BackgroundMethod::Snip, BackgroundMethod::LocalMin}) {
        for (const double kv : {15.0, 20.0}) {
            for (std::uint64_t seed = 1; seed <= 3; ++seed) {
                char where[64];
                std::snprintf(where, sizeof where, "%g kV, seed %d, background %d", kv, static_cast<int>(seed),
                              static_cast<int>(background));
                const Named in_steel = analyse(steel, kv, seed, background);
                for (const char* element : {"Fe", "Cr", "Ni", "Mn", "Si"}) {
                    EXPECT_TRUE(in_steel.labelled.count(element) && in_steel.fitted.count(element))
                        << element << " in steel at " << where;
                }
                for (const auto& [name, specimen] : {std::pair{"Cr-Fe", chromium_iron}, std::pair{"Cr", chromium}}) {
                    const Named without = analyse(specimen, kv, seed, background);
                    EXPECT_FALSE(without.labelled.count("Mn") || without.fitted.count("Mn")) << name << " at " << where;
                    EXPECT_TRUE(without.fitted.count("Cr")) << name << " at " << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tyx::algorithm
