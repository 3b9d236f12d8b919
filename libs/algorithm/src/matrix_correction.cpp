/*
 * Turns measured intensity ratios into mass fractions by correction factors that themselves depend
 * on the composition, hence the passes. apply_matrix_correction prepares the request, reuses or
 * builds a CorrectionPlan, iterates it, and then writes factors, model sigmas and a computed
 * oxygen row into the result. The plan resolves element records and constant terms once; each pass
 * turns a composition into PassTables, from which the factors of all rows are read. The plan
 * points into the element database, so the database must outlive it; the kept plan is stored with
 * a shared_ptr to its database for this reason. corrected_fractions runs one such pass at given
 * scales without iterating.
 */
#include "tyx/algorithm/matrix_correction.h"

#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/xpp_correction.h"
#include "tyx/algorithm/zaf_correction.h"
#include "tyx/foundation/numbers.h"
#include "xpp_model.h"
#include "zaf_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tyx::algorithm {
namespace {

// Running out of passes is not a failure: iterate_correction still returns true with the values of
// the last one.
constexpr int kMaxPasses = 30;
// Compared with the largest absolute change of any row's mass fraction in a pass; 1e-4 is 0.01 %
// by mass.
constexpr double kTolerance = 1e-4;
constexpr double kOxygenMolarMass = 15.999;
constexpr const char* kDefaultEdgeResource = "databases/edge_energies.csv";
// Shown with the skipped oxygen row; it says that oxygen was calculated by stoichiometry and that
// the measured peak takes no separate part.
constexpr const char* kMeasuredOxygenReason = "已按化学计量比计算氧含量，实测氧峰不再单独参与定量";

// A factor of 1.0 means no correction. With XPP on, the whole XPP factor is stored in a and z
// stays at 1.0.
struct RowFactors {
    double z = 1.0;
    double a = 1.0;
    double f = 1.0;
    XppStatus xpp = XppStatus::ok;
};

// One way a pass is evaluated: 0 is the plain correction, 1 the perturbed value of the
// uncertainty budget (mu/rho or backscatter scale).
constexpr std::size_t kPlain = 0;
constexpr std::size_t kPerturbed = 1;

using zaf_detail::first_shell;
using zaf_detail::pair_factor;

// Duncumb-Reed backscatter factor of one element, as backscatter_factor gives it for the
// pure element.
double element_backscatter(const ElementAtomicData& data, double ec, double e0, double scale) {
    return data.atomic_number > 0 ? zaf_detail::element_backscatter(data.atomic_number, ec / e0, scale) : 1.0;
}

// Everything of one specimen element that does not change between passes.
struct Slot {
    std::string symbol;
    // Points at the database's own entry and owns nothing.
    const ElementAtomicData* data = nullptr;  // null: not in the database
};

// One characteristic line of another element that may fluoresce the row's line; only the
// specimen's mass absorption at the two energies and the element's fraction change per pass.
struct FluorescenceTerm {
    // Slot of the element that emits the exciting line, whose current fraction scales the term.
    std::size_t slot = 0;
    std::size_t energy = 0;  // E_q in the energy table
    // Factor for the pair of line families, the row's and the exciting line's; pairs with 0 are
    // not stored.
    double p = 0.0;
    // Filled in by plan_rows once the absorption table exists; terms still negative then are
    // erased.
    double mu_iq = -1.0;     // the emitter's own mu/rho at E_q
    double omega_j = 0.0;
    double weight_ratio = 0.0;  // A_e / A_j
    // The function u ln u - u + 1 at the exciting shell's overvoltage over the same at the row's
    // shell.
    double g = 0.0;
    // Relative intensity of the exciting line.
    double w = 0.0;
};

// What one row needs that no pass changes. The flags fluorescence, zaf_z and zaf_a act as gates:
// while one is false the matching factor is 1.0 and the fields below it must not be read as
// results.
struct RowPlan {
    std::size_t slot = 0;
    const ElementAtomicData* data = nullptr;
    LineFamily family = LineFamily::Other;
    // Critical energy in keV: the family's edge, or the line energy where the element has none.
    double ec = 0.0;
    bool edge_missing = false;  // no edge for the family: the line energy stands in for it
    std::size_t energy = 0;     // line energy in the energy table

    // Fluorescence (Reed): possible only with a usable shell of the line's family.
    bool fluorescence = false;
    double sigma_i = 0.0;
    double jump_factor = 0.0;  // (r_i - 1) / r_i
    std::vector<FluorescenceTerm> terms;

    // ZAF atomic number: stopping powers per slot, backscatter factors per slot and scale.
    bool zaf_z = false;
    double s_e = 0.0;
    std::vector<double> stopping;
    std::array<std::vector<double>, 2> backscatter;
    std::array<double, 2> backscatter_pure{};
    // ZAF absorption: the pure emitter's f(chi) per mu/rho scale.
    bool zaf_a = false;
    double sigma = 0.0;
    std::array<double, 2> f_pure{};

