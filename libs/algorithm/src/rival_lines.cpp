/*
 * Forms energy windows around each candidate's principal lines and lists the energies of the lines
 * that carry its counts, then answers whether a line or another candidate falls into them. The
 * constructor does all the forming; the queries only compare energies with the stored windows.
 */
#include "rival_lines.h"

#include <algorithm>
#include <cmath>

#include "candidate_lines.h"

namespace tyx::algorithm {

namespace {

constexpr double kRivalLineFwhm = 0.5;
constexpr double kRivalLineWeight = 0.05;

}  // namespace

RivalLines::RivalLines(const std::vector<ElementCandidate>& candidates, const ModelAxis& axis) {
    window_starts_.reserve(candidates.size() + 1);
    carrying_starts_.reserve(candidates.size() + 1);
    for (const ElementCandidate& c : candidates) {
        window_starts_.push_back(windows_.size());
        carrying_starts_.push_back(carrying_.size());
        // A family's strongest line that carries the counts has its window below.
        for (const LineFamily family : families_of(c)) {
            const ModelLine* strongest = strongest_of(c, family);
            // Only a family whose strongest line is below the threshold gets its window here, or
            // the loop below would add a second one. With weight 0.03 the line has a window but is
            // not among the carrying lines.
            if (strongest->weight < kRivalLineWeight) {
                windows_.push_back({strongest->energy_kev, kRivalLineFwhm * axis.fwhm_kev(strongest->energy_kev)});
            }
        }
        for (const ModelLine& line : c.lines) {
            if (line.weight >= kRivalLineWeight) {
                windows_.push_back({line.energy_kev, kRivalLineFwhm * axis.fwhm_kev(line.energy_kev)});
                carrying_.push_back(line.energy_kev);
            }
        }
    }
    // The closing entry lets the last candidate's span be taken as start to next start, like the
    // others.
    window_starts_.push_back(windows_.size());
    carrying_starts_.push_back(carrying_.size());
}

std::span<const RivalLines::Window> RivalLines::windows_of(std::size_t candidate) const {
    return std::span(windows_).subspan(window_starts_[candidate], window_starts_[candidate + 1] - window_starts_[candidate]);
}

std::span<const double> RivalLines::carrying_of(std::size_t candidate) const {
    return std::span(carrying_).subspan(carrying_starts_[candidate],
                                        carrying_starts_[candidate + 1] - carrying_starts_[candidate]);
}

bool RivalLines::stands_by(double line_kev, std::size_t candidate) const {
    const std::span<const Window> windows = windows_of(candidate);
    return std::any_of(windows.begin(), windows.end(),
                       [&](const Window& w) { return std::abs(line_kev - w.kev) <= w.reach; });
}

// Both directions are tried because the relation is one-sided: a weak family's line has a window
// but does not carry counts, and the reach differs with energy.
bool RivalLines::rivals(std::size_t a, std::size_t b) const {
    const auto by = [&](std::size_t x, std::size_t y) {
        const std::span<const double> carrying = carrying_of(x);
        return std::any_of(carrying.begin(), carrying.end(), [&](double kev) { return stands_by(kev, y); });
    };
    return by(a, b) || by(b, a);
}

}  // namespace tyx::algorithm
