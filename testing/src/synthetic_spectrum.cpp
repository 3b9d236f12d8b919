#include "tyx/testing/synthetic_spectrum.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/element_catalogue.h"
#include "tyx/algorithm/line_weights.h"
#include "tyx/algorithm/measured_shares.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/spectrum_model.h"
#include "tyx/testing/deterministic_random.h"
#include "coster_kronig_totals.h"

namespace tyx::testing {

namespace {

namespace alg = tyx::algorithm;

constexpr double kFwhmPerSigma = 2.3548200450309493;  // 2 sqrt(2 ln 2)
constexpr double kSiliconPairEnergyEv = 3.8;
constexpr double kMnKaEv = 5895.0;
constexpr double kSiliconDensity = 2.33;  // g/cm3
constexpr double kAluminiumDensity = 2.70;
constexpr double kPolyimideDensity = 1.42;

// Kramers' constant on the scale of the ionisation model below (photons per electron per keV into
// the full sphere). It and the default window thickness were fitted to three measured standards
// (Si, C, SiO2 at 15 kV; see the test that compares with them): pure Si then has the measured
// ratio of Si K counts to continuum counts per keV between 3 and 4 keV.
constexpr double kKramers = 1.36e-6;

// Bethe's ionisation cross-section constant (cm2 keV2) times Avogadro's number: ionisations of a
// subshell per electron = kIonisation (C/A) n b Q(U0) F, with n the subshell's electrons, Q and
// the depth-distribution area F of DepthDistribution.
constexpr double kIonisation = 6.51e-20 * 6.02214076e23;

// Bethe's b per electron. The K value, with kKramers, reproduces the measured standards; the L
// subshells' is the line table's 1.45 times it (the generator's IONISATION_SCALE, from the
// subshell cross-sections of Bote et al. 2009 and the measured BaCl2 standard at 10 kV, whose Ba
// L-alpha / Cl K-alpha one constant leaves at 0.69 of the measured); M shells keep the K value.
constexpr double kBetheB = 0.35;
constexpr double kLShellIonisationScale = 1.45;

double bethe_b(alg::LineFamily family) {
    return family == alg::LineFamily::L ? kBetheB * kLShellIonisationScale : kBetheB;
}

// One source of a line's vacancies: a subshell whose ionisation (at its own edge) ends, directly
// or through Coster-Kronig transfers, as a vacancy that emits the line; share is the line's
// photons per unit of the subshell's ionisation per electron (its electrons, the transfers, the
// yield and the radiative share in one number).
struct VacancySource {
    double edge_kev = 0.0;
    double share = 0.0;
    std::string level;         // the subshell: "K", "L3"
    double per_vacancy = 0.0;  // the line's photons per vacancy made in the subshell by any means
};

// Per element symbol, per line label of the line table ("L|Lbeta"), the line's vacancy sources.
using LineSources = std::map<std::string, std::map<std::string, std::vector<VacancySource>>, std::less<>>;

struct Tables {
    alg::ElementCatalogue catalogue;
    alg::ElementDatabase database;
    LineSources sources;
};

// The subshells of a family in the order Coster-Kronig transfers run, with their electrons.
struct Subshell {
    const char* level;
    double electrons;
};
constexpr Subshell kKShell[] = {{"K", 2.0}};
constexpr Subshell kLShells[] = {{"L1", 2.0}, {"L2", 2.0}, {"L3", 4.0}};
constexpr Subshell kMShells[] = {{"M1", 2.0}, {"M2", 2.0}, {"M3", 4.0}, {"M4", 4.0}, {"M5", 6.0}};

struct FamilyShells {
    const Subshell* begin;
    std::size_t size;
    std::size_t transfer_offset;  // first entry of the family in CosterKronigTotals::f
};

FamilyShells family_shells(char family) {
    switch (family) {
    case 'K': return {kKShell, 1, 0};
    case 'L': return {kLShells, 3, 0};
    case 'M': return {kMShells, 5, 3};
    default: return {nullptr, 0, 0};
    }
}

// Total transfer probability from subshell i to subshell j > i of one family.
double transfer(std::int32_t z, const FamilyShells& shells, std::size_t i, std::size_t j) {
    for (const auto& row : detail::kCosterKronigTotals) {
        if (row.atomic_number == z) {
            // Pairs (i, j), i < j, in order: (0,1), (0,2), ... (0,n-1), (1,2), ...
            std::size_t index = shells.transfer_offset;
            for (std::size_t a = 0; a < i; ++a) {
                index += shells.size - 1 - a;
            }
            return row.f[index + (j - i - 1)];
        }
    }
    return 0.0;
}

// The line table's label of a transition's Siegbahn name (La1 -> Lalpha), "" for none.
std::string label_of(const std::string& siegbahn) {
    static const std::pair<const char*, const char*> labels[] = {
        {"Ka", "Kalpha"}, {"Kb", "Kbeta"},  {"La", "Lalpha"}, {"Lb", "Lbeta"},  {"Lg", "Lgamma"}, {"Ll", "Ll"},
        {"Ln", "Ln"},     {"Ma", "Malpha"}, {"Mb", "Mbeta"},  {"Mg", "Mgamma"}, {"Mz", "Mzeta"}};
    for (const auto& [prefix, label] : labels) {
        if (siegbahn.rfind(prefix, 0) == 0) {
            return label;
        }
    }
    // An M transition without a Siegbahn name ("M3-N1") stands in the line table under its initial
    // subshell and final shell with the index of the part's strongest transition ("M3N1", "M3N2"
    // where they lie apart): the base label "M3N".
    if (siegbahn.size() >= 5 && siegbahn[0] == 'M' && std::isdigit(static_cast<unsigned char>(siegbahn[1])) &&
        siegbahn[2] == '-' && std::isalpha(static_cast<unsigned char>(siegbahn[3]))) {
        return siegbahn.substr(0, 2) + siegbahn[3];
    }
    return {};
}

// A label without the index of a split part ("Lbeta2" -> "Lbeta").
std::string base_label(std::string label) {
    while (!label.empty() && std::isdigit(static_cast<unsigned char>(label.back()))) {
        label.pop_back();
    }
    return label;
}

// The vacancy sources of every line of the line table, from the atomic data: its subshell
// edges and fluorescence yields, and its transitions by initial subshell with their emission
// weights (vacancies x yield x radiative share, normalised per family). The vacancies behind
// those weights are the subshells' electrons moved up by the total Coster-Kronig transfers, so
// dividing a weight by its subshell's vacancies and yield gives the radiative share back, and
// the family's scale follows from its strongest subshell. The generator then ionises each
// subshell at its own edge, as the line weights do from the table's sources column; it works
// them out from the atomic data on its own, which checks the table's.
LineSources line_sources(const alg::ElementDatabase& database, const alg::ElementCatalogue& catalogue) {
    struct Transition {
        std::string initial;
        std::string label;
        double weight;
    };
    struct Element {
        std::int32_t z = 0;
        std::map<std::string, std::pair<double, double>> levels;  // edge keV, yield
        std::vector<Transition> transitions;
    };
    std::map<std::string, Element, std::less<>> elements;
    for (const auto& [symbol, data] : database) {
        Element& element = elements[symbol];
        element.z = data.atomic_number;
        for (const alg::AbsorptionShell& shell : data.shells) {
            element.levels[shell.level] = {shell.edge_energy_kev, shell.fluorescence_yield};
        }
        for (const alg::EmissionLine& line : data.lines) {
            if (!line.initial_level.empty() && line.relative_intensity > 0.0) {
                element.transitions.push_back({line.initial_level, label_of(line.label), line.relative_intensity});
            }
        }
    }

    LineSources out;
    for (const alg::ElementRecord& record : catalogue.elements) {
        const auto found = elements.find(record.symbol);
        if (found == elements.end()) {
            continue;
        }
        const Element& element = found->second;
        for (const alg::XrayLineFamily& family : record.families) {
            const FamilyShells shells = family_shells(family.family.empty() ? '?' : family.family.front());
            if (shells.size == 0 || family.family.size() != 1) {
                continue;
            }
            // Vacancies of each subshell when every subshell is ionised in proportion to its
            // electrons, and what each source subshell contributes to them.
            std::vector<std::vector<double>> from(shells.size, std::vector<double>(shells.size, 0.0));
            std::vector<double> vacancies(shells.size, 0.0);
            for (std::size_t j = 0; j < shells.size; ++j) {
                for (std::size_t i = 0; i <= j; ++i) {
                    from[j][i] = shells.begin[i].electrons * (i == j ? 1.0 : transfer(element.z, shells, i, j));
                    vacancies[j] += from[j][i];
                }
            }
            const auto index_of = [&](const std::string& level) -> std::size_t {
                for (std::size_t j = 0; j < shells.size; ++j) {
                    if (level == shells.begin[j].level) {
                        return j;
                    }
                }
                return shells.size;
            };
            // The family's scale: photons per vacancy-weighted ionisation over the normalised
            // weights, from the subshell that carries the most of them.
            std::vector<double> weight_of(shells.size, 0.0);
            for (const Transition& t : element.transitions) {
                if (const std::size_t j = index_of(t.initial); j < shells.size) {
                    weight_of[j] += t.weight;
                }
            }
            double scale = 0.0;
            double anchor = 0.0;
            for (std::size_t j = 0; j < shells.size; ++j) {
                const auto level = element.levels.find(shells.begin[j].level);
                if (weight_of[j] > anchor && level != element.levels.end() && level->second.second > 0.0) {
                    anchor = weight_of[j];
                    scale = vacancies[j] * level->second.second / weight_of[j];
                }
            }
            if (!(scale > 0.0)) {
                continue;
            }
            // Per base label and source subshell: photons per ionisation of one of its electrons.
            std::map<std::string, std::vector<double>> per_label;
            for (const Transition& t : element.transitions) {
                if (t.label.empty() || t.initial.empty() || t.initial.front() != family.family.front()) {
                    continue;
                }
                // A combined initial level ("M4,5") takes the mean of its two subshells.
                std::vector<std::size_t> parts;
                if (const std::size_t comma = t.initial.find(','); comma != std::string::npos) {
                    parts = {index_of(t.initial.substr(0, comma)),
                             index_of(t.initial.substr(0, 1) + t.initial.substr(comma + 1))};
                } else {
                    parts = {index_of(t.initial)};
                }
                double n = 0.0;
                for (std::size_t j : parts) {
                    n += j < shells.size ? vacancies[j] / static_cast<double>(parts.size()) : 0.0;
                }
                if (!(n > 0.0)) {
                    continue;
                }
                auto& shares = per_label[t.label];
                shares.resize(shells.size, 0.0);
                for (std::size_t j : parts) {
                    for (std::size_t i = 0; j < shells.size && i <= j; ++i) {
                        shares[i] += scale * t.weight / n * from[j][i] / static_cast<double>(parts.size());
                    }
                }
            }
            // The table's lines of one base label share its sources by their relative intensities.
            std::map<std::string, double> base_intensity;
            for (const alg::XrayLine& line : family.lines) {
                base_intensity[base_label(line.label)] += line.relative_intensity;
            }
            for (const alg::XrayLine& line : family.lines) {
                const auto shares = per_label.find(base_label(line.label));
                if (shares == per_label.end()) {
                    continue;
                }
                const double part = line.relative_intensity / base_intensity[base_label(line.label)];
                std::vector<VacancySource>& sources = out[record.symbol][family.family + "|" + line.label];
                for (std::size_t i = 0; i < shells.size; ++i) {
                    const auto level = element.levels.find(shells.begin[i].level);
                    if (shares->second[i] > 0.0 && level != element.levels.end() && level->second.first > 0.0) {
                        const double share = shares->second[i] * part;
                        sources.push_back({level->second.first, share, shells.begin[i].level,
                                           share / shells.begin[i].electrons});
                    }
                }
            }
        }
    }
    return out;
}

std::shared_ptr<const Tables> load_tables(const std::filesystem::path& dir) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Tables>> cache;
    const std::string key = dir.lexically_normal().string();
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    const alg::FilesystemAlgorithmResourceProvider provider(dir);
    const auto catalogue =
        provider.element_catalogue("periodic-table/stage1b_periodic_table.csv", "databases/element_lines_nist.csv");
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    if (!catalogue || !catalogue->valid || !database || database->empty()) {
        throw std::runtime_error("synthetic spectrum: cannot read the line table and atomic data under " + key);
    }
    auto tables = std::make_shared<Tables>(Tables{*catalogue, *database, line_sources(*database, *catalogue)});
    cache.emplace(key, tables);
    return tables;
}

// One element of the specimen with the data the model needs.
struct Emitter {
    double fraction = 0.0;  // normalised
    const alg::ElementAtomicData* atoms = nullptr;
    const alg::ElementRecord* lines = nullptr;
    alg::Composition alone;  // the element by itself, for its own absorption
};

// Pouchou and Pichoir's XPP depth distribution of ionisations, phi(rho z), for one edge in one
// specimen (Pouchou and Pichoir, in Electron Probe Quantitation, Plenum 1991). Energies in keV,
// mass depths in g/cm2, mass absorption coefficients in cm2/g.
class DepthDistribution {
public:
    // specimen: normalised mass fractions with atomic numbers and weights; ec: edge; e0: beam
    // energy; m: exponent of the ionisation cross-section. Invalid when the edge is not excited
    // or a shape parameter cannot be formed (U0 very close to 1).
    struct Element {
        double fraction;
        double z;
        double a;
    };