    // XPP: the pure emitter's shape per backscatter scale.
    XppStatus xpp_emitter = XppStatus::ok;
    xpp_detail::Emitter emitter;
    std::array<XppParameters, 2> standard;
};

// The specimen as fractions per slot, and what a pass derives from them for every row.
struct PassTables {
    // Indexed like the plan's slots; mu below is indexed like the plan's energies. Both fit only
    // the plan that made them.
    std::vector<double> fractions;
    std::vector<double> mu;       // specimen mu/rho per energy, -1 when unavailable
    XppCompositionMeans means;
    double h_s = 0.0;
};

// The matrix correction of one call: element records resolved once, the mass absorption of
// every element at every energy the correction needs, and each row's constant parts. A pass
// then costs a weighted sum per energy and the per-row factors.
class CorrectionPlan {
public:
    // The specimen's elements are the rows', oxygen when it is added by stoichiometry, and the
    // entries of `extra`; the scales are the perturbed mu/rho and backscatter scales of the
    // uncertainty budget (slot kPerturbed).
    CorrectionPlan(const std::vector<QuantRow>& rows, bool oxygen, const Composition& extra,
                   const ElementDatabase& database, double e0, double psi, double psi_a, bool use_xpp,
                   double mu_scale, double backscatter_scale)
        : e0_(e0), psi_(psi), psi_a_(psi_a), use_xpp_(use_xpp), mu_scales_{1.0, mu_scale},
          backscatter_scales_{1.0, backscatter_scale} {
        // Collects the distinct symbols first and numbers them afterwards in the map's order, so
        // rows of one element share a slot. Rows for Fe, Fe and Al give Al slot 0 and Fe slot 1.
        std::map<std::string, std::size_t, std::less<>> index;
        for (const QuantRow& row : rows) {
            index.emplace(row.element, 0);
        }
        if (oxygen) {
            index.emplace("O", 0);
        }
        for (const auto& entry : extra) {
            index.emplace(entry.first, 0);
        }
        for (auto& [symbol, i] : index) {
            i = slots_.size();
            const auto it = database.find(symbol);
            slots_.push_back(Slot{symbol, it == database.end() ? nullptr : &it->second});
        }
        // Without added oxygen the index is one past the last slot, which oxygen_fraction
        // recognises as none.
        oxygen_slot_ = oxygen ? index.at("O") : slots_.size();
        row_slot_.reserve(rows.size());
        for (const QuantRow& row : rows) {
            row_slot_.push_back(index.at(row.element));
        }
        // Comes last because it reads the slots and the rows' slot numbers.
        plan_rows(rows);
    }

    // A composition given by symbol as slot fractions.
    std::vector<double> fractions(const Composition& composition) const {
        // Symbols that have no slot are passed over, and slots that the composition does not name
        // stay at 0.
        std::vector<double> c(slots_.size(), 0.0);
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            if (const auto it = composition.find(slots_[s].symbol); it != composition.end()) {
                c[s] = it->second;
            }
        }
        return c;
    }

