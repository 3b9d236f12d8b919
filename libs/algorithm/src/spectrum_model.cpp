#include "tyx/algorithm/spectrum_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <optional>
#include <span>
#include <utility>

#include "tyx/algorithm/least_squares.h"
#include "tyx/foundation/gaussian.h"
#include "detector_materials.h"
#include "model_least_squares.h"
#include "model_memo.h"
#include "monotone_queue.h"
#include "two_lanes.h"

namespace tyx::algorithm {

namespace {

// A line's Gaussian is drawn this many standard deviations either side.
constexpr double kGaussianReachSigma = 4.0;
// The continuum's spline knots stand this many detector widths apart: a line (one width) cannot
// hide in the continuum, while the specimen's absorption (its edges spread over several widths
// by the continuum's depth distribution) can be followed.
constexpr double kKnotSpacingFwhm = 6.0;
// Weighted least squares: Poisson weights from the model, iterated this many times, each solved by
// projected Gauss-Seidel to this relative change of the misfit's gradient.
constexpr int kReweightings = 3;
// From the weights of a fit of nearly the same model, this many.
constexpr int kReweightingsFromNear = 1;
constexpr int kMostSweeps = 400;
constexpr double kConverged = 1e-7;

double standard_normal_cdf(double z) { return 0.5 * std::erfc(-z / std::numbers::sqrt2); }

// The standard normal distribution tabulated for the lines' channels, the model's most frequent
// arithmetic: cubic Hermite interpolation between nodes 1/64 apart, with the density as the slope,
// is within 1e-10 of it, far below any count; beyond the table the function itself.
class NormalCdfTable {
public:
    NormalCdfTable() {
        for (std::size_t i = 0; i < kNodes; ++i) {
            const double z = -kReach + static_cast<double>(i) / kPerUnit;
            value_[i] = standard_normal_cdf(z);
            slope_[i] = std::exp(-0.5 * z * z) / std::sqrt(2.0 * std::numbers::pi) / kPerUnit;
        }
    }

    double operator()(double z) const {
        const double at = place(z);
        return holds(at) ? interpolated(at) : standard_normal_cdf(z);
    }

    // Each of the increasing zs replaced by its value: the table's bounds are tested at the ends
    // alone, once for all.
    void replace(std::span<double> zs) const {
        if (zs.empty()) {
            return;
        }
        if (holds(place(zs.front())) && holds(place(zs.back()))) {
            for (double& z : zs) {
                z = interpolated(place(z));
            }
        } else {
            for (double& z : zs) {
                z = (*this)(z);
            }
        }
    }

private:
    static constexpr double kReach = 8.0;
    static constexpr double kPerUnit = 64.0;
    static constexpr std::size_t kNodes = 2 * static_cast<std::size_t>(kReach * kPerUnit) + 1;

    // z's place among the nodes, which the table holds when it lies below the last node.
    static double place(double z) { return (z + kReach) * kPerUnit; }
    static bool holds(double at) { return at >= 0.0 && at < static_cast<double>(kNodes - 1); }

    double interpolated(double at) const {
        const auto i = static_cast<std::int32_t>(at);  // at >= 0: truncated to its floor
        const double u = at - static_cast<double>(i);
        const double v = 1.0 - u;
        return (value_[i] * (1.0 + 2.0 * u) + slope_[i] * u) * v * v +
               (value_[i + 1] * (3.0 - 2.0 * u) - slope_[i + 1] * v) * u * u;
    }

