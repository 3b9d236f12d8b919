#include "tyx/algorithm/identification.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>

#include "tyx/algorithm/filter_fit.h"
#include "tyx/algorithm/least_squares.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/foundation/gaussian.h"

namespace tyx::algorithm {

namespace {

constexpr double kDefaultTolerance = 0.6;
constexpr double kLowEnergyLimitKev = 1.0;
constexpr double kLowEnergyFloorKev = 0.08;
constexpr double kFloorKev = 0.25;
constexpr double kCloserAlphaEpsilon = 1e-9;
// A line names a peak only with a match of at least this much of a perfect one: an alpha line
// within half the tolerance, a line of half an alpha line's intensity right on the peak. Weak
// lines (Kbeta, Ll, Ln) never put an element on a peak by themselves.
constexpr double kMinimumMatchScore = 0.4;
// Alpha lines expected at a quarter of the strongest one's intensity or more must all show.
constexpr double kPrincipalWeightFraction = 0.25;
// An element is reported only when the fit gives it at least this share of the sample, each
// element's fitted counts in its strongest line over that line's sensitivity (a first
// estimate of its mass fraction), and counts that stand out of the background under them.
constexpr double kMinimumFitShare = 0.003;
constexpr double kShareWindowFwhm = 1.2;
constexpr int kFitRounds = 4;
constexpr int kIdentificationPasses = 4;
constexpr double kMinimumUnexplainedFraction = 0.25;
constexpr double kMinimumNeighbourFraction = 0.02;
// The detector's noise peak at zero energy, with its tail, reaches about three noise widths up.
constexpr double kNoisePeakReachFwhm = 3.0;
constexpr double kNeighbourhoodFwhm = 3.0;
// The line table's weights are sensitivities at this beam energy; ionisations grow with the
// overvoltage U as (U - 1)^1.67.
constexpr double kLineWeightBeamKev = 15.0;
constexpr double kIonisationExponent = 1.67;
constexpr const char* kEdgeEnergies = "databases/edge_energies.csv";
constexpr const char* kAtomicData = "databases/ElamDB_Brief.ndb";

constexpr std::int32_t status_code(IdentifyStatus status) { return static_cast<std::int32_t>(status); }

char family_letter(const XrayLine& line) {
    if (!line.name.empty()) {
        return line.name.front();
    }
    if (!line.label.empty()) {
        return line.label.front();
    }
    return 'K';
}

// Whether the text is the letter followed by "alpha" ("Kalpha"), without building that text:
// identification asks this for every catalogue line per peak.
bool is_alpha_text(std::string_view text, char letter) {
    return text.size() == 6 && text.front() == letter && text.substr(1) == "alpha";
}

bool is_alpha_line(const XrayLine& line) {
    const char letter = family_letter(line);
    return is_alpha_text(line.label, letter) || is_alpha_text(line.name, letter);
}

double family_weight(char letter) {
    switch (letter) {
    case 'K': return 1.0;
    case 'L': return 0.92;
    case 'M': return 0.85;
    default: return 0.9;
    }
}

bool contains(const std::vector<std::string>& list, const std::string& symbol) {
    return std::find(list.begin(), list.end(), symbol) != list.end();
}

// Elements that an unconstrained identification considers. Not those without a stable or
// long-lived isotope (Tc, Pm, Po and above but Th and U): they are no constituents of a
// specimen. Not those lighter than carbon: their lines lie below the C K edge of the detector
// window, where the transmitted continuum itself forms a hump. The include list can name any.
bool identified_unasked(const ElementRecord& element) {
    const std::int32_t z = element.atomic_number;
    return z >= 6 && z != 43 && z != 61 && (z < 84 || z == 90 || z == 92);
}

bool passes_lists(const ProcessingStageConfig& config, const ElementRecord& element) {
    if (config.included_elements.empty() && !identified_unasked(element)) {
        return false;
    }
    if (!config.excluded_elements.empty() && contains(config.excluded_elements, element.symbol)) {
        return false;
    }
    if (!config.included_elements.empty() && !contains(config.included_elements, element.symbol)) {
        return false;
    }
    return true;
}

double line_score(double distance, double tolerance, const XrayLine& line, double height) {
    return std::max(0.0, (1.0 - distance / tolerance) * line.relative_intensity * height *
                             family_weight(family_letter(line)));
}

// The provider's catalogue; null when a file is missing, unreadable or malformed.
std::shared_ptr<const ElementCatalogue> read_catalogue(const ProcessingStageConfig& config,
                                                       const AlgorithmResourceProvider& provider) {
    auto catalogue = provider.element_catalogue(config.periodic_table_path, config.element_lines_path);
    if (!catalogue || !catalogue->valid) {
        return nullptr;
    }
    return catalogue;
}

}  // namespace

double ExpectedLineWeights::of(const ElementRecord& element, const XrayLine& line) const {
    if (!weighted()) {
        return line.relative_intensity;
    }
    std::string key;
    key.reserve(element.symbol.size() + 1 + line.label.size());
    key.append(element.symbol).append("|").append(line.label);
    const auto it = weights->find(key);
    const double weight = it != weights->end() ? it->second : 0.0;
    if (!(weight > 0.0) || atomic_data == nullptr || !(beam_energy_kev > 0.0)) {
        return weight;
    }
    const auto data = atomic_data->find(element.symbol);
    const char letter = family_letter(line);
    constexpr std::size_t kNoShell = 99;
    const std::size_t shell = letter == 'K' ? 0 : letter == 'L' ? 3 : letter == 'M' ? 8 : kNoShell;
    if (data == atomic_data->end() || shell >= data->second.edge_energies_ev.size() ||
        !(data->second.edge_energies_ev[shell] > 0.0)) {
        return weight;
    }
    const double edge_kev = data->second.edge_energies_ev[shell] / 1000.0;
    const auto ionisations = [&](double beam_kev) {
        const double u = beam_kev / edge_kev;
        return u > 1.0 ? std::pow(u - 1.0, kIonisationExponent) : 0.0;
    };
    const double at_table_beam = ionisations(kLineWeightBeamKev);
    if (!(at_table_beam > 0.0)) {
        // Not excited where the table was made: it has no weight to scale.
        return weight;
    }
    return weight * ionisations(beam_energy_kev) / at_table_beam;
}

std::vector<const XrayLine*> principal_lines(const ElementRecord& element, const ExpectedLineWeights& expected,
                                             double lowest_kev, double highest_kev) {
    double strongest = 0.0;
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (line.energy_kev >= lowest_kev && line.energy_kev < highest_kev) {
                strongest = std::max(strongest, expected.of(element, line));
            }
        }
    }
    std::vector<const XrayLine*> principal;
    if (!(strongest > 0.0)) {
        return principal;
    }
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (line.energy_kev >= lowest_kev && line.energy_kev < highest_kev &&
                expected.of(element, line) >= kPrincipalWeightFraction * strongest) {
                principal.push_back(&line);
            }
        }
    }
    return principal;
}

