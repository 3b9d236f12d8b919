/*
 * Turns a table of measured tail shares into the lower and upper bound that each line family of a
 * candidate may take. The text is parsed into rows first, all or nothing. For each family the rows
 * of the matching takeoff angle are merged into points by energy, and the share at the family's
 * strongest line is read from those points. The result is stored as bounds on the candidate, and a
 * later lookup returns them or falls back to the general range. Nothing is kept between calls, so
 * the points are rebuilt for every family.
 */
#include "tyx/algorithm/incomplete_charge.h"

#include <algorithm>
#include <cmath>

#include "candidate_lines.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/spectrum_model.h"
#include "tyx/foundation/numbers.h"

namespace tyx::algorithm {

namespace {

// Rows of one detector within this of an angle, and of one point within this of an energy.
constexpr double kSameTakeoffDeg = 0.5;
constexpr double kSameEnergyKev = 0.001;

std::optional<std::vector<IncompleteChargeRow>> refused(std::string* error, std::string reason) {
    if (error != nullptr) {
        *error = std::move(reason);
    }
    return std::nullopt;
}

struct Point {
    double energy_kev = 0.0;
    MeasuredTailShare measured;
};

// The detector's rows on one side of the Si K edge as points, by energy.
std::vector<Point> points_of(const std::vector<IncompleteChargeRow>& rows, double takeoff_deg, bool below_edge) {
    // Pointers into the caller's rows, so sorting moves no row and leaves the caller's order
    // alone.
    std::vector<const IncompleteChargeRow*> mine;
    for (const IncompleteChargeRow& row : rows) {
        // A row exactly at the edge counts as above it, by the same strict comparison the lookup
        // uses to pick its side.
        if (std::abs(row.takeoff_deg - takeoff_deg) <= kSameTakeoffDeg && (row.energy_kev < kSiKEdgeKev) == below_edge) {
            mine.push_back(&row);
        }
    }
    std::sort(mine.begin(), mine.end(), [](const auto* a, const auto* b) { return a->energy_kev < b->energy_kev; });
    std::vector<Point> out;
    for (std::size_t i = 0; i < mine.size();) {
        std::size_t j = i;
        double weights = 0.0;
        double weighted = 0.0;
        // Closeness is measured from the group's first row, not the previous one: 2.0000 and
        // 2.0008 keV merge, 2.0016 starts a new point. The first row always passes, so the weights
        // are never zero and the outer loop advances.
        while (j < mine.size() && mine[j]->energy_kev - mine[i]->energy_kev <= kSameEnergyKev) {
            const double w = 1.0 / (mine[j]->error * mine[j]->error);
            weights += w;
            weighted += w * mine[j]->share;
            ++j;
        }
        const double mean = weighted / weights;
        double spread = 0.0;
        if (j - i > 1) {
            for (std::size_t k = i; k < j; ++k) {
                spread += (mine[k]->share - mean) * (mine[k]->share - mean);
            }
            spread = std::sqrt(spread / static_cast<double>(j - i - 1));
        }
        // Rows that disagree widen the error: shares 0.10 and 0.14, each with error 0.01, average
        // 0.12 with a formal error of 0.007, but their spread of 0.028 is kept.
        out.push_back({mine[i]->energy_kev, {mean, std::max(1.0 / std::sqrt(weights), spread)}});
        i = j;
    }
    return out;
}

}  // namespace

// One bad line discards every row. A header with no rows under it gives an empty list, which is a
// success and not a refusal.
std::optional<std::vector<IncompleteChargeRow>> read_incomplete_charge(std::string_view text, std::string* error) {
    std::vector<IncompleteChargeRow> out;
    bool header = false;
    for (const std::string& line : split_resource_lines(text)) {
        const std::vector<std::string> fields = split_trimmed_fields(line);
        if (!header) {
            if (fields.size() < 7 || fields[0] != "takeoff_deg" || fields[1] != "energy_kev" || fields[5] != "share" ||
                fields[6] != "share_error") {
                return refused(error, "no header before \"" + line + "\"");
            }
            header = true;
            continue;
        }
        if (fields.size() < 7) {
            return refused(error, "too few fields in \"" + line + "\"");
        }
        IncompleteChargeRow row;
        const std::optional<double> takeoff = foundation::parse_finite_double_c(fields[0]);
        const std::optional<double> energy = foundation::parse_finite_double_c(fields[1]);
        const std::optional<double> share = foundation::parse_finite_double_c(fields[5]);
        const std::optional<double> share_error = foundation::parse_finite_double_c(fields[6]);
        if (!takeoff || !energy || !share || !share_error) {
            return refused(error, "not a number in \"" + line + "\"");
        }
        // A zero error would make the row's weight infinite when points are merged. Negative
        // shares down to -1 are accepted here; the bounds are cut at zero later.
        if (!(*takeoff > 0.0) || !(*energy > 0.0) || std::abs(*share) > 1.0 || !(*share_error > 0.0)) {
            return refused(error, "out of range in \"" + line + "\"");
        }
        row.takeoff_deg = *takeoff;
        row.energy_kev = *energy;
        row.element = fields[2];
        row.family = family_named(fields[3]);
        row.share = *share;
        row.error = *share_error;
        out.push_back(std::move(row));
    }
    if (!header) {
        return refused(error, "no header");
    }
    return out;
}

// Gives no value outside the measured energies or across the edge, since only points on the line's
// own side are considered.
std::optional<MeasuredTailShare> measured_tail_share(const std::vector<IncompleteChargeRow>& rows, double takeoff_deg,
                                                     double energy_kev) {
    const std::vector<Point> points = points_of(rows, takeoff_deg, energy_kev < kSiKEdgeKev);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& at = points[i];
        if (std::abs(at.energy_kev - energy_kev) <= kSameEnergyKev) {
            return at.measured;
        }
        if (i + 1 < points.size() && at.energy_kev < energy_kev && energy_kev < points[i + 1].energy_kev) {
            const Point& next = points[i + 1];
            // With shares 0.10 at 2.0 keV and 0.20 at 3.0 keV, a line at 2.25 keV has t = 0.25 and
            // share 0.125; the error is interpolated alike.
            const double t = (energy_kev - at.energy_kev) / (next.energy_kev - at.energy_kev);
            return MeasuredTailShare{(1.0 - t) * at.measured.share + t * next.measured.share,
                                     (1.0 - t) * at.measured.error + t * next.measured.error};
        }
    }
    return std::nullopt;
}