    std::array<double, kNodes> value_{};
    std::array<double, kNodes> slope_{};
};

const NormalCdfTable& normal_cdf_table() {
    static const NormalCdfTable table;
    return table;
}

}  // namespace

ModelAxis::ModelAxis(const ProcessingStageConfig& config, std::size_t channel_count, double lowest_kev,
                     double highest_kev)
    : config_(config) {
    if (channel_count == 0 || !(config.c1 > 0.0)) {
        return;
    }
    const double last = static_cast<double>(channel_count - 1);
    const double low = std::clamp(std::ceil(channel(lowest_kev)), 0.0, last);
    const double high = std::clamp(std::floor(channel(highest_kev)), 0.0, last);
    if (!(high > low)) {
        return;
    }
    first_ = static_cast<std::size_t>(low);
    end_ = static_cast<std::size_t>(high) + 1;
    lowest_kev_ = energy(low);
    highest_kev_ = energy(high);
}

bool ModelAxis::operator==(const ModelAxis& other) const {
    const ProcessingStageConfig& a = config_;
    const ProcessingStageConfig& b = other.config_;
    return same_channels(other) && a.fwhm_scale == b.fwhm_scale && a.reference_fwhm_ev == b.reference_fwhm_ev &&
           a.reference_energy_ev == b.reference_energy_ev && a.pair_energy_ev == b.pair_energy_ev &&
           a.fano_factor == b.fano_factor;
}

bool ModelAxis::same_channels(const ModelAxis& other) const {
    const ProcessingStageConfig& a = config_;
    const ProcessingStageConfig& b = other.config_;
    return first_ == other.first_ && end_ == other.end_ && lowest_kev_ == other.lowest_kev_ &&
           highest_kev_ == other.highest_kev_ && a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2;
}

double ModelAxis::energy(double channel) const {
    return config_.c0 + config_.c1 * channel + config_.c2 * channel * channel;
}

double ModelAxis::channel(double energy_kev) const {
    return channel_from_energy(config_.c0, config_.c1, config_.c2, energy_kev);
}

double ModelAxis::fwhm_kev(double energy_kev) const {
    const double scale = config_.fwhm_scale > 0.0 ? config_.fwhm_scale : 1.0;
    return resolution_fwhm_ev(config_, std::max(energy_kev, 0.0) * 1000.0) / 1000.0 * scale;
}

double ModelAxis::sigma_kev(double energy_kev) const { return fwhm_kev(energy_kev) / foundation::kFwhmPerSigma; }

void ModelCurve::add(std::size_t start, std::vector<double> values) {
    if (values.empty()) {
        return;
    }
    const std::size_t end = start + values.size();
    // The stretches it meets or touches stand side by side in the sorted, apart ones: the first
    // that does not end before start, up to the first beyond end.
    const auto met = std::find_if(segments_.begin(), segments_.end(),
                                  [&](const CurveSegment& s) { return s.start + s.values.size() >= start; });
    auto beyond = met;
    while (beyond != segments_.end() && beyond->start <= end) {
        ++beyond;
    }
    if (met == beyond) {
        segments_.insert(met, CurveSegment{start, std::move(values)});
        return;
    }
    // Merged into the first it meets: each channel holds at most one stretch's value, to which the
    // new one is added.
    const std::size_t lo = std::min(start, met->start);
    const std::size_t hi = std::max(end, std::prev(beyond)->start + std::prev(beyond)->values.size());
    CurveSegment& into = *met;
    if (into.start == lo && std::next(met) == beyond) {
        // Reaching past the one it meets at the top alone (a ramp of peaks drawn upwards): it
        // grows in place, its spare room kept for the next.
        into.values.resize(hi - lo, 0.0);
    } else if (into.start != lo || into.values.size() != hi - lo) {
        std::vector<double> merged(hi - lo, 0.0);
        for (auto it = met; it != beyond; ++it) {
            std::copy(it->values.begin(), it->values.end(), merged.begin() + static_cast<std::ptrdiff_t>(it->start - lo));
        }
        into.start = lo;
        into.values = std::move(merged);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        into.values[start - lo + i] += values[i];
    }
    segments_.erase(std::next(met), beyond);
}

void ModelCurve::add_gaussian(const ModelAxis& axis, double energy_kev, double sigma_kev, double area) {
    if (!(sigma_kev > 0.0) || !(area > 0.0) || axis.end() <= axis.first()) {
        return;
    }
    const double lo_kev = energy_kev - kGaussianReachSigma * sigma_kev;
    const double hi_kev = energy_kev + kGaussianReachSigma * sigma_kev;
    if (hi_kev < axis.lowest_kev() || lo_kev > axis.highest_kev()) {
        return;
    }
    const auto first = static_cast<std::size_t>(
        std::max(std::floor(axis.channel(lo_kev)), static_cast<double>(axis.first())));
    const auto last = static_cast<std::size_t>(
        std::min(std::ceil(axis.channel(hi_kev)), static_cast<double>(axis.end() - 1)));
    if (last < first) {
        return;
    }
    // The distribution at the channels' n + 1 edges, then each channel the difference of its two,
    // in place: the edges' places increase, so the table's bounds are tested once.
    const std::size_t n = last - first + 1;
    std::vector<double> values(n + 1);
    // Edge j stands at channel first - 1/2 + j, exactly: counted in integers, the edges' loop
    // runs two at a time.
    const double lowest_edge = static_cast<double>(first) - 0.5;
    const auto edges = static_cast<std::int32_t>(n + 1);
    const auto standardise = [&](const auto& energy) {
        for (std::int32_t j = 0; j < edges; ++j) {
            const double edge = lowest_edge + static_cast<double>(j);
            values[static_cast<std::size_t>(j)] = (energy(edge) - energy_kev) / sigma_kev;
        }
    };
    if (axis.linear()) {
        // The quadratic term adds a zero to each energy: left out, the same energies.
        const double offset = axis.energy(0.0);
        const double gain = axis.kev_per_channel();
        standardise([&](double channel) { return offset + gain * channel; });
    } else {
        standardise([&](double channel) { return axis.energy(channel); });
    }
    normal_cdf_table().replace(values);
    for (std::size_t k = 0; k < n; ++k) {
        values[k] = area * (values[k + 1] - values[k]);
    }
    values.pop_back();
    add(first, std::move(values));
}

double ModelCurve::sum() const {
    double total = 0.0;
    for (const CurveSegment& s : segments_) {
        for (const double v : s.values) {
            total += v;
        }
    }
    return total;
}

double ModelCurve::at(std::size_t channel) const {
    for (const CurveSegment& s : segments_) {
        if (channel >= s.start && channel < s.start + s.values.size()) {
            return s.values[channel - s.start];
        }
    }
    return 0.0;
}

void ModelCurve::scale(double factor) {
    for (CurveSegment& s : segments_) {
        for (double& v : s.values) {
            v *= factor;
        }
    }
}

double detector_efficiency(double energy_kev, const ElementDatabase& database) {
    if (!(energy_kev > 0.0)) {
        return 0.0;
    }
    ModelMemo* memo = ModelMemo::current();
    return memo != nullptr ? memo->efficiency(database, energy_kev) : DetectorMaterials(database).efficiency(energy_kev);
}

namespace {

double escape_fraction_at(double energy_kev, const ElementDatabase& database) {
    const auto it = database.find("Si");
    if (it == database.end()) {
        return 0.0;
    }
    const ElementAtomicData& si = it->second;
    double yield = 0.0;
    double jump = 0.0;
    for (const AbsorptionShell& shell : si.shells) {
        if (shell.level == "K") {
            yield = shell.fluorescence_yield;
            jump = shell.jump_ratio;
        }
    }
    const double mu_line = heinrich_mass_absorption(si.atomic_number, si.atomic_weight, si.edge_energies_ev, kSiKalphaKev);
    const double mu = heinrich_mass_absorption(si.atomic_number, si.atomic_weight, si.edge_energies_ev, energy_kev);
    if (!(yield > 0.0) || !(jump > 1.0) || !(mu_line > 0.0) || !(mu > 0.0)) {
        return 0.0;
    }
    // Photons absorbed at depth from the crystal's face (a half-space), their K fluorescence
    // leaving through that face isotropically (Reed and Ware).
    const double r = mu_line / mu;
    return 0.5 * yield * (1.0 - 1.0 / jump) * (1.0 - r * std::log(1.0 + 1.0 / r));
}

}  // namespace

double si_escape_fraction(double energy_kev, const ElementDatabase& database) {
    if (!(energy_kev > kSiKEdgeKev)) {
        return 0.0;
    }
    ModelMemo* memo = ModelMemo::current();
    return memo != nullptr
               ? memo->escape_fraction(database, energy_kev, [&] { return escape_fraction_at(energy_kev, database); })
               : escape_fraction_at(energy_kev, database);
}

DetectorShares detector_shares(double energy_kev, const ElementDatabase& database) {
    DetectorShares out;
    out.escape = si_escape_fraction(energy_kev, database);
    out.line = 1.0 - out.escape;
    out.escape_kev = energy_kev - kSiKalphaKev;
    return out;
}

void add_detector_escape(ModelCurve& curve, const ModelAxis& axis, double energy_kev, double counts,
                         const ElementDatabase& database) {
    const DetectorShares shares = detector_shares(energy_kev, database);
    if (shares.escape > 0.0) {
        curve.add_gaussian(axis, shares.escape_kev, axis.sigma_kev(shares.escape_kev), counts * shares.escape);
    }
}

void add_detector_line(ModelCurve& curve, const ModelAxis& axis, double energy_kev, double counts,
                       const ElementDatabase& database) {
    const DetectorShares shares = detector_shares(energy_kev, database);
    curve.add_gaussian(axis, energy_kev, axis.sigma_kev(energy_kev), counts * shares.line);
    if (shares.escape > 0.0) {
        curve.add_gaussian(axis, shares.escape_kev, axis.sigma_kev(shares.escape_kev), counts * shares.escape);
    }
}

namespace {

// The four cubic B-spline basis values on the knot vector t that can be nonzero at x (de Boor):
// those of basis interval - 3 .. interval, where t[interval] <= x < t[interval + 1] (the last
// interval closed). One pass per channel gives all four; false when x lies outside the knots.
// from: an interval whose knot stands at or below x (the last channel's), where the search for
// x's may begin; 0 for none.
bool cubic_bspline_basis(const std::vector<double>& t, double x, std::size_t from, std::size_t& interval,
                         double (&n)[4]) {
    const std::size_t last = t.size() - 5;  // the last basis' index: its interval ends at the top
    if (!(x >= t[3]) || !(x <= t[last + 1])) {
        return false;
    }
    // The interval whose knots enclose x, a nonempty one (clamped ends repeat their knot): the
    // last of 3 .. last whose knot is not above x.
    if (from >= 3 && from <= last && t[from] <= x) {
        interval = from;
        while (interval < last && t[interval + 1] <= x) {
            ++interval;
        }
    } else {
        interval = static_cast<std::size_t>(
                       std::upper_bound(t.begin() + 3, t.begin() + static_cast<std::ptrdiff_t>(last) + 1, x) -
                       t.begin()) - 1;
    }
    double left[4];
    double right[4];
    n[0] = 1.0;
    for (std::size_t j = 1; j <= 3; ++j) {
        left[j] = x - t[interval + 1 - j];
        right[j] = t[interval + j] - x;
        double saved = 0.0;
        for (std::size_t r = 0; r < j; ++r) {
            const double temp = n[r] / (right[r + 1] + left[j - r]);
            n[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        n[j] = saved;
    }
    return true;
}

}  // namespace

namespace {

template <typename Efficiency>
std::vector<double> kramers_through(const ModelAxis& axis, double beam_kev, const Efficiency& efficiency) {
    const std::size_t first = axis.first();
    const std::size_t end = axis.end();
    if (end <= first || !(beam_kev > 0.0)) {
        return {};
    }
    const std::size_t n = end - first;
    std::vector<double> raw(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double e = axis.energy(static_cast<double>(first + k));
        raw[k] = e > 0.0 && e < beam_kev ? (beam_kev - e) / e * efficiency(e) : 0.0;
    }
    return raw;
}

}  // namespace

std::vector<double> detected_kramers(const ModelAxis& axis, double beam_kev, const ElementDatabase& database) {
    const auto form = [&] {
        return kramers_through(axis, beam_kev, [&](double e) { return detector_efficiency(e, database); });
    };
    ModelMemo* memo = ModelMemo::current();
    return memo != nullptr ? memo->kramers(database, axis, beam_kev, form) : form();
}

std::vector<double> detected_kramers(const ModelAxis& axis, double beam_kev, const DetectorMaterials& entrance) {
    return kramers_through(axis, beam_kev, [&](double e) { return entrance.efficiency(e); });
}

namespace {

// One channel's kernel on a linear calibration, when it holds its centre: the weights by channels
// from the centre follow by recurrence from three exponentials, exp(-(t + 2)^2 h^2 / 2) =
// exp(-t^2 h^2 / 2) exp(-2 (t + 1) h^2), on the even and the odd channels side by side (the
// continuum's most frequent arithmetic otherwise); the symmetric kernel sums the channels below
// and above the centre in two runs.
struct RecurredKernel {
    std::size_t below = 0;
    std::size_t above = 0;
    double h = 0.0;  // a channel over the kernel's width
};

// Channels spread side by side: each recurrence and each sum is a chain that waits on its last
// multiplication or addition, so kLanes channels' chains run interleaved, each channel's in its own
// order (the result is the channel-by-channel one to the last bit).
constexpr std::size_t kLanes = 4;

// The kernels' weights by channels from the centre, lane by lane: gaussian[t * kLanes + lane] for
// t up to the largest reach (and one more where it is odd); a lane without a kernel is never read
// and is left as it stands.
void lane_weights(const RecurredKernel (&kernel)[kLanes], const bool (&on)[kLanes], std::size_t reach,
                  std::vector<double>& gaussian) {
    gaussian.resize((reach + 2) * kLanes);
    double ratio[2][kLanes] = {};
    double step[kLanes] = {};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        if (on[lane]) {
            const double h = kernel[lane].h;
            const double q = std::exp(-2.0 * h * h);
            step[lane] = q * q;
            ratio[0][lane] = q;
            ratio[1][lane] = step[lane];
            gaussian[lane] = 1.0;
            gaussian[kLanes + lane] = std::exp(-0.5 * h * h);
        }
    }
    for (std::size_t t = 2; t <= reach; t += 2) {
        double* even = &gaussian[t * kLanes];
        const double* before = even - 2 * kLanes;
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            even[lane] = before[lane] * ratio[0][lane];
            even[lane + kLanes] = before[lane + kLanes] * ratio[1][lane];
            ratio[0][lane] *= step[lane];
            ratio[1][lane] *= step[lane];
        }
    }
}

}  // namespace

namespace {

std::vector<double> spread_anew(const ModelAxis& axis, const std::vector<double>& raw) {
    const std::size_t first = axis.first();
    const std::size_t n = raw.size();
    if (n == 0 || n != axis.end() - first) {
        return {};
    }
    std::vector<double> shape(n);
    // Channel k's kernel reaches the channels j_lo .. j_hi within three of its widths: whether its
    // weights follow by recurrence (and its kernel), else channel k spread weight by weight.
    const auto recurred = [&](std::size_t k, RecurredKernel& out) {
        const double e = axis.energy(static_cast<double>(first + k));
        const double sigma = axis.sigma_kev(e);
        const double lo = axis.channel(e - 3.0 * sigma) - static_cast<double>(first);
        const double hi = axis.channel(e + 3.0 * sigma) - static_cast<double>(first);
        const auto j_lo = static_cast<std::ptrdiff_t>(std::max(std::ceil(lo), 0.0));
        const auto j_hi = static_cast<std::ptrdiff_t>(std::min(std::floor(hi), static_cast<double>(n - 1)));
        const auto centre = static_cast<std::ptrdiff_t>(k);
        if (axis.linear() && j_lo <= centre && centre <= j_hi) {
            out = {static_cast<std::size_t>(centre - j_lo), static_cast<std::size_t>(j_hi - centre),
                   axis.kev_per_channel() / sigma};
            return true;
        }
        // Any other calibration: the weights one by one.
        double weighted = 0.0;
        double weights = 0.0;
        for (std::ptrdiff_t j = j_lo; j <= j_hi; ++j) {
            const double d = (axis.energy(static_cast<double>(first) + static_cast<double>(j)) - e) / sigma;
            const double w = std::exp(-0.5 * d * d);
            weighted += w * raw[static_cast<std::size_t>(j)];
            weights += w;
        }
        shape[k] = weights > 0.0 ? weighted / weights : raw[k];
        return false;
    };
    std::vector<double> gaussian;
    for (std::size_t k = 0; k < n; k += kLanes) {
        RecurredKernel kernel[kLanes];
        bool on[kLanes];
        bool all = true;
        std::size_t reach = 0;
        std::size_t common_below = n;
        std::size_t common_above = n;
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            on[lane] = k + lane < n && recurred(k + lane, kernel[lane]);
            all = all && on[lane];
            if (on[lane]) {
                reach = std::max({reach, kernel[lane].below, kernel[lane].above});
                common_below = std::min(common_below, kernel[lane].below);
                common_above = std::min(common_above, kernel[lane].above);
            }
        }
        if (std::none_of(std::begin(on), std::end(on), [](bool b) { return b; })) {
            continue;
        }
        lane_weights(kernel, on, reach, gaussian);
        // Each channel's sums: its own count, then the channels below, then those above, nearest first.
        double weighted[kLanes];
        double weights[kLanes];
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            weighted[lane] = on[lane] ? raw[k + lane] : 0.0;
            weights[lane] = 1.0;
        }
        const std::size_t below_together = all ? common_below : 0;
        const std::size_t above_together = all ? common_above : 0;
        for (std::size_t t = 1; t <= below_together; ++t) {
            const double* g = &gaussian[t * kLanes];
            const double* r = &raw[k - t];
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                weighted[lane] += g[lane] * r[lane];
                weights[lane] += g[lane];
            }
        }
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            for (std::size_t t = below_together + 1; on[lane] && t <= kernel[lane].below; ++t) {
                weighted[lane] += gaussian[t * kLanes + lane] * raw[k + lane - t];
                weights[lane] += gaussian[t * kLanes + lane];
            }
        }
        for (std::size_t t = 1; t <= above_together; ++t) {
            const double* g = &gaussian[t * kLanes];
            const double* r = &raw[k + t];
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                weighted[lane] += g[lane] * r[lane];
                weights[lane] += g[lane];
            }
        }
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            for (std::size_t t = above_together + 1; on[lane] && t <= kernel[lane].above; ++t) {
                weighted[lane] += gaussian[t * kLanes + lane] * raw[k + lane + t];
                weights[lane] += gaussian[t * kLanes + lane];
            }
            if (on[lane]) {
                shape[k + lane] = weights[lane] > 0.0 ? weighted[lane] / weights[lane] : raw[k + lane];
            }
        }
    }
    return shape;
}

}  // namespace

