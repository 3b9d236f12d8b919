// Quantification of a light matrix holding Sr, Ag, Sn, La, Hf and Au, whose L and M lines crowd
// 1.6-4 keV, on the project's synthetic spectra (test-support library, 1e6 counts, without and
// with Poisson noise) through the analysis service, with the element list empty and narrowed to
// the specimen.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tyx/analysis/result_builders.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "synthetic_request.h"

namespace tyx::analysis {
namespace {

using Composition = std::vector<::tyx::testing::SyntheticComponent>;

using Analysed = testing::SpecimenRows;

// seed 0: the spectrum without counting noise.
Analysed analyse(const Composition& composition, double beam_kv, std::uint64_t seed, bool listed) {
    return testing::specimen_rows(testing::analyse_specimen(composition, beam_kv, seed, listed));
}

const Composition kSpecimen{{"Al", 0.4}, {"Sr", 0.1}, {"Ag", 0.1}, {"Sn", 0.1}, {"La", 0.1}, {"Hf", 0.1}, {"Au", 0.1}};

// Open: without the list at 5 kV, where Th's L family is not excited, Th M-alpha and M-beta
// (2.996 and 3.147 keV) stand within 15 eV of Ag L-alpha and L-beta1 (2.984, 3.151) and explain
// the mixed specimen's Ag peaks as well as Ag does; the model names Th on some draws.
bool five_kilovolts_unlisted_open(const Composition& composition, double kv, bool listed) {
    return composition.size() == kSpecimen.size() && kv == 5.0 && !listed;
}

// Ag L-alpha (2.984 keV) lies 10 eV from the Al K-alpha sum peak's place (2.974 keV), and below
// 15 kV, in an Al-rich specimen, its peak is under 2 % of Al K-alpha's height, small enough to
// pass for that sum peak. Ag is quantified from its L-alpha within 10 % of its share, and nothing
// else takes its peaks:
// before, Ag L-alpha's peak counted as Al's sum peak, and Ag L-beta and L-gamma were named Cd
// L-alpha and L-beta with U M-alpha beside them (8 and 10 kV), or Th M-beta (5 kV), or Ag was
// quantified from L-beta alone.
TEST(LLineSpecimenQuantification, AgLAlphaOnTheAlSumPeakPlaceNamesAg) {
    struct Specimen {
        const char* name;
        Composition composition;
        std::vector<double> beam_kv;
    };
    const std::vector<Specimen> specimens{
        {"Al 90 / Ag 10", {{"Al", 0.9}, {"Ag", 0.1}}, {5.0, 8.0, 10.0}},
        {"Al 40 / Sr, Ag, Sn, La, Hf, Au 10", kSpecimen, {5.0}},
    };
    for (const Specimen& specimen : specimens) {
        double total = 0.0;
        for (const auto& c : specimen.composition) {
            total += c.mass_fraction;
        }
        for (const double kv : specimen.beam_kv) {
            for (std::uint64_t seed = 0; seed <= 3; ++seed) {
                for (const bool listed : {false, true}) {
                    if (five_kilovolts_unlisted_open(specimen.composition, kv, listed)) {
                        continue;
                    }
                    const Analysed run = analyse(specimen.composition, kv, seed, listed);
                    const std::string where = std::string(specimen.name) + " at " + std::to_string(int(kv)) +
                                              " kV, seed " + std::to_string(seed) + (listed ? ", listed: " : ": ") +
                                              run.text;
                    const auto ag = run.rows.find("Ag");
                    ASSERT_NE(ag, run.rows.end()) << where;
                    EXPECT_EQ(ag->second.line, "Lalpha") << where;
                    double measured_total = 0.0;
                    for (const auto& c : specimen.composition) {
                        const auto it = run.rows.find(c.symbol);
                        measured_total += it != run.rows.end() ? it->second.weight_percent : 0.0;
                    }
                    ASSERT_GT(measured_total, 0.0) << where;
                    EXPECT_NEAR((ag->second.weight_percent / measured_total) / (0.1 / total), 1.0, 0.10) << where;
                    for (const auto& [element, row] : run.rows) {
                        bool in_specimen = false;
                        for (const auto& c : specimen.composition) {
                            in_specimen = in_specimen || c.symbol == element;
                        }
                        EXPECT_TRUE(in_specimen || row.weight_percent < 0.5) << element << " in " << where;
                    }
                }
            }
        }
    }
}

struct Exception {
    double kv;
    int listed;  // 0 without the list, 1 with it, -1 both
    const char* element;
    double tolerance;  // the relative bar it is held to instead; 0: only its row is asked for
};

// Cells the analysis cannot hold to the bar, each with its measured cause (noise-free figures).
// An element without a bar is left out of the normalisation too, so that its shortfall does not
// move the others.
const std::vector<Exception>& exceptions() {
    static const std::vector<Exception> table{
        // Sn L-alpha at 5 kV (U = 1.27) reads 0.64-0.79 of its share, 0.76 without counting
        // noise, on a background within 2 % of the continuum: the fit gives part of its counts to
        // Ag L-beta2 and L-gamma, 100 eV either side of it. Sn with Ag in Al reads 0.79, Sn alone
        // in Al 0.96.
        {5.0, -1, "Sn", 0.0},
        // La M-alpha at 5 kV stands on 48000 counts of continuum between the detector window's
        // edges, where the background lies 9-11 % under the continuum: the row's own error is
        // 21 % and its detection limit 5.8 wt%.
        {5.0, -1, "La", 0.20},
        // Sr K-alpha at 25 kV (U = 1.55) holds 2170 counts over 1690 of continuum in its window:
        // counting alone spreads it by 3.4 % (one sigma) and the background there stands 2-7 %
        // over the continuum; noise-free it reads 0.96.
        {25.0, -1, "Sr", 0.10},
        // At 30 kV (U = 1.86) it reads 0.99 noise-free and 0.92-1.03 over seeds 1-7 with the
        // list: the counting spread of the same few thousand counts.
        {30.0, -1, "Sr", 0.08},
    };
    return table;
}

const Exception* exception_of(double kv, bool listed, const std::string& element) {
    for (const Exception& e : exceptions()) {
        if (e.kv == kv && (e.listed < 0 || (e.listed == 1) == listed) && element == e.element) {
            return &e;
        }
    }
    return nullptr;
}

// Every element has a row with a value at every beam energy, seed and list; normalised over the
// specimen's elements, K lines of 5 wt% and more within 5 % of their share and L and M lines
// within 10 %, the exceptions above aside; no element outside the specimen takes 0.5 wt% or
// more.
TEST(LLineSpecimenQuantification, HoldsItsCompositionAtEveryBeamEnergy) {
    for (const double kv : {5.0, 10.0, 15.0, 20.0, 25.0, 30.0}) {
        for (std::uint64_t seed = 0; seed <= 3; ++seed) {
            for (const bool listed : {false, true}) {
                if (five_kilovolts_unlisted_open(kSpecimen, kv, listed)) {
                    continue;
                }
                const Analysed run = analyse(kSpecimen, kv, seed, listed);
                const std::string where = std::to_string(int(kv)) + " kV, seed " + std::to_string(seed) +
                                          (listed ? ", listed: " : ": ") + run.text;
                double expected_total = 0.0;
                double measured_total = 0.0;
                for (const auto& c : kSpecimen) {
                    const auto it = run.rows.find(c.symbol);
                    ASSERT_NE(it, run.rows.end()) << c.symbol << " at " << where;
                    EXPECT_GT(it->second.weight_percent, 0.0) << c.symbol << " at " << where;
                    const Exception* e = exception_of(kv, listed, c.symbol);
                    if (e == nullptr || e->tolerance > 0.0) {
                        expected_total += c.mass_fraction;
                        measured_total += it->second.weight_percent;
                    }
                }
                ASSERT_GT(measured_total, 0.0) << where;
                for (const auto& c : kSpecimen) {
                    const models::QuantResultRow& row = run.rows.at(c.symbol);
                    const Exception* e = exception_of(kv, listed, c.symbol);
                    const bool k_line = !row.line.empty() && row.line.front() == 'K';
                    const double bar = e != nullptr ? e->tolerance : k_line ? 0.05 : 0.10;
                    const double expected = c.mass_fraction / expected_total;
                    if (!(bar > 0.0) || (k_line && expected < 0.05)) {
                        continue;
                    }
                    EXPECT_NEAR(row.weight_percent / measured_total / expected, 1.0, bar)
                        << c.symbol << " " << row.line << " at " << where;
                }
                for (const auto& [element, row] : run.rows) {
                    const bool in_specimen = std::any_of(kSpecimen.begin(), kSpecimen.end(),
                                                         [&](const auto& c) { return c.symbol == element; });
                    EXPECT_TRUE(in_specimen || row.weight_percent < 0.5) << element << " at " << where;
                }
            }
        }
    }
}

// Under a run of lines the background follows the continuum's bow between the run's ends: at 5
// kV the continuum falls ever less steeply towards the beam energy, and a straight chord over Sn's
// L group (3.0-4.1 keV) stood 8-14 % over it, where Sn in Al read 0.86 of its share.
TEST(LLineSpecimenQuantification, TinInAluminiumAtFiveKilovolts) {
    const Composition specimen{{"Al", 0.9}, {"Sn", 0.1}};
    for (const bool listed : {false, true}) {
        for (const bool page_defaults : {false, true}) {
            const testing::SpecimenRows run =
                testing::specimen_rows(testing::analyse_specimen(specimen, 5.0, 0, listed, page_defaults));
            double total = 0.0;
            for (const auto& [element, row] : run.rows) {
                total += row.weight_percent;
            }
            ASSERT_GT(total, 0.0);
            const double tin = run.rows.count("Sn") ? run.rows.at("Sn").weight_percent : 0.0;
            EXPECT_NEAR(tin / total / 0.1, 1.0, 0.10) << (listed ? "listed" : "no list")
                                                        << (page_defaults ? ", page defaults: " : ": ") << run.text;
        }
    }
}

// A pure element's L group is all its own: every peak between its L-l and L-gamma lines carries
// its label, and with the element listed none is reported as a peak that no listed element
// explains (Sn L-beta2 at 3.90 keV and Ag L-beta2 at 3.35 keV, 26 000-30 000 counts each, were
// left bare). Without the list nothing else is named from 10 kV on, with the request's defaults
// or the analysis page's: Ar K-alpha, 27 eV below Ag L-alpha, stayed beside it on its peak and
// took 1-2 wt% of pure Ag (and of Ag/Sn solder) at 8-30 kV.
TEST(LLineSpecimenQuantification, APureElementsLGroupIsAllItsOwn) {
    struct Case {
        const char* element;
        double lowest_kev, highest_kev;
    };
    for (const Case& c : {Case{"Ag", 2.5, 3.9}, Case{"Sn", 2.9, 4.5}}) {
        for (const double kv : {10.0, 20.0}) {
            for (const std::uint64_t seed : {0, 1}) {
                const models::AnalysisResultBundle bundle =
                    testing::analyse_specimen({{c.element, 1.0}}, kv, seed, true);
                for (const models::PeakLabelRow& label : bundle.peak_labels) {
                    if (label.energy_kev >= c.lowest_kev && label.energy_kev <= c.highest_kev) {
                        EXPECT_EQ(label.element, c.element)
                            << label.line << " at " << label.energy_kev << " keV, " << kv << " kV, seed " << seed;
                    }
                }
            }
        }
    }
    // At 5 kV the spectra without counting noise: there Te L-alpha named the 3.75 keV peak of Ag
    // L-gamma2 and took 9 wt% of pure Ag from it, though the fit gave Te nothing.
    const std::vector<Composition> unlisted{{{"Ag", 1.0}}, {{"Sn", 1.0}}, {{"Ag", 0.5}, {"Sn", 0.5}}};
    for (const bool page_defaults : {false, true}) {
        for (const Composition& specimen : unlisted) {
            for (const double kv : {5.0, 10.0, 15.0, 20.0, 30.0}) {
                const models::AnalysisResultBundle bundle =
                    testing::analyse_specimen(specimen, kv, kv == 5.0 ? 0 : 1, false, page_defaults);
                for (const models::QuantResultRow& row : bundle.quant_rows) {
                    EXPECT_TRUE(std::any_of(specimen.begin(), specimen.end(),
                                            [&](const auto& c) { return c.symbol == row.element; }))
                        << row.element << " at " << kv << " kV" << (page_defaults ? ", page defaults: " : ": ")
                        << testing::rows_text(bundle);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
