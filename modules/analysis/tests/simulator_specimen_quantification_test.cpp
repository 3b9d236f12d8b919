// The device simulator's specimen as the simulator draws it (its calibration, beam and detector),
// a 60 s spot at its count rate without counting noise, quantified through the analysis service
// with the list narrowed to the specimen: what a user of the simulator reads back.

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

// Every element of at least 1 wt% of the steel matrix within 3 % relative and of the alumina
// inclusion within 5 %, ZAF and XPP, at the simulator's 20 kV and either side of it. O K-alpha
// (0.52 keV) passes the detector's window at about half the rate of Al K-alpha: drawn through
// another window than the one the analysis divides by, the inclusion read O 12 % low. Si
// K-alpha in the steel is held as the steel test holds it (ZAF's f(chi) reads it up to 9 % low
// above 15 kV).
TEST(SimulatorSpecimenQuantification, MatrixAndInclusionReadBackTheirCompositions) {
    fake_device::DeviceSimulatorOptions simulator;
    simulator.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    struct Specimen {
        const char* what;
        std::vector<::tyx::testing::SyntheticComponent> composition;
        double tolerance;
    };
    const std::vector<Specimen> specimens{{"matrix", simulator.composition, 0.03},
                                          {"inclusion", simulator.inclusion, 0.05}};
    const double spot_counts = 60.0 * simulator.count_rate_cps;
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    for (const double kv : {15.0, 20.0, 25.0}) {
        simulator.beam_kv = kv;
        for (const Specimen& specimen : specimens) {
            const ::tyx::testing::SyntheticSpectrumOptions options = fake_device::simulator_spectrum_options(
                simulator, specimen.composition, simulator.default_channels, spot_counts);
            const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);
            double total = 0.0;
            std::vector<std::string> list;
            for (const auto& c : specimen.composition) {
                total += c.mass_fraction;
                list.push_back(c.symbol);
            }
            for (const int method : {models::kQuantZaf, models::kQuantFp}) {
                models::AnalysisRequest request = testing::synthetic_request(spectrum, options, method);
                request.included_elements = list;
                const models::AnalysisResultBundle bundle = service.run_analysis_task(request);
                const std::string where = std::string(specimen.what) + " at " + std::to_string(static_cast<int>(kv)) +
                                          " kV, " + (method == models::kQuantZaf ? "ZAF: " : "XPP: ") +
                                          testing::rows_text(bundle);
                ASSERT_EQ(bundle.quant_status, models::kQuantReady) << where << bundle.quant_message;
                std::map<std::string, double> read;
                for (const models::QuantResultRow& row : bundle.quant_rows) {
                    read[row.element] += row.weight_percent;
                }
                for (const auto& c : specimen.composition) {
                    const double expected = 100.0 * c.mass_fraction / total;
                    const bool strongly_absorbed = c.symbol == "Si" && kv > 15.0 && method == models::kQuantZaf;
                    if (expected >= 1.0) {
                        EXPECT_NEAR(read[c.symbol] / expected, 1.0, strongly_absorbed ? 0.10 : specimen.tolerance)
                            << c.symbol << " in the " << where;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
