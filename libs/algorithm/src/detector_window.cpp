/*
 * Parses a resource text of two tables, layer thicknesses with their covariances and fitted
 * efficiencies, into a DetectorWindow, then evaluates such a window at one energy. Reading goes
 * line by line, with the latest header row deciding how the following rows are taken, and the
 * first bad row ends it with an empty result and a message. Checks that span several rows wait
 * until the whole text is read. The evaluation combines the materials model's efficiency with an
 * uncertainty propagated from the thickness covariances.
 */
#include "tyx/algorithm/detector_window.h"

#include <cmath>

#include "detector_materials.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/foundation/numbers.h"

namespace tyx::algorithm {

namespace {

// The order matters: an index here also selects the thickness pointer, the covariance row and the
// covariance column, so all of them must change together.
constexpr std::array<const char*, 3> kLayers{"polymer", "aluminium", "dead_layer"};

// Lets a caller reject in one return statement; a null error drops the message but still refuses.
std::optional<DetectorWindow> refused(std::string* error, std::string reason) {
    if (error != nullptr) {
        *error = std::move(reason);
    }
    return std::nullopt;
}

// The layer's index in kLayers, or kLayers.size().
std::size_t layer_of(const std::string& name) {
    std::size_t i = 0;
    while (i < kLayers.size() && name != kLayers[i]) {
        ++i;
    }
    return i;
}

}  // namespace

std::optional<DetectorWindow> read_detector_window(std::string_view text, std::string* error) {
    DetectorWindow window;
    std::array<bool, kLayers.size()> seen{};
    enum class Table { None, Layers, Efficiencies } table = Table::None;
    for (const std::string& line : split_resource_lines(text)) {
        const std::vector<std::string> fields = split_trimmed_fields(line);
        if (!fields.empty() && fields[0] == "layer") {
            table = Table::Layers;
            continue;
        }
        // Only the first header field is compared, so columns are taken by position whatever the
        // rest of the header says.
        if (!fields.empty() && fields[0] == "energy_kev") {
            table = Table::Efficiencies;
            continue;
        }
        // Holds the fields after the first, so numbers[0] is the row's second column.
        std::vector<double> numbers;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const std::optional<double> v = foundation::parse_finite_double_c(fields[i]);
            if (!v) {
                return refused(error, "not a number in \"" + line + "\"");
            }
            numbers.push_back(*v);
        }
        if (table == Table::Layers) {
            const std::size_t i = layer_of(fields[0]);
            // The size test must come first, since an unknown name would index past the end of
            // seen.
            if (i == kLayers.size() || seen[i]) {
                return refused(error, "unknown or repeated layer in \"" + line + "\"");
            }
            // Four numbers are needed: the thickness, then one covariance per layer in kLayers
            // order. Covariances may be negative here; the diagonal is checked after the loop.
            if (numbers.size() != 1 + kLayers.size() || numbers[0] < 0.0) {
                return refused(error, "a layer needs a thickness >= 0 and three covariances: \"" + line + "\"");
            }
            seen[i] = true;
            double* thickness[] = {&window.detector.polymer_um, &window.detector.aluminium_um,
                                   &window.detector.dead_layer_um};
            *thickness[i] = numbers[0];
            for (std::size_t j = 0; j < kLayers.size(); ++j) {
                window.covariance_um2[i][j] = numbers[1 + j];
            }
        } else if (table == Table::Efficiencies) {
            const std::optional<double> energy = foundation::parse_finite_double_c(fields[0]);
            if (!energy || numbers.size() != 2 || !(*energy > 0.0) || !(numbers[0] > 0.0) || numbers[1] < 0.0) {
                return refused(error, "an efficiency row needs an energy and efficiency > 0 and an error >= 0: \"" +
                                          line + "\"");
            }
            window.fitted.push_back({*energy, numbers[0], numbers[1]});
        } else {
            return refused(error, "a row before the layers' header: \"" + line + "\"");
        }
    }
    // Every layer must have appeared, while a text without efficiency rows is accepted and adds
    // nothing to fitted.
    for (std::size_t i = 0; i < kLayers.size(); ++i) {
        if (!seen[i]) {
            return refused(error, std::string("no row for the layer ") + kLayers[i]);
        }
        if (!(window.covariance_um2[i][i] > 0.0)) {
            return refused(error, std::string("the variance of ") + kLayers[i] + " is not above 0");
        }
        for (std::size_t j = 0; j < i; ++j) {
            const double a = window.covariance_um2[i][j];
            const double b = window.covariance_um2[j][i];
            // The tolerance is relative to the larger magnitude: 4.0 against 4.0000001 differs by
            // 1e-7, above the allowed 4e-9, and is refused. Two zeros pass because the comparison
            // is strict.
            if (std::abs(a - b) > 1e-9 * std::max(std::abs(a), std::abs(b))) {
                return refused(error, std::string("the covariance of ") + kLayers[i] + " and " + kLayers[j] +
                                          " is not symmetric");
            }
        }
    }
    return window;
}

WindowEfficiency window_efficiency(const DetectorWindow& window, double energy_kev, const ElementDatabase& database) {
    const DetectorMaterials materials(database, window.detector);
    const std::array<double, 3> g = materials.entrance_absorption_per_um(energy_kev);
    // Sums g[i] * C[i][j] * g[j], so correlated layers contribute through the off-diagonal terms.
    // With g = {0.1, 0, 0} and C[0][0] = 4, the variance is 0.04 and the reported error 0.2.
    double variance = 0.0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        for (std::size_t j = 0; j < g.size(); ++j) {
            variance += g[i] * window.covariance_um2[i][j] * g[j];
        }
    }
    // Negative covariances or rounding can push the sum below zero; the clamp keeps the square
    // root from giving NaN.
    return {energy_kev, materials.efficiency(energy_kev), std::sqrt(std::max(variance, 0.0))};
}

}  // namespace tyx::algorithm
