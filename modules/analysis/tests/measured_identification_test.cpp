// Identification and net intensities on measured spectra (tests/data/spectra, read with the
// project's importer): pure Si and pure C standards and certified SiO2, all carbon coated.
// The analysis must name the elements that are there and nothing else; carbon (the coating)
// and oxygen (a surface oxide) may show besides. Both background estimators the analysis page
// offers by default are checked.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "measured_spectrum.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/analysis/quant_step.h"

namespace tyx::analysis {
namespace {

using testing::MeasuredSpectrum;

std::set<std::string> reported_elements(const models::AnalysisResultBundle& bundle) {
    std::set<std::string> elements;
    for (const auto& peak : bundle.peaks) {
        if (!peak.element.empty()) {
            elements.insert(peak.element);
        }
    }
    for (const auto& component : bundle.fit_components) {
        elements.insert(component.element);
    }
    for (const auto& row : bundle.quant_rows) {
        elements.insert(row.element);
    }
    return elements;
}

std::string joined(const std::set<std::string>& elements) {
    std::string text;
    for (const auto& e : elements) {
        text += (text.empty() ? "" : " ") + e;
    }
    return text;
}

struct Case {
    const char* file;
    std::set<std::string> present;
};

const Case kCases[] = {
    {"Si_15kV.msa", {"Si"}},
    {"C_15kV.msa", {"C"}},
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
                EXPECT_TRUE(c.present.count(element) || kCoatingAndOxide.count(element))
                    << c.file << " " << background << ": " << element << " is not in the specimen";
            }
        }
    }
}

// Net counts of the line over +-1.2 FWHM above a straight background through the mean counts of
// half an FWHM on either side: a measurement of its own, apart from the analysis.
double linear_background_net(const MeasuredSpectrum& s, double energy_kev, double fwhm_kev) {
    const auto channel = [&](double e) { return static_cast<std::ptrdiff_t>(std::lround((e - s.offset_kev) / s.gain_kev)); };
    const std::ptrdiff_t left = channel(energy_kev - 1.2 * fwhm_kev);
    const std::ptrdiff_t right = channel(energy_kev + 1.2 * fwhm_kev);
    const std::ptrdiff_t side = std::max<std::ptrdiff_t>(2, std::lround(0.5 * fwhm_kev / s.gain_kev));
    double below = 0.0;
    double above = 0.0;
    for (std::ptrdiff_t i = 1; i <= side; ++i) {
        below += s.counts.at(static_cast<std::size_t>(left - i));
        above += s.counts.at(static_cast<std::size_t>(right + i));
    }
    below /= static_cast<double>(side);
    above /= static_cast<double>(side);
    const double x_below = static_cast<double>(left) - (static_cast<double>(side) + 1.0) / 2.0;
    const double x_above = static_cast<double>(right) + (static_cast<double>(side) + 1.0) / 2.0;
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

}  // namespace
}  // namespace tyx::analysis
