// Measured spectra (tests/data/spectra): pure C and Si standards check that the line weights are
// the detector's sensitivities; a certified SiO2 standard checks weights, detector model and XPP
// correction together, with oxygen measured and with oxygen by stoichiometry.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/quant_step.h"
#include "tyx/foundation/numbers.h"

namespace tyx::analysis {
namespace {

constexpr double kCertifiedSi = 0.4674;
constexpr double kCertifiedO = 0.5326;

struct MeasuredSpectrum {
    std::vector<double> counts;
    double gain_kev = 0.0;
    double offset_kev = 0.0;
    double live_time_s = 0.0;
    double beam_kv = 0.0;
    double takeoff_deg = 0.0;
};

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r,");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Just enough of an EMSA/MAS reader for this one file: the header keywords used below and the
// single-column Y data (eV axis).
MeasuredSpectrum read_emsa(const std::string& path) {
    MeasuredSpectrum s;
    std::ifstream in(path);
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
        if (line.rfind("#ENDOFDATA", 0) == 0) {
            break;
        }
        if (data) {
            if (const auto v = foundation::parse_double(trimmed(line))) {
                s.counts.push_back(*v);
            }
            continue;
        }
        const auto colon = line.find(':');
        if (line.empty() || line[0] != '#' || colon == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(line.substr(1, colon - 1));
        const double value = foundation::parse_double(trimmed(line.substr(colon + 1))).value_or(0.0);
        if (key == "SPECTRUM") {
            data = true;
        } else if (key == "XPERCHAN") {
            s.gain_kev = value / 1000.0;
        } else if (key == "OFFSET") {
            s.offset_kev = value / 1000.0;
        } else if (key == "LIVETIME") {
            s.live_time_s = value;
        } else if (key == "BEAMKV") {
            s.beam_kv = value;
        } else if (key == "ELEVANGLE") {
            s.takeoff_deg = value;
        }
    }
    return s;
}

MeasuredSpectrum read_spectrum(const char* name) {
    return read_emsa(std::string(TYX_TEST_DATA_DIR) + "/spectra/" + name);
}

models::AnalysisRequest request_for(const MeasuredSpectrum& spectrum, std::vector<std::string> elements) {
    models::AnalysisRequest request;
    request.task_id = "measured";
    request.target_slot_node_id = "node";
    request.live_time_seconds = spectrum.live_time_s;
    request.calibration_offset_kev = spectrum.offset_kev;
    request.calibration_slope_kev_per_channel = spectrum.gain_kev;
    request.beam_energy_kev = spectrum.beam_kv;
    request.takeoff_angle_deg = spectrum.takeoff_deg;
    request.quant_method = 1;  // XPP
    request.included_elements = std::move(elements);
    request.spectra.push_back(models::PointSpectrum{-1, -1, spectrum.counts, spectrum.live_time_s});
    return request;
}

// Processing, identification and peak windows as the analysis adapter configures them.
void run_pipeline(algorithm::SpectrumProcessingPipeline& pipeline, const models::AnalysisRequest& request,
                  const MeasuredSpectrum& spectrum) {
    configure_pipeline(pipeline, request, TYX_ALGORITHM_RESOURCE_DIR);
    ASSERT_TRUE(pipeline.run(spectrum.counts, spectrum.live_time_s));
}

struct Fractions {
    double si = 0.0;
    double o = 0.0;
    double c = 0.0;
    std::string text;
};

Fractions fractions(const models::AnalysisResultBundle& bundle) {
    Fractions f;
    for (const models::QuantResultRow& row : bundle.quant_rows) {
        const double w = row.weight_percent / 100.0;
        if (row.element == "Si") {
            f.si += w;
        } else if (row.element == "O") {
            f.o += w;
        } else if (row.element == "C") {
            f.c += w;
        }
        f.text += row.element + " " + row.line + " " + foundation::format_fixed(row.weight_percent, 2) + " wt%; ";
    }
    return f;
}

class MeasuredSio2Test : public ::testing::Test {
protected:
    void SetUp() override {
        spectrum = read_spectrum("SiO2_15kV.msa");
        ASSERT_EQ(spectrum.counts.size(), 4096u);
        ASSERT_GT(spectrum.gain_kev, 0.0);
        // Identification constrained to the specimen and its carbon coating.
        request = request_for(spectrum, {"Si", "O", "C"});
        run_pipeline(pipeline, request, spectrum);
    }