std::vector<double> spread_by_resolution(const ModelAxis& axis, const std::vector<double>& raw) {
    ModelMemo* memo = ModelMemo::current();
    return memo != nullptr ? memo->spread(axis, raw, [&] { return spread_anew(axis, raw); }) : spread_anew(axis, raw);
}

std::vector<double> continuum_shape(const ModelAxis& axis, double beam_kev, const ElementDatabase& database) {
    return spread_by_resolution(axis, detected_kramers(axis, beam_kev, database));
}

namespace {

std::vector<ModelComponent> continuum_anew(const ModelAxis& axis, double beam_kev, const std::vector<double>& shape) {
    std::vector<ModelComponent> out;
    const std::size_t first = axis.first();
    const std::size_t end = axis.end();
    if (end <= first + 4 || shape.size() != end - first || !(beam_kev > 0.0)) {
        return out;
    }
    // Knots from the lowest to the highest energy, kKnotSpacingFwhm widths apart, clamped.
    const double top = std::min(axis.highest_kev(), beam_kev);
    std::vector<double> knots(4, axis.lowest_kev());
    for (double e = axis.lowest_kev() + kKnotSpacingFwhm * axis.fwhm_kev(axis.lowest_kev()); e < top;
         e += kKnotSpacingFwhm * axis.fwhm_kev(e)) {
        if (top - e < 0.5 * kKnotSpacingFwhm * axis.fwhm_kev(e)) {
            break;
        }
        knots.push_back(e);
    }
    knots.insert(knots.end(), 4, top);
    const std::size_t basis = knots.size() - 4;
    // Each channel's four nonzero basis values, formed once for the bases that share them.
    struct Channel {
        std::size_t interval = 0;
        double n[4] = {0.0, 0.0, 0.0, 0.0};
        bool inside = false;
    };
    std::vector<Channel> channels(end - first);
    std::size_t from = 0;  // the last channel's interval, where the next one's search begins
    for (std::size_t k = first; k < end; ++k) {
        Channel& c = channels[k - first];
        c.inside = cubic_bspline_basis(knots, axis.energy(static_cast<double>(k)), from, c.interval, c.n);
        from = c.inside ? c.interval : 0;
    }
    const auto value = [&](std::size_t i, std::size_t k) {
        const Channel& c = channels[k - first];
        return c.inside && i <= c.interval && i + 3 >= c.interval ? c.n[i + 3 - c.interval] : 0.0;
    };
    for (std::size_t i = 0; i < basis; ++i) {
        const double lo = knots[i];
        const double hi = knots[i + 4];
        // The clamped ends stand on the axis' end channels, where the calibration's inverse can put
        // them a hair beyond and leave the first or last channel without a continuum.
        const auto k_lo = lo <= axis.lowest_kev()
                              ? first
                              : static_cast<std::size_t>(std::max(std::ceil(axis.channel(lo)), static_cast<double>(first)));
        const auto k_hi = hi >= axis.highest_kev()
                              ? end - 1
                              : static_cast<std::size_t>(std::min(std::floor(axis.channel(hi)), static_cast<double>(end - 1)));
        if (k_hi < k_lo) {
            continue;
        }
        std::vector<double> values(k_hi - k_lo + 1);
        for (std::size_t k = k_lo; k <= k_hi; ++k) {
            values[k - k_lo] = value(i, k) * shape[k - first];
        }
        ModelComponent c;
        c.kind = ComponentKind::Continuum;
        c.energy_kev = 0.5 * (lo + hi);
        c.curve.add(k_lo, std::move(values));
        if (c.curve.sum() > 0.0) {
            out.push_back(std::move(c));
        }
    }
    return out;
}

}  // namespace

