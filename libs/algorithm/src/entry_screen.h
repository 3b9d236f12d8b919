#pragma once

// The entry test reads every candidate family against the present fit at every step, and the
// error of its estimate spans every channel the free parts reach. Its counting part alone is a
// quadratic form in the moved amplitudes over products that stay for the selection, so a bound
// on the family's significance costs a few products: only the families whose bound reaches the
// best significance yet have their full error formed.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "filtered_parts.h"
#include "top_hat.h"

namespace tyx::algorithm {

// A family's estimate against the present fit: with g its filtered curve and f_p the fit's free
// parts, its amplitude's numerator gr = g W r less what the free parts take of it, moved_p = what
// each free part would give up to it, and an upper bound of gr over the estimate's error.
struct EntryReading {
    double gr = 0.0;
    std::vector<double> moved;  // per free part, in the order of the fit's inverse
    double bound = 0.0;         // 0 when gr is not positive
    double amplitude = 0.0;     // the family's estimated amplitude, where moved is given
};

class EntryScreen {
public:
    // weighted: the present fit's residual times the weights; by_free_part: its product with each
    // free part's filtered curve. All outlive this.
    EntryScreen(const FilteredLeastSquares& least_squares, const TopHat& filter, const std::vector<Part>& parts,
                const FilteredFit& fit, const std::vector<double>& weighted, const std::vector<double>& by_free_part);

    // moved is given only where the bound reaches the threshold.
    EntryReading read(const Part& family, double threshold) const;

    // Whether a significance of bound can reach best, rounding allowed for.
    static bool may_reach(double bound, double best) { return bound * (1.0 + 1e-9) >= best; }

private:
    // Channels [begin, end) of the axis.
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    struct Free {
        const Part* part;
        Span filtered;  // where its filtered curve reaches
        Span carried;   // where its estimate carried back through the filter reaches
    };
    struct Pair {
        std::size_t p;
        std::size_t q;
        double value;
    };
    static Span span_of(const Sparse& a) { return {a.start, a.start + a.values.size()}; }
    static bool meet(Span a, Span b) { return a.begin < a.end && b.begin < b.end && a.begin < b.end && b.begin < a.end; }

    const FilteredLeastSquares& least_squares_;
    const TopHat& filter_;
    const FilteredFit& fit_;
    const std::vector<double>& weighted_;
    const std::vector<double>& by_free_part_;
    std::vector<Free> free_;
    std::vector<double> inverse_by_column_;  // the fit's inverse, column q at q x free parts
    std::vector<Pair> meeting_;  // the free parts' carried curves' products where they meet
    // Scratch of one reading.
    mutable std::vector<std::pair<std::size_t, double>> products_;
    mutable std::vector<double> moved_;
};

// The families of a fit that may stand out of it by the threshold, the likeliest first, with their
// significances as they are formed: kept while the fit stands.
struct EntryReads {
    struct Read {
        std::size_t candidate;
        const Part* family;
        EntryReading reading;
        double z = std::numeric_limits<double>::quiet_NaN();  // formed when asked
    };
    std::uint64_t generation = 0;  // of the fit read
    double threshold = 0.0;
    std::vector<bool> rejected;  // per candidate: left out
    std::vector<Read> reads;
};

}  // namespace tyx::algorithm
