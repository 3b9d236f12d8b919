#include "tyx/analysis/quant_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <numbers>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/element_catalogue.h"
#include "tyx/algorithm/identification.h"
#include "tyx/algorithm/line_weights.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/least_squares.h"
#include "tyx/algorithm/quantification.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/emitted_continuum.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/algorithm/xpp_correction.h"
#include "tyx/analysis/element_filter.h"
#include "tyx/foundation/gaussian.h"

namespace tyx::analysis {

namespace {

constexpr const char* kPreferredAtomicData = "databases/ElamDB_Brief_PLM.ndb";
constexpr const char* kAtomicData = "databases/ElamDB_Brief.ndb";
constexpr const char* kEdgeEnergies = "databases/edge_energies.csv";
constexpr const char* kCalibration = "databases/stage1b_quant_calibration.csv";
constexpr const char* kElementLines = "databases/element_lines_nist.csv";
constexpr const char* kNoMethodNote = "未选择定量方法";

// floor(v + 0.5) clamped to 0..n-1; a value that is not a number counts as channel 0.
std::size_t rounded_index(double v, std::size_t n) {
    const double r = std::floor(v + 0.5);
    if (!(r > 0.0)) {
        return 0;
    }
    if (r >= static_cast<double>(n - 1)) {
        return n - 1;
    }
    return static_cast<std::size_t>(r);
}

// The calibrated energy (keV) at a channel position.
double channel_energy(const models::AnalysisRequest& request, double channel) {
    return request.calibration_offset_kev + request.calibration_slope_kev_per_channel * channel +
           request.calibration_quadratic_kev_per_channel2 * channel * channel;
}

// The detector's FWHM in keV at an energy, from its FWHM at Mn K-alpha.
double fwhm_kev_at(const models::AnalysisRequest& request, double energy_kev) {
    return algorithm::detector_fwhm_kev(request.detector_fwhm_ev, energy_kev);
}

algorithm::SpectrumGeometry geometry_of(const models::AnalysisRequest& request) {
    return {request.calibration_offset_kev, request.calibration_slope_kev_per_channel,
            request.calibration_quadratic_kev_per_channel2, request.beam_energy_kev, request.takeoff_angle_deg,
            request.detector_fwhm_ev};
}

// The background counts and the other elements' fitted counts within +-1.2 FWHM of the energy,
// where a peak of the element's line there would be integrated.
algorithm::CountsUnderLine counts_under_line(const models::AnalysisRequest& request, const std::vector<double>& background,
                                             const std::vector<models::FitComponent>& components,
                                             std::string_view element, double energy_kev) {
    algorithm::CountsUnderLine out;
    const double gain = request.calibration_slope_kev_per_channel;
    if (!(gain > 0.0) || background.empty()) {
        return out;
    }
    const double fwhm = fwhm_kev_at(request, energy_kev);
    const double centre = (energy_kev - request.calibration_offset_kev) / gain;
    const double half = 1.2 * fwhm / gain;
    const std::vector<double> none(background.size(), 0.0);
    out.background = window_counts(background, none, centre - half, centre + half).first;
    for (const models::FitComponent& component : components) {
        if (component.element != element && component.curve.size() == background.size()) {
            out.other_lines += window_counts(component.curve, none, centre - half, centre + half).first;
        }
    }
    return out;
}

// How much of an element's counts in a peak window is one of its lines: a window holds the
// neighbours of its line as far as the detector lets them in (Zr L-beta 82 eV beside L-alpha,
// W L-alpha2 63 eV, Zr K-alpha2 84 eV), and a line's weight counts that line alone. The lines of
// the family share the element's counts by their weights at the beam times the part of each
// line's response inside the window, as the fit's references do. A line just above one of the
// element's own edges (Fe L-beta over L3, W M-beta over M5) shares too: the pure element's
// weights absorb it the most, so they give it the least it holds in another matrix, where
// leaving it out gave its counts to the alpha line (Fe L-alpha at 5 kV 14 % high, W M-alpha at
// 5-10 kV 24 %).
class LineParts {
public:
    LineParts(const models::AnalysisRequest& request, const algorithm::AlgorithmResourceProvider& provider,
              const std::string& atomic_data, const std::string& edge_energies, const std::string& element_lines)
        : request_(request) {
        const algorithm::ProcessingStageConfig paths;
        try {
            catalogue_ = provider.element_catalogue(paths.periodic_table_path, element_lines);
            if (request.beam_energy_kev > 0.0) {
                weights_ = provider.element_line_weights_at(element_lines, atomic_data, edge_energies,
                                                            request.beam_energy_kev,
                                                            request.takeoff_angle_deg > 0.0
                                                                ? request.takeoff_angle_deg
                                                                : models::kDefaultTakeoffAngleDeg);
            }
            if (!weights_) {
                weights_ = provider.element_line_weights(element_lines);
            }
        } catch (const std::exception&) {
            catalogue_.reset();  // without the tables every line keeps its element's whole share
            weights_.reset();
        }
    }

    // The line's part, 0...1, of the element's counts in the window of channels left...right;
    // 1 where the tables do not know the line or its weight.
    double of(const std::string& element, const std::string& line, double left, double right) const {
        const algorithm::ElementRecord* record = record_of(element);
        if (record == nullptr) {
            return 1.0;
        }
        const auto [lo, hi] = window_kev(left, right);
        for (const algorithm::XrayLineFamily& family : record->families) {
            const auto own = std::find_if(family.lines.begin(), family.lines.end(),
                                          [&](const algorithm::XrayLine& l) { return l.label == line; });
            if (own == family.lines.end()) {
                continue;
            }
            const double mine = in_window(element, *own, lo, hi);
            double all = 0.0;
            for (const algorithm::XrayLine& other : family.lines) {
                all += in_window(element, other, lo, hi);
            }
            return mine > 0.0 && all > 0.0 ? std::min(mine / all, 1.0) : 1.0;
        }
        return 1.0;
    }

