// The least squares of filtered parts started from another fit's bounds, against a cold start;
// the entry screen's reading of a family against the same formed directly: its moved amplitudes
// and numerator, and its bound, which is the family's amplitude over the counting error of its
// estimate carried back through the filter (so never below the significance the full error gives).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../src/entry_screen.h"
#include "ten_ev_channels.h"

namespace tyx::algorithm {
namespace {

Part gaussian_part(const ModelAxis& axis, const TopHat& filter, double energy_kev, std::uint32_t key,
                   double upper = std::numeric_limits<double>::infinity()) {
    ModelComponent c;
    c.curve.add_gaussian(axis, energy_kev, axis.sigma_kev(energy_kev), 1.0);
    c.upper = upper;
    Sparse filtered = filter.apply(c.curve, axis.first());
    return Part(std::move(c), std::move(filtered), key);
}

// The part's filtered curve times the weights, over the whole axis.
std::vector<double> dense_weighted(const Part& part, const std::vector<double>& weights, std::size_t n) {
    std::vector<double> out(n, 0.0);
    add_scaled(out, part.filtered(), 1.0);
    for (std::size_t k = 0; k < n; ++k) {
        out[k] *= weights[k];
    }
    return out;
}

// A sloping continuum, three lines (one of them beside a fourth held far below its size) and a
// deterministic ripple in place of noise, on a 10 eV axis; the filtered counts' weights.
struct Scene {
    Scene() : axis(test::ten_ev_channels(), 1024, 0.2, 8.0), filter(axis), n(filter.size()), counts(n), counting(n) {
        for (std::size_t k = 0; k < n; ++k) {
            const double e = axis.energy(static_cast<double>(axis.first() + k));
            counts[k] = 400.0 * std::exp(-e / 4.0) + 15.0 * std::sin(1.7 * static_cast<double>(k));
        }
        // The counts' first line stands 8 eV above the modelled one.
        for (const double kev : {1.498, 1.74, 3.69, 3.80}) {
            ModelCurve line;
            line.add_gaussian(axis, kev, axis.sigma_kev(kev), kev == 3.80 ? 3e3 : 4e4);
            add_scaled(counts, line, 1.0, axis.first());
        }
        for (std::size_t k = 0; k < n; ++k) {
            counting[k] = std::max(counts[k], 1.0);
        }
        fy = filter.apply(counts);
        weights = filter.weights(counting);
    }
    Part part(double kev, std::uint32_t key, double upper = std::numeric_limits<double>::infinity()) const {
        return gaussian_part(axis, filter, kev, key, upper);
    }

