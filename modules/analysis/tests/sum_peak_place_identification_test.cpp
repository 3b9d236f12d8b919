// A line whose peak lies where the detector would put a sum peak: Ag L-alpha (2.984 keV) lies
// 10 eV from the Al K-alpha sum peak's place (2.974 keV), and below 15 kV, in an Al-rich
// specimen, its peak is under 2 % of Al K-alpha's height, small enough to pass for that sum
// peak. Quantified from the project's synthetic spectra (test-support library, 1e6 counts,
// without and with Poisson noise) through the analysis service, with the element list empty and
// narrowed to the specimen.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "synthetic_request.h"

namespace tyx::analysis {
namespace {

using Composition = std::vector<::tyx::testing::SyntheticComponent>;

struct Analysed {
    std::map<std::string, models::QuantResultRow> rows;
    std::string text;
};

// seed 0: the spectrum without counting noise.
Analysed analyse(const Composition& composition, double beam_kv, std::uint64_t seed, bool listed) {
    ::tyx::testing::SyntheticSpectrumOptions options;
    options.composition = composition;
    options.beam_kv = beam_kv;
    options.takeoff_deg = 35.0;
    options.channel_width_ev = 10.0;
    options.channels = 4096;
    options.total_counts = 1e6;
    options.seed = seed == 0 ? 1 : seed;
    options.poisson_noise = seed != 0;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    options = ::tyx::testing::with_line_weights_detector(options);
    const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);
    models::AnalysisRequest request = testing::synthetic_request(spectrum, options, models::kQuantFp);
    if (listed) {
        for (const auto& c : composition) {
            request.included_elements.push_back(c.symbol);
        }
    }
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    const models::AnalysisResultBundle bundle = service.run_analysis_task(request);
    Analysed run;
    char text[96];
    for (const models::QuantResultRow& row : bundle.quant_rows) {
        run.rows[row.element] = row;
        std::snprintf(text, sizeof text, "%s %s %.2f; ", row.element.c_str(), row.line.c_str(), row.weight_percent);
        run.text += text;
    }
    return run;
}

// Ag is quantified from its L-alpha within 10 % of its share, and nothing else takes its peaks:
// before, Ag L-alpha's peak counted as Al's sum peak, and Ag L-beta and L-gamma were named Cd
// L-alpha and L-beta with U M-alpha beside them (8 and 10 kV), or Th M-beta (5 kV), or Ag was
// quantified from L-beta alone.
TEST(SumPeakPlaceIdentification, AgLAlphaOnTheAlSumPeakPlaceNamesAg) {
    struct Specimen {
        const char* name;
        Composition composition;
        std::vector<double> beam_kv;
    };
    const std::vector<Specimen> specimens{
        {"Al 90 / Ag 10", {{"Al", 0.9}, {"Ag", 0.1}}, {5.0, 8.0, 10.0}},
        {"Al 40 / Sr, Ag, Sn, La, Hf, Au 10",
         {{"Al", 0.4}, {"Sr", 0.1}, {"Ag", 0.1}, {"Sn", 0.1}, {"La", 0.1}, {"Hf", 0.1}, {"Au", 0.1}},
         {5.0}},
    };
    for (const Specimen& specimen : specimens) {
        double total = 0.0;
        for (const auto& c : specimen.composition) {
            total += c.mass_fraction;
        }
        for (const double kv : specimen.beam_kv) {
            for (std::uint64_t seed = 0; seed <= 3; ++seed) {
                for (const bool listed : {false, true}) {
                    const Analysed run = analyse(specimen.composition, kv, seed, listed);
                    const std::string where = std::string(specimen.name) + " at " + std::to_string(int(kv)) +
                                              " kV, seed " + std::to_string(seed) + (listed ? ", listed: " : ": ") +
                                              run.text;
                    const auto ag = run.rows.find("Ag");
                    ASSERT_NE(ag, run.rows.end()) << where;
                    EXPECT_EQ(ag->second.line, "Lalpha") << where;
                    double measured_total = 0.0;
                    for (const auto& c : specimen.composition) {
                        const auto it = run.rows.find(c.symbol);
                        measured_total += it != run.rows.end() ? it->second.weight_percent : 0.0;
                    }
                    ASSERT_GT(measured_total, 0.0) << where;
                    EXPECT_NEAR((ag->second.weight_percent / measured_total) / (0.1 / total), 1.0, 0.10) << where;
                    for (const auto& [element, row] : run.rows) {
                        bool in_specimen = false;
                        for (const auto& c : specimen.composition) {
                            in_specimen = in_specimen || c.symbol == element;
                        }
                        EXPECT_TRUE(in_specimen || row.weight_percent < 0.5) << element << " in " << where;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
