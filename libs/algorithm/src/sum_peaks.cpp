#include "sum_peaks.h"

#include <cmath>
#include <string>
#include <utility>

namespace tyx::algorithm {

SumPeaks::SumPeaks(const ModelAxis& axis, const TopHat& filter, const std::vector<ElementCandidate>& candidates,
                   std::uint32_t first_key)
    : axis_(axis), filter_(filter), candidates_(candidates), first_key_(first_key) {}

std::vector<Part> SumPeaks::of(const std::vector<SumParent>& parents, double total_counts) const {
    std::vector<Part> out;
    if (!(total_counts > 0.0)) {
        return out;
    }
    for (std::size_t a = 0; a < parents.size(); ++a) {
        for (std::size_t b = a; b < parents.size(); ++b) {
            const double at = parents[a].energy_kev + parents[b].energy_kev;
            if (at >= axis_.highest_kev()) {
                continue;
            }
            // Each photon brings its own noise: the widths add in quadrature.
            const double sigma =
                std::hypot(axis_.sigma_kev(parents[a].energy_kev), axis_.sigma_kev(parents[b].energy_kev));
            const Part& sum = sum_peak(parents[a].line, parents[b].line, at, sigma);
            if (!sum.component().curve.empty()) {
                out.push_back(sum);
                out.back().upper =
                    kMostPileUp * parents[a].counts * parents[b].counts / total_counts * (a == b ? 1.0 : 2.0);
            }
        }
    }
    return out;
}

const Part& SumPeaks::sum_peak(CandidateLine a, CandidateLine b, double at, double sigma) const {
    const auto half = [](CandidateLine l) { return static_cast<std::uint64_t>(l.candidate) << 16 | l.line; };
    const std::uint64_t key = half(a) << 32 | half(b);
    const auto [it, inserted] = sums_.try_emplace(key);
    if (inserted) {
        const auto text = [&](CandidateLine l) {
            const ElementCandidate& c = candidates_[l.candidate];
            return c.symbol + " " + c.lines[l.line].label;
        };
        ModelComponent sum;
        sum.kind = ComponentKind::SumPeak;
        sum.label = "sum " + text(a) + " + " + text(b);
        sum.energy_kev = at;
        sum.curve.add_gaussian(axis_, at, sigma, 1.0);
        Sparse filtered = filter_.apply(sum.curve, axis_.first());
        it->second = Part(std::move(sum), std::move(filtered), first_key_ + static_cast<std::uint32_t>(sums_.size()));
    }
    return it->second;
}

}  // namespace tyx::algorithm
