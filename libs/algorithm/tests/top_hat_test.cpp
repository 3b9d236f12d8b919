#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "../src/top_hat.h"
#include "ten_ev_channels.h"

namespace tyx::algorithm {
namespace {

TEST(TopHat, EveryFilteredChannelStaysInsideTheAxisWhereTheWidthGrows) {
    ProcessingStageConfig config = test::ten_ev_channels();
    config.reference_fwhm_ev = 129.0;
    config.reference_energy_ev = 5898.0;
    config.pair_energy_ev = 3.8;
    config.fano_factor = 0.12;
    // The detector is 60 eV wide (six channels) at 0.74 keV: the filter's half-width grows there
    // from 2 to 3 channels, four channels into an axis that starts at 0.70 keV.
    const ModelAxis axis(config, 400, 0.70, 3.0);
    const TopHat filter(axis);
    ASSERT_LT(filter.valid_begin(), filter.valid_end());

    // A straight continuum filters to nothing wherever the filter is valid.
    std::vector<double> straight(filter.size());
    for (std::size_t k = 0; k < straight.size(); ++k) {
        straight[k] = 100.0 + 3.0 * static_cast<double>(k);
    }
    const std::vector<double> filtered = filter.apply(straight);
    for (std::size_t k = filter.valid_begin(); k < filter.valid_end(); ++k) {
        EXPECT_NEAR(filtered[k], 0.0, 1e-9) << "channel " << k;
    }
    // Each filtered channel's zero-area kernel lands on the axis' channels only.
    const std::vector<double> back = filter.transpose(std::vector<double>(filter.size(), 1.0));
    ASSERT_EQ(back.size(), filter.size());
    EXPECT_NEAR(std::accumulate(back.begin(), back.end(), 0.0), 0.0, 1e-9);
}

// A curve in stretches, one reaching below the axis and one past it, filters as its values laid out
// channel by channel do: the gaps between the stretches add nothing, and nothing off the axis counts.
TEST(TopHat, ACurveInStretchesFiltersAsItsChannelsDo) {
    // A narrow axis, and a wide one where the low channels' spans are a third of the widest.
    const struct {
        std::size_t channels;
        double lowest_kev;
        double highest_kev;
    } axes[] = {{400, 0.70, 3.0}, {1300, 0.20, 12.0}};
    for (const auto& a : axes) {
        const ModelAxis axis(test::ten_ev_channels(), a.channels, a.lowest_kev, a.highest_kev);
        const TopHat filter(axis);
        ASSERT_LT(filter.valid_begin(), filter.valid_end());
        const std::size_t first = axis.first();
        const std::size_t n = filter.size();
        ModelCurve curve;
        const auto rising = [](std::size_t count, double step) {
            std::vector<double> values(count);
            for (std::size_t i = 0; i < count; ++i) {
                values[i] = step * static_cast<double>(i + 1);
            }
            return values;
        };
        curve.add(first - 4, rising(12, 1.0));
        curve.add(first + 60, rising(9, 2.5));
        curve.add(first + 75, rising(5, 0.5));
        curve.add(first + n - 6, rising(10, 3.0));
        for (std::size_t at = first + 100; at + 20 < first + n; at += 53) {  // across the axis' widths
            curve.add(at, rising(7, 0.7));
        }

        const Sparse filtered = filter.apply(curve, first);
        const std::vector<double> expected = filter.apply(dense(curve, first, n));
        ASSERT_FALSE(filtered.values.empty());
        for (std::size_t k = 0; k < n; ++k) {
            const bool inside = k >= filtered.start && k < filtered.start + filtered.values.size();
            const double got = inside ? filtered.values[k - filtered.start] : 0.0;
            EXPECT_NEAR(got, expected[k], 1e-9) << a.highest_kev << " keV axis, channel " << k;
        }
    }
}

// The transpose carries a stretch back as the filter's adjoint: sum_k v_k (F u)_k equals
// sum_j (F^T v)_j u_j for any u, on an axis whose half-widths grow from 2 to 10 channels.
TEST(TopHat, TheTransposeIsTheFiltersAdjoint) {
    const ModelAxis axis(test::ten_ev_channels(), 1300, 0.20, 12.0);
    const TopHat filter(axis);
    const std::size_t n = filter.size();
    std::vector<double> u(n);
    for (std::size_t k = 0; k < n; ++k) {
        u[k] = std::sin(0.37 * static_cast<double>(k)) + 0.001 * static_cast<double>(k);
    }
    const std::vector<double> filtered = filter.apply(u);
    for (const std::size_t start : {filter.valid_begin(), std::size_t{300}, filter.valid_end() - 40}) {
        Sparse v{start, std::vector<double>(40)};
        for (std::size_t i = 0; i < v.values.size(); ++i) {
            v.values[i] = i % 7 == 3 ? 0.0 : std::cos(1.3 * static_cast<double>(i)) + 0.5;
        }
        double forward = 0.0;
        for (std::size_t i = 0; i < v.values.size(); ++i) {
            forward += v.values[i] * filtered[start + i];
        }
        const Sparse back = filter.transpose(v);
        double backward = 0.0;
        for (std::size_t i = 0; i < back.values.size(); ++i) {
            backward += back.values[i] * u[back.start + i];
        }
        EXPECT_NEAR(backward, forward, 1e-9) << "stretch from channel " << start;
    }
}

}  // namespace
}  // namespace tyx::algorithm
