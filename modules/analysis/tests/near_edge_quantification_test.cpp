// Specimens whose hard line lies just above its edge at the beam (Zn K in brass at 10 kV,
// U = 1.035; Ti K at 5 kV, U = 1.007), quantified from the project's synthetic spectra (1e6
// counts, the line weights' detector) through the analysis service as the analysis page runs it.
// The element shows by its L lines there; its barely excited K line must not rule it out.

#include <gtest/gtest.h>

#include <algorithm>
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

using Analysed = testing::SpecimenRows;

// Seed 0 is the noise-free spectrum.
Analysed analyse(const Composition& composition, double beam_kv, std::uint64_t seed, bool listed) {
    const models::AnalysisResultBundle bundle = testing::analyse_specimen(composition, beam_kv, seed, listed);
    Analysed run = testing::specimen_rows(bundle);
    char text[96];
    std::snprintf(text, sizeof text, "%.0f kV, %s, %s: ", beam_kv,
                  seed > 0 ? ("seed " + std::to_string(seed)).c_str() : "noise-free", listed ? "listed" : "no list");
    run.text = text + run.text;
    for (const models::QuantExcludedElement& excluded : bundle.quant_excluded_elements) {
        run.text += "excluded " + excluded.element + " (" + excluded.reason + "); ";
    }
    return run;
}

// Every element of the specimen has a value, and no other element does; each within 5 % of its
// share (normalised over the specimen) from a K line, 10 % from an L or M line.
void expect_composition(const Composition& composition, const Analysed& run) {
    double measured_sum = 0.0;
    for (const auto& c : composition) {
        const auto it = run.rows.find(c.symbol);
        ASSERT_NE(it, run.rows.end()) << c.symbol << " has no row at " << run.text;
        ASSERT_GT(it->second.weight_percent, 0.0) << c.symbol << " at " << run.text;
        measured_sum += it->second.weight_percent;
    }
    for (const auto& [element, row] : run.rows) {
        const bool own = std::any_of(composition.begin(), composition.end(),
                                     [&](const auto& c) { return c.symbol == element; });
        EXPECT_TRUE(own || row.weight_percent == 0.0) << element << " " << row.line << " at " << run.text;
    }
    for (const auto& c : composition) {
        const models::QuantResultRow& row = run.rows.at(c.symbol);
        const double bar = !row.line.empty() && row.line.front() == 'K' ? 0.05 : 0.10;
        EXPECT_NEAR(100.0 * row.weight_percent / measured_sum / (100.0 * c.mass_fraction), 1.0, bar)
            << c.symbol << " " << row.line << " at " << run.text;
    }
}

// Brass at every beam energy, with and without the element list. At 10 kV Zn K-alpha is barely
// excited and Zn shows by its L lines, 82 eV above Cu's: with the list Zn read 0 (below its
// detection limit) at every seed, as its K-alpha was expected at 1.9 times what the beam makes
// of it against its L lines and was missing.
TEST(NearEdgeQuantification, BrassHoldsItsCompositionAtEveryBeamEnergy) {
    const Composition brass{{"Cu", 0.65}, {"Zn", 0.35}};
    for (const double kv : {5.0, 10.0, 15.0, 20.0, 25.0, 30.0}) {
        for (std::uint64_t seed = 0; seed <= 5; ++seed) {
            for (const bool listed : {false, true}) {
                const Analysed run = analyse(brass, kv, seed, listed);
                expect_composition(brass, run);
                if (kv == 10.0 && run.rows.count("Zn") != 0) {
                    // Its K family at U = 1.035 is no line to quantify from.
                    EXPECT_EQ(run.rows.at("Zn").line, "Lalpha") << run.text;
                }
            }
        }
    }
}

// Pure Ti at 5 kV: Ti K-alpha lies 0.7 % above its edge, where the beam's own uncertainty decides
// whether it is excited at all; Ti shows by its L lines, and what the background estimate leaves
// about K-alpha near the end of the continuum (no peak) does not rule it out.
TEST(NearEdgeQuantification, PureTitaniumAtFiveKvIsNamedByItsLLines) {
    const Composition titanium{{"Ti", 1.0}};
    for (std::uint64_t seed = 0; seed <= 5; ++seed) {
        for (const bool listed : {false, true}) {
            const Analysed run = analyse(titanium, 5.0, seed, listed);
            expect_composition(titanium, run);
            if (run.rows.count("Ti") != 0) {
                EXPECT_EQ(run.rows.at("Ti").line, "Lalpha") << run.text;
            }
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
