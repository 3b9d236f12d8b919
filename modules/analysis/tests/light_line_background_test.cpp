// Carbon in matrices whose L3 edge lies just above C K-alpha (K 0.295, Ca 0.346, Sc 0.399, Ti
// 0.455 keV): below such an edge the matrix lets the continuum through, and the continuum under
// the C peak stands in a hump the line-free channels beside it do not show. Synthetic spectra of
// the test-support library (line-weights detector, 1e6 counts) through the analysis service, XPP.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tyx/testing/synthetic_spectrum.h"
#include "synthetic_request.h"

namespace tyx::analysis {
namespace {

using Composition = std::vector<::tyx::testing::SyntheticComponent>;

// Each element's share of the specimen's elements found, over its true share; empty on a
// missing element. The list is the specimen's when `listed`.
std::map<std::string, double> read_over_true(const Composition& composition, double beam_kv, std::uint64_t seed,
                                             bool listed, std::string& text) {
    const models::AnalysisResultBundle bundle = testing::analyse_specimen(composition, beam_kv, seed, listed);
    std::map<std::string, double> found;
    text += testing::rows_text(bundle);
    for (const models::QuantResultRow& row : bundle.quant_rows) {
        found[row.element] += row.weight_percent;
    }
    double found_sum = 0.0;
    double true_sum = 0.0;
    for (const auto& c : composition) {
        if (found.count(c.symbol) == 0) {
            return {};
        }
        found_sum += found[c.symbol];
        true_sum += c.mass_fraction;
    }
    std::map<std::string, double> out;
    for (const auto& c : composition) {
        out[c.symbol] = (found[c.symbol] / found_sum) / (c.mass_fraction / true_sum);
    }
    return out;
}

void expect_within(const Composition& composition, double beam_kv, std::uint64_t seed, bool listed) {
    std::string text;
    const auto ratios = read_over_true(composition, beam_kv, seed, listed, text);
    char where[48];
    std::snprintf(where, sizeof where, "%.0f kV, seed %llu%s: ", beam_kv, static_cast<unsigned long long>(seed),
                  listed ? ", listed" : "");
    SCOPED_TRACE(where + text);
    ASSERT_FALSE(ratios.empty());
    for (const auto& [symbol, ratio] : ratios) {
        EXPECT_NEAR(ratio, 1.0, 0.05) << symbol;
    }
}

// C 12 wt% beside one matrix element, noise-free; the opening under C K-alpha read C 7-10 % high
// at 15 kV in these four matrices (the continuum in its window 13 % over the opening's), not in Al.
TEST(LightLineBackground, CarbonBesideMatricesWithAnL3EdgeAboveIt) {
    for (const char* matrix : {"K", "Ca", "Sc", "Ti", "Al"}) {
        for (const double kv : {5.0, 15.0, 30.0}) {
            SCOPED_TRACE(matrix);
            expect_within({{"C", 0.12}, {matrix, 0.88}}, kv, 0, false);
        }
    }
}

// CaCO3-like C 12 / O 48 / Ca 40 wt%: C read 1.07-1.10 of its share at every beam energy.
TEST(LightLineBackground, CarbonateAtEveryBeamEnergy) {
    const Composition carbonate{{"C", 0.12}, {"O", 0.48}, {"Ca", 0.40}};
    for (const double kv : {5.0, 10.0, 15.0, 20.0, 30.0}) {
        for (const std::uint64_t seed : {0, 1, 2, 3}) {
            expect_within(carbonate, kv, seed, seed % 2 == 1);
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