std::vector<ElementCandidate> with_measured_tails(std::vector<ElementCandidate> candidates,
                                                  const std::vector<IncompleteChargeRow>& rows, double takeoff_deg) {
    if (rows.empty()) {
        return candidates;
    }
    for (ElementCandidate& candidate : candidates) {
        // Earlier bounds go only when there are rows to replace them.
        candidate.tails.clear();
        for (const LineFamily family : families_of(candidate)) {
            const ModelLine* strongest = strongest_of(candidate, family);
            const std::optional<MeasuredTailShare> measured =
                strongest != nullptr ? measured_tail_share(rows, takeoff_deg, strongest->energy_kev) : std::nullopt;
            const double reach = measured ? kTailShareErrors * measured->error : 0.0;
            // A share known no closer than the guess's own range says nothing the guess does not.
            if (measured && 2.0 * reach < kMostIncompleteCharge) {
                // A share of 0.02 with a reach of 0.03 gives bounds 0 to 0.05.
                candidate.tails.push_back(
                    {family, std::max(measured->share - reach, 0.0), std::max(measured->share + reach, 0.0)});
            }
        }
    }
    return candidates;
}

TailShareBounds tail_share_bounds(const ElementCandidate& candidate, LineFamily family) {
    for (const TailShareBounds& bounds : candidate.tails) {
        if (bounds.family == family) {
            return bounds;
        }
    }
    return {family, 0.0, kMostIncompleteCharge};
}

}  // namespace tyx::algorithm
