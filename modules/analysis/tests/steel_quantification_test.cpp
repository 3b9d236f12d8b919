// The device simulator's stainless steel, drawn by the project's synthetic spectrum generator
// without counting noise, quantified through the analysis service with the list narrowed to the
// steel: the generator emits the characteristic fluorescence that the matrix correction removes
// (Fe K-alpha excites Cr K, Ni K-alpha Fe and Cr K), so both corrections read the composition back.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/fake_device/device_simulator.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "synthetic_request.h"

namespace tyx::analysis {
namespace {

// Every element of at least 1 wt% within 3 % relative, ZAF and XPP, at the beam energies a
// steel is analysed with (the simulator's is 20 kV). Si K-alpha (1.74 keV) leaves the steel with
// about a third of its photons at 20-25 kV; there the ZAF's Philibert f(chi) reads it 4-9 % low
// where the depth distribution (XPP) holds it within 3 %, so ZAF is held to 3 % on Si at 15 kV
// and to 10 % above.
TEST(SteelQuantification, SimulatorSteelReadsBackItsCompositionWithZafAndXpp) {
    const std::vector<::tyx::testing::SyntheticComponent> steel = fake_device::DeviceSimulatorOptions{}.composition;
    double total = 0.0;
    std::vector<std::string> list;
    for (const auto& c : steel) {
        total += c.mass_fraction;
        list.push_back(c.symbol);
    }
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    for (const double kv : {15.0, 20.0, 25.0}) {
        const ::tyx::testing::SyntheticSpectrumOptions options = testing::specimen_options(steel, kv, 1, 1e7, false);
        const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);
        for (const int method : {models::kQuantZaf, models::kQuantFp}) {
            models::AnalysisRequest request = testing::synthetic_request(spectrum, options, method);
            request.included_elements = list;
            const models::AnalysisResultBundle bundle = service.run_analysis_task(request);
            const std::string where = std::to_string(static_cast<int>(kv)) + " kV, " +
                                      (method == models::kQuantZaf ? "ZAF: " : "XPP: ") + testing::rows_text(bundle);
            ASSERT_EQ(bundle.quant_status, models::kQuantReady) << where << bundle.quant_message;
            std::map<std::string, double> read;
            for (const models::QuantResultRow& row : bundle.quant_rows) {
                read[row.element] += row.weight_percent;
            }
            for (const auto& c : steel) {
                const double expected = 100.0 * c.mass_fraction / total;
                const bool strongly_absorbed = c.symbol == "Si" && kv > 15.0 && method == models::kQuantZaf;
                if (expected >= 1.0) {
                    EXPECT_NEAR(read[c.symbol] / expected, 1.0, strongly_absorbed ? 0.10 : 0.03)
                        << c.symbol << " at " << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