std::vector<ModelComponent> continuum_components(const ModelAxis& axis, double beam_kev,
                                                 const std::vector<double>& shape) {
    ModelMemo* memo = ModelMemo::current();
    return memo != nullptr
               ? memo->continuum(axis, beam_kev, shape, [&] { return continuum_anew(axis, beam_kev, shape); })
               : continuum_anew(axis, beam_kev, shape);
}

ModelComponent absorption_edge(const ModelAxis& axis, const std::vector<double>& shape, double edge_kev) {
    ModelComponent edge;
    edge.kind = ComponentKind::AbsorptionEdge;
    edge.energy_kev = edge_kev;
    edge.lower = -std::numeric_limits<double>::infinity();
    const std::size_t first = axis.first();
    if (shape.size() != axis.end() - first || !(edge_kev > axis.lowest_kev()) || !(edge_kev < axis.highest_kev())) {
        return edge;
    }
    const double sigma = axis.sigma_kev(edge_kev);
    const auto start = static_cast<std::size_t>(std::max(std::floor(axis.channel(edge_kev - kGaussianReachSigma * sigma)),
                                                         static_cast<double>(first)));
    std::vector<double> values(axis.end() - start);
    for (std::size_t k = start; k < axis.end(); ++k) {
        values[k - start] =
            shape[k - first] * standard_normal_cdf((axis.energy(static_cast<double>(k)) - edge_kev) / sigma);
    }
    edge.curve.add(start, std::move(values));
    const double total = edge.curve.sum();
    if (total > 0.0) {
        edge.curve.scale(1.0 / total);
    }
    return edge;
}