    // The quantification step on the labelled peaks; the coating is not part of the specimen.
    models::AnalysisResultBundle quantify(bool stoichiometric_oxygen, std::int32_t method = 1) const {
        models::AnalysisRequest quant = request;
        quant.included_elements = {"Si", "O"};
        quant.add_stoichiometric_oxygen = stoichiometric_oxygen;
        quant.quant_method = method;
        models::AnalysisResultBundle bundle;
        apply_quant_method(quant, algorithm::CachedResourceProvider(TYX_ALGORITHM_RESOURCE_DIR),
                           pipeline.legacy_peaks(), spectrum.counts, pipeline.buffer().background_counts, bundle);
        return bundle;
    }

    MeasuredSpectrum spectrum;
    models::AnalysisRequest request;
    algorithm::SpectrumProcessingPipeline pipeline;
};

TEST_F(MeasuredSio2Test, OxygenMeasuredWithinTenPercentOfCertified) {
    for (const auto& [method, name] : {std::pair{1, "XPP"}, std::pair{3, "ZAF"}}) {
        const models::AnalysisResultBundle bundle = quantify(false, method);
        ASSERT_EQ(bundle.quant_status, 0) << bundle.quant_message;
        const Fractions f = fractions(bundle);
        std::printf("SiO2, O measured (%s): Si %.4f (certified %.4f, %+.1f %%), O %.4f (certified %.4f, %+.1f %%)\n",
                    name, f.si, kCertifiedSi, (f.si / kCertifiedSi - 1.0) * 100.0, f.o, kCertifiedO,
                    (f.o / kCertifiedO - 1.0) * 100.0);
        EXPECT_NEAR(f.si / kCertifiedSi, 1.0, 0.10) << name << ": " << f.text;
        EXPECT_NEAR(f.o / kCertifiedO, 1.0, 0.10) << name << ": " << f.text;
    }
}

TEST_F(MeasuredSio2Test, OxygenByStoichiometryWithinOnePercentMassFraction) {
    const models::AnalysisResultBundle bundle = quantify(true);
    ASSERT_EQ(bundle.quant_status, 0) << bundle.quant_message;
    const Fractions f = fractions(bundle);
    std::printf("SiO2, O by stoichiometry (XPP): Si %.4f (certified %.4f), O %.4f (certified %.4f)\n", f.si,
                kCertifiedSi, f.o, kCertifiedO);
    EXPECT_NEAR(f.si, kCertifiedSi, 0.01) << f.text;
    EXPECT_NEAR(f.o, kCertifiedO, 0.01) << f.text;
}

// Net counts of a line in a window of +-0.1 keV over a straight background through the mean
// counts of five channels on either side: a measurement of its own, apart from the pipeline's.
double line_net_counts(const MeasuredSpectrum& s, double energy_kev) {
    const auto channel = [&](double e) { return static_cast<std::ptrdiff_t>(std::lround((e - s.offset_kev) / s.gain_kev)); };
    const std::ptrdiff_t left = channel(energy_kev - 0.1);
    const std::ptrdiff_t right = channel(energy_kev + 0.1);
    const auto side = [&](std::ptrdiff_t centre) {
        double sum = 0.0;
        for (std::ptrdiff_t i = centre - 2; i <= centre + 2; ++i) {
            sum += s.counts.at(static_cast<std::size_t>(i));
        }
        return sum / 5.0;
    };
    const double b_left = side(left - 3);
    const double b_right = side(right + 3);
    double net = 0.0;
    for (std::ptrdiff_t i = left; i <= right; ++i) {
        const double background = b_left + (b_right - b_left) * static_cast<double>(i - left + 3) /
                                               static_cast<double>(right - left + 6);
        net += s.counts.at(static_cast<std::size_t>(i)) - background;
    }
    return net;
}

// The line weights are sensitivities: the count rates of pure standards measured with the same
// beam current must stand in the ratio of their weights.
TEST(MeasuredStandardsTest, PureCarbonAndSiliconRatesFollowTheLineWeights) {
    const MeasuredSpectrum carbon = read_spectrum("C_15kV.msa");
    const MeasuredSpectrum silicon = read_spectrum("Si_15kV.msa");
    ASSERT_EQ(carbon.counts.size(), 4096u);
    ASSERT_EQ(silicon.counts.size(), 4096u);
    const double measured = (line_net_counts(carbon, 0.2770) / carbon.live_time_s) /
                            (line_net_counts(silicon, 1.7396) / silicon.live_time_s);
    const auto weights =
        algorithm::CachedResourceProvider(TYX_ALGORITHM_RESOURCE_DIR).element_line_weights("databases/element_lines_nist.csv");
    ASSERT_TRUE(weights);
    const double expected = weights->at("C|Kalpha") / weights->at("Si|Kalpha");
    std::printf("pure C Ka / pure Si Ka count rate: measured %.3f, line weights %.3f\n", measured, expected);
    EXPECT_NEAR(measured / expected, 1.0, 0.10);
}

}  // namespace
}  // namespace tyx::analysis
