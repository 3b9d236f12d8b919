#include "tyx/analysis/result_builders.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <unordered_map>

#include "tyx/analysis/element_filter.h"

namespace tyx::analysis {

namespace {

using models::AnalysisPeakRow;
using models::AnalysisRequest;
using models::AnalysisResultBundle;
using models::PointSpectrum;

double calibrated_energy(const AnalysisRequest& request, double channel) {
    return request.calibration_offset_kev + request.calibration_slope_kev_per_channel * channel +
           request.calibration_quadratic_kev_per_channel2 * channel * channel;
}

using models::CompactPointSpectrum;
using models::PointSpectra;

// The request's points by their counts: the shared set, else its dense points in compact form
// (none when one does not fit).
std::shared_ptr<const PointSpectra> compact_points(const AnalysisRequest& request) {
    if (request.point_spectra) {
        return request.point_spectra;
    }
    std::optional<PointSpectra> compact = models::compact_point_spectra(request.spectra);
    if (!compact) {
        return nullptr;
    }
    return std::make_shared<const PointSpectra>(std::move(*compact));
}

std::vector<const AnalysisPeakRow*> usable_peak_rows(const AnalysisRequest& request,
                                                     const AnalysisResultBundle& bundle) {
    std::vector<const AnalysisPeakRow*> rows;
    for (const auto& row : bundle.peaks) {
        if (!row.element.empty() && row.window_left >= 0 && row.window_right >= 0 &&
            element_allowed(request, row.element)) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// Dead-time-corrected count-rate weight of each point.
std::vector<double> point_weights(const AnalysisRequest& request, const PointSpectra& points) {
    std::vector<double> weights;
    weights.reserve(points.size());
    for (const CompactPointSpectrum& point : points.points) {
        const double t = point.live_time_seconds;
        weights.push_back(dead_time_factor(static_cast<double>(point.total_counts), t, request) *
                          (t > 0.0 ? 1.0 / t : 1.0));
    }
    return weights;
}

// A peak row's window as the net-count rule reads it on spectra of n channels: [a, b] and
// whether the straight background has a channel on each side.
struct PeakWindow {
    std::size_t a = 0;
    std::size_t b = 0;
    bool has_left = false;
    bool has_right = false;
};

PeakWindow peak_window(const AnalysisPeakRow& row, std::size_t n) {
    const auto clamp_index = [n](std::int32_t v) {
        return v < 0 ? std::size_t{0} : std::min(static_cast<std::size_t>(v), n - 1);
    };
    PeakWindow w;
    w.a = clamp_index(row.window_left);
    w.b = clamp_index(row.window_right);
    if (w.a > w.b) {
        std::swap(w.a, w.b);
    }
    w.has_left = w.a >= 1;
    w.has_right = w.b + 1 <= n - 1;
    return w;
}

using Entries = std::vector<models::ChannelCount>;

Entries::const_iterator first_at_or_after(const Entries& entries, std::size_t channel) {
    return std::lower_bound(entries.begin(), entries.end(), channel,
                            [](const models::ChannelCount& e, std::size_t c) { return e.channel < c; });
}

double counts_at(const Entries& entries, std::size_t channel) {
    double sum = 0.0;
    for (auto it = first_at_or_after(entries, channel); it != entries.end() && it->channel == channel; ++it) {
        sum += it->count;
    }
    return sum;
}

// The net counts of a window on a compact spectrum, equal to window_net_counts on its dense
// form (an empty channel adds nothing there), read from the window's entries only. With an
// owner table, a channel counts only for the row that owns it.
double compact_window_net_counts(const Entries& entries, const PeakWindow& w,
                                 const std::vector<std::uint32_t>* owner = nullptr, std::uint32_t self = 0) {
    double left = w.has_left ? counts_at(entries, w.a - 1) : 0.0;
    double right = w.has_right ? counts_at(entries, w.b + 1) : 0.0;
    if (w.has_left && !w.has_right) {
        right = left;
    } else if (w.has_right && !w.has_left) {
        left = right;
    }
    const double span = static_cast<double>(w.b - w.a + 2);
    double sum = 0.0;
    auto it = first_at_or_after(entries, w.a);
    while (it != entries.end() && it->channel <= w.b) {
        const std::size_t i = it->channel;
        double q = 0.0;
        for (; it != entries.end() && it->channel == i; ++it) {
            q += it->count;
        }
        if (owner != nullptr && (*owner)[i] != self) {
            continue;
        }
        const double background = left + static_cast<double>(i - w.a + 1) / span * (right - left);
        sum += std::max(q - background, 0.0);
    }
    return sum;
}

template <typename Record>
void set_range(Record& record) {
    if (record.values.empty()) {
        record.min = 0.0;
        record.max = 0.0;
        return;
    }
    const auto [lo, hi] = std::minmax_element(record.values.begin(), record.values.end());
    record.min = *lo;
    record.max = *hi;
}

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
    const auto n = static_cast<long long>(s.size());
    // Checked before rounding: lround of a value beyond its range is undefined.
    if (!std::isfinite(channel) || channel < -1.0 || channel > static_cast<double>(n) + 1.0) {
        return channel;
    }
    long long k = std::llround(channel);
    if (k < 0 || k >= n) {
        return channel;
    }
    long long steps = 16;
    const double c1 = request.calibration_slope_kev_per_channel;
    if (c1 > 0.0 && fwhm_ev > 0.0) {
        const double width = fwhm_ev / 1000.0 / c1 * 2.0;
        // Beyond the spectrum's length more steps change nothing.
        const double bounded = std::min(width, static_cast<double>(n) + 8.0);
        steps = std::max<long long>(std::llround(bounded), 8);
    }
    constexpr double kNone = -1e300;
    for (long long move = 0;; ++move) {
        const double left = k > 0 ? s[static_cast<std::size_t>(k - 1)] : kNone;
        const double right = k < n - 1 ? s[static_cast<std::size_t>(k + 1)] : kNone;
        const double here = s[static_cast<std::size_t>(k)];
        if (here >= left && here >= right) {
            return static_cast<double>(k);
        }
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
    for (const models::FitComponent& component : bundle.fit_components) {
        if (!component.synthesised && component.element == element && !component.curve.empty()) {
            return &component.curve;
        }
    }
    return nullptr;
}

}  // namespace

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

double dead_time_factor(const PointSpectrum& point, const AnalysisRequest& request) {
    double total = 0.0;
    for (const double c : point.counts) {
        total += std::max(c, 0.0);
    }
    return dead_time_factor(total, point.live_time_seconds, request);
}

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
        return 1.0 - c > 0.05 ? 1.0 / (1.0 - c) : 20.0;
    }
    // Paralyzable: m = n e^(-n tau); solve x e^(-x) = c on the branch below x = 1.
    const double target = c >= 0.36787944117144233 ? 0.3675115617302709 : c;
    double x = target;
    for (int i = 0; i < 50; ++i) {
        const double derivative = (1.0 - x) * std::exp(-x);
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
    return true_rate > rate ? true_rate / rate : 1.0;
}

double window_net_counts(const std::vector<double>& q, const AnalysisPeakRow& row, std::vector<std::uint8_t>* mask) {
    const std::size_t n = q.size();
    if (n == 0) {
        return 0.0;
    }
    const auto clamp_index = [n](std::int32_t v) {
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
    if (has_left && !has_right) {
        right = left;
    } else if (has_right && !has_left) {
        left = right;
    }
    const double span = static_cast<double>(b - a + 2);
    double sum = 0.0;
    for (std::size_t i = a; i <= b; ++i) {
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
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

void fill_unmeasured_cells(std::vector<double>& values, std::vector<std::uint8_t>& measured, std::uint64_t width,
                           std::uint64_t height) {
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
    const auto weights = point_weights(request, *compact);
    for (const AnalysisPeakRow* row : usable_peak_rows(request, bundle)) {
        auto it = std::find_if(distributions.begin(), distributions.end(),
                               [&](const models::LineDistribution& d) { return d.element == row->element; });
        if (it == distributions.end()) {
            models::LineDistribution d;
            d.selector_id = row->element;
            d.element = row->element;
            d.display_name = row->element;
            d.unit = "cps";
            d.values.assign(points.size(), 0.0);
            for (std::size_t i = 0; i < points.size(); ++i) {
                d.point_indices.push_back(i);
                d.x_coordinates.push_back(points[i].x);
                d.y_coordinates.push_back(points[i].y);
            }
            distributions.push_back(std::move(d));
            it = distributions.end() - 1;
        }
        const PeakWindow window = peak_window(*row, compact->channel_count);
        for (std::size_t i = 0; i < points.size(); ++i) {
            it->values[i] += compact_window_net_counts(points[i].entries, window) * weights[i];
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
    std::size_t cells = 0;
    std::vector<std::size_t> cell_of;  // per point
};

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
    map.values.assign(grid.cells, 0.0);
    map.unit = "cps";
    return map;
}

// Point by point, each peak row's net counts into its element's map and the rows' union into
// the composite (a channel inside several windows counts once, for the first row whose window
// holds it); every cell receives its rows' contributions in row order. Each point costs its
// entries inside the windows, not its channels.
void accumulate_counts(const PointSpectra& spectra, const MapGrid& grid, const std::vector<double>& weights,
                       const std::vector<const AnalysisPeakRow*>& rows,
                       const std::vector<std::vector<double>*>& target_of_row, models::ElementMap& composite) {
    const std::size_t n = spectra.channel_count;
    constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();
    std::vector<PeakWindow> windows;
    std::vector<std::uint32_t> owner(n, kNoRow);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const PeakWindow& w = windows.emplace_back(peak_window(*rows[r], n));
        for (std::size_t i = w.a; i <= w.b; ++i) {
            if (owner[i] == kNoRow) {
                owner[i] = static_cast<std::uint32_t>(r);
            }
        }
    }
    for (std::size_t i = 0; i < spectra.points.size(); ++i) {
        const Entries& entries = spectra.points[i].entries;
        const std::size_t cell = grid.cell_of[i];
        for (std::size_t r = 0; r < rows.size(); ++r) {
            (*target_of_row[r])[cell] += compact_window_net_counts(entries, windows[r]) * weights[i];
        }
        double sum = 0.0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            sum += compact_window_net_counts(entries, windows[r], &owner, static_cast<std::uint32_t>(r));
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
        std::vector<std::uint8_t> copy = measured;
        fill_unmeasured_cells(map.values, copy, map.width, map.height);
    }
}

}  // namespace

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
    const auto rows = usable_peak_rows(request, bundle);

    std::map<std::string, models::ElementMap> by_element;  // ascending byte order of the symbol
    std::vector<std::vector<double>*> target_of_row;
    target_of_row.reserve(rows.size());
    for (const AnalysisPeakRow* row : rows) {
        auto it = by_element.find(row->element);
        if (it == by_element.end()) {
            it = by_element.emplace(row->element, empty_map(row->element, grid)).first;
        }
        target_of_row.push_back(&it->second.values);
    }
    if (by_element.empty()) {
        return {};
    }
    models::ElementMap composite = empty_map(std::string(), grid);
    accumulate_counts(*compact, grid, weights, rows, target_of_row, composite);

    std::vector<models::ElementMap> maps;
    maps.reserve(by_element.size() + 1);
    maps.push_back(std::move(composite));
    for (auto& [element, map] : by_element) {
        maps.push_back(std::move(map));
    }
    if (request.heatmap_data_method == models::kHeatmapInterpolated) {
        fill_unmeasured(maps, grid);
    }
    for (auto& map : maps) {
        set_range(map);
    }
    return maps;
}

}  // namespace tyx::analysis
