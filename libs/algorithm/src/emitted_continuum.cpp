#include "tyx/algorithm/emitted_continuum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include "tyx/algorithm/spectrum_model.h"
#include "tyx/algorithm/xpp_correction.h"
#include "tyx/foundation/gaussian.h"

namespace tyx::algorithm {

double detector_fwhm_kev(double mn_fwhm_ev, double energy_kev) {
    // The resolution model's defaults, built once: this runs per channel and per line.
    static const ProcessingStageConfig detector;
    const double mn_fwhm_kev = (mn_fwhm_ev > 0.0 ? mn_fwhm_ev : detector.reference_fwhm_ev) / 1000.0;
    const double fano_kev = foundation::kFwhmPerSigmaSquared * detector.fano_factor * detector.pair_energy_ev / 1000.0;
    const double fwhm2 = mn_fwhm_kev * mn_fwhm_kev + fano_kev * (energy_kev - detector.reference_energy_ev / 1000.0);
    return std::sqrt(std::max(fwhm2, 0.0025));
}

namespace {

// Above kFineShapeKev the shape is formed every kShapeStrideKev and interpolated between: there
// the continuum bends over tens of channels and steps only at the specimen's edges, which the
// detector's resolution spreads over twice that and more.
constexpr double kFineShapeKev = 1.2;
constexpr double kShapeStrideKev = 0.04;

}  // namespace

class SpecimenContinuum::Impl {
public:
    Impl(const SpectrumGeometry& geometry, const Composition& composition,
                   std::shared_ptr<const ElementDatabase> held, std::size_t n)
        : geometry_(geometry), held_(std::move(held)), database_(*held_),
          means_(xpp_composition_means(composition, database_)), absorption_(composition, database_), raw_(n, -1.0),
          at_(n, std::numeric_limits<double>::quiet_NaN()), shape_(n, -1.0) {
        double z = 0.0;
        double sum = 0.0;
        for (const auto& [element, fraction] : composition) {
            const auto it = database_.find(element);
            if (it != database_.end() && fraction > 0.0 && it->second.atomic_number > 0) {
                z += fraction * it->second.atomic_number;
                sum += fraction;
            }
        }
        const double e0 = geometry.beam_kev;
        usable_ = e0 > 0.0 && geometry.slope_kev > 0.0 && sum > 0.0 && means_.valid &&
                  geometry.takeoff_deg > 0.0;
        if (usable_) {
            z /= sum;
            exponent_ = 1.109 - 0.00435 * z + 0.00175 * e0;
            m_ = ionisation_exponent(LineFamily::K, static_cast<std::int32_t>(std::lround(z)));
            csc_ = 1.0 / std::sin(geometry.takeoff_deg * std::numbers::pi / 180.0);
            top_kev_ = e0;
            stride_ = static_cast<std::size_t>(
                std::max(1.0, std::round(kShapeStrideKev / geometry.slope_kev)));
        }
    }

    double operator()(std::size_t k) {
        if (!usable_ || k >= shape_.size()) {
            return 0.0;
        }
        if (shape_[k] < 0.0) {
            const std::size_t k0 = k - k % stride_;
            if (!coarse(k) || k == k0 || k0 + stride_ >= shape_.size()) {
                shape_[k] = spread(k);
            } else {
                const double s0 = (*this)(k0);
                const double s1 = (*this)(k0 + stride_);
                const double t = static_cast<double>(k - k0) / static_cast<double>(stride_);
                shape_[k] = s0 > 0.0 && s1 > 0.0 ? s0 + t * (s1 - s0) : spread(k);
            }
        }
        return shape_[k];
    }

private:
    bool coarse(std::size_t k) const {
        return stride_ > 1 && geometry_.energy(static_cast<double>(k)) >= kFineShapeKev;
    }

    // The shape before the spread, interpolated between the stride's channels where coarse: kept,
    // as every spread within reach of the channel reads it.
    double raw_at(std::size_t j) {
        double& kept = at_[j];
        if (std::isnan(kept)) {
            kept = interpolated_raw(j);
        }
        return kept;
    }

    double interpolated_raw(std::size_t j) {
        const std::size_t j0 = j - j % stride_;
        if (!coarse(j) || j == j0 || j0 + stride_ >= raw_.size()) {
            return raw(j);
        }
        const double r0 = raw(j0);
        const double r1 = raw(j0 + stride_);
        if (r0 < 0.0 || r1 < 0.0) {
            return raw(j);
        }
        const double t = static_cast<double>(j - j0) / static_cast<double>(stride_);
        return r0 + t * (r1 - r0);
    }