    DepthDistribution(const std::vector<Element>& specimen, double ec, double e0, double m) {
        const double u0 = e0 / ec;
        if (!(u0 > 1.01)) {
            return;
        }
        double mm = 0.0;
        double sqrt_z = 0.0;
        double log_j = 0.0;
        for (const Element& e : specimen) {
            mm += e.fraction * e.z / e.a;
            sqrt_z += e.fraction * std::sqrt(e.z);
            log_j += e.fraction * e.z / e.a * std::log(1e-3 * e.z * (10.04 + 8.25 * std::exp(-e.z / 11.22)));
        }
        const double zb = sqrt_z * sqrt_z;
        const double j = std::exp(log_j / mm);
        const double v0 = e0 / j;
        const double log_u0 = std::log(u0);

        // Deceleration integral 1/S in closed form.
        const double d[3] = {6.6e-6, 1.12e-5 * (1.35 - 0.45 * j * j), 2.2e-6 / j};
        const double p[3] = {0.78, 0.1, -0.5 + 0.25 * j};
        double inv_s = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double t = 1.0 + p[k] - m;
            const double psi = std::fabs(t) < 1e-6
                                   ? 0.5 * log_u0 * log_u0
                                   : (t * std::pow(u0, t) * log_u0 - std::pow(u0, t) + 1.0) / (t * t);
            inv_s += d[k] * std::pow(v0 / u0, p[k]) * psi;
        }
        inv_s *= u0 / (v0 * mm);
        q_ = log_u0 / (std::pow(u0, m) * ec * ec);

