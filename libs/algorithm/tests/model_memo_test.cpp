// The memo of one identification gives back exactly what the continuum's and the lines'
// computations give, and never one axis' or beam's pieces for another's.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/spectrum_model.h"
#include "../src/candidate_lines.h"
#include "../src/model_memo.h"
#include "../src/sum_peaks.h"
#include "../src/top_hat.h"
#include "ten_ev_channels.h"

namespace tyx::algorithm {
namespace {

// Sizes are compared first, so memcmp never reads past the shorter vector. Comparing bytes is
// stricter than ==: 0.0 and -0.0 count as different, so a value computed along another path is not
// passed over as close enough.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Segments are matched pair by pair in their stored order, so a curve cut at other places differs
// even where its values agree.
bool same_curves(const ModelCurve& a, const ModelCurve& b) {
    const auto& sa = a.segments();
    const auto& sb = b.segments();
    if (sa.size() != sb.size()) {
        return false;
    }
    for (std::size_t s = 0; s < sa.size(); ++s) {
        if (sa[s].start != sb[s].start || !same_bits(sa[s].values, sb[s].values)) {
            return false;
        }
    }
    return true;
}

// Compares energies and curves in order; a component's kind and label do not enter.
bool same_components(const std::vector<ModelComponent>& a, const std::vector<ModelComponent>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t j = 0; j < a.size(); ++j) {
        if (a[j].energy_kev != b[j].energy_kev || !same_curves(a[j].curve, b[j].curve)) {
            return false;
        }
    }
    return true;
}

// The entries are followed to what they point at, since a line drawn afresh and one kept are
// separate objects. No entry may be null.
bool same_lines(const DetectedLines& a, const DetectedLines& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t l = 0; l < a.size(); ++l) {
        if (a[l]->shares.line != b[l]->shares.line || a[l]->shares.escape != b[l]->shares.escape ||
            !same_curves(a[l]->peak, b[l]->peak) || !same_curves(a[l]->escape_peak, b[l]->escape_peak)) {
            return false;
        }
    }
    return true;
}

TEST(ModelMemo, GivesBackWhatEachAxisAndBeamGive) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    // Stops here, as the database is dereferenced in each draw below.
    ASSERT_TRUE(database && !database->empty());
    ProcessingStageConfig nominal;
    nominal.c0 = -0.01;
    nominal.c1 = 0.01;
    nominal.c2 = 0.0;
    // Each differs from the first in one thing a continuum depends on.
    std::vector<ProcessingStageConfig> configs(5, nominal);
    // The steps are small: c1 times 1.001 moves channel 1000 from 9.99 to 10.00 keV, a single
    // channel.
    configs[1].c0 += 0.004;
    configs[2].c1 *= 1.001;
    configs[3].fwhm_scale = 1.04;
    configs[4].reference_fwhm_ev += 5.0;
    struct Drawn {
        std::vector<double> raw;
        std::vector<double> shape;
        std::vector<ModelComponent> continuum;
        double efficiency;
        double escape;
        DetectedLines lines;
        ModelCurve tail;
    };
    // Fe's K lines, each with an escape peak, and one weighed otherwise: a line's drawing is kept
    // per axis and energy, its weight applied after.
    ElementCandidate iron{"Fe", 26, {{"Kalpha", 6.4, 1.0, LineFamily::K, -1.0}, {"Kbeta", 7.06, 0.13, LineFamily::K, -1.0}}, 0};
    // Only the Kbeta weight differs, 0.4 against 0.13. The energies stay the same, so both
    // candidates ask for the same drawings.
    ElementCandidate weighed = iron;
    weighed.lines[1].weight = 0.4;
    // Runs the whole chain for one axis and beam: the raw continuum is spread into the shape, from
    // which the components are made. The axis is built anew on each call, so its address cannot
    // tell one axis from another.
    const auto draw = [&](const ProcessingStageConfig& config, double beam_kev) {
        const ModelAxis axis(config, 2048, 0.1, 14.0);
        Drawn out;
        out.raw = detected_kramers(axis, beam_kev, *database);
        out.shape = spread_by_resolution(axis, out.raw);
        out.continuum = continuum_components(axis, beam_kev, out.shape);
        out.efficiency = detector_efficiency(axis.energy(100.0), *database);
        out.escape = si_escape_fraction(axis.energy(400.0), *database);
        out.lines = detected_lines(iron, axis, *database);
        // The 15 keV beam takes iron and the 20 keV beam weighed, so both weights are asked for on
        // each axis in turn. A tail kept with its weight applied would come back wrong for the
        // second.
        out.tail = tail_curve(beam_kev > 15.0 ? weighed : iron, axis);
        return out;
    };
    // Filled before the memo exists; otherwise the memo would be compared with itself. Five
    // configs at two beams give ten entries.
    std::vector<Drawn> alone;
    for (const ProcessingStageConfig& config : configs) {
        for (const double beam_kev : {15.0, 20.0}) {
            alone.push_back(draw(config, beam_kev));
        }
    }
    // Never handed to draw: constructing it is what makes it current.
    const ModelMemo memo;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass is given back what the first kept
        // Counts in the order alone was filled, so the loops must nest alike: configs[2] at 20 keV
        // is entry 2 * 2 + 1 = 5.
        std::size_t i = 0;
        for (const ProcessingStageConfig& config : configs) {
            for (const double beam_kev : {15.0, 20.0}) {
                const Drawn kept = draw(config, beam_kev);
                EXPECT_TRUE(same_bits(kept.raw, alone[i].raw)) << i;
                EXPECT_TRUE(same_bits(kept.shape, alone[i].shape)) << i;
                EXPECT_TRUE(same_components(kept.continuum, alone[i].continuum)) << i;
                EXPECT_EQ(kept.efficiency, alone[i].efficiency) << i;
                EXPECT_EQ(kept.escape, alone[i].escape) << i;
                EXPECT_TRUE(same_lines(kept.lines, alone[i].lines)) << i;
                EXPECT_TRUE(same_curves(kept.tail, alone[i].tail)) << i;
                ++i;
            }
        }
    }
    // Without this the comparisons would also pass if no memo had been in use.
    EXPECT_EQ(ModelMemo::current(), &memo);
}