namespace {

// The variance of channel k's counts under the model: counting statistics (at least one count)
// plus the modelled lines' shape error.
double channel_variance(double model, double lines) {
    const double shape = kLineShapeError * lines;
    return std::max(model, 1.0) + shape * shape;
}

}  // namespace

// The continuum's level in the counts is averaged over this many detector widths either side of
// each channel, in passes that clip the channels of the peaks, each above the last pass's level
// by this many standard deviations of its counting.
constexpr double kLevelReachFwhm = 3.0;
constexpr int kLevelPasses = 3;
constexpr double kLevelClipSigmas = 2.0;

std::vector<double> continuum_in_counts(const std::vector<double>& counts, const std::vector<double>& shape,
                                        const ModelAxis& axis) {
    const std::size_t n = std::min(counts.size(), shape.size());
    std::vector<double> ratio(n, 0.0);
    std::vector<bool> used(n, false);
    // Per channel, what it adds to the counts' sum and to the shape's, side by side: a channel
    // left out adds nothing (+0) to either, so the sums run without a branch.
    std::vector<TwoLanes> terms(n, TwoLanes{0.0, 0.0});
    const auto use = [&](std::size_t k, bool in) {
        used[k] = in;
        terms[k] = in ? TwoLanes{ratio[k] * shape[k], shape[k]} : TwoLanes{0.0, 0.0};
    };
    std::vector<std::size_t> reach(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        if (shape[k] > 0.0) {
            ratio[k] = counts[k] / shape[k];
            use(k, true);
        }
        const double e = axis.energy(static_cast<double>(axis.first() + k));
        const double channel = std::max(axis.energy(static_cast<double>(axis.first() + k) + 1.0) - e, 1e-9);
        reach[k] = static_cast<std::size_t>(std::max(kLevelReachFwhm * axis.fwhm_kev(e) / channel, 1.0));
    }
    std::vector<double> level(n, 0.0);
    // How many channels below each changed their use in the last pass: a channel with none in
    // reach keeps its level, as its sums would come out the same.
    std::vector<std::size_t> changed_below(n + 1, 0);
    for (int pass = 0; pass < kLevelPasses; ++pass) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t lo = k >= reach[k] ? k - reach[k] : 0;
            const std::size_t hi = std::min(n - 1, k + reach[k]);
            if (pass > 0 && changed_below[hi + 1] == changed_below[lo]) {
                continue;
            }
            // Four channels a step, each still added in order from lo.
            TwoLanes sums{0.0, 0.0};
            std::size_t j = lo;
            for (; j + 3 <= hi; j += 4) {
                sums += terms[j];
                sums += terms[j + 1];
                sums += terms[j + 2];
                sums += terms[j + 3];
            }
            for (; j <= hi; ++j) {
                sums += terms[j];
            }
            level[k] = sums[1] > 0.0 ? sums[0] / sums[1] : 0.0;
        }
        if (pass + 1 == kLevelPasses) {
            break;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const double expected = level[k] * shape[k];
            const bool in =
                shape[k] > 0.0 && counts[k] <= expected + kLevelClipSigmas * std::sqrt(std::max(expected, 1.0));
            changed_below[k + 1] = changed_below[k] + (in != used[k] ? 1 : 0);
            if (in != used[k]) {
                use(k, in);
            }
        }
    }
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = level[k] * shape[k];
    }
    return out;
}