IdentificationRange identification_range(const ProcessingStageConfig& config, std::size_t channel_count) {
    IdentificationRange range;
    range.highest_kev = std::numeric_limits<double>::infinity();
    const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
    range.lowest_kev = kNoisePeakReachFwhm * resolution_fwhm_ev(config, 0.0) / 1000.0 * scale;
    if (channel_count > 0) {
        const auto x = static_cast<double>(channel_count - 1);
        range.highest_kev = config.c0 + config.c1 * x + config.c2 * x * x;
    }
    if (config.beam_energy_kev > 0.0) {
        range.highest_kev = std::min(range.highest_kev, config.beam_energy_kev);
    }
    return range;
}

namespace {

// The atomic data whose edge energies scale the line weights to the beam energy; none when the
// files are missing or unreadable (the weights then stay those of the table).
std::shared_ptr<const ElementDatabase> read_edges(const AlgorithmResourceProvider& provider) {
    if (!provider.exists(kAtomicData) || !provider.exists(kEdgeEnergies)) {
        return nullptr;
    }
    auto database = provider.element_database(kAtomicData, kEdgeEnergies);
    return database && !database->empty() ? database : nullptr;
}

IdentifyResult identify_with_catalogue(const std::vector<CandidatePeak>& peaks,
                                       const ProcessingStageConfig& config,
                                       const ElementCatalogue& catalogue, const ExpectedLineWeights& expected,
                                       const IdentificationRange& range,
                                       const std::vector<CandidatePeak>& confirming) {
    IdentifyResult out;
    const std::size_t n = peaks.size();
    std::vector<bool> assigned(n, false);
    const double t = config.identify_tolerance > 0.0 ? config.identify_tolerance : kDefaultTolerance;
    std::vector<double> tolerance(n);
    for (std::size_t i = 0; i < n; ++i) {
        tolerance[i] = match_tolerance_kev(peaks[i], t);
    }

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return peaks[a].height > peaks[b].height;
    });

    const auto alpha_present = [&](double alpha_energy) {
        for (std::size_t k = 0; k < n; ++k) {
            if (!assigned[k] && std::abs(peaks[k].energy_kev - alpha_energy) <= tolerance[k]) {
                return true;
            }
        }
        return false;
    };

    // An element is there only when every one of its principal lines has a peak.
    const auto confirmed = [&](const ElementRecord& element) {
        const std::vector<const XrayLine*> principal =
            principal_lines(element, expected, range.lowest_kev, range.highest_kev);
        if (principal.empty()) {
            return false;
        }
        for (const XrayLine* line : principal) {
            // Within one detector width at the line (a line inside a merged group of lines still
            // counts), without the floors of the matching tolerance: a peak a quarter keV
            // away does not show this line.
            const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
            const double within = resolution_fwhm_ev(config, line->energy_kev * 1000.0) / 1000.0 * scale;
            bool seen = false;
            for (std::size_t k = 0; k < confirming.size() && !seen; ++k) {
                seen = std::abs(confirming[k].energy_kev - line->energy_kev) <= within;
            }
            if (!seen) {
                return false;
            }
        }
        return true;
    };
    std::vector<signed char> confirmation(catalogue.elements.size(), -1);

    for (const std::size_t p : order) {
        if (assigned[p]) {
            continue;
        }
        const CandidatePeak& peak = peaks[p];
        double best = 0.0;
        const ElementRecord* chosen = nullptr;
        for (const auto& element : catalogue.elements) {
            if (!passes_lists(config, element)) {
                continue;
            }
            for (const auto& family : element.families) {
                for (const auto& line : family.lines) {
                    if (config.beam_energy_kev > 0.0 && line.energy_kev >= config.beam_energy_kev) {
                        continue;
                    }
                    const double distance = std::abs(line.energy_kev - peak.energy_kev);
                    if (!(distance <= tolerance[p])) {
                        continue;
                    }
                    if (!is_alpha_line(line)) {
                        const double a = alpha_line_energy(element, family_letter(line));
                        if (a > 0.0 && !alpha_present(a)) {
                            continue;
                        }
                    }
                    const double match = line_score(distance, tolerance[p], line, 1.0);
                    const double score = match * peak.height;
                    if (match < kMinimumMatchScore || !(score > best)) {
                        continue;
                    }
                    const auto index = static_cast<std::size_t>(&element - catalogue.elements.data());
                    if (confirmation[index] < 0) {
                        confirmation[index] = confirmed(element) ? 1 : 0;
                    }
                    if (confirmation[index] == 1) {
                        best = score;
                        chosen = &element;
                    }
                }
            }
        }
        if (chosen == nullptr) {
            assigned[p] = true;
            continue;
        }

        for (std::size_t i = 0; i < n; ++i) {
            if (assigned[i]) {
                continue;
            }
            const XrayLine* best_line = nullptr;
            double best_distance = 0.0;
            for (const auto& family : chosen->families) {
                for (const auto& line : family.lines) {
                    const double d = std::abs(line.energy_kev - peaks[i].energy_kev);
                    if (d <= tolerance[i] && (best_line == nullptr || d < best_distance)) {
                        best_line = &line;
                        best_distance = d;
                    }
                }
            }
            if (best_line == nullptr) {
                continue;
            }
            if (has_closer_alpha_line(catalogue, config, peaks[i].energy_kev, best_distance, *chosen) &&
                !(is_alpha_line(*best_line) && config.included_elements.empty())) {
                continue;
            }
            assigned[i] = true;
            const double score = line_score(best_distance, tolerance[i], *best_line, peaks[i].height);
            if (score > 0.0) {
                out.lines.push_back(
                    IdentifiedLine{chosen->symbol, best_line->label, best_line->energy_kev, score});
            }
        }
    }

    std::stable_sort(out.lines.begin(), out.lines.end(),
                     [](const IdentifiedLine& a, const IdentifiedLine& b) { return a.score > b.score; });
    out.status = status_code(out.lines.empty() ? IdentifyStatus::NothingIdentified
                                               : IdentifyStatus::Identified);
    return out;
}

}  // namespace