    // The shape at channel k spread by the detector's resolution.
    double spread(std::size_t k) {
        const double gain = geometry_.slope_kev;
        const double sigma = detector_fwhm_kev(geometry_.detector_fwhm_ev, std::max(geometry_.energy(static_cast<double>(k)), 0.0)) /
                             foundation::kFwhmPerSigma / gain;
        const auto reach = static_cast<std::size_t>(std::ceil(3.0 * sigma));
        // The kernel is even in j - k (a negated distance gives the same weight to the bit), so
        // each weight is formed once for both sides.
        kernel_.resize(reach + 1);
        for (std::size_t i = 0; i <= reach; ++i) {
            const double d = static_cast<double>(i) / sigma;
            kernel_[i] = std::exp(-0.5 * d * d);
        }
        double weighted = 0.0;
        double weights = 0.0;
        for (std::size_t j = k > reach ? k - reach : 0; j < raw_.size() && j <= k + reach; ++j) {
            const double w = kernel_[j > k ? j - k : k - j];
            const double r = raw_at(j);
            if (r < 0.0) {
                break;  // beyond the range: no spread to form
            }
            weighted += w * r;
            weights += w;
        }
        const double last = static_cast<double>(std::min(k + reach, raw_.size() - 1));
        const bool complete = geometry_.energy(last) < top_kev_;
        return complete && weights > 0.0 ? weighted / weights : 0.0;
    }

    // Before the spread; -1 beyond the range.
    double raw(std::size_t k) {
        if (raw_[k] != -1.0) {
            return raw_[k];
        }
        const double e = geometry_.energy(static_cast<double>(k));
        if (!(e < top_kev_)) {
            return raw_[k] = -2.0;
        }
        raw_[k] = 0.0;
        if (!(e > 0.0)) {
            return 0.0;
        }
        const XppParameters depth = xpp_parameters(e, geometry_.beam_kev, m_, means_, 1.0);
        const double mu = absorption_.at(e);
        if (!depth.ok() || !(mu >= 0.0) || !(depth.f > 0.0)) {
            return 0.0;
        }
        const double value = std::pow((geometry_.beam_kev - e) / e, exponent_) * depth.emitted(mu * csc_) /
                             depth.f * transmission(k, e);
        raw_[k] = std::isfinite(value) && value > 0.0 ? value : 0.0;
        return raw_[k];
    }

    // The detector's transmission at channel k (energy e), the same for every specimen: kept for
    // the last calibration and database, shared between threads.
    double transmission(std::size_t k, double e) const {
        struct Table {
            std::shared_ptr<const ElementDatabase> database;  // held: its address stays its own
            double offset = 0.0;
            double gain = 0.0;
            double quadratic = 0.0;
            std::vector<double> values;  // -1 not formed yet
        };
        static std::mutex mutex;
        static Table table;
        const std::lock_guard<std::mutex> lock(mutex);
        if (table.database != held_ || table.offset != geometry_.offset_kev ||
            table.gain != geometry_.slope_kev ||
            table.quadratic != geometry_.quadratic_kev) {
            table = Table{held_, geometry_.offset_kev, geometry_.slope_kev,
                          geometry_.quadratic_kev, {}};
        }
        if (table.values.size() <= k) {
            table.values.resize(k + 1, -1.0);
        }
        if (table.values[k] < 0.0) {
            table.values[k] = detector_efficiency(e, database_);
        }
        return table.values[k];
    }

    SpectrumGeometry geometry_;
    std::shared_ptr<const ElementDatabase> held_;
    const ElementDatabase& database_;
    XppCompositionMeans means_;
    CompositionAbsorption absorption_;
    std::vector<double> raw_;    // -1 not formed yet, -2 beyond the range
    std::vector<double> at_;     // raw_at's, NaN not formed yet
    std::vector<double> shape_;  // -1 not formed yet
    std::vector<double> kernel_;  // spread's weights by distance in channels, formed for each channel spread
    std::size_t stride_ = 1;
    bool usable_ = false;
    double exponent_ = 1.0;
    double m_ = 0.0;
    double csc_ = 1.0;
    double top_kev_ = 0.0;
};


SpecimenContinuum::SpecimenContinuum(const SpectrumGeometry& geometry, const Composition& composition,
                                     std::shared_ptr<const ElementDatabase> database, std::size_t channels)
    : impl_(std::make_unique<Impl>(geometry, composition, std::move(database), channels)) {}

SpecimenContinuum::~SpecimenContinuum() = default;

double SpecimenContinuum::operator()(std::size_t channel) { return (*impl_)(channel); }

}  // namespace tyx::algorithm
