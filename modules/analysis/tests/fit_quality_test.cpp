// Whether a fit describes the counts: never doubted on the measured spectra of
// testing/data/spectra (see the README there), at every beam energy, and flagged on a spectrum
// of single-channel spikes of 1e15 counts, which no detector response produces.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "measured_spectrum.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"

namespace tyx::analysis {
namespace {

models::AnalysisResultBundle analyse(const models::AnalysisRequest& request) {
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    return service.run_analysis_task(request);
}

TEST(FitQuality, NoMeasuredSpectrumIsFlagged) {
    const char* files[] = {"ADM6005a_20kV_a.msa", "ADM6005a_20kV_b.msa", "Al2O3_20kV.msa", "Al_15kV.msa",
                           "Al_20kV.msa",         "BN_25kV.msa",         "BaCl2_10kV.msa", "C_15kV.msa",
                           "CaF2_20kV.msa",       "Fe_20kV.msa",         "K2496_10kV.msa", "K411_15kV.msa",
                           "MgO_15kV.msa",        "MgO_20kV.msa",        "SiO2_15kV.msa",  "Si_10kV.msa",
                           "Si_15kV.msa",         "Ti_10kV.msa",         "Ti_20kV.msa"};
    double largest = 0.0;
    for (const char* file : files) {
        const models::AnalysisResultBundle bundle =
            analyse(testing::measured_request(testing::read_measured_spectrum(file)));
        ASSERT_TRUE(bundle.success) << file;
        ASSERT_FALSE(bundle.fitted_counts.empty()) << file;
        EXPECT_FALSE(bundle.fit_unreliable) << file << ": " << bundle.unexplained_count_fraction;
        largest = std::max(largest, bundle.unexplained_count_fraction);
    }
    std::printf("largest share of misplaced counts on the measured spectra: %.3f\n", largest);
}

// Spikes on a measured spectrum and on an empty one, as an imported file of absurd counts gives
// them: analysed to the end with finite numbers, and flagged.
TEST(FitQuality, SpikesOfAbsurdCountsAreFlaggedWithoutOverflow) {
    const auto spiked = [](testing::MeasuredSpectrum spectrum, bool zeroed, std::size_t every) {
        for (std::size_t i = 0; i < spectrum.counts.size(); ++i) {
            if (i % every == 0) {
                spectrum.counts[i] = 1e15;
            } else if (zeroed) {
                spectrum.counts[i] = 0.0;
            }
        }
        return spectrum;
    };
    const testing::MeasuredSpectrum fe = testing::read_measured_spectrum("Fe_20kV.msa");
    const std::vector<std::pair<const char*, testing::MeasuredSpectrum>> cases{
        {"five spikes on Fe", spiked(fe, false, 701)},
        {"five spikes on zeros", spiked(fe, true, 701)},
        {"every 37th channel on Fe", spiked(fe, false, 37)}};
    for (const auto& [name, spectrum] : cases) {
        const models::AnalysisResultBundle bundle = analyse(testing::measured_request(spectrum));
        EXPECT_TRUE(bundle.fit_unreliable) << name;
        EXPECT_TRUE(std::isfinite(bundle.unexplained_count_fraction)) << name;
        for (const models::QuantResultRow& row : bundle.quant_rows) {
            EXPECT_TRUE(std::isfinite(row.weight_percent) && std::isfinite(row.sigma)) << name << " " << row.element;
        }
    }
}

// The rule itself on hand-made fits: a misfit that counting statistics explain is not doubted
// however large its share, the same share at a million counts a channel is; without a fitted
// curve nothing is judged; counts near the largest double neither overflow nor give NaN.
TEST(FitQuality, JudgesTheMisfitAgainstCountingStatistics) {
    struct Case {
        const char* name;
        double counts;   // on every other channel, 0 between
        double fitted;   // on every channel
        bool fit;        // a fitted curve at all
        bool unreliable;
    };
    const Case cases[] = {
        {"a count here and there, a fifth fitted", 1.0, 0.2, true, false},
        {"a million counts, a fifth fitted", 1e6, 2e5, true, true},
        {"a million counts, fitted well", 1e6, 1e6, true, false},
        {"no fitted curve", 1e6, 0.0, false, false},
        {"counts near the largest double", 1e307, 0.0, true, true},
    };
    for (const Case& c : cases) {
        models::AnalysisRequest request;
        request.calibration_slope_kev_per_channel = 0.01;
        request.beam_energy_kev = 20.0;
        std::vector<double> counts(2000, 0.0);
        for (std::size_t i = 0; i < counts.size(); i += 2) {
            counts[i] = c.counts;
        }
        request.spectra.push_back(models::PointSpectrum{-1, -1, counts, 1.0});
        models::AnalysisResultBundle bundle;
        if (c.fit) {
            bundle.fitted_counts.assign(counts.size(), 0.0);
            for (std::size_t i = 0; i < counts.size(); i += 2) {
                bundle.fitted_counts[i] = c.fitted;
            }
        }
        assess_fit_quality(request, bundle);
        EXPECT_EQ(bundle.fit_unreliable, c.unreliable) << c.name;
        EXPECT_TRUE(std::isfinite(bundle.unexplained_count_fraction)) << c.name;
    }
}

}  // namespace
}  // namespace tyx::analysis
