// Identification and net intensities on measured spectra (testing/data/spectra, read with the
// project's importer): pure Si and pure C standards and certified SiO2, all carbon coated, and
// BaCl2 for a peak that towers over the continuum.
// The analysis must name the elements that are there and nothing else; carbon (the coating)
// and oxygen (a surface oxide) may show besides. Both background estimators the analysis page
// offers by default are checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "measured_spectrum.h"
#include "tyx/algorithm/least_squares.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/analysis/quant_step.h"

namespace tyx::analysis {
namespace {

using testing::joined;
using testing::reported_elements;

using testing::MeasuredSpectrum;

struct Case {
    const char* file;
    std::set<std::string> present;
    std::set<std::string> shown_too = {};  // in the spectrum besides (see the README of the spectra)
};

const Case kCases[] = {
    {"Si_15kV.msa", {"Si"}},
    {"C_15kV.msa", {"C"}, {"Ca"}},
    {"SiO2_15kV.msa", {"Si", "O"}},
};
const std::set<std::string> kCoatingAndOxide = {"C", "O"};

TEST(MeasuredIdentification, NamesWhatIsThereAndNothingElse) {
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    for (const Case& c : kCases) {
        const MeasuredSpectrum spectrum = testing::read_measured_spectrum(c.file);
        ASSERT_EQ(spectrum.counts.size(), 4096U) << c.file;
        // "" is the request's default (local minimum); "snip" is the settings' default.
        for (const char* background : {"", "snip"}) {
            models::AnalysisRequest request = testing::measured_request(spectrum);
            request.background_method = background;
            const models::AnalysisResultBundle bundle = service.run_analysis_task(request);
            ASSERT_TRUE(bundle.success) << c.file;
            const std::set<std::string> found = reported_elements(bundle);
            std::printf("%-14s background %-9s identified: %s\n", c.file, *background ? background : "local_min",
                        joined(found).c_str());
            for (const std::string& element : c.present) {
                EXPECT_TRUE(found.count(element)) << c.file << " " << background << ": " << element << " missing";
            }
            for (const std::string& element : found) {
                EXPECT_TRUE(c.present.count(element) || c.shown_too.count(element) || kCoatingAndOxide.count(element))
                    << c.file << " " << background << ": " << element << " is not in the specimen";
            }
        }
    }
}

// Net counts of the line over +-1.2 FWHM above a straight background through the mean counts of
// half an FWHM on either side, two FWHM away from the line: a measurement of its own, apart from
// the analysis. Right beside the window those sides held the peak's own flanks and, above Si
// K-alpha, its K-beta (97 eV away), and put the reference 2-4 % under a free fit of the peak.
double linear_background_net(const MeasuredSpectrum& s, double energy_kev, double fwhm_kev) {
    const auto channel = [&](double e) { return static_cast<std::ptrdiff_t>(std::lround((e - s.offset_kev) / s.gain_kev)); };
    const std::ptrdiff_t left = channel(energy_kev - 1.2 * fwhm_kev);
    const std::ptrdiff_t right = channel(energy_kev + 1.2 * fwhm_kev);
    const std::ptrdiff_t below_end = channel(energy_kev - 2.0 * fwhm_kev);
    const std::ptrdiff_t above_start = channel(energy_kev + 2.0 * fwhm_kev);
    const std::ptrdiff_t side = std::max<std::ptrdiff_t>(2, std::lround(0.5 * fwhm_kev / s.gain_kev));
    double below = 0.0;
    double above = 0.0;
    for (std::ptrdiff_t i = 0; i < side; ++i) {
        below += s.counts.at(static_cast<std::size_t>(below_end - i));
        above += s.counts.at(static_cast<std::size_t>(above_start + i));
    }
    below /= static_cast<double>(side);
    above /= static_cast<double>(side);
    const double x_below = static_cast<double>(below_end) - (static_cast<double>(side) - 1.0) / 2.0;
    const double x_above = static_cast<double>(above_start) + (static_cast<double>(side) - 1.0) / 2.0;
    double net = 0.0;
    for (std::ptrdiff_t i = left; i <= right; ++i) {
        const double x = static_cast<double>(i);
        net += s.counts.at(static_cast<std::size_t>(i)) - (below + (above - below) * (x - x_below) / (x_above - x_below));
    }
    return net;
}

// The net intensities that quantification takes (the labelled peak's window over the analysis
// background) agree with the plain integration for the isolated main peaks.
TEST(MeasuredNetIntensities, IsolatedPeaksAgreeWithALinearBackgroundIntegration) {
    struct Line {
        const char* file;
        const char* element;
    };
    // Not C Ka: it sits on the detector window's C K edge, where the continuum under it is no
    // straight line for either measurement.
    for (const Line line : {Line{"Si_15kV.msa", "Si"}, Line{"SiO2_15kV.msa", "Si"}, Line{"SiO2_15kV.msa", "O"}}) {
        const MeasuredSpectrum spectrum = testing::read_measured_spectrum(line.file);
        algorithm::SpectrumProcessingPipeline pipeline;
        configure_pipeline(pipeline, testing::measured_request(spectrum), TYX_ALGORITHM_RESOURCE_DIR);
        ASSERT_TRUE(pipeline.run(spectrum.counts, spectrum.live_time_s));
        const algorithm::LegacyPeak* labelled = nullptr;
        for (const algorithm::LegacyPeak& peak : pipeline.legacy_peaks()) {
            if (!peak.labels.empty() && peak.labels.front().element == line.element) {
                labelled = &peak;
                break;
            }
        }
        ASSERT_NE(labelled, nullptr) << line.file << " " << line.element;
        const double quantified =
            window_counts(spectrum.counts, pipeline.buffer().background_counts, labelled->window_left,
                          labelled->window_right)
                .first;
        const double fwhm_kev = algorithm::resolution_fwhm_ev(pipeline.build_stage_config(),
                                                              labelled->labels.front().line_energy_kev * 1000.0) /
                                1000.0;
        const double reference = linear_background_net(spectrum, labelled->labels.front().line_energy_kev, fwhm_kev);
        std::printf("%-14s %-2s Ka net counts: quantified %.0f, linear background %.0f (%+.2f %%)\n", line.file,
                    line.element, quantified, reference, (quantified / reference - 1.0) * 100.0);
        EXPECT_NEAR(quantified / reference, 1.0, 0.02) << line.file << " " << line.element;
    }
}

// Cl K-alpha on BaCl2 at 10 kV stands 16 times over the continuum, 190 eV from its K-beta: the
// background under it never rises above the data in the valley between the two, and the window
// keeps K-alpha's counts as a free fit gives them (Gaussians at the peak for Cl K-alpha, K-beta and
// the Ba L-alpha escape peak at 2.726 keV, cubic continuum from 2.35 to 3.05 keV, weighted by the
// counts). A background that reached one width of the smoothed peak sat in that valley 23 % over
// the data and kept 3.5 % fewer counts than the fit.
TEST(MeasuredNetIntensities, TallPeakKeepsItsCountsOverTheBackground) {
    const MeasuredSpectrum spectrum = testing::read_measured_spectrum("BaCl2_10kV.msa");
    algorithm::SpectrumProcessingPipeline pipeline;
    configure_pipeline(pipeline, testing::measured_request(spectrum, {"Ba", "Cl"}), TYX_ALGORITHM_RESOURCE_DIR);
    ASSERT_TRUE(pipeline.run(spectrum.counts, spectrum.live_time_s));
    const algorithm::LegacyPeak* kalpha = nullptr;
    for (const algorithm::LegacyPeak& peak : pipeline.legacy_peaks()) {
        if (!peak.labels.empty() && peak.labels.front().element == "Cl" && peak.labels.front().line == "Kalpha") {
            kalpha = &peak;
        }
    }
    ASSERT_NE(kalpha, nullptr);
    const std::vector<double>& background = pipeline.buffer().background_counts;
    const auto channel = [&](double e) { return static_cast<std::size_t>(std::lround((e - spectrum.offset_kev) / spectrum.gain_kev)); };
    const auto energy = [&](std::size_t i) { return spectrum.offset_kev + spectrum.gain_kev * static_cast<double>(i); };

    double valley = std::numeric_limits<double>::max();
    double highest = 0.0;
    for (std::size_t i = channel(2.6219); i <= channel(2.8156); ++i) {
        double mean = 0.0;
        for (std::size_t k = i - 2; k <= i + 2; ++k) {
            mean += spectrum.counts[k] / 5.0;
        }
        valley = std::min(valley, mean);
        highest = std::max(highest, background[i]);
    }
    EXPECT_LE(highest, valley);

    const double shift = kalpha->energy_kev - 2.6219;
    const algorithm::ProcessingStageConfig config = pipeline.build_stage_config();
    const auto gaussian = [&](double line_kev, std::size_t i) {
        const double sigma = algorithm::resolution_fwhm_ev(config, line_kev * 1000.0) / 1000.0 / 2.3548200450309493;
        const double z = (energy(i) - line_kev - shift) / sigma;
        return spectrum.gain_kev / (sigma * std::sqrt(2.0 * std::numbers::pi)) * std::exp(-0.5 * z * z);
    };
    const std::size_t first = channel(2.35);
    const std::size_t last = channel(3.05);
    const auto column = [&](std::size_t k, std::size_t i) {
        constexpr double kLines[] = {2.6219, 2.8156, 4.466 - 1.740};
        return k < 3 ? gaussian(kLines[k], i) : std::pow((energy(i) - 2.7) / 0.7, static_cast<double>(k - 3));
    };
    constexpr std::size_t kColumns = 7;
    algorithm::Matrix normal(kColumns, std::vector<double>(kColumns, 0.0));
    std::vector<double> rhs(kColumns, 0.0);
    for (std::size_t i = first; i <= last; ++i) {
        const double weight = 1.0 / std::max(spectrum.counts[i], 1.0);
        for (std::size_t a = 0; a < kColumns; ++a) {
            rhs[a] += weight * column(a, i) * spectrum.counts[i];
            for (std::size_t b = 0; b < kColumns; ++b) {
                normal[a][b] += weight * column(a, i) * column(b, i);
            }
        }
    }
    const double area = algorithm::solve_first_coefficient(normal, rhs);
    double fitted = 0.0;
    for (std::size_t i = static_cast<std::size_t>(std::lround(kalpha->window_left));
         i <= static_cast<std::size_t>(std::lround(kalpha->window_right)); ++i) {
        fitted += area * gaussian(2.6219, i);
    }
    const double kept = window_counts(spectrum.counts, background, kalpha->window_left, kalpha->window_right).first;
    std::printf("BaCl2_10kV.msa Cl Ka net counts: quantified %.0f, free fit %.0f (%+.2f %%); valley: data %.0f, background %.0f\n",
                kept, fitted, (kept / fitted - 1.0) * 100.0, valley, highest);
    EXPECT_NEAR(kept / fitted, 1.0, 0.02);
}

}  // namespace
}  // namespace tyx::analysis