void add_scaled(std::vector<double>& into, const ModelCurve& curve, double factor, std::size_t first) {
    for (const CurveSegment& s : curve.segments()) {
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            into[s.start + i - first] += factor * s.values[i];
        }
    }
}

// The modelled lines' largest value within a detector width of each channel: a peak a few eV
// off or a few per cent wider than modelled misfits its flanks in proportion to its height, not
// to the little it puts there. The windows depend on the axis alone, so they are found once for
// all the fits on it (line_reach_of).
class LineReach {
public:
    // Over the axis' first n channels.
    LineReach(const ModelAxis& axis, std::size_t n) {
        lo_.reserve(n);
        hi_.reserve(n);
        // A channel's upper edge is the next one's energy, carried over.
        double e = axis.energy(static_cast<double>(axis.first()));
        for (std::size_t k = 0; k < n; ++k) {
            const double above = axis.energy(static_cast<double>(axis.first() + k) + 1.0);
            const double half = axis.fwhm_kev(e) / std::max(above - e, 1e-9);
            const auto w = static_cast<std::size_t>(std::max(half, 1.0));
            lo_.push_back(k > w ? k - w : 0);
            hi_.push_back(std::min(k + w, n - 1));
            monotone_ = monotone_ && (k == 0 || (lo_[k] >= lo_[k - 1] && hi_[k] >= hi_[k - 1]));
            e = above;
        }
    }