double match_tolerance_kev(const CandidatePeak& peak, double t) {
    const double floor = peak.energy_kev < kLowEnergyLimitKev ? kLowEnergyFloorKev : kFloorKev;
    return std::max(t * peak_width_kev(peak), floor);
}

double alpha_line_energy(const ElementRecord& element, char family_letter) {
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (is_alpha_text(line.label, family_letter) || is_alpha_text(line.name, family_letter)) {
                return line.energy_kev;
            }
        }
    }
    return -1.0;
}

bool has_closer_alpha_line(const ElementCatalogue& catalogue, const ProcessingStageConfig& config,
                           double energy_kev, double distance_kev, const ElementRecord& chosen) {
    for (const auto& element : catalogue.elements) {
        if (element.symbol == chosen.symbol || !passes_lists(config, element)) {
            continue;
        }
        for (const auto& family : element.families) {
            for (const auto& line : family.lines) {
                if (std::abs(line.energy_kev - energy_kev) + kCloserAlphaEpsilon < distance_kev &&
                    is_alpha_line(line)) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::vector<std::string> missing_identify_resources(const ProcessingStageConfig& config,
                                                    const AlgorithmResourceProvider& provider) {
    std::vector<std::string> missing;
    for (const std::string* path : {&config.periodic_table_path, &config.element_lines_path}) {
        if (!path->empty() && !provider.exists(*path)) {
            missing.push_back(*path);
        }
    }
    return missing;
}

std::size_t nearest_candidate_peak(const std::vector<CandidatePeak>& peaks, double energy_kev) {
    if (peaks.size() < 2) {
        return 0;
    }
    std::size_t best = 0;
    double best_distance = std::abs(peaks[0].energy_kev - energy_kev);
    for (std::size_t i = 1; i < peaks.size(); ++i) {
        const double d = std::abs(peaks[i].energy_kev - energy_kev);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

IdentifyResult identify(const ProcessingResult& result, const ProcessingStageConfig& config,
                        const AlgorithmResourceProvider& provider) {
    return identify(result, config, provider, nullptr);
}

IdentifyResult identify(const ProcessingResult& result, const ProcessingStageConfig& config,
                        const AlgorithmResourceProvider& provider, const std::vector<CandidatePeak>* confirming) {
    IdentifyResult out;
    if (result.status != 0 || result.peaks.empty()) {
        out.status = status_code(IdentifyStatus::NothingIdentified);
        return out;
    }
    out.status = status_code(IdentifyStatus::ResourcesUnusable);
    try {
        if (!missing_identify_resources(config, provider).empty()) {
            return out;
        }
        const auto catalogue = read_catalogue(config, provider);
        if (!catalogue) {
            return out;
        }
        const auto weights = provider.element_line_weights(config.element_lines_path);
        const auto edges = read_edges(provider);
        const ExpectedLineWeights expected{weights.get(), edges.get(), config.beam_energy_kev};
        return identify_with_catalogue(result.peaks, config, *catalogue, expected,
                                       identification_range(config, result.smoothed.size()),
                                       confirming != nullptr ? *confirming : result.peaks);
    } catch (const std::exception&) {
        // A resource directory whose status cannot be read (or a provider that fails in
        // another way) is an unusable resource, not a reason to end an acquisition.
        return out;
    }
}

namespace {

// Whether a peak of what the fitted elements leave is more than their model's shortfall: a
// quarter of the signal at its place at least, and 2 % of the largest fitted signal within
// 3 FWHM (a detector's shelf and tail below a big peak are a fraction of a per cent of it).
bool substantially_unexplained(const CandidatePeak& peak, const std::vector<double>& explained,
                               const ProcessingStageConfig& config) {
    if (explained.empty()) {
        return true;
    }
    const double last = static_cast<double>(explained.size() - 1);
    const double centre = std::clamp(std::round(peak.position), 0.0, last);
    const double reach = kNeighbourhoodFwhm * std::max(fwhm_in_channels(config, peak.position), 1.0);
    double largest = 0.0;
    for (auto i = static_cast<std::size_t>(std::max(centre - reach, 0.0));
         i <= static_cast<std::size_t>(std::min(centre + reach, last)); ++i) {
        largest = std::max(largest, explained[i]);
    }
    const double here = explained[static_cast<std::size_t>(centre)];
    return peak.height >= kMinimumUnexplainedFraction * (peak.height + here) &&
           peak.height >= kMinimumNeighbourFraction * largest;
}

}  // namespace

std::vector<std::string> elements_with_significant_share(const ElementFitResult& fit,
                                                         const std::vector<ElementReference>& references,
                                                         const ElementCatalogue& catalogue,
                                                         const ExpectedLineWeights& expected,
                                                         const std::vector<double>& background,
                                                         const ProcessingStageConfig& config) {
    struct Share {
        std::string element;
        double estimate = 0.0;
        bool significant = false;
    };
    std::vector<Share> shares;
    double total = 0.0;
    for (const ElementComponent& component : fit.components) {
        const auto reference = std::find_if(references.begin(), references.end(),
                                            [&](const ElementReference& r) { return r.element == component.element; });
        const ElementRecord* element = find_element(catalogue, component.element);
        if (reference == references.end() || element == nullptr || reference->weights.empty()) {
            continue;
        }
        // The reference's strongest line carries weight 1: its fitted counts are amplitude x its area.
        const std::size_t strongest = static_cast<std::size_t>(
            std::max_element(reference->weights.begin(), reference->weights.end()) - reference->weights.begin());
        const double sigma = std::max(reference->sigmas[strongest], 1e-6);
        const double peak_weight = reference->weights[strongest];
        const double counts = component.amplitude * peak_weight * sigma * foundation::kSqrtTwoPi;
        double sensitivity = 0.0;
        for (const auto& family : element->families) {
            for (const auto& line : family.lines) {
                sensitivity = std::max(sensitivity, expected.of(*element, line));
            }
        }
        double under = 0.0;
        const double half = kShareWindowFwhm * foundation::kFwhmPerSigmaRounded * sigma;
        const double centre = reference->centres[strongest];
        for (double x = std::max(std::ceil(centre - half), 0.0); x <= centre + half; x += 1.0) {
            const auto i = static_cast<std::size_t>(x);
            if (i >= background.size()) {
                break;
            }
            under += std::max(background[i], 0.0);
        }
        const double k = config.significance > 0.0 ? config.significance : 2.33;
        Share share;
        share.element = component.element;
        share.estimate = sensitivity > 0.0 && counts > 0.0 ? counts / sensitivity : 0.0;
        share.significant = counts > 0.0 && counts >= k * std::sqrt(std::max(counts + 2.0 * under, 1.0));
        total += share.estimate;
        shares.push_back(std::move(share));
    }
    std::vector<std::string> kept;
    for (const Share& share : shares) {
        if (share.significant && total > 0.0 && share.estimate >= kMinimumFitShare * total) {
            kept.push_back(share.element);
        }
    }
    return kept;
}

namespace {

// The component fit's amplitudes (non-negative least squares of the element profiles to the
// residual) for the decisions of identification, which refits the same elements many times
// while it drops and adds some: each element's profile and the products of profiles are
// computed once. The components carry their element and amplitude, no curve.
class DecisionFit {
public:
    explicit DecisionFit(const std::vector<double>& residual) : residual_(residual) {}

    ElementFitResult fit(const std::vector<ElementReference>& references) {
        ElementFitResult result;
        const std::size_t m = references.size();
        if (m == 0 || residual_.empty()) {
            return result;
        }
        Matrix normal(m, std::vector<double>(m, 0.0));
        std::vector<double> projections(m, 0.0);
        for (std::size_t j = 0; j < m; ++j) {
            const Profile& pj = profile(references[j]);
            projections[j] = pj.projection;
            for (std::size_t k = 0; k <= j; ++k) {
                normal[j][k] = normal[k][j] = product(references[j], references[k]);
            }
        }
        const std::vector<double> amplitudes = solve_normal_equations_nonnegative(normal, projections);
        for (std::size_t j = 0; j < m; ++j) {
            ElementComponent component;
            component.element = references[j].element;
            component.amplitude = j < amplitudes.size() ? amplitudes[j] : 0.0;
            result.components.push_back(std::move(component));
        }
        result.success = true;
        return result;
    }

    // Sum of amplitude x profile over the fit's components.
    std::vector<double> explained(const ElementFitResult& fit, const std::vector<ElementReference>& references) {
        std::vector<double> sum(residual_.size(), 0.0);
        for (const ElementComponent& component : fit.components) {
            const auto reference = std::find_if(references.begin(), references.end(),
                                                [&](const ElementReference& r) { return r.element == component.element; });
            if (reference == references.end() || !(component.amplitude > 0.0)) {
                continue;
            }
            const Profile& p = profile(*reference);
            for (std::size_t i = p.first; i < p.last; ++i) {
                sum[i] += component.amplitude * p.values[i];
            }
        }
        return sum;
    }

private:
    struct Profile {
        std::vector<double> values;
        std::size_t first = 0;  // the channels where the profile is not 0: [first, last)
        std::size_t last = 0;
        double projection = 0.0;  // profile . residual
    };

    const Profile& profile(const ElementReference& reference) {
        auto it = profiles_.find(reference.element);
        if (it == profiles_.end()) {
            Profile p;
            p.values = reference_profile(reference, residual_.size());
            p.first = p.values.size();
            for (std::size_t i = 0; i < p.values.size(); ++i) {
                if (p.values[i] != 0.0) {
                    p.first = std::min(p.first, i);
                    p.last = i + 1;
                }
                p.projection += p.values[i] * residual_[i];
            }
            it = profiles_.emplace(reference.element, std::move(p)).first;
        }
        return it->second;
    }

    double product(const ElementReference& a, const ElementReference& b) {
        const auto key = a.element < b.element ? std::pair{a.element, b.element} : std::pair{b.element, a.element};
        if (const auto it = products_.find(key); it != products_.end()) {
            return it->second;
        }
        const Profile& pa = profile(a);
        const Profile& pb = profile(b);
        double sum = 0.0;
        for (std::size_t i = std::max(pa.first, pb.first); i < std::min(pa.last, pb.last); ++i) {
            sum += pa.values[i] * pb.values[i];
        }
        products_.emplace(key, sum);
        return sum;
    }

    const std::vector<double>& residual_;
    std::map<std::string, Profile> profiles_;
    std::map<std::pair<std::string, std::string>, double> products_;
};

}  // namespace

void identify_and_fit_elements(SpectrumProcessingPipeline& pipeline, const ProcessingResult& result,
                               const ProcessingStageConfig& config,
                               const std::vector<double>& counts) {
    // The catalogue is parsed once per file version, not once per spectrum.
    const CachedResourceProvider provider(pipeline.resource_root());
    const IdentifyResult identified = identify(result, config, provider);
    if (identified.status != status_code(IdentifyStatus::Identified) || result.peaks.empty()) {
        return;
    }

    std::shared_ptr<const ElementCatalogue> catalogue;
    std::shared_ptr<const ElementLineWeights> weights;
    std::shared_ptr<const ElementDatabase> edges;
    try {
        catalogue = read_catalogue(config, provider);
        weights = provider.element_line_weights(config.element_lines_path);
        edges = read_edges(provider);
    } catch (const std::exception&) {
        return;
    }
    const ExpectedLineWeights expected{weights.get(), edges.get(), config.beam_energy_kev};
    if (!catalogue) {
        return;
    }

    const std::vector<double>& smoothed = result.smoothed;
    const std::vector<double>& background = result.background;
    std::vector<double> residual(smoothed.size());
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        const double b = i < background.size() ? background[i] : 0.0;
        residual[i] = std::max(smoothed[i] - b, 0.0);
    }
    const auto& calibration = pipeline.calibration();
    const auto fit_references = [&](const std::vector<ElementReference>& refs) {
        return config.fit_mode == static_cast<std::int32_t>(FitMode::Filter)
                   ? filter_fit_elements(counts, background, refs, config)
                   : fit_element_components(counts, residual, background, refs, config.component_significance);
    };

    // Identify, fit, keep the elements with a significant share; then look for peaks the kept
    // elements leave unexplained (an element hidden under another's peak, a line whose first
    // candidate element was dropped) and identify those with the elements not tried yet.
    std::vector<IdentifiedLine> lines = identified.lines;
    std::vector<std::string> tried;
    std::vector<double> offered;  // energies of the rest's peaks already looked at
    DecisionFit decision(residual);
    std::vector<ElementReference> references;
    ElementFitResult fit;
    for (int pass = 0; pass <= kIdentificationPasses; ++pass) {
        for (const IdentifiedLine& line : lines) {
            if (std::find(tried.begin(), tried.end(), line.element) == tried.end()) {
                tried.push_back(line.element);
            }
        }
        references = build_element_references(lines, *catalogue, config, calibration[0], calibration[1],
                                               calibration[2], counts.size(), residual, background, &expected);
        fit = decision.fit(references);
        // Elements the fit gives no significant share are not there; the rest is fitted again
        // without them, which changes their shares, until no element drops out.
        for (int round = 0; round < kFitRounds && fit.success; ++round) {
            const std::vector<std::string> kept =
                elements_with_significant_share(fit, references, *catalogue, expected, background, config);
            std::vector<ElementReference> remaining;
            for (const ElementReference& reference : references) {
                if (std::find(kept.begin(), kept.end(), reference.element) != kept.end()) {
                    remaining.push_back(reference);
                }
            }
            if (remaining.size() == references.size()) {
                break;
            }
            references = std::move(remaining);
            fit = decision.fit(references);
        }
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const IdentifiedLine& line) {
                                       return std::none_of(references.begin(), references.end(),
                                                           [&](const ElementReference& r) { return r.element == line.element; });
                                   }),
                    lines.end());

        if (pass == kIdentificationPasses) {
            break;
        }
        // Peaks of what the kept elements leave in the spectrum.
        std::vector<double> explained = decision.explained(fit, references);
        explained.resize(counts.size(), 0.0);
        std::vector<double> rest_smoothed(smoothed.size());
        for (std::size_t i = 0; i < smoothed.size(); ++i) {
            const double b = i < background.size() ? background[i] : 0.0;
            rest_smoothed[i] = b + std::max(residual[i] - (i < explained.size() ? explained[i] : 0.0), 0.0);
        }
        std::vector<double> rest_counts(counts.size());
        for (std::size_t i = 0; i < counts.size(); ++i) {
            rest_counts[i] = counts[i] - explained[i];
        }
        ProcessingResult rest;
        rest.status = 0;
        rest.smoothed = std::move(rest_smoothed);
        rest.background = background;
        std::vector<CandidatePeak> candidates = find_candidate_peaks(rest.smoothed, background, config);
        // What a model of the known lines leaves under a big peak is mostly the difference of the
        // detector's true peak shape from a Gaussian; only a substantial part of the signal
        // there is taken as another element's. A peak of the rest is looked at once: when it was
        // not significant, or the element it was given did not hold, the next pass leaves it.
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const CandidatePeak& peak) {
                                            return !substantially_unexplained(peak, explained, config) ||
                                                   std::any_of(offered.begin(), offered.end(), [&](double e) {
                                                       return std::abs(e - peak.energy_kev) <= 0.5 * peak_width_kev(peak);
                                                   });
                                        }),
                         candidates.end());
        for (const CandidatePeak& peak : candidates) {
            offered.push_back(peak.energy_kev);
        }
        rest.peaks = significant_peaks(std::move(candidates), rest_counts, config);
        if (rest.peaks.empty()) {
            break;
        }
        ProcessingStageConfig untried = config;
        untried.excluded_elements.insert(untried.excluded_elements.end(), tried.begin(), tried.end());
        std::vector<CandidatePeak> confirming = result.peaks;
        confirming.insert(confirming.end(), rest.peaks.begin(), rest.peaks.end());
        const IdentifyResult more = identify(rest, untried, provider, &confirming);
        if (more.status != status_code(IdentifyStatus::Identified)) {
            break;
        }
        lines.insert(lines.end(), more.lines.begin(), more.lines.end());
    }

    // The element fit of the elements that are there.
    fit = references.empty() ? ElementFitResult{} : fit_references(references);

    auto& legacy = pipeline.legacy_peaks();
    for (const auto& line : lines) {
        const std::size_t i = nearest_candidate_peak(result.peaks, line.energy_kev);
        if (i >= legacy.size()) {
            continue;  // the legacy peaks mirror the candidate peaks; never true in practice
        }
        const CandidatePeak& peak = result.peaks[i];
        legacy.add_label(i, LegacyPeakLabel{line.element, line.line, line.energy_kev,
                                            peak.energy_kev - line.energy_kev, peak.net_counts});
    }
    if (!fit.success) {
        return;
    }
    std::vector<ComponentCurve> curves;
    curves.reserve(fit.components.size());
    for (const auto& component : fit.components) {
        curves.push_back(ComponentCurve{component.element, component.curve, component.amplitude,
                                        component.net_area});
    }
    pipeline.set_fitted_counts(fit.fitted);
    pipeline.set_component_curves(std::move(curves));
    pipeline.set_chi_square(fit.chi_square, fit.reduced_chi_square);
}

}  // namespace tyx::algorithm
