/*
 * Splits an element's fitted counts among its characteristic lines as far as they fall in a
 * channel window. The constructor loads a line catalogue and a map of weights keyed
 * "element|line", and the queries go through record_of, which yields a record only when both are
 * present. part_by_specimen may then be called to add a factor per line for the absorption in a
 * given composition; of and specimen_lines pick it up through absorption_of. line_shares joins the
 * fitted areas per element with these parts to give one share per label.
 */
#include "tyx/algorithm/line_parts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>

#include "tyx/algorithm/identification.h"
#include "tyx/algorithm/line_weights.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/foundation/gaussian.h"
#include "tyx/models/instrument_defaults.h"

namespace tyx::algorithm {

LineParts::LineParts(const SpectrumGeometry& geometry, const AlgorithmResourceProvider& provider,
                     const std::string& atomic_data, const std::string& edge_energies,
                     const std::string& element_lines)
    : geometry_(geometry) {
    const ProcessingStageConfig paths;
    // Both loads share one try, so an exception while forming the weights also drops a catalogue
    // that was already loaded. record_of needs the two together, and a half-loaded state would
    // serve no query.
    try {
        catalogue_ = provider.element_catalogue(paths.periodic_table_path, element_lines);
        if (geometry.beam_kev > 0.0) {
            // The families the standards measured part their counts as the identification drew
            // them; without the resource the table's shares stand.
            weights_ = provider.measured_line_weights_at(element_lines, atomic_data, edge_energies,
                                                         paths.periodic_table_path, paths.measured_line_shares_path,
                                                         geometry.beam_kev, takeoff_deg());
        }
        // Reached with null weights either because the beam energy is not positive or because the
        // provider gave none for it.
        if (!weights_) {
            weights_ = provider.element_line_weights(element_lines);
        }
    } catch (const std::exception&) {
        catalogue_.reset();  // without the tables every line keeps its element's whole share
        weights_.reset();
    }
}

double LineParts::of(const std::string& element, const std::string& line, double left, double right) const {
    const ElementRecord* record = record_of(element);
    if (record == nullptr) {
        return 1.0;
    }
    const auto [lo, hi] = window_kev(left, right);
    for (const XrayLineFamily& family : record->families) {
        const auto own = std::find_if(family.lines.begin(), family.lines.end(),
                                      [&](const XrayLine& l) { return l.label == line; });
        if (own == family.lines.end()) {
            continue;
        }
        const double mine = in_window(element, *own, lo, hi);
        double all = 0.0;
        for (const XrayLine& other : family.lines) {
            // Comparing addresses reuses the value already formed for this very entry, while
            // another entry with the same label would still be added on its own.
            all += &other == &*own ? mine : in_window(element, other, lo, hi);
        }
        // A line without any response in the window gets 1.0, not 0, as an unknown line does.
        return mine > 0.0 && all > 0.0 ? std::min(mine / all, 1.0) : 1.0;
    }
    return 1.0;
}

// Returns the first alpha line in catalogue order whose energy lies in the window and whose weight
// is positive. The pointer leads into the catalogue's record and is not a copy, so it must not
// outlive the catalogue.
const XrayLine* LineParts::alpha_within(const std::string& element, double left, double right) const {
    const ElementRecord* record = record_of(element);
    if (record == nullptr) {
        return nullptr;
    }
    const auto [lo, hi] = window_kev(left, right);
    for (const XrayLineFamily& family : record->families) {
        for (const XrayLine& line : family.lines) {
            // Written as a negated range test so that a NaN energy is skipped too.
            if (!is_alpha_label(line.label) || !(line.energy_kev >= lo && line.energy_kev <= hi)) {
                continue;
            }
            const auto w = weights_->find(element + "|" + line.label);
            if (w != weights_->end() && w->second > 0.0) {
                return &line;
            }
        }
    }
    return nullptr;
}

// Compares the line with the strongest weight of its family only. Where the element or the line is
// unknown the answer is true, so missing tables do not demote a line.
bool LineParts::principal(const std::string& element, const std::string& line) const {
    const ElementRecord* record = record_of(element);
    if (record == nullptr) {
        return true;
    }
    for (const XrayLineFamily& family : record->families) {
        double strongest = 0.0;
        // Stays negative until the label is found in this family. A listed line without a weight
        // sets it to 0.0, which counts as found and ends the search here.
        double own = -1.0;
        for (const XrayLine& l : family.lines) {
            const auto w = weights_->find(element + "|" + l.label);
            const double weight = w == weights_->end() ? 0.0 : w->second;
            strongest = std::max(strongest, weight);
            own = l.label == line ? weight : own;
        }
        if (own >= 0.0) {
            return own >= kPrincipalWeightFraction * strongest;
        }
    }
    return true;
}

// Forms, for each line of each element in the composition, its emitted fraction in the specimen
// over that in the pure element. A false return for a missing database, an empty composition or a
// beam energy that is not positive leaves earlier factors in place; a run that finds no usable
// ratio leaves the map empty.
bool LineParts::part_by_specimen(const Composition& composition, const AlgorithmResourceProvider& provider,
                                 const std::string& atomic_data, const std::string& edge_energies) {
    const double e0 = geometry_.beam_kev;
    std::shared_ptr<const ElementDatabase> database;
    try {
        database = provider.element_database(atomic_data, edge_energies);
    } catch (const std::exception&) {
        database.reset();
    }
    if (!database || composition.empty() || !(e0 > 0.0)) {
        return false;
    }
    // Depends on the composition alone, so one matrix serves all elements and families below.
    const SpecimenMatrix matrix(composition, *database);
    std::map<std::string, double> factors;
    for (const auto& entry : composition) {
        const std::string& element = entry.first;
        const ElementRecord* record = record_of(element);
        const auto data = database->find(element);
        if (record == nullptr || data == database->end()) {
            continue;
        }
        for (const XrayLineFamily& family : record->families) {
            std::vector<double> energies;
            for (const XrayLine& line : family.lines) {
                energies.push_back(line.energy_kev);
            }
            // front() below needs at least one line. The first label decides the LineFamily for
            // the whole group.
            if (family.lines.empty()) {
                continue;
            }
            const std::vector<double> ratios =
                specimen_over_pure_emitted_fractions(data->second, line_family(family.lines.front().label), energies,
                                                     e0, takeoff_deg(), matrix);
            for (std::size_t i = 0; i < family.lines.size(); ++i) {
                // A ratio that could not be formed comes back as -1 and is left out, so
                // absorption_of answers 1 for that line.
                if (ratios[i] > 0.0) {
                    factors[element + "|" + family.lines[i].label] = ratios[i];
                }
            }
        }
    }
    // The map is built aside and replaces the old one whole, which keeps factors of an earlier
    // composition from mixing with these.
    specimen_ = std::move(factors);
    return !specimen_.empty();
}

std::vector<LineParts::SpecimenLine> LineParts::specimen_lines(const std::string& element) const {
    std::vector<SpecimenLine> out;
    const ElementRecord* record = record_of(element);
    if (record == nullptr) {
        return out;
    }
    for (const XrayLineFamily& family : record->families) {
        double strongest = 0.0;
        double anchor = 1.0;
        // Marks where this family starts in the output, because its anchor is known only after all
        // its lines have been seen.
        const std::size_t first = out.size();
        for (const XrayLine& line : family.lines) {
            const auto w = weights_->find(element + "|" + line.label);
            if (family.family.empty() || w == weights_->end() || !(w->second > 0.0) || !(line.energy_kev > 0.0)) {
                continue;
            }
            SpecimenLine l;
            l.family = family.family.front();
            l.energy_kev = line.energy_kev;
            l.sigma_kev = detector_fwhm_kev(geometry_.detector_fwhm_ev, line.energy_kev) / foundation::kFwhmPerSigma;
            l.weight = w->second;
            l.absorption = absorption_of(element, line);
            // The anchor is the absorption factor of the family's strongest line; with equal
            // weights the first one sets it.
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

// The element's record where the tables are there to part its counts, else nullptr.
const ElementRecord* LineParts::record_of(const std::string& element) const {
    // The test of the weights belongs here: callers dereference them without a check of their own
    // once they hold a record.
    return catalogue_ && catalogue_->valid && weights_ ? find_element(*catalogue_, element) : nullptr;
}

// The energies (keV) that the window of channels left...right covers.
std::pair<double, double> LineParts::window_kev(double left, double right) const {
    // A channel reaches half a channel to either side of its number, so bounds 100 and 110 span
    // 99.5 to 110.5. The bounds may come in either order.
    return {geometry_.energy(std::min(left, right) - 0.5), geometry_.energy(std::max(left, right) + 0.5)};
}

// The line's emitted fraction in the specimen over that in the pure element; 1 where unknown.
double LineParts::absorption_of(const std::string& element, const XrayLine& line) const {
    const auto specimen = specimen_.find(element + "|" + line.label);
    return specimen == specimen_.end() ? 1.0 : specimen->second;
}

// The line's weight times the part of its Gaussian response between lo and hi (keV).
double LineParts::in_window(const std::string& element, const XrayLine& line, double lo, double hi) const {
    const auto w = weights_->find(element + "|" + line.label);
    if (w == weights_->end() || !(w->second > 0.0) || !(line.energy_kev > 0.0)) {
        return 0.0;
    }
    // This is sigma times the square root of two, the scale on which half the difference of two
    // erf values is the Gaussian's area between the limits. A window of one sigma to each side
    // keeps about 0.683 of the weight.
    const double scale =
        std::sqrt(2.0) * detector_fwhm_kev(geometry_.detector_fwhm_ev, line.energy_kev) / foundation::kFwhmPerSigma;
    return w->second * absorption_of(element, line) * 0.5 *
           (std::erf((hi - line.energy_kev) / scale) - std::erf((lo - line.energy_kev) / scale));
}

// The take-off angle the weights are formed at: the geometry's, else the instrument's default.
double LineParts::takeoff_deg() const {
    return geometry_.takeoff_deg > 0.0 ? geometry_.takeoff_deg : models::kDefaultTakeoffAngleDeg;
}

// Gives each label its element's share of all fitted counts times the line's part in the window.
// Unlabelled elements stay in the denominator: with Fe at 60 labelled and Ni at 20 not, an Fe
// label starts from 60 / 80 = 0.75.
std::vector<double> line_shares(const std::vector<const LegacyPeakLabel*>& labels,
                                const std::map<std::string, double>& fitted, double left, double right,
                                const LineParts& parts) {
    std::vector<double> shares(labels.size(), 0.0);
    if (labels.empty()) {
        return shares;
    }
    const auto labelled = [&](const std::string& element) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](const LegacyPeakLabel* label) { return label->element == element; });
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
        const LegacyPeakLabel& label = *labels[i];
        double element_share = 0.0;
        if (labelled_total > 0.0) {
            // A label whose element was not fitted finds no area here; the map lookup inserts 0
            // and the share becomes 0.
            element_share = areas[label.element] / (labelled_total + others);
        } else if (!(others > 0.0)) {
            element_share = label.element == labels.front()->element ? 1.0 : 0.0;
        }
        shares[i] = element_share * parts.of(label.element, label.line, left, right);
    }
    return shares;
}

}  // namespace tyx::algorithm