    void apply(std::vector<double>& lines) const {
        if (lines.size() != lo_.size()) {
            return;
        }
        if (monotone_) {
            sliding(lines);
        } else {
            sparse_table(lines);
        }
    }

private:
    // Both ends of the windows move up with the channel: one pass with a queue of the largest
    // values in reach, in place (the queue holds its channels' values: a channel is read before
    // it is written, at the window's top, and written behind it).
    void sliding(std::vector<double>& lines) const {
        MonotoneQueue& largest = largest_;
        largest.clear();
        std::size_t next = 0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            for (; next <= hi_[k]; ++next) {
                largest.push(next, lines[next]);
            }
            while (largest.front() < lo_[k]) {
                largest.pop_front();
            }
            lines[k] = largest.front_value();
        }
    }

    // Any windows: the maxima over spans of 1, 2, 4, ... channels from each channel; a window's
    // maximum is that of the two largest such spans that cover it.
    void sparse_table(std::vector<double>& lines) const {
        const std::size_t n = lines.size();
        std::vector<std::vector<double>> maxima{lines};
        for (std::size_t span = 1; 2 * span <= n; span *= 2) {
            const std::vector<double>& shorter = maxima.back();
            std::vector<double> longer(n - 2 * span + 1);
            for (std::size_t i = 0; i < longer.size(); ++i) {
                longer[i] = std::max(shorter[i], shorter[i + span]);
            }
            maxima.push_back(std::move(longer));
        }
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t level = 0;
            while ((std::size_t{2} << level) <= hi_[k] - lo_[k] + 1) {
                ++level;
            }
            lines[k] = std::max(maxima[level][lo_[k]], maxima[level][hi_[k] + 1 - (std::size_t{1} << level)]);
        }
    }

    std::vector<std::size_t> lo_;
    std::vector<std::size_t> hi_;
    bool monotone_ = true;
    mutable MonotoneQueue largest_;  // the queue of the last pass, its storage kept for the next
};

namespace {

// The windows of the axis' first n channels, valid until the thread asks for another axis'. They
// depend on the axis alone, and a refinement of the response fits one axis many times: the last
// axis' are kept for the thread.
const LineReach& line_reach_of(const ModelAxis& axis, std::size_t n) {
    struct Kept {
        ModelAxis axis;
        std::size_t n;
        LineReach reach;
    };
    thread_local std::optional<Kept> kept;
    if (!kept || !(kept->axis == axis) || kept->n != n) {
        kept.emplace(Kept{axis, n, LineReach(axis, n)});
    }
    return kept->reach;
}

}  // namespace

void reach_of_lines(const ModelAxis& axis, std::vector<double>& lines) {
    line_reach_of(axis, lines.size()).apply(lines);
}

namespace {

ModelFit fit_anew(const std::vector<double>& counts, const ModelAxis& axis,
                  const std::vector<ModelComponent>& components, const std::vector<double>& start,
                  const std::vector<double>& near, const std::vector<double>& held) {
    ModelFit fit;
    const std::size_t first = axis.first();
    const std::size_t end = std::min(axis.end(), counts.size());
    const std::size_t m = components.size();
    if (end <= first || m == 0) {
        return fit;
    }
    const std::size_t n = end - first;
    std::vector<double> y(counts.begin() + static_cast<std::ptrdiff_t>(first),
                          counts.begin() + static_cast<std::ptrdiff_t>(end));
    for (double& v : y) {
        v = std::isfinite(v) && v > 0.0 ? v : 0.0;
    }
    // With a part of the model held, the components are fitted to what the counts leave above it.
    const bool holds = held.size() == n;
    std::vector<double> above;
    if (holds) {
        above.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            above[k] = y[k] - held[k];
        }
    }
    const std::vector<double>& fitted = holds ? above : y;