// A sum peak's part is kept per axis and pair of lines: the selections on one axis are given back
// the part drawn first, under their own keys, and never another axis' part.
TEST(ModelMemo, GivesBackEachAxisSumPeaks) {
    ProcessingStageConfig nominal;
    nominal.c0 = -0.01;
    nominal.c1 = 0.01;
    nominal.c2 = 0.0;
    // The same sums and widths on channels 4 eV apart.
    ProcessingStageConfig shifted = nominal;
    // The 12.8 keV sum of two Kalpha falls at channel 1281 on the nominal axis and at 1280.6 here,
    // so the sampled curves differ.
    shifted.c0 += 0.004;
    const std::vector<ElementCandidate> candidates{
        {"Fe", 26, {{"Kalpha", 6.4, 1.0, LineFamily::K, -1.0}, {"Kbeta", 7.06, 0.13, LineFamily::K, -1.0}}, 0}};
    // Each index pair names a candidate and its line: {0, 1} is iron's Kbeta at 7.06 keV.
    const std::vector<SumParent> parents{{{0, 0}, 6.4, 1e5}, {{0, 1}, 7.06, 1.3e4}};
    const std::vector<ModelAxis> axes{ModelAxis(nominal, 2048, 0.1, 14.0), ModelAxis(shifted, 2048, 0.1, 14.0)};
    const auto draw = [&](const ModelAxis& axis, std::uint32_t first_key) {
        const TopHat filter(axis);
        return SumPeaks(axis, filter, candidates, first_key).of(parents, 1e6);
    };
    std::vector<std::vector<Part>> alone;
    for (const ModelAxis& axis : axes) {
        alone.push_back(draw(axis, 100));
        // The pairs sum to 12.8, 13.46 and 14.12 keV. The last lies above 14.0, which leaves two
        // pairs with two parts each.
        ASSERT_EQ(alone.back().size(), 4u);  // each pair below the axis' top, with its tail
    }
    // If both axes gave the same curve, a part handed to the wrong axis would go unnoticed below.
    EXPECT_FALSE(same_curves(alone[0][0].component().curve, alone[1][0].component().curve));
    const ModelMemo memo;
    // The round from 100 fills the memo and the round from 300 asks for the same parts under other
    // keys.
    for (const std::uint32_t first_key : {100u, 300u}) {
        for (std::size_t a = 0; a < axes.size(); ++a) {
            const std::vector<Part> kept = draw(axes[a], first_key);
            // Guards the indexing into alone[a] below.
            ASSERT_EQ(kept.size(), alone[a].size());
            for (std::size_t j = 0; j < kept.size(); ++j) {
                const Part& x = kept[j];
                const Part& y = alone[a][j];
                EXPECT_EQ(x.component().label, y.component().label) << a << " " << j;
                // Keys are compared by their distance from the first: 302 in the second round
                // matches 102. A part returned under its earlier key would fail here.
                EXPECT_EQ(x.key - first_key, y.key - 100) << a << " " << j;
                EXPECT_EQ(x.upper, y.upper) << a << " " << j;
                EXPECT_TRUE(same_curves(x.component().curve, y.component().curve)) << a << " " << j;
                EXPECT_EQ(x.filtered().start, y.filtered().start) << a << " " << j;
                EXPECT_TRUE(same_bits(x.filtered().values, y.filtered().values)) << a << " " << j;
            }
        }
    }
}

}  // namespace
}  // namespace tyx::algorithm
