#include "sum_peaks.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "model_memo.h"

namespace tyx::algorithm {

namespace {

// Pairs of photons the pulse processor took too far apart in time to sum in full are recorded
// below their sum, the fewer the farther, down to this share of the softer photon's energy: pure
// Si at 10 kV ramps up to its sum peak from 0.15 of Si K-alpha below it, pure Al at 15 kV (the
// other detector) from 0.10.
constexpr double kPileUpSpread = 0.15;
// The ramp is drawn as this many peaks of rising size.
constexpr int kRampSteps = 16;

}  // namespace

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
            const Part& sum = sum_peak(parents[a].line, parents[b].line, at, sigma, false);
            if (!sum.component().curve.empty()) {
                const double most =
                    kMostPileUp * parents[a].counts * parents[b].counts / total_counts * (a == b ? 1.0 : 2.0);
                out.push_back(sum);
                out.back().upper = most;
                out.push_back(sum_peak(parents[a].line, parents[b].line, at, sigma, true));
                out.back().upper = most;
            }
        }
    }
    return out;
}

const Part& SumPeaks::sum_peak(CandidateLineIndex a, CandidateLineIndex b, double at, double sigma, bool tail) const {
    const auto half = [](CandidateLineIndex l) { return static_cast<std::uint64_t>(l.candidate) << 16 | l.line; };
    const std::uint64_t key = (half(a) << 32 | half(b)) ^ (tail ? std::uint64_t{1} << 63 : 0);
    const auto [it, inserted] = sums_.try_emplace(key);
    if (inserted) {
        const auto text = [&](CandidateLineIndex l) {
            const ElementCandidate& c = candidates_[l.candidate];
            return c.symbol + " " + c.lines[l.line].label;
        };
        const std::string label = (tail ? "tail of sum " : "sum ") + text(a) + " + " + text(b);
        const double softer = std::min(candidates_[a.candidate].lines[a.line].energy_kev,
                                       candidates_[b.candidate].lines[b.line].energy_kev);
        const auto form = [&] {
            ModelComponent sum;
            sum.kind = tail ? ComponentKind::SumPeakTail : ComponentKind::SumPeak;
            sum.label = label;
            sum.energy_kev = at;
            if (tail) {
                const double span = kPileUpSpread * softer;
                const double total = 0.5 * kRampSteps * kRampSteps;  // the sum of the steps' sizes
                for (int i = 0; i < kRampSteps; ++i) {
                    const double x = (i + 0.5) / kRampSteps;  // 1 at the sum
                    sum.curve.add_gaussian(axis_, at - span * (1.0 - x), sigma, (i + 0.5) / total);
                }
            } else {
                sum.curve.add_gaussian(axis_, at, sigma, 1.0);
            }
            Sparse filtered = filter_.apply(sum.curve, axis_.first());
            return Part(std::move(sum), std::move(filtered), 0);
        };
        ModelMemo* memo = ModelMemo::current();
        it->second = memo != nullptr ? memo->sum_peak(axis_, label, {at, sigma, softer}, form) : form();
        it->second.key = first_key_ + static_cast<std::uint32_t>(sums_.size());
    }
    return it->second;
}

}  // namespace tyx::algorithm