    std::vector<double> a = start.size() == m ? start : std::vector<double>(m, 0.0);
    const bool from_near = near.size() == n;
    // The scratch of the thread's last fit, kept with its storage: every value is written before
    // it is read (the weights here, the lines by each round's model, the Gram matrix by its sums).
    struct Scratch {
        std::vector<double> weights;
        std::vector<double> lines;
        std::vector<double> gram;
    };
    thread_local Scratch scratch;
    std::vector<double>& weights = scratch.weights;
    weights.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        weights[k] = from_near ? 1.0 / near[k] : 1.0 / std::max(y[k], 1.0);
    }
    std::vector<double> model(n, 0.0);
    std::vector<double>& lines = scratch.lines;
    lines.resize(n);
    const LineReach& line_reach = line_reach_of(axis, n);
    const CurvesByChannel by_channel(components, first, n);
    std::vector<char> is_line(m);
    for (std::size_t j = 0; j < m; ++j) {
        is_line[j] = components[j].kind != ComponentKind::Continuum && components[j].kind != ComponentKind::AbsorptionEdge;
    }
    const auto form_model = [&]() { by_channel.combine(a, is_line, model, lines); };
    std::vector<double>& gram = scratch.gram;
    gram.resize(m * m);
    std::vector<double> b(m);
    std::vector<double> scale(m);  // the square roots of the Gram matrix's diagonal
    std::vector<std::vector<std::size_t>> coupled(m);
    const int rounds = from_near ? kReweightingsFromNear : kReweightings;
    for (int round = 0; round < rounds; ++round) {
        by_channel.normal_equations(fitted, weights, gram, b);
        // Each amplitude meets only the few components its curve overlaps (the spline's
        // neighbours, the lines beside it): the sweeps skip the zeros of the Gram matrix.
        for (std::size_t j = 0; j < m; ++j) {
            coupled[j].clear();
            for (std::size_t i = 0; i < m; ++i) {
                if (i != j && gram[j * m + i] != 0.0) {
                    coupled[j].push_back(i);
                }
            }
            scale[j] = std::sqrt(gram[j * m + j]);
        }
        // The solution within the bounds found directly, then projected Gauss-Seidel within the
        // bounds from it (from where the search stood when it found none), which stops at once at
        // the solution.
        solve_within_bounds(gram, b, components, kConverged, a);
        for (int sweep = 0; sweep < kMostSweeps; ++sweep) {
            double change = 0.0;
            double size = 0.0;
            for (std::size_t j = 0; j < m; ++j) {
                const double* row = &gram[j * m];
                if (!(row[j] > 0.0)) {
                    a[j] = 0.0;
                    continue;
                }
                double r = b[j];
                for (const std::size_t i : coupled[j]) {
                    r -= row[i] * a[i];
                }
                const double next = std::clamp(r / row[j], components[j].lower, components[j].upper);
                change += std::abs(next - a[j]) * scale[j];
                size += std::abs(next) * scale[j];
                a[j] = next;
            }
            if (change <= kConverged * std::max(size, 1.0)) {
                break;
            }
        }
        form_model();
        if (holds) {
            for (std::size_t k = 0; k < n; ++k) {
                model[k] += held[k];
            }
        }
        line_reach.apply(lines);
        // The last round's variances are the fit's, formed below.
        if (round + 1 < rounds) {
            for (std::size_t k = 0; k < n; ++k) {
                weights[k] = 1.0 / channel_variance(model[k], lines[k]);
            }
        }
    }
    fit.ok = true;
    fit.amplitudes = std::move(a);
    fit.variance.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        fit.variance[k] = channel_variance(model[k], lines[k]);
        const double r = y[k] - model[k];
        fit.misfit += r * r / fit.variance[k];
    }
    fit.model = std::move(model);
    return fit;
}

}  // namespace

ModelFit fit_spectrum_model(const std::vector<double>& counts, const ModelAxis& axis,
                            const std::vector<ModelComponent>& components, const std::vector<double>& start,
                            const std::vector<double>& near, const std::vector<double>& held) {
    return fit_anew(counts, axis, components, start, near, held);
}

double misfit_drop(const std::vector<double>& counts, const ModelAxis& axis, const ModelFit& fit,
                   const ModelCurve& curve) {
    if (!fit.ok || curve.empty()) {
        return 0.0;
    }
    const std::size_t first = axis.first();
    double gg = 0.0;
    double gr = 0.0;
    // The channels of the axis the fit and the counts hold.
    const std::size_t end = std::min(first + fit.model.size(), counts.size());
    for (const CurveSegment& s : curve.segments()) {
        const std::size_t lo = std::max(s.start, first);
        const std::size_t hi = std::min(s.start + s.values.size(), end);
        for (std::size_t c = lo; c < hi; ++c) {
            const double v = s.values[c - s.start];
            const double w = 1.0 / fit.variance[c - first];
            gg += v * v * w;
            gr += v * (counts[c] - fit.model[c - first]) * w;
        }
    }
    return gg > 0.0 && gr > 0.0 ? gr * gr / gg : 0.0;
}

}  // namespace tyx::algorithm
