#pragma once

#include <cstdint>
#include <vector>

#include "tyx/models/analysis_request.h"
#include "tyx/models/analysis_result.h"

namespace tyx::analysis {

// The line of a peak row that no element of the include list explains, as the spectrum shows it.
inline constexpr const char* kUnexplainedPeakLine = "未解释峰";

// Display rows of the bundle's peaks, positions refined on the fitted spectrum (an unexplained
// peak's kept where the peak search found it).
std::vector<models::PeakLabelRow> build_peak_labels(const models::AnalysisRequest& request,
                                                    const models::AnalysisResultBundle& bundle);

// Per element the analysis names (named_elements, in that order), the dead-time-corrected count
// rate of its lines along the points of a line scan (scan kind 1 only): each point's counts split
// among the named elements and the continuum by the per-point fit (PointFitTable).
std::vector<models::LineDistribution> build_line_distributions(const models::AnalysisRequest& request,
                                                               const models::AnalysisResultBundle& bundle);

// The composite "ALL" (the elements' sum) first, then one map per element the analysis names in
// ascending symbol order (scan kind 2 only), each cell the same per-point fit's count rate as the
// line distributions'. None when the analysis names no element.
std::vector<models::ElementMap> build_element_maps(const models::AnalysisRequest& request,
                                                   const models::AnalysisResultBundle& bundle);

// Walks from the rounded position uphill on the fitted spectrum (the first spectrum when there
// is none) to a local maximum, at most twice the FWHM in channels (at least 8; 16 without a
// usable gain or FWHM).
double refine_peak_channel(const models::AnalysisRequest& request, const models::AnalysisResultBundle& bundle,
                           double channel, double fwhm_ev);

// Factor from the measured to the true count rate of a point spectrum.
double dead_time_factor(const models::PointSpectrum& point, const models::AnalysisRequest& request);
// The same for a spectrum of `total_counts` counts over `live_time_seconds`.
double dead_time_factor(double total_counts, double live_time_seconds, const models::AnalysisRequest& request);

// Net counts of a peak window above the straight line through its outer neighbours. With a
// mask, a channel already set is skipped and every channel used is set.
double window_net_counts(const std::vector<double>& counts, const models::AnalysisPeakRow& row,
                         std::vector<std::uint8_t>* mask = nullptr);

std::vector<double> sorted_distinct(std::vector<double> values);

// Fills each unmeasured cell, layer by layer outwards from the measured ones, with the mean of
// its measured neighbours left, right, above and below. Nothing when the sizes disagree.
void fill_unmeasured_cells(std::vector<double>& values, std::vector<std::uint8_t>& measured,
                           std::uint64_t width, std::uint64_t height);

}  // namespace tyx::analysis