    // Composition of the rows: each slot the sum of its rows' fractions.
    std::vector<double> composition(const std::vector<QuantRow>& rows) const {
        std::vector<double> c(slots_.size(), 0.0);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            c[row_slot_[i]] += rows[i].mass_fraction;
        }
        return c;
    }

    // add_oxygen_by_stoichiometry on slot fractions.
    void add_oxygen(std::vector<double>& c) const {
        // Writes to the oxygen slot at the end, so it may be called only on a plan formed with
        // oxygen on.
        double cation_mass = 0.0;
        double oxygen_moles = 0.0;
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            if (s == oxygen_slot_ || !(c[s] > 0.0)) {
                continue;
            }
            // An element without a listed valence still takes its share of the mass, though it
            // binds no oxygen.
            cation_mass += c[s];
            const int valence = common_oxide_valence(slots_[s].symbol);
            const ElementAtomicData* data = slots_[s].data;
            if (valence > 0 && data != nullptr && data->atomic_weight > 0.0) {
                // Half the valence is the number of oxygen atoms per cation. Si alone at 1.0, with
                // atomic weight 28.085 and valence 4, binds 1.139 of oxygen by mass, which leaves
                // 0.467 Si and 0.533 O after the division by the total.
                oxygen_moles += (c[s] / data->atomic_weight) * (valence / 2.0);
            }
        }
        const double oxygen_mass = oxygen_moles * kOxygenMolarMass;
        const double total = oxygen_mass + cation_mass;
        // With no positive fraction there is nothing to scale, and the composition is left as it
        // came.
        if (!(total > 0.0)) {
            return;
        }
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            if (s != oxygen_slot_) {
                c[s] /= total;
            }
        }
        // Overwrites the oxygen of the pass before instead of adding to it, so the value does not
        // build up from pass to pass.
        c[oxygen_slot_] = std::max(oxygen_mass / total, 0.0);
    }

    double oxygen_fraction(const std::vector<double>& c) const {
        return oxygen_slot_ < c.size() ? c[oxygen_slot_] : 0.0;
    }

    // Derives from one composition all that the factor functions share: the specimen's absorption
    // at each planned energy, the XPP means and the mean h for the Philibert term.
    PassTables tables(std::vector<double> c) const {
        PassTables t;
        t.fractions = std::move(c);
        const std::vector<double>& f = t.fractions;
        t.mu.assign(energies_.size(), -1.0);
        for (std::size_t k = 0; k < energies_.size(); ++k) {
            double weighted = 0.0;
            double fractions = 0.0;
            for (std::size_t s = 0; s < slots_.size(); ++s) {
                const double mu = element_mu_[s][k];
                if (f[s] > 0.0 && slots_[s].data != nullptr && mu >= 0.0) {
                    weighted += f[s] * mu;
                    fractions += f[s];
                }
            }
            // Averages over the elements that have a coefficient here, so a missing one does not
            // pull the mean down. Fractions 0.6 at 100, 0.3 at 200 and 0.1 without a value give
            // 120 / 0.9 = 133.3.
            t.mu[k] = fractions > 0.0 ? weighted / fractions : -1.0;
        }
        xpp_detail::MeansAccumulator sums;
        double h_sum = 0.0;
        double h_fractions = 0.0;
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const ElementAtomicData* data = slots_[s].data;
            if (!(f[s] > 0.0) || data == nullptr) {
                continue;
            }
            if (data->atomic_number >= 1 && data->atomic_weight > 0.0) {
                sums.add(f[s], *data);
            }
            if (data->atomic_number > 0 && data->atomic_weight > 0.0) {
                const double z = data->atomic_number;
                // The term 1.2 A / Z² is averaged by mass fraction. Iron, with A 55.845 and Z 26,
                // contributes about 0.099.
                h_sum += 1.2 * data->atomic_weight / (z * z) * f[s];
                h_fractions += f[s];
            }
        }
        t.means = sums.means();
        t.h_s = h_fractions > 0.0 ? h_sum / h_fractions : 0.0;
        return t;
    }

    // Sums the extra emission that other elements' lines excite in this row and returns 1 / (1 +
    // sum), which takes it off the measured intensity: a sum of 0.05 gives 0.952. Where the plan
    // or the specimen's absorption gives no basis the factor is 1.
    double fluorescence(std::size_t i, const PassTables& t) const {
        const RowPlan& r = rows_[i];
        if (!r.fluorescence) {
            return 1.0;
        }
        const double mu_l = t.mu[r.energy];
        if (!(mu_l >= 0.0)) {
            return 1.0;
        }
        const double sin_psi = std::sin(psi_);
        double sum = 0.0;
        for (const FluorescenceTerm& term : r.terms) {
            const double c_j = t.fractions[term.slot];
            const double mu_q = t.mu[term.energy];
            if (!(c_j > 0.0) || !(mu_q > 0.0)) {
                continue;
            }
            // u stands for absorption on the way out and v for the spread of the beam's electrons
            // in depth, both relative to absorption of the exciting line. Each is a divisor below,
            // hence the strict tests for being positive; log1p keeps small values exact.
            const double u = mu_l / (mu_q * sin_psi);
            const double v = r.sigma_i / mu_q;
            if (!(u > 0.0) || !(v > 0.0)) {
                continue;
            }
            sum += (std::log1p(v) / v + std::log1p(u) / u) * 0.5 * term.p * c_j * (term.mu_iq / mu_q) *
                   r.jump_factor * term.omega_j * term.weight_ratio * term.g * term.w;
        }
        return sum > 0.0 ? 1.0 / (1.0 + sum) : 1.0;
    }

    // Multiplies the specimen's mean stopping power over the emitter's by the emitter's
    // backscatter factor over the specimen's. Ratios of 1.1 and 0.95 give 1.045. bs picks the
    // plain or perturbed backscatter scale, while the stopping powers have no scale.
    double zaf_atomic_number(std::size_t i, const PassTables& t, std::size_t bs) const {
        const RowPlan& r = rows_[i];
        if (!r.zaf_z) {
            return 1.0;
        }
        double weighted = 0.0;
        double fractions = 0.0;
        double r_weighted = 0.0;
        double r_fractions = 0.0;
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const double c = t.fractions[s];
            if (!(c > 0.0)) {
                continue;
            }
            weighted += c * r.stopping[s];
            fractions += c;
            if (slots_[s].data != nullptr && slots_[s].data->atomic_number > 0) {
                r_weighted += c * r.backscatter[bs][s];
                r_fractions += c;
            }
        }
        if (!(r.s_e > 0.0) || !(weighted > 0.0) || !(fractions > 0.0)) {
            return 1.0;
        }
        const double s_s = weighted / fractions;
        // Backscatter is averaged over the elements with a known atomic number only, with its own
        // sum of fractions.
        const double r_s = r_fractions > 0.0 ? r_weighted / r_fractions : 1.0;
        const double ratio = r_s > 0.0 ? r.backscatter_pure[bs] / r_s : 1.0;
        // Holds the factor between 0.5 and 2.0, so an extreme ratio cannot throw the iteration
        // off.
        return std::clamp(ratio * (s_s / r.s_e), 0.5, 2.0);
    }

    // Divides the pure emitter's f(chi) by the specimen's. Both are taken at the same mu/rho
    // scale, so a perturbed coefficient acts on standard and specimen alike.
    double zaf_absorption(std::size_t i, const PassTables& t, std::size_t mu) const {
        const RowPlan& r = rows_[i];
        const double raw_s = t.mu[r.energy];
        if (!r.zaf_a || !(raw_s >= 0.0)) {
            return 1.0;
        }
        const double u = philibert_f_chi(raw_s * mu_scales_[mu] / std::sin(psi_a_), r.sigma, t.h_s);
        return u > 0.0 ? r.f_pure[mu] / u : 1.0;
    }

    // The specimen's shape of the row's line (ok or the reason it cannot be formed).
    XppParameters xpp_specimen(std::size_t i, const PassTables& t, std::size_t bs) const {
        // An emitter that failed in planning passes its status on as the shape's status, which
        // lets xpp report the reason. The mu/rho scale plays no part here, so one shape serves
        // both mu/rho runs.
        const RowPlan& r = rows_[i];
        XppParameters failed;
        failed.status = r.xpp_emitter;
        if (r.xpp_emitter != XppStatus::ok) {
            return failed;
        }
        return xpp_parameters(r.ec, e0_, r.emitter.m, t.means, backscatter_scales_[bs]);
    }

    XppFactor xpp(std::size_t i, const PassTables& t, const XppParameters& specimen, std::size_t mu,
                  std::size_t bs) const {
        // The specimen's shape must have been formed at the same bs as given here, because the
        // standard is picked by it. A shape that failed on either side gives the factor 1.0 with
        // its status, and the row stays uncorrected.
        const RowPlan& r = rows_[i];
        if (!specimen.ok()) {
            return {1.0, specimen.status};
        }
        if (!r.standard[bs].ok()) {
            return {1.0, r.standard[bs].status};
        }
        return xpp_detail::factor(specimen, r.standard[bs], psi_a_, t.mu[r.energy], r.emitter.mu_std,
                                  mu_scales_[mu]);
    }

    RowFactors factors(std::size_t i, const PassTables& t) const {
        // The iteration uses the plain scales only; the perturbed ones serve the uncertainty runs
        // and corrected_fractions.
        RowFactors f;
        f.f = fluorescence(i, t);
        if (use_xpp_) {
            const XppFactor x = xpp(i, t, xpp_specimen(i, t, kPlain), kPlain, kPlain);
            f.a = x.value;
            f.xpp = x.status;
        } else {
            f.z = zaf_atomic_number(i, t, kPlain);
            f.a = zaf_absorption(i, t, kPlain);
        }
        return f;
    }

    // The three uncertainty runs of one composition: plain, mu/rho perturbed and backscatter
    // perturbed, normalised each. The fluorescence factor and everything else that does not
    // depend on a scale is formed once.
    std::array<std::vector<double>, 3> sensitivity_runs(const std::vector<QuantRow>& rows, const PassTables& t) const {
        std::array<std::vector<double>, 3> runs;
        for (auto& run : runs) {
            run.reserve(rows.size());
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double f = fluorescence(i, t);
            // Products in the order z x a x f of a single run.
            double plain = 1.0;
            double mu = 1.0;
            double bs = 1.0;
            if (use_xpp_) {
                // The plain shape is used for two runs. Only the backscatter run needs a second
                // one.
                const XppParameters specimen = xpp_specimen(i, t, kPlain);
                plain = xpp(i, t, specimen, kPlain, kPlain).value * f;
                mu = xpp(i, t, specimen, kPerturbed, kPlain).value * f;
                bs = xpp(i, t, xpp_specimen(i, t, kPerturbed), kPlain, kPerturbed).value * f;
            } else {
                const double z = zaf_atomic_number(i, t, kPlain);
                const double a = zaf_absorption(i, t, kPlain);
                plain = z * a * f;
                mu = z * zaf_absorption(i, t, kPerturbed) * f;
                bs = zaf_atomic_number(i, t, kPerturbed) * a * f;
            }
            // add_model_sigmas relies on this order: plain, mu/rho, backscatter.
            runs[0].push_back(plain * rows[i].intensity_ratio);
            runs[1].push_back(mu * rows[i].intensity_ratio);
            runs[2].push_back(bs * rows[i].intensity_ratio);
        }
        for (auto& run : runs) {
            normalise(run);
        }
        return runs;
    }

    // Scales the values to a sum of 1, so 0.3 and 0.9 become 0.25 and 0.75. A sum that is not
    // positive and finite turns all of them into 0.
    static void normalise(std::vector<double>& values) {
        double sum = 0.0;
        for (double v : values) {
            sum += v;
        }
        for (double& v : values) {
            v = sum > 0.0 && std::isfinite(sum) ? v / sum : 0.0;
        }
    }

    const RowPlan& row(std::size_t i) const { return rows_[i]; }