    // The element's alpha line (K-alpha, L-alpha, M-alpha) that lies in the window of channels
    // left...right and that the beam excites (it has a weight), else nullptr.
    const algorithm::XrayLine* alpha_within(const std::string& element, double left, double right) const {
        const algorithm::ElementRecord* record = record_of(element);
        if (record == nullptr) {
            return nullptr;
        }
        const auto [lo, hi] = window_kev(left, right);
        for (const algorithm::XrayLineFamily& family : record->families) {
            for (const algorithm::XrayLine& line : family.lines) {
                const auto w = weights_->find(element + "|" + line.label);
                if (algorithm::is_alpha_label(line.label) && line.energy_kev >= lo && line.energy_kev <= hi && w != weights_->end() && w->second > 0.0) {
                    return &line;
                }
            }
        }
        return nullptr;
    }

    // Whether the line weighs at the beam at least kPrincipalWeightFraction of its family's
    // strongest line; true where the tables do not know it.
    bool principal(const std::string& element, const std::string& line) const {
        const algorithm::ElementRecord* record = record_of(element);
        if (record == nullptr) {
            return true;
        }
        for (const algorithm::XrayLineFamily& family : record->families) {
            double strongest = 0.0;
            double own = -1.0;
            for (const algorithm::XrayLine& l : family.lines) {
                const auto w = weights_->find(element + "|" + l.label);
                const double weight = w == weights_->end() ? 0.0 : w->second;
                strongest = std::max(strongest, weight);
                own = l.label == line ? weight : own;
            }
            if (own >= 0.0) {
                return own >= algorithm::kPrincipalWeightFraction * strongest;
            }
        }
        return true;
    }

    // Parts the counts by the lines' absorption in the specimen of the composition that a first
    // pass found rather than in each pure element: a line just above one of its element's own
    // edges leaves a pure target far less than a specimen where that element is diluted (Ba
    // M3-N1 at 0.809 keV, over Ba's M5 and M4 edges, 1.5 times less in pure Ba than in this
    // light matrix; Ti L-beta3 over Ti's L3 edge), so the pure weights gave the alpha line
    // their counts. False, and the pure weights stand, where the tables or the model fail.
    bool part_by_specimen(const algorithm::Composition& composition,
                          const algorithm::AlgorithmResourceProvider& provider, const std::string& atomic_data,
                          const std::string& edge_energies) {
        const double e0 = request_.beam_energy_kev;
        const double takeoff =
            request_.takeoff_angle_deg > 0.0 ? request_.takeoff_angle_deg : models::kDefaultTakeoffAngleDeg;
        std::shared_ptr<const algorithm::ElementDatabase> database;
        try {
            database = provider.element_database(atomic_data, edge_energies);
        } catch (const std::exception&) {
            database.reset();
        }
        if (!database || composition.empty() || !(e0 > 0.0)) {
            return false;
        }
        std::map<std::string, double> factors;
        for (const auto& entry : composition) {
            const std::string& element = entry.first;
            const algorithm::ElementRecord* record = record_of(element);
            const auto data = database->find(element);
            if (record == nullptr || data == database->end()) {
                continue;
            }
            for (const algorithm::XrayLineFamily& family : record->families) {
                std::vector<double> energies;
                for (const algorithm::XrayLine& line : family.lines) {
                    energies.push_back(line.energy_kev);
                }
                if (family.lines.empty()) {
                    continue;
                }
                const std::vector<double> ratios = algorithm::specimen_over_pure_emitted_fractions(
                    data->second, algorithm::line_family(family.lines.front().label), energies, e0, takeoff,
                    composition, *database);
                for (std::size_t i = 0; i < family.lines.size(); ++i) {
                    if (ratios[i] > 0.0) {
                        factors[element + "|" + family.lines[i].label] = ratios[i];
                    }
                }
            }
        }
        specimen_ = std::move(factors);
        return !specimen_.empty();
    }

    // A line as the specimen found lets it out: its weight at the beam, its emitted fraction in
    // the specimen over the pure element's, and that of its family's strongest line.
    struct SpecimenLine {
        char family = 0;
        double energy_kev = 0.0;
        double sigma_kev = 0.0;
        double weight = 0.0;
        double absorption = 1.0;
        double anchor = 1.0;
    };

    // The element's weighted lines; empty where the tables do not know it.
    std::vector<SpecimenLine> specimen_lines(const std::string& element) const {
        std::vector<SpecimenLine> out;
        const algorithm::ElementRecord* record = record_of(element);
        if (record == nullptr) {
            return out;
        }
        for (const algorithm::XrayLineFamily& family : record->families) {
            double strongest = 0.0;
            double anchor = 1.0;
            const std::size_t first = out.size();
            for (const algorithm::XrayLine& line : family.lines) {
                const auto w = weights_->find(element + "|" + line.label);
                if (family.family.empty() || w == weights_->end() || !(w->second > 0.0) || !(line.energy_kev > 0.0)) {
                    continue;
                }
                SpecimenLine l;
                l.family = family.family.front();
                l.energy_kev = line.energy_kev;
                l.sigma_kev = fwhm_kev_at(request_, line.energy_kev) / foundation::kFwhmPerSigma;
                l.weight = w->second;
                l.absorption = absorption_of(element, line);
                if (l.weight > strongest) {
                    strongest = l.weight;
                    anchor = l.absorption;
                }
                out.push_back(l);
            }
            for (std::size_t i = first; i < out.size(); ++i) {
                out[i].anchor = anchor;
            }
        }
        return out;
    }

private:
    // The element's record where the tables are there to part its counts, else nullptr.
    const algorithm::ElementRecord* record_of(const std::string& element) const {
        return catalogue_ && catalogue_->valid && weights_ ? algorithm::find_element(*catalogue_, element) : nullptr;
    }

    // The energies (keV) that the window of channels left...right covers.
    std::pair<double, double> window_kev(double left, double right) const {
        return {channel_energy(request_, std::min(left, right) - 0.5),
                channel_energy(request_, std::max(left, right) + 0.5)};
    }

    // The line's emitted fraction in the specimen over that in the pure element; 1 where unknown.
    double absorption_of(const std::string& element, const algorithm::XrayLine& line) const {
        const auto specimen = specimen_.find(element + "|" + line.label);
        return specimen == specimen_.end() ? 1.0 : specimen->second;
    }