        // Backscatter loss.
        const double eta = 1.75e-3 * zb + 0.37 * (1.0 - std::exp(-0.015 * std::pow(zb, 1.3)));
        const double w = 0.595 + eta / 3.7 + std::pow(eta, 4.55);
        const double q = (2.0 * w - 1.0) / (1.0 - w);
        const double l = 1.0 + u0 * (log_u0 - 1.0);
        const double g_bs = (u0 - 1.0 - (1.0 - std::pow(u0, -(1.0 + q))) / (1.0 + q)) / ((2.0 + q) * l);
        const double r = 1.0 - eta * w * (1.0 - g_bs);

        area_ = r * inv_s / q_;
        phi0_ = 1.0 + 3.3 * (1.0 - std::pow(u0, -(2.0 - 2.3 * eta))) * std::pow(eta, 1.2);
        const double x = 1.0 + 1.3 * std::log(zb);
        const double y = 0.2 + zb / 200.0;
        const double phi_bar =
            std::max(1.0 + x * std::log(1.0 + y * (1.0 - std::pow(u0, -0.42))) / std::log(1.0 + y), phi0_);
        const double r_bar = area_ / phi_bar;
        const double g = 0.22 * std::log(4.0 * zb) * (1.0 - 2.0 * std::exp(-zb * (u0 - 1.0) / 15.0));
        const double h = 1.0 - 10.0 * (1.0 - 1.0 / (1.0 + u0 / 10.0)) / (zb * zb);

        b_ = std::numbers::sqrt2 * (1.0 + std::sqrt(std::max(0.0, 1.0 - r_bar * phi0_ / area_))) / r_bar;
        const double cap = 0.9 * b_ * r_bar * r_bar * (b_ - 2.0 * phi0_ / area_);
        const double slope = std::min(g * std::pow(h, 4), cap) * area_ / (r_bar * r_bar);
        a_ = (slope + b_ * (2.0 * phi0_ - b_ * area_)) / (b_ * area_ * (2.0 - b_ * r_bar) - phi0_);
        eps_ = (a_ - b_) / b_;
        if (std::fabs(eps_) < 1e-6) {
            eps_ = a_ >= b_ ? 1e-6 : -1e-6;
            a_ = b_ * (1.0 + eps_);
        }
        big_b_ = (b_ * b_ * area_ * (1.0 + eps_) - slope - phi0_ * b_ * (2.0 + eps_)) / eps_;
        big_a_ = (big_b_ / b_ + phi0_ - b_ * area_) * (1.0 + eps_) / eps_;
        valid_ = std::isfinite(area_) && area_ > 0.0 && std::isfinite(r_bar) && r_bar > 0.0 &&
                 std::isfinite(b_) && b_ > 0.0 && std::isfinite(a_) && a_ > 0.0 && std::isfinite(big_a_) &&
                 std::isfinite(big_b_);
    }