private:
    // Returns the column of an energy in the absorption tables and adds it when new, so rows and
    // exciting lines of equal energy share one column.
    std::size_t energy_index(double energy) {
        // NaN has no place in the map's ordering and would upset its lookups, so each one gets a
        // column outside the map.
        if (std::isnan(energy)) {
            energies_.push_back(energy);
            return energies_.size() - 1;
        }
        const auto [it, added] = energy_index_.emplace(energy, energies_.size());
        if (added) {
            energies_.push_back(energy);
        }
        return it->second;
    }

    // Energies first (each row's line, every line that may fluoresce it), then the mass
    // absorption of every element at each of them, then the parts that read that table.
    void plan_rows(const std::vector<QuantRow>& rows) {
        rows_.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const QuantRow& row = rows[i];
            RowPlan& r = rows_[i];
            r.slot = row_slot_[i];
            r.data = slots_[r.slot].data;
            r.family = line_family(row.line);
            // The line energy stands in until an edge is found. It is also what the messages show
            // as critical energy if none is.
            r.ec = row.line_energy_kev;
            const double edge = r.data != nullptr ? r.data->edge_energy_kev(r.family) : 0.0;
            if (edge > 0.0) {
                r.ec = edge;
            }
            // Lines outside the known families are not flagged, since no edge could be expected
            // for them.
            r.edge_missing = !(edge > 0.0) && r.family != LineFamily::Other;
            r.energy = energy_index(row.line_energy_kev);
            plan_fluorescence(r, row);
        }
        // The table is sized from the energies gathered so far, so no energy may be added after
        // this point.
        fill_mass_absorption();
        for (RowPlan& r : rows_) {
            // The emitter's own mu/rho at each exciting line; lines where it has none do not count.
            std::erase_if(r.terms, [&](FluorescenceTerm& term) {
                // The term was stored before the table existed, so its coefficient can be read
                // only now.
                term.mu_iq = element_mu_[r.slot][term.energy];
                return !(term.mu_iq >= 0.0);
            });
            if (use_xpp_) {
                plan_xpp(r);
            } else {
                plan_zaf(r);
            }
        }
    }

    // Lists the lines of other elements that can ionise the row's shell, each with the factors
    // that stay constant over the passes.
    void plan_fluorescence(RowPlan& r, const QuantRow& row) {
        const ElementAtomicData* data = r.data;
        if (data == nullptr || !(psi_ > 0.0) || !(e0_ > 0.0)) {
            return;
        }
        const AbsorptionShell* shell = first_shell(*data, r.family);
        const double e_i = shell != nullptr ? shell->edge_energy_kev : 0.0;
        const double r_i = shell != nullptr ? shell->jump_ratio : 0.0;
        // Without an edge, a jump ratio above 1 and a beam above the edge, the shell cannot be
        // fluoresced and the gate stays closed. The tests also make the difference of powers below
        // positive.
        if (!(e_i > 0.0) || !(r_i > 1.0) || !(e0_ > e_i)) {
            return;
        }
        r.fluorescence = true;
        // An absorption coefficient for the beam's electrons that falls with beam energy: 20 keV
        // on a 10 keV edge gives about 4710.
        r.sigma_i = 450000.0 / (std::pow(e0_, 1.65) - std::pow(e_i, 1.65));
        // The part of the absorption that falls to this shell; a jump ratio of 5 gives 0.8.
        r.jump_factor = (r_i - 1.0) / r_i;
        const double u_i = e0_ / e_i;
        // Zero at an overvoltage of 1 and rising above it, about 0.386 at 2. It divides each
        // term's g, so a value of zero ends the planning; with no terms the factor is 1.
        const double d = u_i * std::log(u_i) - u_i + 1.0;
        if (!(d > 0.0)) {
            return;
        }
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const ElementAtomicData* other = slots_[s].data;
            // The row's own element is skipped, so only other elements' lines count as exciting.
            if (slots_[s].symbol == row.element || other == nullptr || !(other->atomic_weight > 0.0)) {
                continue;
            }
            for (const EmissionLine& line : other->lines) {
                const AbsorptionShell* shell_j = zaf_detail::fluorescing_shell(*other, line, e_i, e0_);
                // A null shell means that this line does not qualify at the given edge and beam
                // energy.
                if (shell_j == nullptr) {
                    continue;
                }
                const double e_q = line.energy_kev;
                const double e_j = shell_j->edge_energy_kev;
                const double p = pair_factor(r.family, line.family);
                if (p == 0.0) {
                    continue;
                }
                const double u_j = e0_ / e_j;
                // The values follow the member order of FluorescenceTerm, so a new member there
                // must be matched here. The -1.0 holds the place of the emitter's coefficient.
                r.terms.push_back(FluorescenceTerm{s, energy_index(e_q), p, -1.0, shell_j->fluorescence_yield,
                                                   data->atomic_weight / other->atomic_weight,
                                                   (u_j * std::log(u_j) - u_j + 1.0) / d, line.relative_intensity});
            }
        }
    }

    void plan_zaf(RowPlan& r) {
        const ElementAtomicData* data = r.data;
        const double ec = r.ec;
        // A row without atomic data or with the beam not above its critical energy keeps both
        // gates closed, and its atomic number and absorption factors stay 1.0.
        if (data == nullptr || !(data->atomic_weight > 0.0) || !(ec > 0.0) || !(ec < e0_)) {
            return;
        }
        r.zaf_z = true;
        // Stopping powers are taken once, at the mean of critical and beam energy, which makes
        // them constants of the row.
        const auto stopping = [&](const ElementAtomicData& d) {
            return bethe_stopping_power(d.atomic_number, d.atomic_weight, (ec + e0_) / 2.0,
                                        mean_ionization_potential(d.atomic_number));
        };
        r.s_e = stopping(*data);
        r.stopping.assign(slots_.size(), 0.0);
        for (auto& column : r.backscatter) {
            // A slot without atomic data keeps a neutral backscatter factor of 1.
            column.assign(slots_.size(), 1.0);
        }
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            if (const ElementAtomicData* other = slots_[s].data; other != nullptr) {
                r.stopping[s] = stopping(*other);
                for (std::size_t k = 0; k < 2; ++k) {
                    r.backscatter[k][s] = element_backscatter(*other, ec, e0_, backscatter_scales_[k]);
                }
            }
        }
        for (std::size_t k = 0; k < 2; ++k) {
            r.backscatter_pure[k] = element_backscatter(*data, ec, e0_, backscatter_scales_[k]);
        }

        // The atomic number part is complete at this point, so a row without an angle or its own
        // coefficient loses only the absorption factor.
        if (!(psi_a_ > 0.0)) {
            return;
        }
        const double mu_p = element_mu_[r.slot][r.energy];
        if (!(mu_p >= 0.0)) {
            return;
        }
        r.zaf_a = true;
        // Formed with the row's critical energy, which may be the line energy; the fluorescence
        // term uses its shell's edge. The check above that the beam exceeds it keeps the divisor
        // positive.
        r.sigma = 450000.0 / (std::pow(e0_, 1.65) - std::pow(ec, 1.65));
        const double z_e = data->atomic_number;
        const double h_p = z_e > 0.0 ? 1.2 * data->atomic_weight / (z_e * z_e) : 0.0;
        for (std::size_t k = 0; k < 2; ++k) {
            // The pure side of zaf_absorption, with the emitter's own coefficient and h in place
            // of the specimen's means.
            r.f_pure[k] = philibert_f_chi(mu_p * mu_scales_[k] / std::sin(psi_a_), r.sigma, h_p);
        }
    }

    // Records the first reason why the emitter cannot be modelled; xpp_specimen hands it on and
    // xpp_notes turns it into a sentence.
    void plan_xpp(RowPlan& r) {
        const ElementAtomicData* data = r.data;
        if (data == nullptr || data->atomic_number < 1 || !(data->atomic_weight > 0.0)) {
            r.xpp_emitter = XppStatus::noAtomicData;
            return;
        }
        const double m = ionisation_exponent(r.family, data->atomic_number);
        if (m < 0.0) {
            r.xpp_emitter = XppStatus::noShell;
            return;
        }
        // The coefficient may be -1 here and is passed on as it is to the factor's calculation.
        r.emitter = xpp_detail::Emitter{m, r.ec, element_mu_[r.slot][r.energy]};
        xpp_detail::MeansAccumulator pure;
        pure.add(1.0, *data);
        // One standard per backscatter scale, so that the perturbed run compares a perturbed
        // specimen with an equally perturbed standard.
        for (std::size_t k = 0; k < 2; ++k) {
            r.standard[k] = xpp_parameters(r.ec, e0_, m, pure.means(), backscatter_scales_[k]);
        }
    }

    void fill_mass_absorption() {
        // The value -1 marks a coefficient as unavailable. Slots without atomic data keep it at
        // all energies, and tables leaves them out of its means.
        element_mu_.assign(slots_.size(), std::vector<double>(energies_.size(), -1.0));
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const ElementAtomicData* data = slots_[s].data;
            if (data == nullptr) {
                continue;
            }
            // The element's fits by absorption region, formed once for all the energies.
            const HeinrichAbsorption absorption(*data);
            for (std::size_t k = 0; k < energies_.size(); ++k) {
                element_mu_[s][k] = absorption.at(energies_[k]);
            }
        }
    }

    double e0_;
    double psi_;
    double psi_a_;
    bool use_xpp_;
    // Index 0 is the plain scale of 1.0 and index 1 the perturbed one, as in every two-element
    // array of the row plans.
    std::array<double, 2> mu_scales_;
    std::array<double, 2> backscatter_scales_;
    std::vector<Slot> slots_;
    std::size_t oxygen_slot_ = 0;
    std::vector<std::size_t> row_slot_;
    std::vector<RowPlan> rows_;
    // A position in this list is the energy index used in the row plans, the fluorescence terms,
    // element_mu_ and PassTables::mu.
    std::vector<double> energies_;
    std::map<double, std::size_t> energy_index_;
    std::vector<std::vector<double>> element_mu_;  // per slot and energy
};

