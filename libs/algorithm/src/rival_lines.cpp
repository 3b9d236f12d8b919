#include "rival_lines.h"

#include <algorithm>
#include <cmath>

#include "candidate_lines.h"

namespace tyx::algorithm {

namespace {

constexpr double kRivalLineFwhm = 0.5;
constexpr double kRivalLineWeight = 0.05;

}  // namespace

RivalLines::RivalLines(const std::vector<ElementCandidate>& candidates, const ModelAxis& axis)
    : windows_(candidates.size()), carrying_(candidates.size()) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const ElementCandidate& c = candidates[i];
        // A family's strongest line that carries the counts has its window below.
        for (const LineFamily family : families_of(c)) {
            const ModelLine* strongest = strongest_of(c, family);
            if (strongest->weight < kRivalLineWeight) {
                windows_[i].push_back({strongest->energy_kev, kRivalLineFwhm * axis.fwhm_kev(strongest->energy_kev)});
            }
        }
        for (const ModelLine& line : c.lines) {
            if (line.weight >= kRivalLineWeight) {
                windows_[i].push_back({line.energy_kev, kRivalLineFwhm * axis.fwhm_kev(line.energy_kev)});
                carrying_[i].push_back(line.energy_kev);
            }
        }
    }
}

bool RivalLines::stands_by(double line_kev, std::size_t candidate) const {
    const std::vector<Window>& windows = windows_[candidate];
    return std::any_of(windows.begin(), windows.end(),
                       [&](const Window& w) { return std::abs(line_kev - w.kev) <= w.reach; });
}

bool RivalLines::rivals(std::size_t a, std::size_t b) const {
    const auto by = [&](std::size_t x, std::size_t y) {
        return std::any_of(carrying_[x].begin(), carrying_[x].end(), [&](double kev) { return stands_by(kev, y); });
    };
    return by(a, b) || by(b, a);
}

}  // namespace tyx::algorithm