    // The line's weight times the part of its Gaussian response between lo and hi (keV).
    double in_window(const std::string& element, const algorithm::XrayLine& line, double lo, double hi) const {
        const auto w = weights_->find(element + "|" + line.label);
        if (w == weights_->end() || !(w->second > 0.0) || !(line.energy_kev > 0.0)) {
            return 0.0;
        }
        const double scale = std::sqrt(2.0) * fwhm_kev_at(request_, line.energy_kev) / foundation::kFwhmPerSigma;
        return w->second * absorption_of(element, line) * 0.5 *
               (std::erf((hi - line.energy_kev) / scale) - std::erf((lo - line.energy_kev) / scale));
    }

    const models::AnalysisRequest& request_;
    std::shared_ptr<const algorithm::ElementCatalogue> catalogue_;
    std::shared_ptr<const algorithm::ElementLineWeights> weights_;
    std::map<std::string, double> specimen_;  // "<element>|<line>": emitted fraction, specimen over pure
};

// Each fitted element's curve summed over the peak's window.
std::map<std::string, double> fitted_in_window(const std::vector<models::FitComponent>& components,
                                               const algorithm::LegacyPeak& peak) {
    std::map<std::string, double> areas;
    for (const models::FitComponent& component : components) {
        double sum = 0.0;
        const std::size_t n = component.curve.size();
        if (n > 0) {
            const std::size_t l = rounded_index(peak.window_left, n);
            const std::size_t r = rounded_index(peak.window_right, n);
            for (std::size_t i = std::min(l, r); i <= std::max(l, r); ++i) {
                sum += std::max(component.curve[i], 0.0);
            }
        }
        areas[component.element] += sum;
    }
    return areas;
}

// Per label, the part of the peak's counts that its line holds: its element's fitted curve in
// the peak's window over every fitted curve there (an element the fit holds without a label on
// this peak, Pb M beside Mo L when Pb is named from its L lines, keeps its counts too), times
// the line's part of its element's counts there. Where only other elements' curves stand in the
// window, the fit gives them the peak and the labels none of it (Ag L-gamma2 at 3.745 keV, whose
// peak Te L-alpha names, gave Te 9 wt% of pure Ag at 5 kV); without any curve there the peak is
// its first label's element's.
std::vector<double> line_shares(const std::vector<const algorithm::LegacyPeakLabel*>& labels,
                                const std::map<std::string, double>& fitted, const algorithm::LegacyPeak& peak,
                                const LineParts& parts) {
    std::vector<double> shares(labels.size(), 0.0);
    if (labels.empty()) {
        return shares;
    }
    const auto labelled = [&](const std::string& element) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](const algorithm::LegacyPeakLabel* label) { return label->element == element; });
    };
    std::map<std::string, double> areas;
    double labelled_total = 0.0;
    double others = 0.0;
    for (const auto& [element, area] : fitted) {
        if (labelled(element)) {
            areas[element] += area;
            labelled_total += area;
        } else {
            others += area;
        }
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const algorithm::LegacyPeakLabel& label = *labels[i];
        double element_share = 0.0;
        if (labelled_total > 0.0) {
            element_share = areas[label.element] / (labelled_total + others);
        } else if (!(others > 0.0)) {
            element_share = label.element == labels.front()->element ? 1.0 : 0.0;
        }
        shares[i] = element_share * parts.of(label.element, label.line, peak.window_left, peak.window_right);
    }
    return shares;
}

// The background under runs of overlapping lines: the buffer's opening reaches three widths
// under a peak, not under a group of lines a keV wide (W M, Zr L, Mo L and Pb M from 1.7 to 2.8
// keV), where it stands at 1.3-1.5 times the continuum. Where the fitted lines stand out of the
// background without a break, the background is held to the chord between the run's ends. Below
// 1 keV the window's C, N and O edges step the continuum, and no chord follows it there.
// The opening follows the continuum's shape but not always its level: its reach cuts the top off
// a continuum that peaks within it and lifts it over the steps at light-element edges. At 5 kV
// it stood 9-14 % under the continuum from 0.5 to 1.1 keV, where Ba M's peaks rise 13 % over it
// (Ba read twice its share), and 15-50 % over it from Al's K edge to 2.6 keV, under Zr L and Mo L.
// Below 3 keV it is scaled to the counts beside the fitted lines; above, where the continuum is
// smooth and the line-free stretches hold few counts, the scale's noise cost W L-alpha more
// (3 % at 25 and 30 kV) than the level gained.
constexpr double kRunLineFraction = 0.05;  // of the background: where a run of lines stands out
constexpr double kLowestChordKev = 1.0;
constexpr double kScaledBelowKev = 3.0;

// The fitted lines per channel, the runs they form over the background, and the channels free
// of lines: channels under a run, or in the window of a peak the fit holds no line for, are not
// line-free; without fitted lines nothing is.
struct LineRuns {
    std::vector<double> lines;
    std::vector<bool> run;
    std::vector<bool> free;
};

LineRuns line_runs(const algorithm::LegacyPeakCollection& peaks, const std::vector<double>& background,
                   const std::vector<models::FitComponent>& components) {
    const std::size_t n = background.size();
    LineRuns runs;
    runs.lines.assign(n, 0.0);
    for (const models::FitComponent& component : components) {
        for (std::size_t i = 0; i < n && i < component.curve.size(); ++i) {
            runs.lines[i] += std::max(component.curve[i], 0.0);
        }
    }
    runs.run.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        runs.run[k] = runs.lines[k] > kRunLineFraction * std::max(background[k], 0.0) && runs.lines[k] > 1.0;
    }
    runs.free.assign(n, false);
    if (std::none_of(runs.run.begin(), runs.run.end(), [](bool r) { return r; })) {
        return runs;
    }
    runs.free = runs.run;
    runs.free.flip();
    for (const algorithm::LegacyPeak& peak : peaks) {
        const std::size_t l = rounded_index(std::min(peak.window_left, peak.window_right), n);
        const std::size_t r = rounded_index(std::max(peak.window_left, peak.window_right), n);
        if (std::none_of(runs.run.begin() + static_cast<std::ptrdiff_t>(l),
                         runs.run.begin() + static_cast<std::ptrdiff_t>(r) + 1, [](bool x) { return x; })) {
            std::fill(runs.free.begin() + static_cast<std::ptrdiff_t>(l),
                      runs.free.begin() + static_cast<std::ptrdiff_t>(r) + 1, false);
        }
    }
    return runs;
}