// One sentence per row whose XPP factor could not be formed or rests on a stand-in edge.
std::string xpp_notes(const std::vector<QuantRow>& rows, const std::vector<RowFactors>& factors,
                      const CorrectionPlan& plan, double e0) {
    std::string notes;
    // Sentences are joined by a full-width semicolon, with none before the first.
    const auto add = [&](std::string sentence) {
        if (!notes.empty()) {
            notes += "；";
        }
        notes += sentence;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QuantRow& row = rows[i];
        const RowPlan& r = plan.row(i);
        const std::string line = row.element + " " + row.line;
        switch (factors[i].xpp) {
        case XppStatus::ok:
            break;
        case XppStatus::notExcited:
            add(line + " 在 " + foundation::format_general(e0, 4) + " kV 下未被激发（临界激发能 " +
                foundation::format_fixed(r.ec, 3) + " keV），未作 XPP 校正");
            break;
        case XppStatus::noAtomicData:
            add(row.element + " 缺少原子数据，" + line + " 未作 XPP 校正");
            break;
        case XppStatus::noShell:
            add(line + " 不属于 K、L、M 线系，未作 XPP 校正");
            break;
        case XppStatus::noMassAbsorption:
            add(line + " 在 " + foundation::format_fixed(row.line_energy_kev, 3) +
                " keV 处无质量吸收系数，未作 XPP 校正");
            break;
        case XppStatus::numericalFailure:
            add(line + " 在过压比 U0 = " + foundation::format_fixed(e0 / r.ec, 3) +
                " 时无法构成 XPP 深度分布，未作 XPP 校正");
            break;
        }
        // Only added where a factor was formed; a row that failed already has its own sentence.
        if (r.edge_missing && factors[i].xpp == XppStatus::ok) {
            add(line + " 缺少线系吸收边能量，以谱线能量代替临界激发能");
        }
    }
    return notes;
}

