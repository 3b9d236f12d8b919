// The incomplete-charge tail shares measured on standards
// (resources/algorithm/databases/incomplete_charge.csv, written by
// tools/algorithm-resources/fit-incomplete-charge from testing/data/spectra): read per detector
// and energy, bound a covered family's tail in the selection's model, and drawn by the script in
// the model's own tail shape.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../src/candidate_lines.h"
#include "tyx/algorithm/incomplete_charge.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/spectrum_model.h"
#include "measured_spectrum_config.h"
#include "tyx/testing/measured_spectra.h"

namespace tyx::algorithm {
namespace {

const std::string kHeader = "takeoff_deg,energy_kev,element,family,beam_kv,share,share_error,standard,reduced_chi2\n";

std::vector<IncompleteChargeRow> rows_of(const std::string& body) {
    const auto rows = read_incomplete_charge(kHeader + body);
    EXPECT_TRUE(rows.has_value()) << body;
    return rows.value_or(std::vector<IncompleteChargeRow>{});
}

TEST(IncompleteCharge, MalformedTextIsRefusedWithItsReason) {
    for (const std::string& text : {
             std::string("35,1.4864,Al,K,15,0.0374,0.0014,Al_15kV.msa,3.28\n"),  // no header
             kHeader + "35,1.4864,Al,K,15,0.0374\n",                              // too few fields
             kHeader + "35,1.4864,Al,K,15,abc,0.0014,Al_15kV.msa,3.28\n",
             kHeader + "35,nan,Al,K,15,0.0374,0.0014,Al_15kV.msa,3.28\n",
             kHeader + "0,1.4864,Al,K,15,0.0374,0.0014,Al_15kV.msa,3.28\n",
             kHeader + "35,-1,Al,K,15,0.0374,0.0014,Al_15kV.msa,3.28\n",
             kHeader + "35,1.4864,Al,K,15,1.5,0.0014,Al_15kV.msa,3.28\n",
             kHeader + "35,1.4864,Al,K,15,0.0374,0,Al_15kV.msa,3.28\n",
         }) {
        std::string error;
        EXPECT_FALSE(read_incomplete_charge(text, &error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    const std::vector<IncompleteChargeRow> rows = rows_of("# a comment\n35,1.4864,Al,K,15,0.0374,0.0014,Al_15kV.msa,3.28\n");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].family, LineFamily::K);
    EXPECT_DOUBLE_EQ(rows[0].share, 0.0374);
}

// Points at 1.0 and 1.5 keV below the Si K edge and at 4.0 keV above it on the 35-degree detector,
// two standards at 1.0 keV that disagree beyond their errors, one row on another detector.
TEST(IncompleteCharge, ASharePerDetectorAndEnergy) {
    const std::vector<IncompleteChargeRow> rows = rows_of(
        "35,1.0000,X,K,15,0.0200,0.0010,a,1\n"
        "35,1.0000,X,K,20,0.0400,0.0010,b,1\n"
        "35,1.5000,Y,K,15,0.0500,0.0020,c,1\n"
        "35,4.0000,Z,K,15,0.0100,0.0010,d,1\n"
        "40,1.5000,Y,K,15,0.0010,0.0005,e,1\n");
    // The two at 1.0 keV: their mean, known to their spread (0.0141), not to the mean's 0.0007.
    const double spread = std::sqrt(2.0) * 0.01;
    struct Case {
        double takeoff;
        double energy;
        std::optional<MeasuredTailShare> expected;
    };
    const Case cases[] = {
        {35.0, 1.0, MeasuredTailShare{0.03, spread}},
        {35.0, 1.25, MeasuredTailShare{0.04, 0.5 * spread + 0.5 * 0.002}},
        {35.2, 1.5, MeasuredTailShare{0.05, 0.002}},
        {40.0, 1.5, MeasuredTailShare{0.001, 0.0005}},
        {35.0, 4.0, MeasuredTailShare{0.01, 0.001}},
        {35.0, 0.9, std::nullopt},  // below the lowest point
        {35.0, 2.5, std::nullopt},  // between points across the Si K edge
        {35.0, 4.5, std::nullopt},  // above the highest
        {40.0, 1.2, std::nullopt},  // one point on that detector, elsewhere
        {30.0, 1.0, std::nullopt},  // a detector no standard was measured on
    };
    for (const Case& c : cases) {
        const std::optional<MeasuredTailShare> got = measured_tail_share(rows, c.takeoff, c.energy);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.takeoff << " deg, " << c.energy << " keV";
        if (got) {
            EXPECT_NEAR(got->share, c.expected->share, 1e-12) << c.energy;
            EXPECT_NEAR(got->error, c.expected->error, 1e-12) << c.energy;
        }
    }
}

// The candidates carry bounds kTailShareErrors errors about a covered family's share, never
// below 0; the others, and one whose share is known no closer than 0 to kMostIncompleteCharge,
// keep that range.
TEST(IncompleteCharge, ACoveredFamilyIsBoundedAboutItsShare) {
    const std::vector<IncompleteChargeRow> rows = rows_of(
        "35,1.0000,X,K,15,0.0300,0.0020,a,1\n"
        "35,1.5000,Y,K,15,0.0050,0.0050,b,1\n"
        "35,2.0000,Z,K,15,0.0400,0.0200,c,1\n"
        "35,3.0000,Z,K,15,0.0400,0.0200,c,1\n");
    ElementCandidate candidate;
    candidate.symbol = "Q";
    candidate.lines = {{"Kalpha", 1.0, 1.0, LineFamily::K}, {"Lalpha", 0.3, 0.5, LineFamily::L}};
    ElementCandidate low = candidate;
    low.lines = {{"Kalpha", 1.5, 1.0, LineFamily::K}};
    ElementCandidate vague = candidate;
    vague.lines = {{"Kalpha", 2.5, 1.0, LineFamily::K}};
    const std::vector<ElementCandidate> at_35 = with_measured_tails({candidate, low, vague}, rows, 35.0);
    const TailShareBounds k = tail_share_bounds(at_35[0], LineFamily::K);
    EXPECT_NEAR(k.lower, 0.03 - kTailShareErrors * 0.002, 1e-12);
    EXPECT_NEAR(k.upper, 0.03 + kTailShareErrors * 0.002, 1e-12);
    const TailShareBounds l = tail_share_bounds(at_35[0], LineFamily::L);
    EXPECT_EQ(l.lower, 0.0);
    EXPECT_EQ(l.upper, kMostIncompleteCharge);
    const TailShareBounds near_nothing = tail_share_bounds(at_35[1], LineFamily::K);
    EXPECT_EQ(near_nothing.lower, 0.0);
    EXPECT_NEAR(near_nothing.upper, 0.005 + kTailShareErrors * 0.005, 1e-12);
    EXPECT_TRUE(at_35[2].tails.empty());
    EXPECT_EQ(tail_share_bounds(at_35[2], LineFamily::K).upper, kMostIncompleteCharge);
    const std::vector<ElementCandidate> at_40 = with_measured_tails({candidate}, rows, 40.0);
    EXPECT_EQ(tail_share_bounds(at_40[0], LineFamily::K).upper, kMostIncompleteCharge);
}

// The committed resource covers the 40-degree detector at Ba L-alpha and Ti K-alpha (the Ba-Ti
// glass's lines) and the 35-degree one at Al K-alpha; the cached provider parses it once as a
// plain read does, and a file it cannot read is none.
TEST(IncompleteCharge, TheCommittedResourceIsReadOnceAndCoversItsStandards) {
    const CachedResourceProvider cached(TYX_ALGORITHM_RESOURCE_DIR);
    const FilesystemAlgorithmResourceProvider plain(TYX_ALGORITHM_RESOURCE_DIR);
    const auto first = cached.incomplete_charge(kIncompleteCharge);
    const auto read = plain.incomplete_charge(kIncompleteCharge);
    ASSERT_TRUE(first && read);
    EXPECT_EQ(cached.incomplete_charge(kIncompleteCharge).get(), first.get());
    ASSERT_EQ(first->size(), read->size());
    EXPECT_EQ(cached.incomplete_charge("databases/no_such_tails.csv"), nullptr);
    for (const auto& [takeoff, energy] : std::vector<std::pair<double, double>>{{40.0, 4.4650}, {40.0, 4.5101},
                                                                                {35.0, 1.4864}}) {
        const std::optional<MeasuredTailShare> share = measured_tail_share(*first, takeoff, energy);
        ASSERT_TRUE(share.has_value()) << takeoff << " " << energy;
        EXPECT_GT(share->error, 0.0);
        std::printf("%g deg, %.3f keV: tail share %.4f +- %.4f\n", takeoff, energy, share->share, share->error);
    }
}

// The selection's tails on pure Al at 15 kV (35 degrees, covered at Al K-alpha): with the resource
// the tail's bounds stand in the measured ratio, without it or on a detector it does not know they
// run from 0 to kMostIncompleteCharge of the family; a resource named but unreadable leaves the
// analysis without its model.
TEST(IncompleteCharge, TheSelectionBoundsACoveredTail) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto m = testing::read_measured_spectrum_file(std::string(TYX_MEASURED_SPECTRA_DIR) + "/Al_15kV.msa");
    ASSERT_TRUE(m.ok);
    const auto rows = provider.incomplete_charge(kIncompleteCharge);
    ASSERT_TRUE(rows);
    const std::optional<MeasuredTailShare> al = measured_tail_share(*rows, 35.0, 1.4864);
    ASSERT_TRUE(al && al->share > kTailShareErrors * al->error);
    struct Case {
        const char* path;
        double takeoff;
        bool measured;
    };
    for (const Case& c : {Case{kIncompleteCharge, 35.0, true}, Case{"", 35.0, false}, Case{kIncompleteCharge, 30.0, false}}) {
        ProcessingStageConfig config = config_for(m);
        config.incomplete_charge_path = c.path;
        config.takeoff_angle_deg = c.takeoff;
        const ModelIdentification id = identify_by_model(m.counts, config, provider);
        ASSERT_TRUE(id.selection.ok) << c.path << " " << c.takeoff;
        const ModelComponent* tail = nullptr;
        for (const ModelComponent& component : id.selection.components) {
            if (component.kind == ComponentKind::IncompleteCharge && component.element == "Al") {
                tail = &component;
            }
        }
        ASSERT_NE(tail, nullptr) << c.path << " " << c.takeoff;
        EXPECT_GE(tail->amplitude, tail->lower - 1e-9 * tail->upper);
        EXPECT_LE(tail->amplitude, tail->upper * (1.0 + 1e-9));
        if (c.measured) {
            const double reach = kTailShareErrors * al->error;
            EXPECT_NEAR(tail->lower / tail->upper, (al->share - reach) / (al->share + reach), 1e-9);
        } else {
            EXPECT_EQ(tail->lower, 0.0) << c.path << " " << c.takeoff;
        }
    }
    ProcessingStageConfig config = config_for(m);
    config.incomplete_charge_path = "databases/no_such_tails.csv";
    EXPECT_EQ(identify_by_model(m.counts, config, provider).result.status,
              static_cast<std::int32_t>(IdentifyStatus::ResourcesUnusable));
}

// The script fits the tail in the model's shape: its tail of one or two lines on a 5 eV axis is
// the model's, channel by channel. Skipped where python3 is missing.
TEST(IncompleteCharge, TheScriptDrawsTheModelsTailShape) {
    const std::string script =
        std::string(TYX_SOURCE_DIR) + "/tools/algorithm-resources/fit-incomplete-charge";
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 missing";
    }
    ProcessingStageConfig config;
    config.c0 = -0.48;
    config.c1 = 0.005;
    config.c2 = 0.0;
    config.reference_fwhm_ev = 128.0;
    const ModelAxis axis(config, 4096, 0.13, 12.0);
    for (const auto& energies : std::vector<std::vector<double>>{{1.0}, {1.7396, 1.8370}, {6.4008, 7.0593}}) {
        ElementCandidate candidate;
        std::string list;
        for (const double e : energies) {
            candidate.lines.push_back({"", e, 1.0, LineFamily::K});
            list += (list.empty() ? "" : ",") + std::to_string(e);
        }
        const ModelCurve ours = tail_curve(candidate, axis);
        const std::string command = "python3 '" + script + "' --tail-shape " + list + " 128 -0.48 0.005 0.13 12";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::map<std::size_t, double> theirs;
        unsigned long channel = 0;
        double value = 0.0;
        while (std::fscanf(pipe, "%lu %lf", &channel, &value) == 2) {
            theirs[channel] = value;
        }
        ASSERT_EQ(pclose(pipe), 0) << command;
        ASSERT_FALSE(theirs.empty()) << command;
        double total = 0.0;
        for (const CurveSegment& segment : ours.segments()) {
            for (std::size_t k = 0; k < segment.values.size(); ++k) {
                total += segment.values[k];
                const auto it = theirs.find(segment.start + k);
                ASSERT_NE(it, theirs.end()) << energies[0] << " keV, channel " << segment.start + k;
                EXPECT_NEAR(it->second, segment.values[k], 1e-9) << energies[0] << " keV, channel " << segment.start + k;
                theirs.erase(it);
            }
        }
        EXPECT_TRUE(theirs.empty()) << energies[0] << " keV: the script draws channels the model does not";
        EXPECT_NEAR(total, 1.0, 1e-9);
    }
}

}  // namespace
}  // namespace tyx::algorithm