    bool valid() const { return valid_; }
    // Ionisations per unit of the cross-section constant: Q(U0) x area.
    double generated() const { return valid_ ? q_ * area_ : 0.0; }
    // Q(U0) x the integral of phi(rho z) exp(-chi rho z), chi = (mu/rho) / sin(take-off).
    double emitted(double chi) const {
        if (!valid_) {
            return 0.0;
        }
        return q_ * (phi0_ + big_b_ / (b_ + chi) - big_a_ * b_ * eps_ / (a_ + chi)) / (b_ + chi);
    }

private:
    bool valid_ = false;
    double q_ = 0.0;
    double area_ = 0.0;
    double phi0_ = 0.0;
    double a_ = 0.0;
    double b_ = 0.0;
    double eps_ = 0.0;
    double big_a_ = 0.0;
    double big_b_ = 0.0;
};

// Exponent m of the ionisation cross-section of a family's shell.
double cross_section_exponent(alg::LineFamily family, double z) {
    switch (family) {
    case alg::LineFamily::K: return 0.86 + 0.12 * std::exp(-(z / 5.0) * (z / 5.0));
    case alg::LineFamily::L: return 0.82;
    case alg::LineFamily::M: return 0.78;
    case alg::LineFamily::Other: break;
    }
    return 0.86;
}

// Photoabsorption coefficient of silicon (cm2/g) from its K edge up, log-log between the points
// of Elam, Ravel and Sieber's tables (Radiat. Phys. Chem. 63 (2002) 121; within 0.7 % of them
// from the edge to 100 keV, 0.2 % above 5 keV). The crystal records the photons it photoabsorbs;
// Heinrich's coefficients, which the layers in front of it attenuate by, hold the scattering too
// (4-5 % of them at 15-20 keV), and with them the crystal counted Zr and Mo K 3-4 % above the
// line weights' detector. Below the K edge any coefficient makes the crystal absorb everything:
// there Heinrich's stands.
struct PhotoabsorptionPoint {
    double kev;
    double cm2_per_g;
};
constexpr PhotoabsorptionPoint kSiliconPhotoabsorption[] = {
    {1.84, 3187.9}, {1.9, 3029.2},  {2.0, 2774.6},   {2.2, 2270.1},   {2.5, 1633.9},  {3.0, 976.7},
    {3.5, 643.8},   {4.0, 451.36},  {5.0, 243.8},    {6.0, 145.85},   {7.0, 93.878},  {8.0, 63.791},
    {10.0, 33.15},  {12.5, 17.062}, {15.0, 9.8485},  {17.5, 6.1594},  {20.0, 4.0891}, {25.0, 2.0507},
    {30.0, 1.1608}, {35.0, 0.71483}, {40.0, 0.46867}, {50.0, 0.23073}, {60.0, 0.12885}, {70.0, 0.07862},
    {80.0, 0.051207}, {100.0, 0.024978}};

// The coefficient at e_kev >= the first point; beyond the last, the last step's power law.
double silicon_photoabsorption(double e_kev) {
    const auto* const first = std::begin(kSiliconPhotoabsorption);
    const auto* const last = std::end(kSiliconPhotoabsorption) - 1;
    const auto* hi = std::upper_bound(first, last, e_kev, [](double e, const PhotoabsorptionPoint& p) { return e < p.kev; });
    hi = std::max(hi, first + 1);
    const auto* lo = hi - 1;
    const double t = std::log(e_kev / lo->kev) / std::log(hi->kev / lo->kev);
    return lo->cm2_per_g * std::exp(t * std::log(hi->cm2_per_g / lo->cm2_per_g));
}

alg::LineFamily family_of(const std::string& name) {
    if (name == "K") {
        return alg::LineFamily::K;
    }
    if (name == "L") {
        return alg::LineFamily::L;
    }
    if (name == "M") {
        return alg::LineFamily::M;
    }
    return alg::LineFamily::Other;
}

class Model {
public:
    // absorbed false: the lines leave with none of the specimen's absorption (a chamber material's
    // lines, which reach the detector from its surface at the electrons' impact).
    Model(const SyntheticSpectrumOptions& options, const Tables& tables, std::vector<alg::MeasuredShare> measured,
          bool absorbed = true)
        : options_(options), tables_(tables), measured_(std::move(measured)), absorbed_(absorbed) {
        double sum = 0.0;
        for (const SyntheticComponent& component : options.composition) {
            if (!std::isfinite(component.mass_fraction) || component.mass_fraction < 0.0) {
                throw std::invalid_argument("synthetic spectrum: mass fraction of " + component.symbol +
                                            " must be finite and not negative");
            }
            sum += component.mass_fraction;
        }
        if (!(sum > 0.0)) {
            throw std::invalid_argument("synthetic spectrum: the composition has no element with a mass fraction");
        }
        for (const SyntheticComponent& component : options.composition) {
            const auto atoms = tables.database.find(component.symbol);
            const alg::ElementRecord* lines = alg::find_element(tables.catalogue, component.symbol);
            if (atoms == tables.database.end() || lines == nullptr) {
                throw std::invalid_argument("synthetic spectrum: unknown element \"" + component.symbol + "\"");
            }
            if (component.mass_fraction > 0.0) {
                const double c = component.mass_fraction / sum;
                emitters_.push_back({c, &atoms->second, lines, alg::Composition{{component.symbol, 1.0}}});
                composition_[component.symbol] += c;
                specimen_.push_back({c, static_cast<double>(atoms->second.atomic_number), atoms->second.atomic_weight});
                z_mean_ += c * atoms->second.atomic_number;
            }
        }
        exponent_ = 1.109 - 0.00435 * z_mean_ + 0.00175 * options.beam_kv;
        csc_takeoff_ = 1.0 / std::sin(options.takeoff_deg * std::numbers::pi / 180.0);
        detector_.emplace("Si", 1.0);
        window_ = {{"C", 0.691}, {"N", 0.073}, {"O", 0.209}};  // polyimide without its hydrogen
        aluminium_.emplace("Al", 1.0);
    }