// At a line-free channel, the counts less the fitted lines over a reference curve, both summed
// over the line-free channels within a width of it; 0 when that cannot be formed, or when
// `whole` and the curve is 0 somewhere in the reach (beyond a shape's range).
template <typename Curve>
double scale_at(const models::AnalysisRequest& request, const std::vector<double>& counts, const LineRuns& runs,
                Curve&& curve, std::size_t k, bool whole) {
    const std::size_t n = runs.free.size();
    const double gain = request.calibration_slope_kev_per_channel;
    if (k >= n || counts.size() != n || !runs.free[k] || !(gain > 0.0)) {
        return 0.0;
    }
    const double energy = channel_energy(request, static_cast<double>(k));
    const auto w = static_cast<std::size_t>(std::max(2.0, fwhm_kev_at(request, energy) / gain));
    double data = 0.0;
    double opened = 0.0;
    bool gap = false;
    const auto add = [&](std::size_t j) {
        const double c = curve(j);
        data += counts[j] - runs.lines[j];
        opened += std::max(c, 0.0);
        gap = gap || !(c > 0.0);
    };
    for (std::size_t j = k; runs.free[j] && j + w >= k; --j) {
        add(j);
        if (j == 0) {
            break;
        }
    }
    for (std::size_t j = k + 1; j < n && j <= k + w && runs.free[j]; ++j) {
        add(j);
    }
    return opened > 0.0 && data > 0.0 && !(whole && gap) ? data / opened : 0.0;
}

// Per channel below kScaledBelowKev, the continuum over the opening (scale_at); 1 elsewhere.
std::vector<double> opening_scale(const models::AnalysisRequest& request, const std::vector<double>& counts,
                                  const std::vector<double>& background, const LineRuns& runs) {
    const std::size_t n = background.size();
    std::vector<double> ratio(n, 1.0);
    const auto opening = [&](std::size_t j) { return background[j]; };
    for (std::size_t k = 0; k < n; ++k) {
        if (!(channel_energy(request, static_cast<double>(k)) < kScaledBelowKev)) {
            break;
        }
        if (const double r = scale_at(request, counts, runs, opening, k, false); r > 0.0) {
            ratio[k] = r;
        }
    }
    return ratio;
}

// Over a run, the continuum's shape scaled to the counts beside the run at both ends. Empty where
// the shape cannot be formed over the run or beside it.
std::vector<double> shaped_chord(const models::AnalysisRequest& request, const std::vector<double>& counts,
                                 const LineRuns& runs, algorithm::SpecimenContinuum& shape, std::size_t i, std::size_t end) {
    const double left = scale_at(request, counts, runs, shape, i - 1, true);
    const double right = left > 0.0 ? scale_at(request, counts, runs, shape, end + 1, true) : 0.0;
    if (!(left > 0.0) || !(right > 0.0)) {
        return {};
    }
    const double span = static_cast<double>(end + 2 - i);
    std::vector<double> out(end + 1 - i);
    for (std::size_t k = i; k <= end; ++k) {
        const double s = shape(k);
        if (!(s > 0.0)) {
            return {};
        }
        const double t = static_cast<double>(k + 1 - i) / span;
        out[k - i] = s * (left + t * (right - left));
    }
    return out;
}