// With stoichiometric oxygen on, a measured oxygen row would be reported beside the computed
// one and count oxygen twice; it leaves the correction and is listed as excluded instead,
// unless nothing else would remain to derive oxygen from.
void exclude_measured_oxygen(QuantResult& result) {
    const auto is_oxygen = [](const QuantRow& row) { return row.element == "O"; };
    const auto others = std::count_if(result.rows.begin(), result.rows.end(),
                                      [&](const QuantRow& row) { return !is_oxygen(row); });
    // Returns when there is no oxygen row, and also when there is nothing but oxygen, so the rows
    // are never emptied.
    if (others == 0 || others == static_cast<std::ptrdiff_t>(result.rows.size())) {
        return;
    }
    std::vector<QuantRow> kept;
    for (QuantRow& row : result.rows) {
        if (is_oxygen(row)) {
            result.skipped.push_back(QuantSkippedElement{row.element, row.line, row.line_energy_kev, 0.0,
                                                         kMeasuredOxygenReason});
        } else {
            // The rows may be moved out one by one because the whole vector is replaced at the
            // end.
            kept.push_back(std::move(row));
        }
    }
    double total = 0.0;
    for (const QuantRow& row : kept) {
        total += row.mass_fraction;
    }
    // The rows left over are brought back to a sum of 1: Al 0.3 and Si 0.3 beside an oxygen of 0.4
    // become 0.5 each.
    if (total > 0.0) {
        for (QuantRow& row : kept) {
            row.mass_fraction /= total;
        }
    }
    result.rows = std::move(kept);
}

}  // namespace

// Gives one fixed valence per element and 0 for any symbol not in the table, which the callers
// take as binding no oxygen. Iron counts with 3, so it is reported as Fe2O3 with 1.5 oxygen atoms
// per iron.
int common_oxide_valence(std::string_view symbol) {
    struct Entry {
        std::string_view symbol;
        int valence;
    };
    static constexpr Entry kTable[] = {
        {"H", 1},  {"Li", 1}, {"Be", 2}, {"B", 3},  {"C", 4},  {"Na", 1}, {"Mg", 2}, {"Al", 3},
        {"Si", 4}, {"P", 5},  {"S", 6},  {"K", 1},  {"Ca", 2}, {"Sc", 3}, {"Ti", 4}, {"V", 5},
        {"Cr", 3}, {"Mn", 2}, {"Fe", 3}, {"Co", 2}, {"Ni", 2}, {"Cu", 2}, {"Zn", 2}, {"Ga", 3},
        {"Ge", 4}, {"As", 5}, {"Rb", 1}, {"Sr", 2}, {"Y", 3},  {"Zr", 4}, {"Nb", 5}, {"Mo", 6},
        {"Cd", 2}, {"Sn", 4}, {"Sb", 5}, {"Ba", 2}, {"La", 3}, {"Ce", 3}, {"W", 6},  {"Pb", 2},
        {"Bi", 3},
    };
    for (const Entry& entry : kTable) {
        if (entry.symbol == symbol) {
            return entry.valence;
        }
    }
    return 0;
}

// Replaces whatever oxygen the composition holds by the amount its other elements bind, scales
// everything to a sum of 1 and returns the oxygen fraction. Al alone at 1.0, with atomic weight
// 26.982 and valence 3, ends at 0.529 with 0.471 oxygen. If no other element is positive it
// returns 0 and changes nothing.
double add_oxygen_by_stoichiometry(Composition& composition, const ElementDatabase& database) {
    double cation_mass = 0.0;
    double oxygen_moles = 0.0;
    for (const auto& [symbol, c] : composition) {
        if (symbol == "O" || !(c > 0.0)) {
            continue;
        }
        cation_mass += c;
        const int valence = common_oxide_valence(symbol);
        const auto it = database.find(symbol);
        if (valence > 0 && it != database.end() && it->second.atomic_weight > 0.0) {
            oxygen_moles += (c / it->second.atomic_weight) * (valence / 2.0);
        }
    }
    const double oxygen_mass = oxygen_moles * kOxygenMolarMass;
    const double total = oxygen_mass + cation_mass;
    if (!(total > 0.0)) {
        return 0.0;
    }
    // Built aside, since the loop still reads the old composition.
    Composition replaced;
    for (const auto& [symbol, c] : composition) {
        if (symbol != "O") {
            replaced.emplace(symbol, c / total);
        }
    }
    const double oxygen = oxygen_mass / total;
    // Without bound oxygen no entry is made, so the result holds no oxygen at zero.
    if (oxygen > 0.0) {
        replaced.emplace("O", oxygen);
    }
    composition = std::move(replaced);
    return oxygen;
}