    double chi(double e_kev) const {
        return std::max(alg::composition_mass_absorption(e_kev, composition_, tables_.database), 0.0) * csc_takeoff_;
    }

    double detector_efficiency(double e_kev) const {
        const auto mu = [&](const alg::Composition& c) {
            return std::max(alg::composition_mass_absorption(e_kev, c, tables_.database), 0.0);
        };
        const double mu_si = mu(detector_);
        const double attenuation = mu(window_) * kPolyimideDensity * options_.window_polymer_um * 1e-4 +
                                   mu(aluminium_) * kAluminiumDensity * options_.window_aluminium_um * 1e-4 +
                                   mu_si * kSiliconDensity * options_.dead_layer_um * 1e-4;
        // A support grid passes its open fraction and, through its bars, what the silicon lets by.
        const double grid = options_.grid_open_fraction + (1.0 - options_.grid_open_fraction) *
                                                              std::exp(-mu_si * kSiliconDensity * options_.grid_um * 1e-4);
        const double tau_si =
            e_kev >= kSiliconPhotoabsorption[0].kev ? silicon_photoabsorption(e_kev) : mu_si;
        return grid * std::exp(-attenuation) * -std::expm1(-tau_si * kSiliconDensity * options_.crystal_mm * 0.1);
    }

    // Photons per electron per keV absorbed in the detector crystal. The continuum photons of
    // energy E leave the specimen like a line whose edge is at E.
    double continuum(double e_kev) const {
        const double e0 = options_.beam_kv;
        if (!(e_kev > 0.0) || e_kev >= e0) {
            return 0.0;
        }
        const DepthDistribution depth(specimen_, e_kev, e0, cross_section_exponent(alg::LineFamily::K, z_mean_));
        const double escape = depth.valid() ? depth.emitted(chi(e_kev)) / depth.generated() : 1.0;
        return kKramers * z_mean_ * std::pow((e0 - e_kev) / e_kev, exponent_) * escape * detector_efficiency(e_kev);
    }

    struct Line {
        std::string symbol;
        double energy_kev = 0.0;
        double photons = 0.0;  // per electron, detected
        alg::LineFamily family = alg::LineFamily::Other;
        std::string label;
    };

    // Every line's photons: those its element's ionisation by the beam emits, and those the
    // other elements' lines excite in it by photoabsorption (characteristic fluorescence: Fe
    // K-alpha raises Cr K-alpha by about a tenth in a stainless steel).
    std::vector<Line> lines() const {
        DepthCache depth;
        std::vector<Primary> primaries;
        std::vector<Line> out;
        for (const Emitter& e : emitters_) {
            for_each_line(e, [&](const alg::XrayLineFamily& family, const alg::XrayLine& line,
                                 const std::vector<VacancySource>& sources) {
                Primary primary{&e, line.energy_kev, composition_absorption(line.energy_kev), {}};
                const double per_electron_of_family =
                    kIonisation * e.fraction / e.atoms->atomic_weight * bethe_b(family_of(family.family));
                for (const VacancySource& source : sources) {
                    // A subshell whose edge is not below the beam energy is not ionised and sends
                    // no vacancy on.
                    if (source.edge_kev < options_.beam_kv) {
                        primary.parts.push_back({&depth_of(depth, e, family, source.edge_kev),
                                                 per_electron_of_family * source.share});
                    }
                }
                primaries.push_back(std::move(primary));  // one a line, in the order of for_each_line
            });
        }
        std::size_t index = 0;
        for (const Emitter& e : emitters_) {
            for_each_line(e, [&](const alg::XrayLineFamily& family, const alg::XrayLine& line,
                                 const std::vector<VacancySource>& sources) {
                const double chi_line = absorbed_ ? chi(line.energy_kev) : 0.0;
                double emitted = 0.0;
                for (const auto& [distribution, photons] : primaries[index++].parts) {
                    emitted += photons * distribution->emitted(chi_line);
                }
                emitted += fluoresced(e, sources, chi_line, primaries);
                emitted *= detector_efficiency(line.energy_kev);
                if (emitted > 0.0) {
                    out.push_back({e.lines->symbol, line.energy_kev, emitted, family_of(family.family), line.label});
                }
            });
        }
        part_as_measured(out);
        return out;
    }

private:
    // Each family the standards measured at this beam parts its lines' photons by their emitted
    // shares, their sum kept, as the analysis' model draws it: the specimen's own absorption and
    // the detector stay this model's.
    void part_as_measured(std::vector<Line>& lines) const {
        if (measured_.empty()) {
            return;
        }
        std::map<std::pair<std::string, alg::LineFamily>, std::vector<Line*>> families;
        for (Line& line : lines) {
            families[{line.symbol, line.family}].push_back(&line);
        }
        for (const auto& [key, members] : families) {
            std::vector<std::string> held;
            std::vector<double*> photons;
            for (Line* line : members) {
                held.push_back(line->label);
                photons.push_back(&line->photons);
            }
            alg::part_as_measured(alg::measured_fractions(measured_, key.first, key.second, options_.beam_kv, held),
                                  held, photons);
        }
    }

    // Depth distributions per element and edge; a map keeps their addresses.
    using DepthCache = std::map<std::pair<const Emitter*, double>, DepthDistribution>;

    // A line as the beam generates it, before absorption: the photons per electron from each
    // source subshell's depth distribution.
    struct Primary {
        const Emitter* emitter = nullptr;
        double energy_kev = 0.0;
        double mu = 0.0;  // the specimen's mass absorption coefficient at the line, cm2/g
        std::vector<std::pair<const DepthDistribution*, double>> parts;
    };