// Under a run below kLowestChordKev, the shaped chord where it sets the run's background apart
// from the opening's by more than the counting noise of that background (three sigma), channel by
// channel: where the two agree, the opening, which carries no assumption about the detector,
// stands. Over a run from below the window's C edge to past Ti L at 5 kV the two held the same
// counts in all, the opening flat where the continuum humps under C K-alpha (C read 1.07 of its
// share).
void shape_run(const models::AnalysisRequest& request, const std::vector<double>& counts, const LineRuns& runs,
               algorithm::SpecimenContinuum& shape, std::size_t i, std::size_t end, std::vector<double>& out) {
    const std::vector<double> shaped = shaped_chord(request, counts, runs, shape, i, end);
    if (shaped.empty()) {
        return;
    }
    double opened = 0.0;
    double difference = 0.0;
    for (std::size_t k = i; k <= end; ++k) {
        opened += std::max(out[k], 0.0);
        difference += std::fabs(shaped[k - i] - out[k]);
    }
    if (difference > 3.0 * std::sqrt(std::max(opened, 1.0))) {
        std::copy(shaped.begin(), shaped.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::vector<double> under_line_runs(const models::AnalysisRequest& request, const std::vector<double>& counts,
                                    const std::vector<double>& background, const LineRuns& runs,
                                    const std::vector<double>& ratio, algorithm::SpecimenContinuum* shape = nullptr) {
    std::vector<double> out = background;
    const std::size_t n = background.size();
    const std::vector<bool>& run = runs.run;
    std::size_t i = 0;
    while (i < n) {
        if (!run[i]) {
            out[i] = background[i] * ratio[i];
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end + 1 < n && run[end + 1]) {
            ++end;
        }
        if (i > 0 && end + 1 < n) {
            const bool chord = channel_energy(request, static_cast<double>(i)) >= kLowestChordKev;
            const double left = background[i - 1] * ratio[i - 1];
            const double right = background[end + 1] * ratio[end + 1];
            const double span = static_cast<double>(end + 2 - i);
            // From kLowestChordKev up the background is held to the chord between the run's ends,
            // bowed as the specimen's continuum: that falls ever less steeply towards the beam
            // energy, and a straight chord over a long run stands above it (8-14 % over it under
            // Sn's L group at 5 kV, where Sn in Al read 0.86 of its share).
            const std::vector<double> bow =
                chord && shape != nullptr ? shaped_chord(request, counts, runs, *shape, i, end) : std::vector<double>{};
            for (std::size_t k = i; k <= end; ++k) {
                const double t = static_cast<double>(k + 1 - i) / span;
                const double scaled = background[k] * (ratio[i - 1] + t * (ratio[end + 1] - ratio[i - 1]));
                const double cap = bow.empty() ? left + t * (right - left) : bow[k - i];
                out[k] = chord ? std::min(scaled, cap) : scaled;
            }
            if (!chord && shape != nullptr) {
                shape_run(request, counts, runs, *shape, i, end, out);
            }
        }
        i = end + 1;
    }
    return out;
}

// Non-negative least squares of counts - background over channels i...i+len-1 in the given
// curves (each over those channels), each channel weighted by its counting variance: the
// amplitudes, or empty where none comes out positive.
std::vector<double> fit_amplitudes(const std::vector<std::vector<double>>& curves, const std::vector<double>& counts,
                                   const std::vector<double>& background, std::size_t i) {
    const std::size_t m = curves.size();
    algorithm::Matrix a(m, std::vector<double>(m, 0.0));
    std::vector<double> b(m, 0.0);
    for (std::size_t k = 0; k < curves.front().size(); ++k) {
        const double w = 1.0 / std::max(counts[i + k], 1.0);
        const double y = counts[i + k] - std::max(background[i + k], 0.0);
        for (std::size_t u = 0; u < m; ++u) {
            b[u] += w * curves[u][k] * y;
            for (std::size_t v = 0; v < m; ++v) {
                a[u][v] += w * curves[u][k] * curves[v][k];
            }
        }
    }
    std::vector<double> amplitude = algorithm::solve_normal_equations_nonnegative(a, b);
    const bool any = std::any_of(amplitude.begin(), amplitude.end(), [](double x) { return x > 0.0; });
    return any ? amplitude : std::vector<double>{};
}

// The fit's references hold each family's lines in the pure element's proportions, and a line
// just above one of its element's own edges leaves a diluted specimen far more than the pure
// element: in stainless steel Fe L-beta and L-beta3 stand 1.5-2 times, Ni L-beta 2.6 times their
// pure shares against L-alpha. Fitted that way, Fe's curve fell short on its high side and under
// Ni L-alpha's peak (4500 counts where Fe's lines put 10800), whose window then went largely to
// Ni: Ni read 1.12 of its share at 5 and 10 kV. Where the specimen found moves the fitted curves
// of a run of lines (each family held at its strongest line) by more than the run's counting
// noise (three sigma), the run is fitted again over the quantification's background: each
// family of a fitted element with a line there from the run-time weights in the specimen's
// proportions, a curve made from a peak row as it stands.
std::vector<models::FitComponent> refit_in_specimen(const models::AnalysisRequest& request,
                                                    const std::vector<double>& counts,
                                                    const std::vector<double>& background, const LineRuns& runs,
                                                    const std::vector<models::FitComponent>& components,
                                                    const LineParts& parts) {
    std::vector<models::FitComponent> out = components;
    const std::size_t n = runs.run.size();
    const double gain = request.calibration_slope_kev_per_channel;
    if (counts.size() != n || background.size() != n || !(gain > 0.0)) {
        return out;
    }
    std::map<std::string, std::vector<LineParts::SpecimenLine>> lines;
    for (const models::FitComponent& component : components) {
        if (!component.synthesised && !lines.contains(component.element)) {
            lines.emplace(component.element, parts.specimen_lines(component.element));
        }
    }
    const auto gaussian = [](const LineParts::SpecimenLine& l, double e) {
        const double z = (e - l.energy_kev) / l.sigma_kev;
        return std::fabs(z) < 8.0 ? std::exp(-0.5 * z * z) / l.sigma_kev : 0.0;
    };
    std::size_t i = 0;
    while (i < n) {
        if (!runs.run[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end + 1 < n && runs.run[end + 1]) {
            ++end;
        }
        const std::size_t len = end + 1 - i;
        double moved = 0.0;
        double total = 0.0;
        for (std::size_t k = i; k <= end; ++k) {
            total += std::max(counts[k], 0.0);
        }
        for (const models::FitComponent& component : components) {
            if (component.synthesised || component.curve.size() != n) {
                continue;
            }
            const auto& own = lines.at(component.element);
            for (std::size_t k = i; k <= end; ++k) {
                const double v = component.curve[k];
                if (!(v > 0.0)) {
                    continue;
                }
                const double e = channel_energy(request, static_cast<double>(k));
                double pure = 0.0;
                double found = 0.0;
                for (const LineParts::SpecimenLine& l : own) {
                    const double h = l.weight * gaussian(l, e);
                    pure += h;
                    found += h * l.absorption / l.anchor;
                }
                moved += pure > 0.0 ? v * std::fabs(found / pure - 1.0) : 0.0;
            }
        }
        if (!(moved > 3.0 * std::sqrt(std::max(total, 1.0)))) {
            i = end + 1;
            continue;
        }
        const double lo = channel_energy(request, static_cast<double>(i));
        const double hi = channel_energy(request, static_cast<double>(end));
        const double reach_lo = lo - 1.5 * fwhm_kev_at(request, lo);
        const double reach_hi = hi + 1.5 * fwhm_kev_at(request, hi);
        std::vector<std::size_t> owner;
        std::vector<std::vector<double>> curves;
        for (std::size_t c = 0; c < components.size(); ++c) {
            const models::FitComponent& component = components[c];
            if (component.curve.size() != n) {
                continue;
            }
            double inside = 0.0;
            for (std::size_t k = i; k <= end; ++k) {
                inside += std::max(component.curve[k], 0.0);
            }
            if (!(inside > 1.0)) {
                continue;
            }
            std::string families;
            if (!component.synthesised) {
                for (const LineParts::SpecimenLine& l : lines.at(component.element)) {
                    if (l.energy_kev >= reach_lo && l.energy_kev <= reach_hi && families.find(l.family) == std::string::npos) {
                        families += l.family;
                    }
                }
            }
            if (families.empty()) {
                std::vector<double> r(len, 0.0);
                for (std::size_t k = i; k <= end; ++k) {
                    r[k - i] = std::max(component.curve[k], 0.0);
                }
                owner.push_back(c);
                curves.push_back(std::move(r));
                continue;
            }
            for (char family : families) {
                std::vector<double> r(len, 0.0);
                for (std::size_t k = i; k <= end; ++k) {
                    const double e = channel_energy(request, static_cast<double>(k));
                    for (const LineParts::SpecimenLine& l : lines.at(component.element)) {
                        if (l.family == family) {
                            r[k - i] += l.weight * l.absorption * gain * gaussian(l, e);
                        }
                    }
                }
                owner.push_back(c);
                curves.push_back(std::move(r));
            }
        }
        const std::vector<double> amplitude =
            curves.empty() ? std::vector<double>{} : fit_amplitudes(curves, counts, background, i);
        if (!amplitude.empty()) {
            for (std::size_t m = 0; m < owner.size(); ++m) {
                std::fill_n(out[owner[m]].curve.begin() + static_cast<std::ptrdiff_t>(i), len, 0.0);
            }
            for (std::size_t m = 0; m < owner.size(); ++m) {
                for (std::size_t k = 0; k < len; ++k) {
                    out[owner[m]].curve[i + k] += amplitude[m] * curves[m][k];
                }
            }
        }
        i = end + 1;
    }
    return out;
}

// A fitted element's alpha line within half a width of a labelled peak's top (not on its flank,
// where the window holds only its tail) is a line the quantification may use, at the element's
// share of the window, where no label gives it:
// - on a peak that only other elements' lines label, where its curve holds at least
//   kFittedAlphaShare of the window's fitted counts (not as the peak's own) and no peak carries a
//   label of that family of the element: Pb named from its L lines at 15 kV, where L-alpha stands
//   at U = 1.15, has M-alpha at U = 6 in Mo L-alpha's peak (where a Pb M-beta label of its own
//   serves, M-alpha shared with Mo read 13 % high at 5 kV);
// - on a peak its own weaker line labels: the label names the line nearest the peak's top, Ba
//   M-beta 14 eV above M-alpha in one peak at 5 kV, where Ba was then quantified from M-zeta
//   (0.80 of its share);
// - on a peak without a label whose counts the fitted curves explain (kExplainedUnlabelled of
//   them), as on a peak other elements label: without the list Mo L-alpha and Pb M-alpha (34 eV
//   apart) at 25 kV can share one peak that neither names, and Mo was then quantified from K-alpha
//   at U = 1.25 (420 counts over 1500: 10 % from counting alone). A peak the curves leave largely
//   unexplained is not given to them.
constexpr double kFittedAlphaShare = 0.1;
constexpr double kExplainedUnlabelled = 0.75;

// Whether a peak carries a label of one of the element's principal lines of that family.
bool family_has_principal_label(const std::set<std::string>& labelled_lines, const std::string& element,
                                char family, const LineParts& parts) {
    const std::string prefix = element + "|" + family;
    for (auto it = labelled_lines.lower_bound(prefix); it != labelled_lines.end() && it->starts_with(prefix); ++it) {
        if (parts.principal(element, it->substr(element.size() + 1))) {
            return true;
        }
    }
    return false;
}

void add_fitted_alpha_lines(const models::AnalysisRequest& request,
                            const std::vector<const algorithm::LegacyPeakLabel*>& labels,
                            const std::set<std::string>& labelled_lines, const std::map<std::string, double>& areas,
                            const algorithm::LegacyPeak& peak, double net, const LineParts& parts,
                            algorithm::QuantRequest& quant) {
    double total = 0.0;
    for (const auto& [element, area] : areas) {
        total += area;
    }
    if (labels.empty() && !(peak.labels.empty() && total >= kExplainedUnlabelled * net)) {
        return;
    }
    for (const auto& [element, area] : areas) {
        const auto own = std::find_if(labels.begin(), labels.end(), [&](const algorithm::LegacyPeakLabel* label) {
            return label->element == element;
        });
        const bool labelled = own != labels.end();
        if (!element_allowed(request, element) || !(total > 0.0) ||
            (!labelled && area < kFittedAlphaShare * total)) {
            continue;
        }
        const algorithm::XrayLine* alpha = parts.alpha_within(element, peak.window_left, peak.window_right);
        const double half_width =
            0.5 * (peak.fwhm_ev > 0.0 ? peak.fwhm_ev / 1000.0 : fwhm_kev_at(request, peak.energy_kev));
        if (alpha == nullptr || std::abs(alpha->energy_kev - peak.energy_kev) > half_width ||
            std::any_of(own, labels.end(), [&](const algorithm::LegacyPeakLabel* label) {
                return label->element == element && label->line == alpha->label;
            })) {
            continue;
        }
        if (!labelled && family_has_principal_label(labelled_lines, element, alpha->label.front(), parts)) {
            continue;
        }
        const double share = area / total * parts.of(element, alpha->label, peak.window_left, peak.window_right);
        quant.matches.push_back(algorithm::QuantElementMatch{element, alpha->label, alpha->energy_kev,
                                                             labelled && element == labels.front()->element, share});
    }
}

// A peak the quantification reads, with what its element matches are made from.
struct PeakInput {
    const algorithm::LegacyPeak* peak = nullptr;
    std::vector<const algorithm::LegacyPeakLabel*> labels;  // its allowed labels
    std::map<std::string, double> fitted;                   // each fitted element's curve in its window
    double net = 0.0;
};

struct MatchInputs {
    std::vector<PeakInput> peaks;
    std::set<std::string> labelled_lines;  // "<element>|<line>" of every label
};

// The peaks the quantification reads, into quant: every peak that carries no label or an
// allowed one, with its window's net and background counts. Returns what their matches are made
// from, which does not change between the passes.
MatchInputs add_peaks(const models::AnalysisRequest& request, const algorithm::LegacyPeakCollection& peaks,
                      const std::vector<double>& counts, const std::vector<double>& background,
                      const std::vector<models::FitComponent>& components, algorithm::QuantRequest& quant) {
    MatchInputs inputs;
    for (const algorithm::LegacyPeak& peak : peaks) {
        for (const algorithm::LegacyPeakLabel& label : peak.labels) {
            if (!label.line.empty()) {
                inputs.labelled_lines.insert(label.element + "|" + label.line);
            }
        }
    }
    for (const algorithm::LegacyPeak& peak : peaks) {
        PeakInput in;
        in.peak = &peak;
        for (const algorithm::LegacyPeakLabel& label : peak.labels) {
            if (element_allowed(request, label.element)) {
                in.labels.push_back(&label);
            }
        }
        if (!peak.labels.empty() && in.labels.empty()) {
            continue;
        }
        const auto [net, bg] = window_counts(counts, background, peak.window_left, peak.window_right);
        algorithm::QuantPeak q;
        q.energy_kev = peak.energy_kev;
        q.net_counts = net > 0.0 ? net : peak.net_counts;
        q.fwhm_kev = peak.fwhm_ev / 1000.0;
        q.background_counts = bg;
        quant.peaks.push_back(q);
        in.net = q.net_counts;
        in.fitted = fitted_in_window(components, peak);
        inputs.peaks.push_back(std::move(in));
    }
    return inputs;
}

// The element matches the quantification reads, into quant: each peak's allowed labels at their
// elements' shares of its counts, and the fitted alpha lines no label gives.
void add_matches(const models::AnalysisRequest& request, const MatchInputs& inputs, const LineParts& parts,
                 algorithm::QuantRequest& quant) {
    for (const PeakInput& in : inputs.peaks) {
        const std::vector<double> shares = line_shares(in.labels, in.fitted, *in.peak, parts);
        for (std::size_t i = 0; i < in.labels.size(); ++i) {
            const algorithm::LegacyPeakLabel& label = *in.labels[i];
            quant.matches.push_back(algorithm::QuantElementMatch{label.element, label.line, label.line_energy_kev,
                                                                 label.element == in.labels.front()->element, shares[i]});
        }
        add_fitted_alpha_lines(request, in.labels, inputs.labelled_lines, in.fitted, *in.peak, in.net, parts, quant);
    }
}

// The quantification's rows and excluded elements as the bundle holds them.
void store_quant_result(const algorithm::QuantResult& result, models::AnalysisResultBundle& bundle) {
    bundle.quant_status = result.status == algorithm::QuantStatus::ready          ? models::kQuantReady
                          : result.status == algorithm::QuantStatus::invalidInput ? models::kQuantInvalidInput
                                                                                  : models::kQuantBlocked;
    bundle.quant_message = result.message;
    for (const algorithm::QuantRow& row : result.rows) {
        models::QuantResultRow out;
        out.element = row.element;
        out.line = row.line;
        out.line_energy_kev = row.line_energy_kev;
        out.net_intensity = row.intensity_ratio;
        out.weight_percent = row.mass_fraction * 100.0;
        out.sigma = row.mass_fraction > 0.0 ? row.sigma / row.mass_fraction : row.relative_counting_uncertainty;
        out.detection_limit = row.detection_limit * 100.0;
        out.below_detection_limit = row.below_detection_limit;
        bundle.quant_rows.push_back(std::move(out));
    }
    for (const algorithm::QuantSkippedElement& skipped : result.skipped) {
        bundle.quant_excluded_elements.push_back(
            models::QuantExcludedElement{skipped.element, skipped.line, skipped.line_energy_kev, skipped.reason});
    }
}

// Atom percent from the weight percent and the atomic weights; 0 for an element without one.
void set_atom_percent(const algorithm::AlgorithmResourceProvider& provider, const std::string& atomic_data,
                      std::vector<models::QuantResultRow>& rows) {
    const auto weights = provider.atomic_weights(atomic_data);
    std::vector<double> moles(rows.size(), 0.0);
    double total = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        double a = 0.0;
        if (weights) {
            if (const auto it = weights->find(row.element); it != weights->end()) {
                a = it->second.atomic_weight;
            }
        }
        moles[i] = a > 0.0 && row.weight_percent > 0.0 ? row.weight_percent / a : 0.0;
        total += moles[i];
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].atom_percent = total > 0.0 ? moles[i] / total * 100.0 : 0.0;
    }
}

}  // namespace

std::pair<double, double> window_counts(const std::vector<double>& counts, const std::vector<double>& background,
                                        double left, double right) {
    const std::size_t n = counts.size();
    if (n == 0 || background.size() != n) {
        return {0.0, 0.0};
    }
    std::size_t l = rounded_index(left, n);
    std::size_t r = rounded_index(right, n);
    if (l > r) {
        std::swap(l, r);
    }
    // The net is floored as a whole, not per channel: on a weak peak over a high background the
    // channels of its tails fall under the background as often as over it, and flooring each
    // kept only the upward noise (Zr K-alpha at 25 kV, 1200 counts over 2300: 2-4 % high).
    double net = 0.0;
    double bg = 0.0;
    for (std::size_t i = l; i <= r; ++i) {
        const double b = std::max(background[i], 0.0);
        bg += b;
        net += counts[i] - b;
    }
    return {std::max(net, 0.0), bg};
}

void merge_quant_rows(std::vector<models::QuantResultRow>& rows) {
    if (rows.size() < 2) {
        return;
    }
    std::vector<models::QuantResultRow> merged;
    // Per merged row, the element's lines in first-seen order.
    std::vector<std::vector<std::string>> lines;
    for (auto& row : rows) {
        if (row.element.empty()) {
            merged.push_back(std::move(row));
            lines.emplace_back();
            continue;
        }
        const auto it = std::find_if(merged.begin(), merged.end(),
                                     [&](const models::QuantResultRow& m) { return m.element == row.element; });
        if (it == merged.end()) {
            lines.emplace_back();
            if (!row.line.empty()) {
                lines.back().push_back(row.line);
            }
            merged.push_back(std::move(row));
            continue;
        }
        models::QuantResultRow& kept = *it;
        std::vector<std::string>& kept_lines = lines[static_cast<std::size_t>(it - merged.begin())];
        kept.net_intensity += row.net_intensity;
        kept.weight_percent += row.weight_percent;
        kept.atom_percent += row.atom_percent;
        kept.sigma = std::max(kept.sigma, row.sigma);
        kept.below_detection_limit = kept.below_detection_limit && row.below_detection_limit;
        if (row.detection_limit > 0.0) {
            kept.detection_limit =
                kept.detection_limit > 0.0 ? std::min(kept.detection_limit, row.detection_limit) : row.detection_limit;
        }
        if (!(kept.line_energy_kev > 0.0) && row.line_energy_kev > 0.0) {
            kept.line_energy_kev = row.line_energy_kev;
        }
        if (!row.line.empty() && std::find(kept_lines.begin(), kept_lines.end(), row.line) == kept_lines.end()) {
            kept_lines.push_back(row.line);
        }
    }
    for (std::size_t i = 0; i < merged.size(); ++i) {
        if (merged[i].element.empty() || lines[i].empty()) {
            continue;
        }
        std::string joined;
        for (const auto& line : lines[i]) {
            if (!joined.empty()) {
                joined += '/';
            }
            joined += line;
        }
        merged[i].line = std::move(joined);
    }
    rows = std::move(merged);
}

void apply_quant_method(const models::AnalysisRequest& request, const algorithm::AlgorithmResourceProvider& provider,
                        const algorithm::LegacyPeakCollection& peaks, const std::vector<double>& counts,
                        const std::vector<double>& background, models::AnalysisResultBundle& bundle) {
    const std::int32_t method = request.quant_method;
    bundle.quant_method = method;
    if (method == models::kQuantNone) {
        bundle.quant_status = models::kQuantBlocked;
        bundle.quant_message = kNoMethodNote;
        return;
    }
    const bool corrected = method == models::kQuantFp || method == models::kQuantZaf;
    const std::string atomic_data = provider.exists(kPreferredAtomicData) ? kPreferredAtomicData : kAtomicData;

    algorithm::QuantRequest quant;
    quant.process_status = 0;
    quant.sample_asset_id = request.sample_asset_id.empty() ? request.task_id : request.sample_asset_id;
    quant.condition = "condition/default";
    quant.calibration_resources = {kCalibration};
    quant.element_lines_resource = kElementLines;
    quant.matrix_correction = corrected;
    quant.use_xpp = method == models::kQuantFp;
    // The atomic data and the beam serve the line weights and the line choice of every method.
    quant.element_database_resource = atomic_data;
    quant.edge_energy_resource = kEdgeEnergies;
    quant.beam_energy_kev = request.beam_energy_kev > 0.0 ? request.beam_energy_kev : 0.0;
    quant.takeoff_angle_deg = request.takeoff_angle_deg > 0.0 ? request.takeoff_angle_deg : models::kDefaultTakeoffAngleDeg;
    quant.add_stoichiometric_oxygen = corrected && request.add_stoichiometric_oxygen;
    quant.uncertainty_budget = true;
    quant.mu_rho_relative_sigma = 0.05;
    quant.backscatter_relative_sigma = 0.02;
    quant.reference_relative_sigma_standardless = 0.1;
    quant.reference_relative_sigma_standard = 0.02;
    quant.detection_limit_k = 3.0;
    for (const std::string& element : request.included_elements) {
        if (element_allowed(request, element)) {
            quant.listed_elements.push_back(element);
        }
    }
    quant.counts_under_line = [&](std::string_view element, double energy_kev) {
        return counts_under_line(request, background, bundle.fit_components, element, energy_kev);
    };

    LineParts parts(request, provider, atomic_data, kEdgeEnergies, kElementLines);
    const LineRuns runs = line_runs(peaks, background, bundle.fit_components);
    const std::vector<double> ratio = opening_scale(request, counts, background, runs);
    const std::vector<double> local_background = under_line_runs(request, counts, background, runs, ratio);
    MatchInputs inputs = add_peaks(request, peaks, counts, local_background, bundle.fit_components, quant);
    add_matches(request, inputs, parts, quant);
    algorithm::QuantResult result = algorithm::quantify(quant, provider);
    if (corrected) {
        algorithm::Composition composition;
        for (const algorithm::QuantRow& row : result.rows) {
            if (row.mass_fraction > 0.0 && std::isfinite(row.mass_fraction)) {
                composition[row.element] += row.mass_fraction;
            }
        }
        bool again = parts.part_by_specimen(composition, provider, atomic_data, kEdgeEnergies);
        std::vector<double> used_background = local_background;
        // The background under the runs from the continuum this specimen gives.
        const auto database = composition.empty() ? nullptr : provider.element_database(atomic_data, kEdgeEnergies);
        if (database) {
            algorithm::SpecimenContinuum shape(geometry_of(request), composition, database, counts.size());
            std::vector<double> shaped_background = under_line_runs(request, counts, background, runs, ratio, &shape);
            if (shaped_background != local_background) {
                used_background = std::move(shaped_background);
                again = true;
            }
        }
        if (again) {
            const std::vector<models::FitComponent> refitted =
                refit_in_specimen(request, counts, used_background, runs, bundle.fit_components, parts);
            quant.peaks.clear();
            inputs = add_peaks(request, peaks, counts, used_background, refitted, quant);
            quant.matches.clear();
            add_matches(request, inputs, parts, quant);
            result = algorithm::quantify(quant, provider);
        }
    }

    store_quant_result(result, bundle);
    if (bundle.quant_rows.empty()) {
        return;
    }
    set_atom_percent(provider, atomic_data, bundle.quant_rows);
}

void apply_quant_method(const models::AnalysisRequest& request, const std::filesystem::path& resource_root,
                        const algorithm::LegacyPeakCollection& peaks, const std::vector<double>& counts,
                        const std::vector<double>& background, models::AnalysisResultBundle& bundle) {
    const algorithm::CachedResourceProvider provider(resource_root);
    apply_quant_method(request, provider, peaks, counts, background, bundle);
}

}  // namespace tyx::analysis