// Evaluates the correction once in the composition given by the context, without iterating and
// with both scales applied together. The composition is also passed as extra elements, so that
// those without a row of their own still count in the matrix. The result has one fraction per row
// and is scaled to a sum of 1.
std::vector<double> corrected_fractions(const MatrixCorrectionContext& context, double mu_rho_scale,
                                        double backscatter_scale) {
    // The requested scales take the plan's perturbed slot.
    const CorrectionPlan plan(context.rows, false, context.composition, context.database, context.beam_energy_kev,
                              context.takeoff_rad, context.absorption_takeoff_rad, context.request.use_xpp,
                              mu_rho_scale, backscatter_scale);
    const PassTables tables = plan.tables(plan.fractions(context.composition));
    std::vector<double> values;
    values.reserve(context.rows.size());
    for (std::size_t i = 0; i < context.rows.size(); ++i) {
        const double f = plan.fluorescence(i, tables);
        double z = 1.0;
        double a = 1.0;
        if (context.request.use_xpp) {
            // The XPP factor stands alone here and z stays at 1, as in CorrectionPlan::factors.
            a = plan.xpp(i, tables, plan.xpp_specimen(i, tables, kPerturbed), kPerturbed, kPerturbed).value;
        } else {
            z = plan.zaf_atomic_number(i, tables, kPerturbed);
            a = plan.zaf_absorption(i, tables, kPerturbed);
        }
        values.push_back(z * a * f * context.rows[i].intensity_ratio);
    }
    CorrectionPlan::normalise(values);
    return values;
}

namespace {

// The specimen composition of the rows, with stoichiometric oxygen where it is on.
std::vector<double> specimen_composition(const CorrectionPlan& plan, const std::vector<QuantRow>& rows, bool oxygen) {
    std::vector<double> composition = plan.composition(rows);
    if (oxygen) {
        plan.add_oxygen(composition);
    }
    return composition;
}

// Corrects the rows' mass fractions pass by pass until they settle, each pass in the composition
// the last one gave. False when a pass's corrected sum is not a positive number: the rows keep
// what the passes before gave them.
bool iterate_correction(const CorrectionPlan& plan, bool oxygen, std::vector<QuantRow>& rows,
                        std::vector<double>& composition, std::vector<RowFactors>& factors) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const PassTables tables = plan.tables(composition);
        std::vector<RowFactors> pass_factors;
        std::vector<double> corrected;
        pass_factors.reserve(rows.size());
        corrected.reserve(rows.size());
        double sum = 0.0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            pass_factors.push_back(plan.factors(i, tables));
            const RowFactors& f = pass_factors.back();
            // Every pass starts again from the measured ratio; multiplying the last fraction
            // instead would pile the factors up.
            corrected.push_back(f.a * f.z * f.f * rows[i].intensity_ratio);
            sum += corrected.back();
        }
        // Tested before anything is written, so a failed pass leaves rows, factors and composition
        // as they were.
        if (!(sum > 0.0) || !std::isfinite(sum)) {
            return false;
        }
        double change = 0.0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double fraction = corrected[i] / sum;
            // Measured against the row's fraction before it is overwritten, which must therefore
            // come first.
            change = std::max(change, std::fabs(fraction - rows[i].mass_fraction));
            rows[i].mass_fraction = fraction;
        }
        factors = std::move(pass_factors);
        // The next pass and the later uncertainty runs both use this composition, so it is renewed
        // even in the pass that settles.
        composition = specimen_composition(plan, rows, oxygen);
        if (change < kTolerance) {
            break;
        }
    }
    return true;
}

// The measured rows make up what stoichiometric oxygen (h) leaves; each keeps its factors.
void store_corrected_rows(std::vector<QuantRow>& rows, const std::vector<RowFactors>& factors, double h) {
    // The rows sum to 1 among themselves until here. With h at 0.4 a row of 0.5 becomes 0.3, and
    // the oxygen row added later fills the rest.
    if (h > 0.0) {
        for (QuantRow& row : rows) {
            row.mass_fraction *= 1.0 - h;
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].z_factor = factors[i].z;
        rows[i].a_factor = factors[i].a;
        rows[i].f_factor = factors[i].f;
    }
}

// The mass fractions' change under the perturbed mu/rho and backscatter scales.
void add_model_sigmas(const CorrectionPlan& plan, const std::vector<double>& composition, double h,
                      std::vector<QuantRow>& rows) {
    // Compares single passes in the settled composition and does not iterate again. The rows must
    // still be those of the plan, so this has to run before the oxygen row is appended.
    const auto runs = plan.sensitivity_runs(rows, plan.tables(composition));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Scaled by 1 - h as the fractions themselves are, so that sigma and fraction share one
        // basis.
        rows[i].mu_rho_sigma = std::fabs(runs[1][i] - runs[0][i]) * (1.0 - h);
        rows[i].backscatter_sigma = std::fabs(runs[2][i] - runs[0][i]) * (1.0 - h);
    }
}

// The amount is computed and not measured, so the factors are fixed at 1 and the label marks the
// line as stoichiometric.
QuantRow stoichiometric_oxygen_row(double h) {
    QuantRow row;
    row.element = "O";
    row.line = "O Ka (stoich.)";
    row.line_energy_kev = 0.525;
    row.mass_fraction = h;
    row.z_factor = 1.0;
    row.a_factor = 1.0;
    row.f_factor = 1.0;
    return row;
}

}  // namespace