    template <typename F>
    void for_each_line(const Emitter& e, F&& f) const {
        const auto sources = tables_.sources.find(e.lines->symbol);
        if (sources == tables_.sources.end()) {
            return;
        }
        for (const alg::XrayLineFamily& family : e.lines->families) {
            for (const alg::XrayLine& line : family.lines) {
                const auto own = sources->second.find(family.family + "|" + line.label);
                if (own != sources->second.end()) {
                    f(family, line, own->second);
                }
            }
        }
    }

    const DepthDistribution& depth_of(DepthCache& cache, const Emitter& e, const alg::XrayLineFamily& family,
                                      double edge_kev) const {
        auto it = cache.find({&e, edge_kev});
        if (it == cache.end()) {
            const double m = cross_section_exponent(family_of(family.family), e.atoms->atomic_number);
            it = cache.emplace(std::pair{&e, edge_kev}, DepthDistribution(specimen_, edge_kev, options_.beam_kv, m)).first;
        }
        return it->second;
    }

    double composition_absorption(double e_kev) const {
        return std::max(alg::composition_mass_absorption(e_kev, composition_, tables_.database), 0.0);
    }

    // The line's photons per electron that the other elements' lines excite in the specimen, a
    // half-space: a primary photon generated at mass depth t0 (its depth distribution), emitted
    // at direction cosine c to the normal, is absorbed at depth t with density (mu/c)
    // exp(-mu |t - t0| / c); the emitter's subshell takes c_i mu_i(E) f of those absorptions
    // (f: its share of the element's photoabsorption by the jump ratios), and each vacancy leaves
    // as the line's photons, which escape through exp(-chi t). The depth integrals come in closed
    // form from the distribution's transform; the direction integral is taken numerically.
    double fluoresced(const Emitter& e, const std::vector<VacancySource>& sources, double chi_line,
                      const std::vector<Primary>& primaries) const {
        double total = 0.0;
        for (const Primary& p : primaries) {
            if (p.emitter == &e || p.parts.empty() || !(p.mu > 0.0)) {
                continue;
            }
            double per_absorbed = 0.0;  // line photons per unit of c_i mu_i absorbed
            for (const VacancySource& source : sources) {
                if (source.edge_kev < p.energy_kev) {
                    per_absorbed += source.per_vacancy * subshell_share(*e.atoms, source.level, p.energy_kev);
                }
            }
            if (!(per_absorbed > 0.0)) {
                continue;
            }
            const double mu_i = alg::composition_mass_absorption(p.energy_kev, e.alone, tables_.database);
            double escaping = 0.0;
            for (const auto& [distribution, photons] : p.parts) {
                escaping += photons * absorbed_and_escaping(*distribution, p.mu, chi_line);
            }
            total += e.fraction * std::max(mu_i, 0.0) * per_absorbed * escaping;
        }
        return total;
    }

    // Integral over directions (c in 0..1, weight 1/2) of the absorptions at every depth of the
    // photons a distribution generates, weighted by exp(-chi t): downward exp(-chi t0)/(mu + chi c),
    // upward (exp(-chi t0) - exp(-mu t0 / c))/(mu - chi c), each over the depth distribution.
    static double absorbed_and_escaping(const DepthDistribution& d, double mu, double chi) {
        constexpr int kDirections = 64;
        const double at_chi = d.emitted(chi);
        double sum = 0.0;
        for (int k = 0; k < kDirections; ++k) {
            const double c = (k + 0.5) / kDirections;
            double x = mu / c;
            if (std::fabs(x - chi) < 1e-9 * (x + chi)) {
                x = chi * (1.0 + 1e-6);  // the divided difference's limit, its derivative
            }
            sum += at_chi / (mu + chi * c) + (at_chi - d.emitted(x)) / (c * (x - chi));
        }
        return 0.5 * sum / kDirections;
    }

    // The share of an element's photoabsorption at e_kev that makes a vacancy in the named
    // subshell: the edges below e_kev from the highest down, each taking (r - 1)/r of what reaches it.
    static double subshell_share(const alg::ElementAtomicData& atoms, const std::string& level, double e_kev) {
        std::vector<const alg::AbsorptionShell*> below;
        for (const alg::AbsorptionShell& shell : atoms.shells) {
            if (shell.edge_energy_kev > 0.0 && shell.edge_energy_kev < e_kev && shell.jump_ratio > 1.0) {
                below.push_back(&shell);
            }
        }
        std::sort(below.begin(), below.end(), [](const alg::AbsorptionShell* a, const alg::AbsorptionShell* b) {
            return a->edge_energy_kev > b->edge_energy_kev;
        });
        double reaching = 1.0;
        for (const alg::AbsorptionShell* shell : below) {
            if (shell->level == level) {
                return reaching * (shell->jump_ratio - 1.0) / shell->jump_ratio;
            }
            reaching /= shell->jump_ratio;
        }
        return 0.0;
    }

    const SyntheticSpectrumOptions& options_;
    const Tables& tables_;
    std::vector<alg::MeasuredShare> measured_;
    bool absorbed_ = true;
    std::vector<Emitter> emitters_;
    std::vector<DepthDistribution::Element> specimen_;
    alg::Composition composition_;
    alg::Composition detector_;
    alg::Composition window_;
    alg::Composition aluminium_;
    double z_mean_ = 0.0;
    double exponent_ = 1.0;
    double csc_takeoff_ = 1.0;
};

