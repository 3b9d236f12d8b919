#pragma once

// The counts under a line: a peak window's net and background counts, the fitted elements' curves
// there, and the background the quantification integrates under runs of overlapping lines.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tyx/algorithm/emitted_continuum.h"
#include "tyx/algorithm/quantification.h"
#include "tyx/models/analysis_result.h"

namespace tyx::algorithm {

class LegacyPeakCollection;

// (net counts above the background, background sum) over the rounded window of channels
// left...right.
std::pair<double, double> window_counts(const std::vector<double>& counts, const std::vector<double>& background,
                                        double left, double right);

// Each fitted element's curve summed over the rounded window of channels left...right. Where
// `refitted` (one entry per component, refit_in_specimen) holds a curve for a component, that
// curve is summed instead of the component's own.
std::map<std::string, double> fitted_in_window(const std::vector<models::FitComponent>& components, double left,
                                               double right,
                                               const std::vector<std::vector<double>>* refitted = nullptr);

// The background counts and the other elements' fitted counts within +-1.2 FWHM of the energy,
// where a peak of the element's line there would be integrated.
CountsUnderLine counts_under_line(const SpectrumGeometry& geometry, const std::vector<double>& background,
                                  const std::vector<models::FitComponent>& components, std::string_view element,
                                  double energy_kev);

// The fitted lines per channel, the runs they form over the background, and the channels free
// of lines: channels under a run, or in the window of a peak the fit holds no line for, are not
// line-free; without fitted lines nothing is.
struct LineRuns {
    std::vector<double> lines;
    // Per channel, 1 or 0 (bytes, not bits: the quantification reads them channel by channel).
    std::vector<char> run;
    std::vector<char> free;
};

LineRuns line_runs(const LegacyPeakCollection& peaks, const std::vector<double>& background,
                   const std::vector<models::FitComponent>& components);

// Each run of lines as its first and last channel, in channel order.
std::vector<std::pair<std::size_t, std::size_t>> line_run_spans(const LineRuns& runs);

// Per channel below 3 keV, the counts beside the fitted lines over the background there (the
// opening's level against the continuum's); 1 elsewhere and where that cannot be formed.
std::vector<double> opening_scale(const SpectrumGeometry& geometry, const std::vector<double>& counts,
                                  const std::vector<double>& background, const LineRuns& runs);

// The background scaled by `ratio`, and under each run of lines held to the chord between the
// run's ends (from 1 keV up) or, with the specimen's continuum `shape`, bowed as that continuum
// (below 1 keV: its shape where it differs from the opening's by more than the counting noise).
std::vector<double> under_line_runs(const SpectrumGeometry& geometry, const std::vector<double>& counts,
                                    const std::vector<double>& background, const LineRuns& runs,
                                    const std::vector<double>& ratio, SpecimenContinuum* shape = nullptr);

}  // namespace tyx::algorithm
