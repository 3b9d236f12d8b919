#pragma once

#include <string>
#include <vector>

#include "tyx/algorithm/element_catalogue.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/resource_provider.h"

namespace tyx::algorithm {

struct ExpectedLineWeights;

// One line that identification attributes to an element.
struct IdentifiedLine {
    std::string element;
    std::string line;  // the catalogue line's label
    double energy_kev = 0.0;
    double score = 0.0;
};

// The lines of one element that lie inside the spectrum and stand out from the background,
// in channels. The three lists have one entry per accepted line, in catalogue order.
struct ElementReference {
    std::string element;
    std::vector<double> centres;
    std::vector<double> sigmas;   // each at least 1
    std::vector<double> weights;  // relative intensities
};

struct ElementComponent {
    std::string element;
    std::vector<double> curve;
    double amplitude = 0.0;
    double net_area = 0.0;
};

// Result of the component fit and of the filter fit.
struct ElementFitResult {
    bool success = false;
    std::vector<double> fitted;
    std::vector<ElementComponent> components;
    double chi_square = 0.0;
    double reduced_chi_square = 0.0;
};

// One reference per identified element (first identified line decides the order). Uses
// config.significance, config.c1 and the resolution block with fwhm_scale. With the line
// table's weights, each line is weighted by its expected intensity relative to the element's
// strongest line (so families keep their true proportions), lines at or above the beam energy
// are left out, and every line of at least 1 % of its family's strongest is kept whether or not
// it stands out: an element whose principal lines hold nothing cannot take a neighbour's peak
// through its other lines, and a weak line left out would leave its counts to another element.
// Without the weights, only the lines that stand out of the background are kept.
std::vector<ElementReference> build_element_references(
    const std::vector<IdentifiedLine>& lines, const ElementCatalogue& catalogue,
    const ProcessingStageConfig& config, double c0, double c1, double c2,
    std::size_t channel_count, const std::vector<double>& residual,
    const std::vector<double>& background, const ExpectedLineWeights* expected = nullptr);

// Gaussian sum of the reference over channels 0 .. channel_count - 1.
std::vector<double> reference_profile(const ElementReference& reference, std::size_t channel_count);

// Non-negative sum of the element profiles fitted to the residual, drawn on the background;
// components below significance x the largest amplitude are dropped from the result (but
// stay in the fitted curve).
ElementFitResult fit_element_components(const std::vector<double>& counts,
                                        const std::vector<double>& residual,
                                        const std::vector<double>& background,
                                        const std::vector<ElementReference>& references,
                                        double significance);

}  // namespace tyx::algorithm