void check_options(const SyntheticSpectrumOptions& o) {
    const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
    const auto not_negative = [](double v) { return std::isfinite(v) && v >= 0.0; };
    if (o.composition.empty()) {
        throw std::invalid_argument("synthetic spectrum: the composition is empty");
    }
    if (!positive(o.beam_kv) || !(o.takeoff_deg > 0.0 && o.takeoff_deg <= 90.0) || o.channels == 0 ||
        !positive(o.channel_width_ev) || !std::isfinite(o.offset_ev) || !std::isfinite(o.quadratic_ev) ||
        !positive(o.fwhm_mn_ka_ev) ||
        !not_negative(o.fano) || !not_negative(o.total_counts) || !positive(o.count_rate_cps) ||
        !not_negative(o.window_polymer_um) || !not_negative(o.window_aluminium_um) ||
        !not_negative(o.dead_layer_um) || !positive(o.crystal_mm) || !not_negative(o.grid_um) ||
        !(o.grid_open_fraction > 0.0 && o.grid_open_fraction <= 1.0)) {
        throw std::invalid_argument("synthetic spectrum: an option is out of range");
    }
    double stray = 0.0;
    for (const SyntheticStrayElement& e : o.stray) {
        const bool by_counts = positive(e.counts) && e.share == 0.0;
        const bool by_share = positive(e.share) && e.counts == 0.0;
        if (!by_counts && !by_share) {
            throw std::invalid_argument("synthetic spectrum: stray " + e.symbol +
                                        " needs either counts or a share above 0, not both");
        }
        stray += by_counts ? e.counts : e.share * o.total_counts;
    }
    if (!o.stray.empty() && !(stray < o.total_counts)) {
        throw std::invalid_argument("synthetic spectrum: the stray lines must leave counts to the specimen");
    }
}

}  // namespace

SyntheticSpectrumOptions with_line_weights_detector(SyntheticSpectrumOptions options) {
    constexpr alg::LineTableDetector d = alg::kLineTableDetector;
    options.window_polymer_um = d.polymer_um;
    options.window_aluminium_um = d.aluminium_um;
    options.dead_layer_um = d.dead_layer_um;
    options.crystal_mm = d.crystal_mm;
    options.grid_open_fraction = d.grid_open_fraction;
    options.grid_um = d.grid_um;
    return options;
}

double synthetic_fwhm_ev(const SyntheticSpectrumOptions& options, double energy_ev) {
    const double squared = options.fwhm_mn_ka_ev * options.fwhm_mn_ka_ev +
                           kFwhmPerSigma * kFwhmPerSigma * options.fano * kSiliconPairEnergyEv * (energy_ev - kMnKaEv);
    return std::sqrt(std::max(squared, 1.0));
}

namespace {

// The channels' energy calibration and bin edges: channel i covers [edges[i], edges[i + 1]].
struct ChannelGrid {
    double width_kev = 0.0;
    double offset_kev = 0.0;
    double quadratic_kev = 0.0;
    std::vector<double> edges;

    explicit ChannelGrid(const SyntheticSpectrumOptions& options)
        : width_kev(options.channel_width_ev * 1e-3),
          offset_kev(options.offset_ev * 1e-3),
          quadratic_kev(options.quadratic_ev * 1e-3),
          edges(options.channels + 1) {
        for (std::size_t i = 0; i <= options.channels; ++i) {
            const double channel = static_cast<double>(i) - 0.5;
            edges[i] = offset_kev + width_kev * channel + quadratic_kev * channel * channel;
            if (i > 0 && !(edges[i] > edges[i - 1])) {
                throw std::invalid_argument(
                    "synthetic spectrum: the energy calibration must rise over every channel");
            }
        }
    }

