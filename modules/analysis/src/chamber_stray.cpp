#include "chamber_stray.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tyx/foundation/numbers.h"

namespace tyx::analysis {

namespace {

// The continuum's witness of the composition. Kramers' continuum grows with the specimen's mean
// atomic number while a line grows with its element's mass fraction, so a line that does not come
// from the specimen (a chamber material's, excited by the backscattered electrons on the stage or
// the pole piece) makes a composition whose continuum the spectrum does not show: pure B read as
// 40 wt% Fe would give several times the continuum of pure B. The rows' corrected intensities on
// the line weights' scale (counts per unit mass fraction) give the dose; Kramers' constant on that
// scale turns dose x mean Z x the model's continuum shape into counts per keV. On the measured
// spectra of more than one element the continuum over the composition's is 0.85-1.26 with this
// constant, but for BN at 25 kV, whose B and N lines lie on the window's cut-off and read low, so
// that its continuum reads 2.5 times the composition's: light lines read low raise the ratio,
// which never marks a row. The generator's specimens read 0.97-1.03 on the line weights' detector.
constexpr double kKramersOnWeightScale = 0.62;
// Below this ratio the continuum bears out less than half of the composition: the element whose
// removal raises the ratio most is marked.
constexpr double kContinuumShortfall = 0.5;
// Over this band of the beam energy the continuum is the specimen's, clear of the window's
// cut-off and of the Duane-Hunt end.
constexpr double kBandLow = 0.3;
constexpr double kBandHigh = 0.75;

struct ContinuumBand {
    std::shared_ptr<const algorithm::ElementDatabase> database;
    algorithm::SpectrumGeometry geometry;
    double measured = 0.0;  // the fitted continuum's counts over the band
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The measured continuum over the one the rows' composition (without the element `left_out`)
// gives for their dose; 0 when either cannot be formed.
double continuum_over_composition(const ContinuumBand& band, const std::vector<algorithm::QuantRow>& rows,
                                  const std::string& left_out) {
    double dose = 0.0;
    double measured_fraction = 0.0;
    algorithm::Composition composition;
    double z_mean = 0.0;
    double sum = 0.0;
    for (const algorithm::QuantRow& row : rows) {
        const auto it = band.database->find(row.element);
        if (row.element == left_out || !(row.mass_fraction > 0.0) || it == band.database->end()) {
            continue;
        }
        // Stoichiometric oxygen has no intensity: it adds to the mass, not to the dose.
        if (row.intensity_ratio > 0.0) {
            dose += row.z_factor * row.a_factor * row.f_factor * row.intensity_ratio;
            measured_fraction += row.mass_fraction;
        }
        composition[row.element] += row.mass_fraction;
        z_mean += row.mass_fraction * it->second.atomic_number;
        sum += row.mass_fraction;
    }
    if (!(dose > 0.0) || !(measured_fraction > 0.0) || !(sum > 0.0)) {
        return 0.0;
    }
    dose /= measured_fraction;
    for (auto& [element, fraction] : composition) {
        fraction /= sum;
    }
    z_mean /= sum;
    algorithm::SpecimenContinuum shape(band.geometry, composition, band.database, band.end);
    double predicted = 0.0;
    for (std::size_t k = band.begin; k < band.end; ++k) {
        predicted += shape(k);
    }
    predicted *= kKramersOnWeightScale * dose * z_mean * band.geometry.slope_kev;
    return predicted > 0.0 && std::isfinite(predicted) ? band.measured / predicted : 0.0;
}

}  // namespace

std::string mark_unborne_element(const algorithm::SpectrumGeometry& geometry,
                                 std::shared_ptr<const algorithm::ElementDatabase> database,
                                 const std::vector<double>& background, algorithm::QuantResult& result) {
    ContinuumBand band;
    band.geometry = geometry;
    band.database = std::move(database);
    if (!band.database || !(geometry.slope_kev > 0.0) || !(geometry.beam_kev > 0.0) || result.rows.size() < 2) {
        return {};
    }
    band.begin = background.size();
    for (std::size_t k = 0; k < background.size(); ++k) {
        const double e = geometry.energy(static_cast<double>(k));
        if (e >= kBandLow * geometry.beam_kev && e < kBandHigh * geometry.beam_kev) {
            band.begin = std::min(band.begin, k);
            band.end = k + 1;
            band.measured += std::max(background[k], 0.0);
        }
    }
    if (band.end <= band.begin) {
        return {};
    }
    const double ratio = continuum_over_composition(band, result.rows, {});
    if (!(ratio > 0.0) || !(ratio < kContinuumShortfall)) {
        return {};
    }
    const algorithm::QuantRow* marked = nullptr;
    double best = ratio;
    for (const algorithm::QuantRow& row : result.rows) {
        if (!(row.net_counts > 0.0)) {
            continue;
        }
        const double without = continuum_over_composition(band, result.rows, row.element);
        if (without > best) {
            best = without;
            marked = &row;
        }
    }
    if (marked == nullptr) {
        return {};
    }
    const std::string element = marked->element;
    for (algorithm::QuantRow& row : result.rows) {
        row.trace_by_correction = row.trace_by_correction || row.element == element;
    }
    result.message += (result.message.empty() ? "" : "\n") + element +
                      " 的谱线未得到连续谱的佐证（连续谱仅为按此成分应有的 " +
                      foundation::format_fixed(ratio * 100.0, 0) + "%），疑为样品室杂散峰，不作为主元素";
    return element;
}

}  // namespace tyx::analysis
