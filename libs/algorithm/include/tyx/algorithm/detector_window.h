#pragma once

// The detector's entrance fitted to measured standards (the resource that
// tools/algorithm-resources/fit-detector-window writes): the line table's detector
// (kLineTableDetector) with its polymer window, the window's aluminium coat and the silicon dead
// layer at the thicknesses the continuum of one detector's standards showed, their covariance,
// and what the fit says the entrance passes at a few energies. For the detector it was fitted on
// (the standards at 35 degrees), the table's detector passes ten times too much at B K-alpha,
// beyond the window's cut-off, and a quarter too little at N K-alpha. The identification, where
// the configuration names it, takes the continuum this entrance passes out of its filtered counts
// (ProcessingStageConfig::detector_window_path). The quantification's line weights keep the
// table's detector: through this entrance the same detector's O and F K-alpha read 5 to 11 % low,
// the continuum's shape at the cut-off is what the fit knows, not the lines' efficiency.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/line_weights.h"

namespace tyx::algorithm {

inline constexpr const char* kMeasuredDetectorWindow = "databases/detector_window.csv";

// What the fit gives the entrance at one energy: the efficiency and the standard error of its
// logarithm.
struct WindowEfficiency {
    double energy_kev = 0.0;
    double value = 0.0;
    double log_error = 0.0;
};

struct DetectorWindow {
    LineTableDetector detector;  // the fitted thicknesses; the grid and the crystal the table's
    // um², the layers in the order polymer, aluminium, dead layer.
    std::array<std::array<double, 3>, 3> covariance_um2{};
    std::vector<WindowEfficiency> fitted;  // the fit's own efficiencies, as the resource states them
};

// The resource's two tables: the layers (polymer, aluminium, dead_layer, each once) with their
// thicknesses and covariance, then the fitted efficiencies. nullopt, with the reason in error,
// where a header is missing, a layer is unknown, repeated or missing, a field is not a finite
// number, a thickness is below 0, the covariance is not symmetric with variances above 0, or an
// efficiency row has an energy or efficiency not above 0 or an error below 0.
std::optional<DetectorWindow> read_detector_window(std::string_view text, std::string* error = nullptr);

// The detector's efficiency at energy_kev through this entrance (detector_efficiency's form),
// with the standard error of its logarithm from the thicknesses' covariance.
WindowEfficiency window_efficiency(const DetectorWindow& window, double energy_kev, const ElementDatabase& database);

}  // namespace tyx::algorithm
