// The detector's entrance fitted to the measured standards' continuum
// (resources/algorithm/databases/detector_window.csv, written by
// tools/algorithm-resources/fit-detector-window): the model forms from its thicknesses the
// efficiencies the fit states, the line table's detector stays the model's own, and a malformed
// file is refused with its reason.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "tyx/algorithm/detector_window.h"
#include "tyx/algorithm/model_identification.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/spectrum_model.h"
#include "measured_spectrum_config.h"
#include "tyx/testing/measured_spectra.h"

namespace tyx::algorithm {
namespace {

struct Committed {
    DetectorWindow window;
    std::shared_ptr<const ElementDatabase> database;
};

Committed committed() {
    const FilesystemAlgorithmResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const std::optional<std::string> text = provider.read(kMeasuredDetectorWindow);
    EXPECT_TRUE(text.has_value());
    std::string error;
    const auto window = read_detector_window(text.value_or(""), &error);
    EXPECT_TRUE(window.has_value()) << error;
    return {window.value_or(DetectorWindow{}),
            provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv")};
}

// The script forms the efficiency from the thicknesses in its own code: the model, forming it
// from the same thicknesses, gives what the script stated (to the digits it wrote), and trusts it
// as far. The fitted detector passes a tenth of the table's at B K-alpha, beyond the window's
// cut-off, and more at N K-alpha, above the polymer's C K edge.
TEST(DetectorWindow, TheModelFormsTheEfficienciesTheFitStates) {
    const Committed c = committed();
    ASSERT_NE(c.database, nullptr);
    ASSERT_GE(c.window.fitted.size(), 4u);
    for (const WindowEfficiency& stated : c.window.fitted) {
        const WindowEfficiency formed = window_efficiency(c.window, stated.energy_kev, *c.database);
        EXPECT_NEAR(formed.value, stated.value, 1e-3 * stated.value + 1e-5) << stated.energy_kev;
        EXPECT_NEAR(formed.log_error, stated.log_error, 2e-3 * stated.log_error + 1e-4) << stated.energy_kev;
    }
    const auto ratio_to_table = [&](double kev) {
        return window_efficiency(c.window, kev, *c.database).value / detector_efficiency(kev, *c.database);
    };
    EXPECT_LT(ratio_to_table(0.1833), 0.2);
    EXPECT_GT(ratio_to_table(0.3924), 1.1);
    EXPECT_NEAR(ratio_to_table(5.0), 1.0, 0.01);
    // The fit knows the entrance least beyond the cut-off.
    EXPECT_GT(window_efficiency(c.window, 0.1833, *c.database).log_error,
              5.0 * window_efficiency(c.window, 1.0, *c.database).log_error);
}

// With the line table's thicknesses and no error, the fitted window's form is the model's detector.
TEST(DetectorWindow, TheTablesThicknessesAreTheModelsDetector) {
    const Committed c = committed();
    ASSERT_NE(c.database, nullptr);
    DetectorWindow table;
    for (const double kev : {0.1833, 0.2770, 0.3, 0.5249, 1.4864, 1.9, 8.0}) {
        const WindowEfficiency e = window_efficiency(table, kev, *c.database);
        EXPECT_DOUBLE_EQ(e.value, detector_efficiency(kev, *c.database)) << kev;
        EXPECT_EQ(e.log_error, 0.0) << kev;
    }
}

TEST(DetectorWindow, AMalformedFileIsRefusedWithItsReason) {
    const std::string header = "layer,thickness_um,covariance_polymer,covariance_aluminium,covariance_dead_layer\n";
    const std::string polymer = "polymer,0.16,2e-4,1e-5,-1e-5\n";
    const std::string aluminium = "aluminium,0.05,1e-5,1e-4,-2e-5\n";
    const std::string dead = "dead_layer,0.14,-1e-5,-2e-5,2e-4\n";
    const std::string efficiencies = "energy_kev,efficiency,log_error\n";
    std::string error;
    const auto good = read_detector_window(header + polymer + aluminium + dead + efficiencies + "0.18,0.016,0.17\n", &error);
    ASSERT_TRUE(good.has_value()) << error;
    EXPECT_DOUBLE_EQ(good->detector.aluminium_um, 0.05);
    EXPECT_DOUBLE_EQ(good->covariance_um2[2][1], -2e-5);
    EXPECT_DOUBLE_EQ(good->detector.crystal_mm, kLineTableDetector.crystal_mm);
    ASSERT_EQ(good->fitted.size(), 1u);
    for (const std::string& text : {
             std::string(),
             polymer + aluminium + dead,                                 // no header
             header + polymer + aluminium,                               // a layer missing
             header + polymer + polymer + aluminium + dead,              // repeated
             header + polymer + aluminium + dead + "ice,0.1,1,0,0\n",    // unknown
             header + "polymer,-0.1,2e-4,1e-5,-1e-5\n" + aluminium + dead,
             header + "polymer,0.16,2e-4,1e-5\n" + aluminium + dead,     // a covariance missing
             header + "polymer,0.16,abc,1e-5,-1e-5\n" + aluminium + dead,
             header + "polymer,0.16,0,1e-5,-1e-5\n" + aluminium + dead,  // no variance
             header + "polymer,0.16,2e-4,3e-5,-1e-5\n" + aluminium + dead,  // not symmetric
             header + polymer + aluminium + dead + efficiencies + "0,0.016,0.17\n",
             header + polymer + aluminium + dead + efficiencies + "0.18,0.016,-1\n",
         }) {
        error.clear();
        EXPECT_FALSE(read_detector_window(text, &error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// The committed resources, but the window's text given.
class WithWindowText final : public AlgorithmResourceProvider {
public:
    explicit WithWindowText(std::string text) : text_(std::move(text)) {}
    bool exists(const std::string& path) const override { return path == kMeasuredDetectorWindow || files_.exists(path); }
    std::optional<std::string> read(const std::string& path) const override {
        return path == kMeasuredDetectorWindow ? std::optional<std::string>(text_) : files_.read(path);
    }

private:
    FilesystemAlgorithmResourceProvider files_{TYX_ALGORITHM_RESOURCE_DIR};
    std::string text_;
};

// Boron nitride at 25 kV on the detector the window was fitted on: B K-alpha stands on the
// window's cut-off, where the filter leaves a good part of the continuum. With the window measured
// the model takes that part out and trusts what is left as far as the window's thicknesses, and B
// stands out; with the thicknesses known twenty times worse it no longer does. A window named but
// unreadable leaves the identification without its model.
TEST(DetectorWindow, TheIdentificationTrustsTheContinuumAtTheCutOffAsFarAsTheWindow) {
    const auto m = testing::read_measured_spectrum_file(std::string(TYX_MEASURED_SPECTRA_DIR) + "/BN_25kV.msa");
    ASSERT_TRUE(m.ok);
    ProcessingStageConfig config = config_for(m);
    config.detector_window_path = kMeasuredDetectorWindow;
    const auto named = [&](const std::string& text) {
        const ModelIdentification id = identify_by_model(m.counts, config, WithWindowText(text));
        std::set<std::string> symbols;
        for (const SelectedElement& e : id.selection.elements) {
            symbols.insert(e.symbol);
        }
        return std::pair{id.result.status, symbols};
    };
    const FilesystemAlgorithmResourceProvider files(TYX_ALGORITHM_RESOURCE_DIR);
    const std::string committed = files.read(kMeasuredDetectorWindow).value_or("");
    const auto measured = named(committed);
    EXPECT_TRUE(measured.second.count("B") && measured.second.count("N")) << testing::joined_symbols(measured.second);

    std::string error;
    const auto window = read_detector_window(committed, &error);
    ASSERT_TRUE(window.has_value()) << error;
    std::string vague = "layer,thickness_um,covariance_polymer,covariance_aluminium,covariance_dead_layer\n";
    const char* layers[] = {"polymer", "aluminium", "dead_layer"};
    const double thickness[] = {window->detector.polymer_um, window->detector.aluminium_um,
                                window->detector.dead_layer_um};
    for (std::size_t i = 0; i < 3; ++i) {
        vague += std::string(layers[i]) + "," + std::to_string(thickness[i]);
        for (std::size_t j = 0; j < 3; ++j) {
            vague += "," + std::to_string(400.0 * window->covariance_um2[i][j]);
        }
        vague += "\n";
    }
    const auto uncertain = named(vague);
    EXPECT_FALSE(uncertain.second.count("B")) << testing::joined_symbols(uncertain.second);
    EXPECT_TRUE(uncertain.second.count("N"));

    EXPECT_EQ(named("").first, static_cast<std::int32_t>(IdentifyStatus::ResourcesUnusable));
}

}  // namespace
}  // namespace tyx::algorithm