    ModelAxis axis;
    TopHat filter;
    std::size_t n;
    std::vector<double> counts;
    std::vector<double> counting;
    std::vector<double> fy;
    std::vector<double> weights;
};

TEST(FilteredLeastSquares, AFitStartedFromAnotherFitsBoundsReachesTheSameSolution) {
    const Scene scene;
    const FilteredLeastSquares least_squares(scene.fy, scene.weights, scene.counting);
    // The previous fit holds the 3.80 keV part at its upper bound and the 2.5 keV part at 0; the
    // next one widens the first bound and holds the 1.74 keV part below its share.
    const std::vector<Part> previous{scene.part(1.49, 1), scene.part(3.69, 3), scene.part(3.80, 4, 1.0),
                                     scene.part(2.5, 5)};
    const FilteredFit before = least_squares.fit(previous);
    ASSERT_TRUE(before.ok);
    ASSERT_FALSE(before.free[2]);
    const std::vector<Part> next{scene.part(1.49, 1), scene.part(1.74, 2, 10.0), scene.part(3.69, 3),
                                 scene.part(3.80, 4, 1e5), scene.part(2.5, 5)};
    const FilteredFit cold = least_squares.fit(next);
    const FilteredFit warm = least_squares.fit(next, previous, before);
    ASSERT_TRUE(cold.ok && warm.ok);
    EXPECT_EQ(warm.free, cold.free);
    for (std::size_t j = 0; j < next.size(); ++j) {
        EXPECT_NEAR(warm.amplitudes[j], cold.amplitudes[j], 1e-9 * std::abs(cold.amplitudes[j]) + 1e-9) << j;
    }
    EXPECT_EQ(cold.amplitudes[1], 10.0);
    EXPECT_TRUE(cold.free[3]);
}

// A fit started from another's factor (its free parts' rows up to the first that differs) ends
// with the factor a cold fit of the same free parts forms: the same amplitudes and inverse to the
// last bit, whether the next set adds a part before others, leaves one out or keeps them all.
TEST(FilteredLeastSquares, AFitStartedFromAnotherFitsFactorMatchesAColdFitToTheLastBit) {
    const Scene scene;
    const FilteredLeastSquares least_squares(scene.fy, scene.weights, scene.counting);
    const std::vector<Part> previous{scene.part(1.49, 1), scene.part(2.5, 5), scene.part(3.69, 3),
                                     scene.part(3.80, 4, 1e5), scene.part(1.60, 6)};
    const FilteredFit before = least_squares.fit(previous);
    ASSERT_TRUE(before.ok);
    const std::vector<std::vector<Part>> nexts = {
        {scene.part(1.49, 1), scene.part(1.74, 2), scene.part(2.5, 5), scene.part(3.69, 3), scene.part(3.80, 4, 1e5),
         scene.part(1.60, 6)},
        {scene.part(1.49, 1), scene.part(2.5, 5), scene.part(3.80, 4, 1e5), scene.part(1.60, 6)},
        previous,
    };
    for (std::size_t c = 0; c < nexts.size(); ++c) {
        const FilteredFit cold = least_squares.fit(nexts[c]);
        const FilteredFit warm = least_squares.fit(nexts[c], previous, before);
        ASSERT_TRUE(cold.ok && warm.ok) << c;
        ASSERT_EQ(warm.free_index, cold.free_index) << c;
        EXPECT_EQ(warm.amplitudes, cold.amplitudes) << c;
        EXPECT_EQ(warm.inverse(), cold.inverse()) << c;
    }
}

// A part whose bounds meet (a tail or sum peak allowed nothing, a fixed amount) holds that amount
// and the others are fitted around it: freed and held in turn, it made the fit give up.
TEST(FilteredLeastSquares, APartWhoseBoundsMeetHoldsThatAmount) {
    const Scene scene;
    const FilteredLeastSquares least_squares(scene.fy, scene.weights, scene.counting);
    for (const double held : {0.0, 2e4}) {
        std::vector<Part> parts{scene.part(1.49, 1), scene.part(1.74, 2), scene.part(3.69, 3)};
        parts[1].lower = held;
        parts[1].upper = held;
        const FilteredFit fit = least_squares.fit(parts);
        ASSERT_TRUE(fit.ok) << held;
        EXPECT_EQ(fit.amplitudes[1], held);
        EXPECT_FALSE(fit.free[1]);
        EXPECT_GT(fit.amplitudes[2], 3e4) << held;
    }
}

TEST(EntryScreen, ReadingMatchesTheEstimateFormedChannelByChannel) {
    const Scene scene;
    const TopHat& filter = scene.filter;
    const std::size_t n = scene.n;
    const std::vector<double>& weights = scene.weights;
    const std::vector<double>& counting = scene.counting;
    const FilteredLeastSquares least_squares(scene.fy, weights, counting);
    std::vector<Part> parts;
    for (const double kev : {1.49, 1.74, 3.69}) {
        parts.push_back(scene.part(kev, static_cast<std::uint32_t>(parts.size() + 1)));
    }
    // A part held at its upper bound (the unmodelled line's) stays out of the projection.
    parts.push_back(scene.part(3.80, 9, 1.0));
    const FilteredFit fit = least_squares.fit(parts);
    ASSERT_TRUE(fit.ok);
    ASSERT_FALSE(fit.free[3]);

    std::vector<double> weighted = least_squares.residual(parts, fit.amplitudes);
    for (std::size_t k = 0; k < n; ++k) {
        weighted[k] *= weights[k];
    }
    std::vector<double> by_free_part;
    for (const std::size_t j : fit.free_index) {
        by_free_part.push_back(sum_of_products(parts[j].filtered(), weighted));
    }
    const EntryScreen screen(least_squares, filter, parts, fit, weighted, by_free_part);

    // Families on a modelled line's flank, on the unmodelled line, and far from every line.
    int positive = 0;
    for (const double kev : {1.46, 1.53, 3.80, 5.5, 1.70}) {
        const Part family = scene.part(kev, 0);
        const EntryReading reading = screen.read(family, 0.0);
        const std::size_t m = fit.free_index.size();
        double gr = sum_of_products(family.filtered(), weighted);
        std::vector<double> u = filter.transpose(dense_weighted(family, weights, n));
        for (std::size_t p = 0; p < m; ++p) {
            double moved = 0.0;
            for (std::size_t q = 0; q < m; ++q) {
                moved += fit.inverse()[p][q] * least_squares.product(parts[fit.free_index[q]], family);
            }
            gr -= moved * by_free_part[p];
            const std::vector<double> carried = filter.transpose(dense_weighted(parts[fit.free_index[p]], weights, n));
            for (std::size_t k = 0; k < n; ++k) {
                u[k] -= moved * carried[k];
            }
            if (reading.gr > 0.0) {
                EXPECT_NEAR(reading.moved[p], moved, 1e-12 * std::abs(moved) + 1e-300) << kev << " keV, part " << p;
            }
        }
        EXPECT_NEAR(reading.gr, gr, 1e-9 * std::abs(gr)) << kev << " keV";
        if (!(gr > 0.0)) {
            continue;
        }
        ++positive;
        double error = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            error += u[k] * u[k] * counting[k];
        }
        EXPECT_NEAR(reading.bound, gr / std::sqrt(error), 1e-6 * gr / std::sqrt(error)) << kev << " keV";
    }
    EXPECT_GE(positive, 2);
}

}  // namespace
}  // namespace tyx::algorithm
