/*
 * Turns a finished analysis into display data: labels for the peaks, element profiles along a line
 * scan and element maps of an area scan. The bundle is only read, so its peaks, fitted counts and
 * fit components must be in place before the builders run. Both scan builders take the same path:
 * the points in compact form, a dead-time and live-time weight for each point, then a
 * PointFitTable that splits a point's counts among the elements. They differ in where the weighted
 * counts go, to a position along the line or to a grid cell where points can add up. No state is
 * kept between calls; the window mask and the cell filling change vectors that the caller owns.
 */
#include "tyx/analysis/result_builders.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <unordered_map>

#include "tyx/analysis/point_fit.h"

namespace tyx::analysis {

namespace {

using models::AnalysisPeakRow;
using models::AnalysisRequest;
using models::AnalysisResultBundle;
using models::PointSpectrum;

// Quadratic calibration in keV; the channel may be fractional. With offset 0, slope 0.01 and no
// quadratic term, channel 150 gives 1.5 keV.
double calibrated_energy(const AnalysisRequest& request, double channel) {
    return request.calibration_offset_kev + request.calibration_slope_kev_per_channel * channel +
           request.calibration_quadratic_kev_per_channel2 * channel * channel;
}

using models::CompactPointSpectrum;
using models::PointSpectra;

// The request's points by their counts: the shared set, else its dense points in compact form
// (none when one does not fit).
std::shared_ptr<const PointSpectra> compact_points(const AnalysisRequest& request) {
    // The shared set takes precedence even when the request also holds dense spectra, and it is
    // handed on without copying the points.
    if (request.point_spectra) {
        return request.point_spectra;
    }
    std::optional<PointSpectra> compact = models::compact_point_spectra(request.spectra);
    if (!compact) {
        return nullptr;
    }
    return std::make_shared<const PointSpectra>(std::move(*compact));
}

// Dead-time-corrected count-rate weight of each point.
std::vector<double> point_weights(const AnalysisRequest& request, const PointSpectra& points) {
    // One weight for each point, in point order, so that the builders can index it with the
    // point's own index. A point with a live time of 2 s and no dead-time loss weighs 0.5. Without
    // a live time both factors are 1 and the counts pass unchanged.
    std::vector<double> weights;
    weights.reserve(points.size());
    for (const CompactPointSpectrum& point : points.points) {
        const double t = point.live_time_seconds;
        weights.push_back(dead_time_factor(static_cast<double>(point.total_counts), t, request) *
                          (t > 0.0 ? 1.0 / t : 1.0));
    }
    return weights;
}

template <typename Record>
void set_range(Record& record) {
    // minmax_element returns end iterators for an empty vector, which must not be dereferenced, so
    // an empty record gets the range 0 to 0.
    if (record.values.empty()) {
        record.min = 0.0;
        record.max = 0.0;
        return;
    }
    const auto [lo, hi] = std::minmax_element(record.values.begin(), record.values.end());
    record.min = *lo;
    record.max = *hi;
}

// Maps each coordinate to its position in the list. Keys match by exact equality, so a lookup must
// use the very values the list was made from; a coordinate listed twice keeps its first position.
std::unordered_map<double, std::size_t> index_of(const std::vector<double>& coordinates) {
    std::unordered_map<double, std::size_t> index;
    index.reserve(coordinates.size());
    for (std::size_t i = 0; i < coordinates.size(); ++i) {
        index.emplace(coordinates[i], i);
    }
    return index;
}

// Walks from the rounded position uphill on s to a local maximum, at most twice the FWHM in
// channels (at least 8; 16 without a usable gain or FWHM).
double walk_uphill(const AnalysisRequest& request, const std::vector<double>& s, double channel, double fwhm_ev) {
    // Signed, so that a position of -1 can be tested instead of wrapping round.
    const auto n = static_cast<long long>(s.size());
    // Checked before rounding: lround of a value beyond its range is undefined.
    if (!std::isfinite(channel) || channel < -1.0 || channel > static_cast<double>(n) + 1.0) {
        // A position too far out comes back as it was, unrounded and unclamped.
        return channel;
    }
    long long k = std::llround(channel);
    // The check above lets slightly outlying positions pass: -0.6 rounds to -1, and an empty
    // spectrum has no valid index at all.
    if (k < 0 || k >= n) {
        return channel;
    }
    long long steps = 16;
    const double c1 = request.calibration_slope_kev_per_channel;
    if (c1 > 0.0 && fwhm_ev > 0.0) {
        // The limit in channels: a FWHM of 130 eV at 0.01 keV per channel gives 0.13 / 0.01 * 2 =
        // 26 steps.
        const double width = fwhm_ev / 1000.0 / c1 * 2.0;
        // Beyond the spectrum's length more steps change nothing.
        const double bounded = std::min(width, static_cast<double>(n) + 8.0);
        steps = std::max<long long>(std::llround(bounded), 8);
    }
    // Stands in for the missing neighbour at either end, so that an end channel with ordinary
    // counts can be a maximum and the walk does not leave the spectrum.
    constexpr double kNone = -1e300;
    for (long long move = 0;; ++move) {
        const double left = k > 0 ? s[static_cast<std::size_t>(k - 1)] : kNone;
        const double right = k < n - 1 ? s[static_cast<std::size_t>(k + 1)] : kNone;
        const double here = s[static_cast<std::size_t>(k)];
        // Equal neighbours also stop the walk, so it does not wander along a flat top.
        if (here >= left && here >= right) {
            return static_cast<double>(k);
        }
        // Tested after the maximum test and before the move, so at most the allowed number of
        // moves is made; the channel reached by then is returned even if the curve still rises.
        if (move >= steps) {
            return static_cast<double>(k);
        }
        // NaN or -inf counts compare as neither larger nor smaller and would walk off an end.
        const long long next = k + (left < right ? 1 : -1);
        if (next < 0 || next >= n) {
            return static_cast<double>(k);
        }
        k = next;
    }
}

// The curve of the element's own fitted lines, or null.
const std::vector<double>* own_curve(const AnalysisResultBundle& bundle, const std::string& element) {
    // The first matching component with a curve wins; synthesised ones are passed over. The
    // pointer refers into the bundle and holds only while its fit components stay unchanged.
    for (const models::FitComponent& component : bundle.fit_components) {
        if (!component.synthesised && component.element == element && !component.curve.empty()) {
            return &component.curve;
        }
    }
    return nullptr;
}

}  // namespace

// Moves a peak position to the nearby top of the whole fit, or of the first spectrum's counts
// where there is no fit. With neither, the channel comes back unchanged.
double refine_peak_channel(const AnalysisRequest& request, const AnalysisResultBundle& bundle, double channel,
                           double fwhm_ev) {
    const std::vector<double>* source = &bundle.fitted_counts;
    if (source->empty()) {
        if (request.spectra.empty()) {
            return channel;
        }
        source = &request.spectra.front().counts;
    }
    return walk_uphill(request, *source, channel, fwhm_ev);
}

std::vector<models::PeakLabelRow> build_peak_labels(const AnalysisRequest& request, const AnalysisResultBundle& bundle) {
    // The request's live time goes before that of the first spectrum. If neither is positive it
    // stays 0, and the labels' count rate is then the plain net counts.
    double live_time = 0.0;
    if (request.live_time_seconds > 0.0) {
        live_time = request.live_time_seconds;
    } else if (!request.spectra.empty() && request.spectra.front().live_time_seconds > 0.0) {
        live_time = request.spectra.front().live_time_seconds;
    }
    std::vector<models::PeakLabelRow> labels;
    labels.reserve(bundle.peaks.size());
    for (const auto& row : bundle.peaks) {
        models::PeakLabelRow label;
        // The fit leaves an unexplained peak out by definition, and uphill from it lies a
        // neighbour's line: its label stays at the peak search's own top. A named line's label
        // climbs its element's own fitted curve: on the whole fit, a line on the flank of a taller
        // neighbour (Zn L-alpha 83 eV above Cu L-alpha) walks up to the neighbour's top.
        const std::vector<double>* own = row.element.empty() ? nullptr : own_curve(bundle, row.element);
        label.channel = row.line == kUnexplainedPeakLine ? row.channel
                        : own != nullptr ? walk_uphill(request, *own, row.channel, row.fwhm_ev)
                                         : refine_peak_channel(request, bundle, row.channel, row.fwhm_ev);
        // Computed from the moved channel, not taken from the peak row, so that the label's energy
        // and channel agree.
        label.energy_kev = calibrated_energy(request, label.channel);
        label.net_counts = row.net_counts;
        label.count_rate = live_time > 0.0 ? row.net_counts / live_time : row.net_counts;
        label.fwhm_ev = row.fwhm_ev;
        label.element = row.element;
        label.line = row.line;
        labels.push_back(std::move(label));
    }
    return labels;
}

// Sums the point's counts with negative ones taken as zero, then hands over to the overload that
// works from a total.
double dead_time_factor(const PointSpectrum& point, const AnalysisRequest& request) {
    double total = 0.0;
    for (const double c : point.counts) {
        total += std::max(c, 0.0);
    }
    return dead_time_factor(total, point.live_time_seconds, request);
}

// The factor by which measured counts are multiplied to make up for dead time. It is 1, no
// correction, where the dead time, live time or total is not positive. The dead time is given in
// microseconds, hence the 1e-6.
double dead_time_factor(double total_counts, double live_time_seconds, const AnalysisRequest& request) {
    const double tau = request.dead_time_constant_us * 1e-6;
    const double t = live_time_seconds;
    if (!(tau > 0.0) || !(t > 0.0)) {
        return 1.0;
    }
    const double rate = total_counts / t;
    if (!(rate > 0.0)) {
        return 1.0;
    }
    const double c = tau * rate;
    if (!request.dead_time_paralyzable) {
        // Non-paralyzable: 5 microseconds at 20000 counts per second give c = 0.1 and a factor of
        // 1 / 0.9 = 1.11. From c = 0.95 on the factor is held at 20, which meets 1 / 0.05 without
        // a jump and keeps the divisor from reaching zero or turning negative.
        return 1.0 - c > 0.05 ? 1.0 / (1.0 - c) : 20.0;
    }
    // Paralyzable: m = n e^(-n tau); solve x e^(-x) = c on the branch below x = 1.
    const double target = c >= 0.36787944117144233 ? 0.3675115617302709 : c;
    // The curve x e^(-x) peaks at 1/e for x = 1, so a larger c has no solution and is replaced by
    // a target just under the peak. Newton's method starts at the target, which is left of the
    // root; the curve is concave there, so each step stops short of the root and stays on the
    // branch below 1. For c = 0.1 the first step gives 0.1117 and the root is 0.1118, a factor of
    // 1.118.
    double x = target;
    for (int i = 0; i < 50; ++i) {
        const double derivative = (1.0 - x) * std::exp(-x);
        // The slope vanishes at x = 1, where the step would divide by almost nothing.
        if (std::abs(derivative) < 1e-12) {
            break;
        }
        const double step = (x * std::exp(-x) - target) / derivative;
        x = std::max(x - step, 0.0);
        if (std::abs(step) < 1e-12) {
            break;
        }
    }
    const double true_rate = x / tau;
    // The ratio equals x / c. It is not let below 1, so the correction never reduces the counts.
    return true_rate > rate ? true_rate / rate : 1.0;
}

// Net counts above a straight background drawn between the channels just outside the window. With
// a mask, channels already marked are skipped and the others are marked as they are read, so
// overlapping windows sharing one mask count a channel once, and the order of the calls decides
// which window gets it.
double window_net_counts(const std::vector<double>& q, const AnalysisPeakRow& row, std::vector<std::uint8_t>* mask) {
    const std::size_t n = q.size();
    if (n == 0) {
        return 0.0;
    }
    const auto clamp_index = [n](std::int32_t v) {
        // Negative values are caught before the cast, which would turn them into huge indices.
        if (v < 0) {
            return std::size_t{0};
        }
        return std::min(static_cast<std::size_t>(v), n - 1);
    };
    std::size_t a = clamp_index(row.window_left);
    std::size_t b = clamp_index(row.window_right);
    if (a > b) {
        std::swap(a, b);
    }
    const bool has_left = a >= 1;
    const bool has_right = b + 1 <= n - 1;
    double left = has_left ? std::max(q[a - 1], 0.0) : 0.0;
    double right = has_right ? std::max(q[b + 1], 0.0) : 0.0;
    // With a neighbour on one side only, the background is flat at that neighbour's level. A
    // window covering the whole spectrum has neither, and its background is zero.
    if (has_left && !has_right) {
        right = left;
    } else if (has_right && !has_left) {
        left = right;
    }
    // The distance between the two outside channels, at least 2. For window 10 to 12 with 4 counts
    // at channel 9 and 8 at channel 13 the span is 4, and the background is 5, 6 and 7.
    const double span = static_cast<double>(b - a + 2);
    double sum = 0.0;
    for (std::size_t i = a; i <= b; ++i) {
        // Channels beyond the end of a short mask are counted but cannot be marked.
        if (mask != nullptr && i < mask->size()) {
            if ((*mask)[i] != 0) {
                continue;
            }
            (*mask)[i] = 1;
        }
        const double background = left + static_cast<double>(i - a + 1) / span * (right - left);
        sum += std::max(q[i] - background, 0.0);
    }
    return sum;
}

std::vector<double> sorted_distinct(std::vector<double> values) {
    // unique removes only adjacent repeats, so the sort must come first. Coordinates that differ
    // in the last digit stay distinct.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// Fills unmeasured cells in rounds outward from the measured ones, each with the mean of its
// measured neighbours left, right, above and below. Filled cells are marked measured in the
// caller's vector. If no cell is measured, nothing changes.
void fill_unmeasured_cells(std::vector<double>& values, std::vector<std::uint8_t>& measured, std::uint64_t width,
                           std::uint64_t height) {
    // The sizes are compared by division because width times height could overflow. Any mismatch
    // leaves both vectors untouched.
    if (width == 0 || height == 0 || values.size() / width != height || values.size() % width != 0 ||
        measured.size() != values.size()) {
        return;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    // Each round fills exactly the cells one row-by-row sweep would fill: the unmeasured cells
    // next to a cell measured before the round. Only the neighbours of last round's cells can
    // join the next one, so the whole fill costs a fixed amount per cell.
    std::vector<std::size_t> frontier;
    // The queued flags are never cleared, so a cell enters a frontier only once.
    const auto consider = [&](std::size_t cell, std::vector<std::uint8_t>& queued, std::vector<std::size_t>& into) {
        if (measured[cell] == 0 && queued[cell] == 0) {
            queued[cell] = 1;
            into.push_back(cell);
        }
    };
    std::vector<std::uint8_t> queued(values.size(), 0);
    const auto queue_neighbours = [&](std::size_t cell, std::vector<std::size_t>& into) {
        const std::size_t x = cell % w;
        const std::size_t y = cell / w;
        if (x > 0) consider(cell - 1, queued, into);
        if (x + 1 < w) consider(cell + 1, queued, into);
        if (y > 0) consider(cell - w, queued, into);
        if (y + 1 < h) consider(cell + w, queued, into);
    };
    for (std::size_t cell = 0; cell < values.size(); ++cell) {
        if (measured[cell] != 0) {
            queue_neighbours(cell, frontier);
        }
    }
    // Averages are held back until the round ends, so no cell uses a value made in the same round.
    // In a single row 2, empty, empty, 8 the gaps become 2 and 8; writing at once would make the
    // second gap (2 + 8) / 2 = 5.
    std::vector<std::pair<std::size_t, double>> noted;
    while (!frontier.empty()) {
        // Row-by-row order, as a sweep visits them.
        std::sort(frontier.begin(), frontier.end());
        noted.clear();
        for (const std::size_t cell : frontier) {
            const std::size_t x = cell % w;
            const std::size_t y = cell / w;
            double sum = 0.0;
            int count = 0;
            const auto take = [&](std::size_t other) {
                if (measured[other] != 0) {
                    sum += values[other];
                    ++count;
                }
            };
            if (x > 0) take(cell - 1);
            if (x + 1 < w) take(cell + 1);
            if (y > 0) take(cell - w);
            if (y + 1 < h) take(cell + w);
            if (count > 0) {
                noted.emplace_back(cell, sum / count);
            }
        }
        std::vector<std::size_t> next;
        for (const auto& [cell, average] : noted) {
            values[cell] = average;
            measured[cell] = 1;
        }
        for (const auto& [cell, average] : noted) {
            queue_neighbours(cell, next);
        }
        frontier = std::move(next);
    }
}

// One profile for each element of the fit table, with the points in scan order. Any other scan
// kind, or points that cannot be had in compact form, gives an empty list.
std::vector<models::LineDistribution> build_line_distributions(const AnalysisRequest& request,
                                                               const AnalysisResultBundle& bundle) {
    std::vector<models::LineDistribution> distributions;
    if (bundle.scan_kind != models::kScanLine) {
        return distributions;
    }
    const std::shared_ptr<const PointSpectra> compact = compact_points(request);
    if (!compact || compact->empty() || compact->channel_count == 0) {
        return distributions;
    }
    const std::vector<CompactPointSpectrum>& points = compact->points;
    const PointFitTable table(request, bundle, named_elements(request, bundle), compact->channel_count);
    for (const std::string& element : table.elements()) {
        // This reference is used only within its own pass, since the next emplace_back may move
        // the records.
        models::LineDistribution& d = distributions.emplace_back();
        d.selector_id = element;
        d.element = element;
        d.display_name = element;
        d.unit = "cps";
        d.values.assign(points.size(), 0.0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            d.point_indices.push_back(i);
            d.x_coordinates.push_back(points[i].x);
            d.y_coordinates.push_back(points[i].y);
        }
    }
    const auto weights = point_weights(request, *compact);
    PointFitTable::Workspace workspace;
    std::vector<double> element_counts;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The counts are read by the table's element order, the order in which the distributions
        // were made above.
        table.fit(points[i].entries, workspace, element_counts);
        for (std::size_t e = 0; e < distributions.size(); ++e) {
            distributions[e].values[i] = element_counts[e] * weights[i];
        }
    }
    for (auto& d : distributions) {
        set_range(d);
    }
    return distributions;
}

namespace {

// The map grid of an area scan: the distinct coordinates along each axis, and each point's cell.
struct MapGrid {
    std::vector<double> xs;
    std::vector<double> ys;
    std::size_t width = 0;
    std::size_t height = 0;
    // Can exceed the number of points: a scan that skips positions leaves cells that no point
    // belongs to.
    std::size_t cells = 0;
    std::vector<std::size_t> cell_of;  // per point
};

// Builds the grid from the coordinates alone; the points may come in any order, and points at the
// same position share a cell.
MapGrid map_grid(const std::vector<CompactPointSpectrum>& points) {
    MapGrid grid;
    grid.xs.reserve(points.size());
    grid.ys.reserve(points.size());
    for (const CompactPointSpectrum& p : points) {
        grid.xs.push_back(p.x);
        grid.ys.push_back(p.y);
    }
    grid.xs = sorted_distinct(std::move(grid.xs));
    grid.ys = sorted_distinct(std::move(grid.ys));
    grid.width = grid.xs.size();
    grid.height = grid.ys.size();
    grid.cells = grid.width * grid.height;
    grid.cell_of.resize(points.size());
    const auto x_index = index_of(grid.xs);
    const auto y_index = index_of(grid.ys);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Row by row, x running fastest. With x values 0, 1, 2 and y values 0, 5, the point at (2,
        // 5) lands in cell 2 + 1 * 3 = 5. fill_unmeasured_cells relies on the same layout.
        grid.cell_of[i] = x_index.at(points[i].x) + y_index.at(points[i].y) * grid.width;
    }
    return grid;
}

// An empty map of an element, or the composite "ALL" for the empty symbol.
models::ElementMap empty_map(const std::string& element, const MapGrid& grid) {
    models::ElementMap map;
    map.selector_id = element.empty() ? "ALL" : element;
    map.element = element;
    map.display_name = map.selector_id;
    map.render_mode = element.empty() ? "composite" : "heatmap";
    map.width = grid.width;
    map.height = grid.height;
    map.x_coordinates = grid.xs;
    map.y_coordinates = grid.ys;
    // Starts at zero because the counts are added in; a cell without a point keeps the zero unless
    // it is filled later.
    map.values.assign(grid.cells, 0.0);
    map.unit = "cps";
    return map;
}

// Point by point, the fit's counts of each element into its map and their sum into the composite.
// Each point costs its entries in the fitted channels and a solve of the table's few columns.
void accumulate_counts(const PointSpectra& spectra, const MapGrid& grid, const std::vector<double>& weights,
                       const PointFitTable& table, const std::vector<std::vector<double>*>& target_of_element,
                       models::ElementMap& composite) {
    PointFitTable::Workspace workspace;
    std::vector<double> element_counts;
    for (std::size_t i = 0; i < spectra.points.size(); ++i) {
        table.fit(spectra.points[i].entries, workspace, element_counts);
        const std::size_t cell = grid.cell_of[i];
        double sum = 0.0;
        for (std::size_t e = 0; e < element_counts.size(); ++e) {
            (*target_of_element[e])[cell] += element_counts[e] * weights[i];
            // Summed unweighted, since the point's weight is applied once when the sum goes into
            // the composite.
            sum += element_counts[e];
        }
        composite.values[cell] += sum * weights[i];
    }
}

void fill_unmeasured(std::vector<models::ElementMap>& maps, const MapGrid& grid) {
    std::vector<std::uint8_t> measured(grid.cells, 0);
    for (const std::size_t cell : grid.cell_of) {
        measured[cell] = 1;
    }
    for (auto& map : maps) {
        // Each map needs a fresh copy because the filling marks cells as measured. With a shared
        // one, the first map would use up the gaps and the later maps would keep their zeros.
        std::vector<std::uint8_t> copy = measured;
        fill_unmeasured_cells(map.values, copy, map.width, map.height);
    }
}

}  // namespace

// Returns the composite first, then the elements in symbol order. The result is empty for any
// other scan kind, without usable points, or when the table has no elements.
std::vector<models::ElementMap> build_element_maps(const AnalysisRequest& request, const AnalysisResultBundle& bundle) {
    if (bundle.scan_kind != models::kScanArea) {
        return {};
    }
    const std::shared_ptr<const PointSpectra> compact = compact_points(request);
    if (!compact || compact->empty() || compact->channel_count == 0) {
        return {};
    }
    const MapGrid grid = map_grid(compact->points);
    const auto weights = point_weights(request, *compact);
    const PointFitTable table(request, bundle, named_elements(request, bundle), compact->channel_count);
    if (table.elements().empty()) {
        return {};
    }
    std::map<std::string, models::ElementMap> by_element;  // ascending byte order of the symbol
    std::vector<std::vector<double>*> target_of_element;
    target_of_element.reserve(table.elements().size());
    for (const std::string& element : table.elements()) {
        // The stored pointers stay valid as more elements go in, because a std::map does not move
        // its entries; a vector that grows would.
        target_of_element.push_back(&by_element.emplace(element, empty_map(element, grid)).first->second.values);
    }
    models::ElementMap composite = empty_map(std::string(), grid);
    accumulate_counts(*compact, grid, weights, table, target_of_element, composite);

    std::vector<models::ElementMap> maps;
    maps.reserve(by_element.size() + 1);
    maps.push_back(std::move(composite));
    // The maps are moved out only after the counting, since the target pointers refer to the
    // vectors emptied here.
    for (auto& [element, map] : by_element) {
        maps.push_back(std::move(map));
    }
    if (request.heatmap_data_method == models::kHeatmapInterpolated) {
        fill_unmeasured(maps, grid);
    }
    // Ranges come after the filling; taken earlier, the minimum would include the zeros of
    // unmeasured cells.
    for (auto& map : maps) {
        set_range(map);
    }
    return maps;
}

}  // namespace tyx::analysis