    std::size_t channels() const { return edges.size() - 1; }
};

// Photons at energy_kev recorded with the detector's Gaussian response, integrated over each
// channel they reach (to 6 sigma).
void record(const SyntheticSpectrumOptions& options, const ChannelGrid& grid, double energy_kev, double photons,
            std::vector<double>& expected) {
    const std::vector<double>& edges = grid.edges;
    const double sigma_kev = synthetic_fwhm_ev(options, energy_kev * 1e3) * 1e-3 / kFwhmPerSigma;
    const double reach = 6.0 * sigma_kev;
    const auto lo = std::upper_bound(edges.begin(), edges.end(), energy_kev - reach);
    const auto hi = std::lower_bound(edges.begin(), edges.end(), energy_kev + reach);
    const std::size_t begin = lo == edges.begin() ? 0 : static_cast<std::size_t>(lo - edges.begin()) - 1;
    const std::size_t end = std::min(static_cast<std::size_t>(hi - edges.begin()), grid.channels());
    const double scale = 1.0 / (std::numbers::sqrt2 * sigma_kev);
    double below = std::erf((edges[begin] - energy_kev) * scale);
    for (std::size_t i = begin; i < end; ++i) {
        const double above = std::erf((edges[i + 1] - energy_kev) * scale);
        expected[i] += photons * 0.5 * (above - below);
        below = above;
    }
}

// Photons as the Si crystal records them: of those above the Si K edge a share leaves a Si
// K-alpha photon out of the crystal and is counted that much lower (the escape peak, 0.2-1.5 %
// of a line between 2 and 9 keV).
void record_in_crystal(const SyntheticSpectrumOptions& options, const ChannelGrid& grid,
                       const alg::ElementDatabase& database, double energy_kev, double photons,
                       std::vector<double>& expected) {
    const double escaping = alg::si_escape_fraction(energy_kev, database);
    record(options, grid, energy_kev, photons * (1.0 - escaping), expected);
    if (escaping > 0.0) {
        record(options, grid, energy_kev - alg::kSiKalphaKev, photons * escaping, expected);
    }
}

// The continuum goes through the same response as the lines: the detector cannot tell a continuum
// photon from a line photon, so the absorption edges of the window and the specimen show as steps
// as wide as a line, never as a one-channel cliff. It is taken on its own energy grid, a small
// fraction of the narrowest line width, whatever the channel width.
void record_continuum(const SyntheticSpectrumOptions& options, const ChannelGrid& grid, const Model& model,
                      const alg::ElementDatabase& database, std::vector<double>& expected) {
    const double low_kev = std::max(grid.edges.front(), 0.0);
    const double high_kev = std::min(grid.edges.back(), options.beam_kv);
    const double pitch_kev =
        std::clamp(synthetic_fwhm_ev(options, std::max(grid.edges.front(), 0.0) * 1e3) / 8.0, 0.5, 5.0) * 1e-3;
    for (double lo = low_kev; lo < high_kev; lo += pitch_kev) {
        const double hi = std::min(lo + pitch_kev, high_kev);
        const double centre = 0.5 * (lo + hi);
        const double photons = model.continuum(centre) * (hi - lo);
        if (photons > 0.0) {
            record_in_crystal(options, grid, database, centre, photons, expected);
        }
    }
}

// Every line into the whole spectrum and into its element's own line spectrum.
std::map<std::string, std::vector<double>> record_lines(const SyntheticSpectrumOptions& options,
                                                        const ChannelGrid& grid, const Model& model,
                                                        const alg::ElementDatabase& database,
                                                        std::vector<double>& expected) {
    std::map<std::string, std::vector<double>> element_lines;
    for (const Model::Line& line : model.lines()) {
        record_in_crystal(options, grid, database, line.energy_kev, line.photons, expected);
        auto& own = element_lines[line.symbol];
        own.resize(grid.channels(), 0.0);
        record_in_crystal(options, grid, database, line.energy_kev, line.photons, own);
    }
    return element_lines;
}

// Each stray element's lines, scaled to its counts, as the detector records them: those of the pure
// element at the beam energy, unabsorbed.
std::map<std::string, std::vector<double>> record_stray(const SyntheticSpectrumOptions& options,
                                                        const ChannelGrid& grid, const Tables& tables,
                                                        const std::vector<alg::MeasuredShare>& measured) {
    std::map<std::string, std::vector<double>> out;
    for (const SyntheticStrayElement& stray : options.stray) {
        SyntheticSpectrumOptions alone = options;
        alone.composition = {{stray.symbol, 1.0}};
        const Model model(alone, tables, measured, false);
        std::vector<double> own(grid.channels(), 0.0);
        for (const Model::Line& line : model.lines()) {
            record_in_crystal(options, grid, tables.database, line.energy_kev, line.photons, own);
        }
        double sum = 0.0;
        for (double v : own) {
            sum += v;
        }
        const double counts = stray.counts > 0.0 ? stray.counts : stray.share * options.total_counts;
        if (!(sum > 0.0)) {
            throw std::invalid_argument("synthetic spectrum: stray " + stray.symbol +
                                        " has no line the beam excites within the channels");
        }
        std::vector<double>& kept = out[stray.symbol];
        kept.resize(grid.channels(), 0.0);
        for (std::size_t i = 0; i < own.size(); ++i) {
            kept[i] += own[i] * counts / sum;
        }
    }
    return out;
}

// The expected counts scaled to the requested total, and the counts drawn around them.
void fill_counts(const SyntheticSpectrumOptions& options, const std::vector<double>& expected, double scale,
                 SyntheticSpectrum& spectrum) {
    DeterministicRandom random(options.seed);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double mean = expected[i] * scale;
        spectrum.counts[i] = options.poisson_noise ? static_cast<double>(random.poisson(mean)) : mean;
        spectrum.expected[i] = mean;
    }
}

// The measured shares with their emitted shares, parsed once per version of their files.
std::shared_ptr<const std::vector<alg::MeasuredShare>> measured_shares(const std::filesystem::path& dir,
                                                                       const std::string& path) {
    if (path.empty()) {
        return std::make_shared<const std::vector<alg::MeasuredShare>>();
    }
    auto measured = alg::CachedResourceProvider(dir).measured_line_shares(
        path, "databases/element_lines_nist.csv", "databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    if (!measured) {
        throw std::runtime_error("synthetic spectrum: cannot read the measured line shares " + path + " under " +
                                 dir.string());
    }
    return measured;
}

}  // namespace

SyntheticSpectrum make_synthetic_spectrum(const SyntheticSpectrumOptions& options) {
    check_options(options);
    const std::filesystem::path dir =
        options.resource_dir.empty() ? std::filesystem::path(TYX_ALGORITHM_RESOURCE_DIR) : options.resource_dir;
    const std::shared_ptr<const Tables> tables = load_tables(dir);
    const std::shared_ptr<const std::vector<alg::MeasuredShare>> measured =
        measured_shares(dir, options.measured_line_shares);
    const Model model(options, *tables, *measured);
    const ChannelGrid grid(options);
    const std::size_t n = grid.channels();

    std::vector<double> expected(n, 0.0);
    record_continuum(options, grid, model, tables->database, expected);
    std::map<std::string, std::vector<double>> element_lines = record_lines(options, grid, model, tables->database, expected);

    double sum = 0.0;
    for (double v : expected) {
        sum += v;
    }
    SyntheticSpectrum spectrum;
    spectrum.gain_kev_per_channel = grid.width_kev;
    spectrum.offset_kev = grid.offset_kev;
    spectrum.quadratic_kev_per_channel2 = grid.quadratic_kev;
    spectrum.live_time_s = options.total_counts / options.count_rate_cps;
    spectrum.counts.assign(n, 0.0);
    spectrum.expected.assign(n, 0.0);
    if (!(sum > 0.0)) {
        return spectrum;  // nothing above zero energy in the window: an empty spectrum
    }
    // The strays take their counts out of the total; the specimen's spectrum the rest.
    std::map<std::string, std::vector<double>> stray = record_stray(options, grid, *tables, *measured);
    double stray_sum = 0.0;
    for (const auto& [symbol, own] : stray) {
        for (double v : own) {
            stray_sum += v;
        }
    }
    const double scale = (options.total_counts - stray_sum) / sum;
    for (double& v : expected) {
        v *= scale;
    }
    for (const auto& [symbol, own] : stray) {
        for (std::size_t i = 0; i < n; ++i) {
            expected[i] += own[i];
        }
    }
    fill_counts(options, expected, 1.0, spectrum);
    for (auto& [symbol, own] : element_lines) {
        for (double& v : own) {
            v *= scale;
        }
        spectrum.element_lines.emplace(symbol, std::move(own));
    }
    spectrum.stray_lines = std::move(stray);
    return spectrum;
}

}  // namespace tyx::testing