// The plan and what it was formed from: the rows' lines, oxygen, the database and the request's
// beam, angles, model and budget scales.
struct CorrectionPlanKeep::Kept {
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<double> line_energies;
    bool oxygen = false;
    // Shared ownership keeps the records alive that the plan's slots point to, and it means that
    // an equal pointer on a later call is the same database.
    std::shared_ptr<const ElementDatabase> database;
    std::array<double, 5> beam{};  // e0, psi, psi_a, mu/rho scale, backscatter scale
    bool use_xpp = false;
    std::optional<CorrectionPlan> plan;

    // Compares element, line and energy in order, as the plan is indexed by row. Intensities and
    // fractions are left out because the plan does not read them. A NaN energy is never equal to
    // itself and always leads to a new plan.
    bool formed_from(const std::vector<QuantRow>& rows) const {
        if (rows.size() != lines.size()) {
            return false;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].element != lines[i].first || rows[i].line != lines[i].second ||
                rows[i].line_energy_kev != line_energies[i]) {
                return false;
            }
        }
        return true;
    }
};

// Defined after Kept, so that the held object is a complete type where it is destroyed.
CorrectionPlanKeep::CorrectionPlanKeep() = default;
CorrectionPlanKeep::~CorrectionPlanKeep() = default;

// Corrects the result in place. Without a database resource, a positive beam energy, a loaded
// database or any rows it returns with the result untouched.
void apply_matrix_correction(const QuantRequest& request, QuantResult& result,
                             const AlgorithmResourceProvider& provider) {
    if (request.element_database_resource.empty() || !(request.beam_energy_kev > 0.0)) {
        return;
    }
    const auto loaded = provider.element_database(
        request.element_database_resource,
        request.edge_energy_resource.empty() ? std::string(kDefaultEdgeResource) : request.edge_energy_resource);
    if (!loaded || loaded->empty() || result.rows.empty()) {
        return;
    }
    const ElementDatabase& database = *loaded;

    const double e0 = request.beam_energy_kev;
    // Fluorescence works with this angle, held to at least 1 degree. Absorption takes the next
    // one, held between 0.05 rad, about 2.9 degrees, and 90 degrees.
    const double psi = std::max(request.takeoff_angle_deg, 1.0) * std::numbers::pi / 180.0;
    const double psi_a = std::clamp(psi, 0.05, std::numbers::pi / 2.0);
    // Without any other element there is nothing to derive oxygen from: measured oxygen alone
    // is the result, not 0 % of it beside a "stoichiometric" row holding the measured value.
    const bool oxygen = request.add_stoichiometric_oxygen &&
                        std::any_of(result.rows.begin(), result.rows.end(),
                                    [](const QuantRow& row) { return row.element != "O" && row.mass_fraction > 0.0; });

    // Must come before the plan is looked up or built, since the plan is indexed by the rows that
    // remain.
    if (oxygen) {
        exclude_measured_oxygen(result);
    }
    std::vector<QuantRow>& rows = result.rows;

    // The order is that of Kept::beam. A relative sigma of 0.02 becomes a scale of 1.02, and its
    // sign does not matter.
    const std::array<double, 5> beam{e0, psi, psi_a, 1.0 + std::fabs(request.mu_rho_relative_sigma),
                                     1.0 + std::fabs(request.backscatter_relative_sigma)};
    // A spot's passes mostly read the same lines: the second takes the first's plan.
    CorrectionPlanKeep local;
    // A caller that supplies a keep has its plan carried over to the next call; otherwise the plan
    // ends with this one.
    CorrectionPlanKeep& keep = request.correction_plan != nullptr ? *request.correction_plan : local;
    if (!keep.kept_) {
        keep.kept_ = std::make_unique<CorrectionPlanKeep::Kept>();
    }
    CorrectionPlanKeep::Kept& kept = *keep.kept_;
    // Anything the plan was formed from forces a new one when it differs. The database is compared
    // by pointer, not by content.
    if (!kept.plan || kept.oxygen != oxygen || kept.database != loaded || kept.beam != beam ||
        kept.use_xpp != request.use_xpp || !kept.formed_from(rows)) {
        // The empty composition means that the slots come from the rows and the added oxygen
        // alone.
        kept.plan.emplace(rows, oxygen, Composition{}, database, e0, psi, psi_a, request.use_xpp, beam[3], beam[4]);
        kept.lines.clear();
        kept.line_energies.clear();
        for (const QuantRow& row : rows) {
            kept.lines.emplace_back(row.element, row.line);
            kept.line_energies.push_back(row.line_energy_kev);
        }
        kept.oxygen = oxygen;
        kept.database = loaded;
        kept.beam = beam;
        kept.use_xpp = request.use_xpp;
    }
    const CorrectionPlan& plan = *kept.plan;
    std::vector<double> composition = specimen_composition(plan, rows, oxygen);
    std::vector<RowFactors> factors(rows.size());
    // On failure the function ends here: fractions of earlier passes stay, while factors, message,
    // sigmas and the oxygen row are not written.
    if (!iterate_correction(plan, oxygen, rows, composition, factors)) {
        return;
    }

    double h = 0.0;
    if (oxygen && plan.oxygen_fraction(composition) > 0.0) {
        h = plan.oxygen_fraction(composition);
    }
    // Applied after the last pass only, because the iteration works on rows that sum to 1 without
    // oxygen.
    store_corrected_rows(rows, factors, h);
    if (request.use_xpp) {
        // Replaces the message, also with an empty text when every row was corrected with its own
        // edge.
        result.message = xpp_notes(rows, factors, plan, e0);
    }
    if (request.uncertainty_budget) {
        add_model_sigmas(plan, composition, h, rows);
    }
    // Appended last, since the loops above index the rows by their place in the plan and this row
    // has none.
    if (h > 0.0) {
        rows.push_back(stoichiometric_oxygen_row(h));
    }
}

}  // namespace tyx::algorithm
