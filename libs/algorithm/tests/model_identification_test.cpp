// Identification by the model of the whole spectrum on generated spectra (testing's generator,
// the line table's detector), the classes of fault a rule engine showed on measured spectra: a
// line 6-45 eV from another element's (Al/Br, O/V, Ti L/N, Ti K under Ba L, W M beside Si K),
// the detector's sum peaks of a pure element, and B K-alpha at 0.18 keV. And the pieces the
// decision rests on: the fit of the model, the detector's escape and the entry criterion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tyx/algorithm/model_identification.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/testing/deterministic_random.h"
#include "tyx/testing/measured_spectra.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "../src/parallel_work.h"
#include "ten_ev_channels.h"

namespace tyx::algorithm {
namespace {

using tyx::testing::joined_symbols;

using tyx::testing::SyntheticComponent;
using tyx::testing::SyntheticSpectrum;
using tyx::testing::SyntheticSpectrumOptions;

SyntheticSpectrumOptions options_for(std::vector<SyntheticComponent> composition, double beam_kv, std::uint64_t seed) {
    SyntheticSpectrumOptions options;
    options.composition = std::move(composition);
    options.beam_kv = beam_kv;
    options.takeoff_deg = 35.0;
    options.channel_width_ev = 10.0;
    options.channels = 2048;
    options.total_counts = 2e6;
    options.seed = seed;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    return tyx::testing::with_line_weights_detector(options);
}

ProcessingStageConfig config_for(const SyntheticSpectrum& s, const SyntheticSpectrumOptions& options) {
    ProcessingStageConfig config;
    config.c0 = s.offset_kev;
    config.c1 = s.gain_kev_per_channel;
    config.c2 = s.quadratic_kev_per_channel2;
    config.beam_energy_kev = options.beam_kv;
    config.takeoff_angle_deg = options.takeoff_deg;
    config.reference_fwhm_ev = options.fwhm_mn_ka_ev;
    config.fano_factor = options.fano;
    return config;
}

std::set<std::string> names(const ModelIdentification& id) {
    std::set<std::string> out;
    for (const SelectedElement& e : id.selection.elements) {
        out.insert(e.symbol);
    }
    return out;
}

// What the detector makes of the generator's noise-free spectrum (its lines with their Si escape
// peaks), which holds no sum peaks: a share of the photons piles up in pairs at the sum of their
// energies (channels add: the generator's offset is 0), and the counts are drawn.
std::vector<double> detected(const SyntheticSpectrum& s, double pile_up_fraction, std::uint64_t seed) {
    const std::size_t n = s.expected.size();
    const std::vector<double>& escaped = s.expected;
    double total = 0.0;
    for (const double v : escaped) {
        total += v;
    }
    std::vector<double> piled = escaped;
    if (pile_up_fraction > 0.0) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; i + j < n; ++j) {
                piled[i + j] += pile_up_fraction * escaped[i] * escaped[j] / total;
            }
        }
    }
    tyx::testing::DeterministicRandom random(seed);
    for (double& v : piled) {
        v = static_cast<double>(random.poisson(v));
    }
    return piled;
}

struct FaultCase {
    const char* what;
    std::vector<SyntheticComponent> composition;
    double beam_kv;
    std::set<std::string> present;  // must be named
    std::set<std::string> absent;   // the element the fault class named instead, must not be
    bool exactly = false;           // nothing but the present elements may be named
};

// The model on the generator's noise-free spectrum as the detector records it (no pile-up).
ModelIdentification identify_generated(const std::vector<SyntheticComponent>& composition, double beam_kv,
                                       std::uint64_t seed, const CachedResourceProvider& provider,
                                       const std::vector<std::string>& required = {}) {
    SyntheticSpectrumOptions options = options_for(composition, beam_kv, seed);
    options.poisson_noise = false;
    const SyntheticSpectrum s = tyx::testing::make_synthetic_spectrum(options);
    return identify_by_model(detected(s, 0.0, seed), config_for(s, options), provider, required);
}

void check_fault_cases(const std::vector<FaultCase>& cases) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database && !database->empty());
    for (const FaultCase& c : cases) {
        for (const std::uint64_t seed : {1u, 2u}) {
            const ModelIdentification id = identify_generated(c.composition, c.beam_kv, seed, provider);
            ASSERT_TRUE(id.selection.ok) << c.what;
            const std::set<std::string> found = names(id);
            std::printf("%-36s seed %d: %s\n", c.what, static_cast<int>(seed), joined_symbols(found).c_str());
            for (const std::string& element : c.present) {
                EXPECT_TRUE(found.count(element)) << c.what << ", seed " << seed << ": " << element << " missing";
            }
            for (const std::string& element : c.absent) {
                EXPECT_FALSE(found.count(element)) << c.what << ", seed " << seed << ": " << element << " named";
            }
            if (c.exactly) {
                EXPECT_EQ(found, c.present) << c.what << ", seed " << seed;
            }
        }
    }
}

// Each class as the rules got it wrong: the element they named instead is in absent. What else
// the model names on these spectra is printed.
TEST(ModelIdentification, TheFaultClassesOnGeneratedSpectra) {
    check_fault_cases({
        {"Al beside Br L in a silicate glass", {{"O", 0.47}, {"Si", 0.30}, {"Al", 0.08}, {"Ca", 0.08}, {"Na", 0.07}},
         15.0, {"Al", "Si", "Ca", "Na"}, {"Br"}},
        {"Al in a five-element film at 10 kV", {{"O", 0.40}, {"Al", 0.15}, {"Si", 0.15}, {"Ti", 0.15}, {"Fe", 0.15}},
         10.0, {"Al", "Ti", "Fe"}, {"Br"}},
        {"O flank, no V, at 10 kV", {{"O", 0.45}, {"Si", 0.35}, {"Ca", 0.10}, {"Ti", 0.10}}, 10.0,
         {"O", "Si", "Ca", "Ti"}, {"V"}},
        {"pure Ti at 10 kV, no N", {{"Ti", 1.0}}, 10.0, {"Ti"}, {"N"}, true},
        {"pure Ti at 20 kV, no N", {{"Ti", 1.0}}, 20.0, {"Ti"}, {"N"}, true},
        {"pure B at 25 kV", {{"B", 1.0}}, 25.0, {"B"}, {"Fe", "Si"}, true},
        {"BN at 10 kV", {{"B", 0.436}, {"N", 0.564}}, 10.0, {"B", "N"}, {"C"}, true},
        // Br L-beta and L-gamma beside Al K-alpha would take up W M-alpha's flank while W has not
        // entered: the rival is judged on the completed selection.
        {"Al among heavy L and M lines at 15 kV",
         {{"Al", 0.5}, {"Zr", 0.1}, {"Mo", 0.1}, {"Ba", 0.1}, {"W", 0.1}, {"Pb", 0.1}}, 15.0,
         {"Al", "Zr", "Ba", "W"}, {"Br", "Tm"}},
        // C K-alpha 7 eV below the window's C edge.
        {"C in a five-element mix at 15 kV", {{"C", 0.2}, {"Al", 0.2}, {"Si", 0.2}, {"Ti", 0.2}, {"Fe", 0.2}}, 15.0,
         {"C", "Al", "Si", "Ti", "Fe"}, {"Br"}, true},
        // S K-alpha 15 eV from Mo L-alpha: Mo L-beta1's share tells them apart.
        {"S inside Mo L-alpha in MoS2 at 5 kV", {{"Mo", 0.60}, {"S", 0.40}}, 5.0, {"Mo", "S"}, {"Tl"}, true},
        // Ti L-alpha two standard deviations below O K-alpha; V L names both.
        {"Ti L beside O K in SrTiO3 at 5 kV", {{"Sr", 0.477}, {"Ti", 0.261}, {"O", 0.262}}, 5.0, {"Sr", "Ti", "O"},
         {"V"}, true},
        // Zn K barely excited: Zn shows by L-alpha 65 eV above Cu L-beta1, a weak diagram line
        // (8 % of L-alpha, above Cu's own L3 edge) whose share was held to a factor of three.
        {"Zn L beside Cu L in brass at 10 kV", {{"Cu", 0.85}, {"Zn", 0.15}}, 10.0, {"Cu", "Zn"}, {}, true},
        // W M-alpha 35 eV above Si K-alpha, a tenth of its height: W M-beta and M-gamma stand clear.
        {"15 % W M beside Si K at 10 kV", {{"Si", 0.85}, {"W", 0.15}}, 10.0, {"Si", "W"}, {}, true},
    });
}

// A named element's line is recorded where it stands out at its own place, not only above the
// limit at its principal line: 5 % Zn in brass at 12 kV, whose L lines stand on Cu L's peak, shows
// K-alpha (U = 1.24) alone over the continuum.
TEST(ModelIdentification, ALineIsRecordedWhereItStandsOutAtItsOwnPlace) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database && !database->empty());
    const ModelIdentification id = identify_generated({{"Cu", 0.95}, {"Zn", 0.05}}, 12.0, 1, provider);
    EXPECT_EQ(names(id), (std::set<std::string>{"Cu", "Zn"}));
    EXPECT_TRUE(std::any_of(id.result.lines.begin(), id.result.lines.end(), [](const IdentifiedLine& line) {
        return line.element == "Zn" && line.line == "Kalpha";
    }));
}

// An include list's elements are fitted throughout and reported where their amount stands out:
// Pb and Ba, listed, keep the M lines that Mo L and the continuum below 1 keV would take at 5 kV;
// W, listed for pure Si, does not take Si K-alpha's peak, which Si holds.
TEST(ModelIdentification, RequiredElementsAreFittedAndReportedWhereTheyShow) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database && !database->empty());
    const struct {
        const char* what;
        std::vector<SyntheticComponent> composition;
        double beam_kv;
        std::vector<std::string> required;
        std::set<std::string> named;
    } cases[] = {
        {"L and M lines at 5 kV, listed",
         {{"Al", 0.5}, {"Zr", 0.1}, {"Mo", 0.1}, {"Ba", 0.1}, {"W", 0.1}, {"Pb", 0.1}},
         5.0,
         {"Al", "Zr", "Mo", "Ba", "W", "Pb"},
         {"Al", "Zr", "Mo", "Ba", "W", "Pb"}},
        {"pure Si, W listed", {{"Si", 1.0}}, 10.0, {"W"}, {"Si"}},
    };
    for (const auto& c : cases) {
        for (const std::uint64_t seed : {1u, 2u}) {
            const ModelIdentification id =
                identify_generated(c.composition, c.beam_kv, seed, provider, c.required);
            EXPECT_EQ(names(id), c.named) << c.what << ", seed " << seed;
        }
    }
}

// The detector's response is refined on the cores of the lines it models: a minor element not
// yet taken in (Mn K-alpha inside Cr K-beta's core, Ni K-alpha whose counts the continuum would
// take up beside Fe K-beta) and the soft L lines, whose shares the table knows least, leave the
// offset, the gain and the width where the generator put them (the configuration here is the
// generator's own).
TEST(ModelIdentification, TheResponseIsRefinedOnTheLinesItModels) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database && !database->empty());
    const std::vector<std::vector<SyntheticComponent>> specimens = {
        {{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.10}, {"Mn", 0.02}},
        {{"Fe", 0.90}, {"Ni", 0.10}},
        {{"C", 0.2}, {"Al", 0.2}, {"Si", 0.2}, {"Ti", 0.2}, {"Fe", 0.2}},
    };
    for (const auto& specimen : specimens) {
        SyntheticSpectrumOptions options = options_for(specimen, 15.0, 1);
        options.poisson_noise = false;
        const SyntheticSpectrum s = tyx::testing::make_synthetic_spectrum(options);
        const ProcessingStageConfig config = config_for(s, options);
        const ModelIdentification id = identify_by_model(detected(s, 0.0, 1), config, provider);
        const std::string what = specimen.front().symbol + " and " + std::to_string(specimen.size() - 1) + " more";
        EXPECT_NEAR(1000.0 * (id.response.c0 - config.c0), 0.0, 1.5) << what << ": offset in eV";
        EXPECT_NEAR(id.response.c1 / config.c1, 1.0, 5e-4) << what << ": gain";
        EXPECT_NEAR(id.response.fwhm_scale, 1.0, 0.02) << what << ": width";
    }
}

// A configuration a few eV, a tenth of a per cent of gain and several per cent of width off the
// detector's is refined back to it: the offset moves the axis' first channel, and every trial is
// still judged on the same counts; offset and gain are told apart by lines far apart in energy.
TEST(ModelIdentification, TheResponseReturnsFromAnOffConfiguration) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database && !database->empty());
    struct OffCase {
        std::vector<SyntheticComponent> specimen;
        double offset_ev;
        double gain;
        double width;
    };
    const OffCase cases[] = {
        {{{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.10}, {"Mn", 0.02}}, -7.0, 1.0, 1.0},
        {{{"C", 0.2}, {"Al", 0.2}, {"Si", 0.2}, {"Ti", 0.2}, {"Fe", 0.2}}, 6.0, 1.001, 0.94},
        {{{"C", 0.2}, {"Al", 0.2}, {"Si", 0.2}, {"Ti", 0.2}, {"Fe", 0.2}}, -4.0, 0.999, 1.08},
    };
    for (const OffCase& c : cases) {
        const SyntheticSpectrumOptions options = options_for(c.specimen, 15.0, 3);
        const SyntheticSpectrum s = tyx::testing::make_synthetic_spectrum(options);
        const ProcessingStageConfig truth = config_for(s, options);
        ProcessingStageConfig off = truth;
        off.c0 += 0.001 * c.offset_ev;
        off.c1 *= c.gain;
        off.fwhm_scale = c.width;
        const ModelIdentification id = identify_by_model(detected(s, 0.0, 3), off, provider);
        const std::string what = c.specimen.front().symbol + " and " + std::to_string(c.specimen.size() - 1) +
                                 " more, " + std::to_string(static_cast<int>(c.offset_ev)) + " eV off";
        EXPECT_NEAR(1000.0 * (id.response.c0 - truth.c0), 0.0, 1.5) << what << ": offset in eV";
        EXPECT_NEAR(id.response.c1 / truth.c1, 1.0, 5e-4) << what << ": gain";
        EXPECT_NEAR(id.response.fwhm_scale, 1.0, 0.02) << what << ": width";
    }
}

// Steel with 1 % Si at the simulator's channels (4.889 eV, a quadratic term), as the acquisition
// page showed it: Rb L-alpha or Ta M-alpha was named for Si K-alpha, 30 to 50 eV below it, where
// the detector's Si internal fluorescence took up Si's estimate; and a calibration refined on such
// a selection moved 8 to 16 eV at 1.7 keV to lay the rival's line on the Si peak, after which F
// and Ne took up Fe and Ni L. The draws are those that went wrong (9 of 48 before).
TEST(ModelIdentification, OnePercentSiInSteelIsNamedAndTheCalibrationStays) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    struct Draw {
        double total_counts;
        double quadratic_ev;
        std::uint64_t seed;
    };
    for (const Draw& draw : {Draw{3e5, -5.38e-6, 4}, Draw{3e5, 0.0, 8}, Draw{1e6, 0.0, 1}, Draw{1e6, -5.38e-6, 3},
                             Draw{1e6, -5.38e-6, 6}}) {
        SyntheticSpectrumOptions options;
        options.composition = {{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.09}, {"Mn", 0.02}, {"Si", 0.01}};
        options.beam_kv = 20.0;
        options.takeoff_deg = 35.0;
        options.channel_width_ev = 4.8894;
        options.quadratic_ev = draw.quadratic_ev;
        options.channels = 4096;
        options.total_counts = draw.total_counts;
        options.seed = draw.seed;
        options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
        const SyntheticSpectrum s = tyx::testing::make_synthetic_spectrum(options);
        // The detector's stated width, as a request gives it, not the generator's.
        ProcessingStageConfig config = config_for(s, options);
        config.reference_fwhm_ev = ProcessingStageConfig{}.reference_fwhm_ev;
        config.fano_factor = ProcessingStageConfig{}.fano_factor;
        const ModelIdentification id = identify_by_model(s.counts, config, provider);
        const std::string what = "steel, " + std::to_string(static_cast<int>(draw.total_counts)) + " counts, seed " +
                                 std::to_string(draw.seed);
        EXPECT_NEAR(1000.0 * (id.response.c0 - config.c0), 0.0, 1.5) << what << ": offset in eV";
        EXPECT_NEAR(id.response.c1 / config.c1, 1.0, 5e-4) << what << ": gain";
        EXPECT_EQ(names(id), (std::set<std::string>{"Cr", "Fe", "Mn", "Ni", "Si"})) << what;
    }
}

// An element a few tens of eV from a line ten times its size: the larger element's L lines are
// trusted to their shares subshell by subshell, not each line on its own.
TEST(ModelIdentification, AnElementBesideALineTenTimesItsSize) {
    check_fault_cases({
        {"2.3 % Ti under Ba L at 10 kV", {{"O", 0.40}, {"Si", 0.30}, {"Ba", 0.277}, {"Ti", 0.023}}, 10.0,
         {"O", "Si", "Ba", "Ti"}, {}},
    });
}

// The selection tries its rivals, and draws its candidates, on several threads at once; what it
// names and every number of its fit are those of the same work on one thread. On the first
// spectrum W takes the place of the element its M lines were first read as, so the trial kept
// from the threads is the one taken.
TEST(ModelIdentification, SharedOutOverThreadsItSelectsAsOnOne) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const std::vector<std::pair<std::vector<SyntheticComponent>, double>> spectra{
        {{{"Si", 0.85}, {"W", 0.15}}, 10.0},
        {{{"Al", 0.5}, {"Zr", 0.1}, {"Mo", 0.1}, {"Ba", 0.1}, {"W", 0.1}, {"Pb", 0.1}}, 15.0},
    };
    for (const auto& [composition, beam_kv] : spectra) {
        const ModelIdentification shared = identify_generated(composition, beam_kv, 2, provider);
        const ModelIdentification alone = [&] {
            const MostThreads one(1);
            return identify_generated(composition, beam_kv, 2, provider);
        }();
        ASSERT_TRUE(alone.selection.ok);
        EXPECT_EQ(names(shared), names(alone)) << beam_kv << " kV";
        EXPECT_EQ(shared.selection.fit.amplitudes, alone.selection.fit.amplitudes) << beam_kv << " kV";
        EXPECT_EQ(shared.selection.fit.misfit, alone.selection.fit.misfit) << beam_kv << " kV";
        ASSERT_EQ(shared.selection.elements.size(), alone.selection.elements.size());
        for (std::size_t i = 0; i < alone.selection.elements.size(); ++i) {
            EXPECT_EQ(shared.selection.elements[i].misfit_cost, alone.selection.elements[i].misfit_cost);
        }
    }
}

// What the response's refinement keeps for the next spectrum at one calibration (the configured
// axis' continuum, the candidates' curves on it) serves no other: asked after the first on the same
// tables, each of these configurations refines and selects as on tables of its own.
TEST(ModelIdentification, WhatOneConfigurationKeepsServesNoOther) {
    const std::vector<SyntheticComponent> specimen = {{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.10}, {"Mn", 0.02}};
    const SyntheticSpectrumOptions options = options_for(specimen, 15.0, 1);
    const SyntheticSpectrum s = tyx::testing::make_synthetic_spectrum(options);
    const std::vector<double> counts = detected(s, 0.0, 1);
    const ProcessingStageConfig first = config_for(s, options);
    struct Changed {
        const char* what;
        ProcessingStageConfig config;
    };
    std::vector<Changed> changed(3, {"", first});
    changed[0].what = "width";
    changed[0].config.fwhm_scale = 1.06;
    changed[1].what = "resolution";
    changed[1].config.reference_fwhm_ev += 8.0;
    changed[2].what = "list";
    changed[2].config.included_elements = {"Fe", "Cr", "Ni", "Mn", "Co", "Cu"};
    const CachedResourceProvider shared(TYX_ALGORITHM_RESOURCE_DIR);
    ASSERT_TRUE(identify_by_model(counts, first, shared).selection.ok);
    for (const Changed& c : changed) {
        const ModelIdentification after = identify_by_model(counts, c.config, shared);
        // The same files under another name: tables read anew, which meet nothing kept.
        const CachedResourceProvider own(std::filesystem::path(TYX_ALGORITHM_RESOURCE_DIR) / ".");
        const ModelIdentification alone = identify_by_model(counts, c.config, own);
        ASSERT_TRUE(alone.selection.ok) << c.what;
        EXPECT_EQ(after.response.c0, alone.response.c0) << c.what;
        EXPECT_EQ(after.response.c1, alone.response.c1) << c.what;
        EXPECT_EQ(after.response.fwhm_scale, alone.response.fwhm_scale) << c.what;
        EXPECT_EQ(names(after), names(alone)) << c.what;
        EXPECT_EQ(after.selection.fit.amplitudes, alone.selection.fit.amplitudes) << c.what;
    }
}

// Pile-up of a pure element's strong lines: the model holds a sum peak for each pair of its three
// strongest lines, labelled as the detector's, never as an element.
TEST(ModelIdentification, SumPeaksAreLabelledAsTheDetectors) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database && !database->empty());
    SyntheticSpectrumOptions options = options_for({{"Ag", 1.0}}, 25.0, 1);
    options.poisson_noise = false;
    const SyntheticSpectrum s = tyx::testing::make_synthetic_spectrum(options);
    const ModelIdentification id = identify_by_model(detected(s, 0.02, 1), config_for(s, options), provider);
    ASSERT_TRUE(id.selection.ok);
    bool labelled = false;
    for (const ModelArtefact& a : id.artefacts) {
        labelled = labelled || (a.kind == ComponentKind::SumPeak && a.label == "sum Ag Lalpha + Ag Lalpha" &&
                                std::abs(a.energy_kev - 5.968) < 0.01 && a.counts > 0.0);
    }
    EXPECT_TRUE(labelled);
    const std::set<std::string> found = names(id);
    std::printf("pure Ag at 25 kV, 2 %% pile-up: %s\n", joined_symbols(found).c_str());
    EXPECT_TRUE(found.count("Ag"));
    EXPECT_FALSE(found.count("Tb")) << "Tb L-alpha (6.27 keV) named on the sum peaks of Ag L";
}

// The detector's incomplete-charge tail lies below each family's own lines: under steel's Fe
// K lines it stays in the K region and never reaches the L lines at 0.6-0.9 keV, whose shares of
// their family are known only to tens of per cent (one tail under all of an element's families
// tied Mn's K estimate to them). A tail is fitted only where the most it can hold could show:
// 2 % Mn has none.
TEST(ModelIdentification, AnIncompleteChargeTailLiesBelowItsOwnFamilyAndShowsOrIsLeftOut) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database && !database->empty());
    const SyntheticSpectrumOptions options =
        options_for({{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.10}, {"Mn", 0.02}}, 20.0, 1);
    const SyntheticSpectrum s = tyx::testing::make_synthetic_spectrum(options);
    const ProcessingStageConfig config = config_for(s, options);
    const ModelIdentification id = identify_by_model(detected(s, 0.0, 1), config, provider);
    ASSERT_TRUE(id.selection.ok);
    const ModelAxis axis(id.response, s.counts.size(), 0.1, 20.0);
    bool fe_k = false;
    for (const ModelComponent& c : id.selection.components) {
        if (c.kind != ComponentKind::IncompleteCharge || c.curve.empty()) {
            continue;
        }
        EXPECT_NE(c.element, "Mn") << "a tail of at most 5 % of Mn's counts cannot show beside Fe and Cr";
        const double lowest = axis.energy(static_cast<double>(c.curve.segments().front().start));
        if (c.element == "Fe" && c.energy_kev > 6.0) {
            fe_k = true;
            EXPECT_GT(lowest, 4.0) << "Fe K's tail reaches down to " << lowest << " keV";
        }
    }
    EXPECT_TRUE(fe_k) << "Fe K's tail, up to 5 % of 70 % of the counts, is fitted";
}

// Counts that hold no line, or that are not counts at all, name nothing and do not end the
// analysis.
TEST(ModelIdentification, CountsWithoutLinesNameNothing) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    ProcessingStageConfig config = test::ten_ev_channels();
    config.beam_energy_kev = 15.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> broken(2048, 50.0);
    for (std::size_t i = 0; i < broken.size(); i += 3) {
        broken[i] = i % 2 == 0 ? nan : (i % 5 == 0 ? -inf : -40.0);
    }
    const std::vector<std::vector<double>> spectra = {std::vector<double>(2048, 0.0), std::vector<double>(2048, 50.0),
                                                      broken, std::vector<double>(12, 100.0), {}};
    for (const std::vector<double>& counts : spectra) {
        const ModelIdentification id = identify_by_model(counts, config, provider);
        EXPECT_TRUE(id.selection.elements.empty()) << counts.size() << " channels";
        EXPECT_TRUE(id.result.lines.empty()) << counts.size() << " channels";
    }
}

// The fit gives back the amplitudes a model was drawn with, within their counting error.
TEST(SpectrumModel, FitRecoversTheAmplitudesOfItsOwnModel) {
    const ProcessingStageConfig config = test::ten_ev_channels();
    const ModelAxis axis(config, 1024, 0.2, 9.0);
    const ElementDatabase none;
    std::vector<ModelComponent> components(3);
    components[0].curve.add(axis.first(), std::vector<double>(axis.end() - axis.first(), 1.0));
    components[1].kind = ComponentKind::Element;
    components[1].curve.add_gaussian(axis, 1.740, axis.sigma_kev(1.740), 1.0);
    components[2].kind = ComponentKind::Element;
    components[2].curve.add_gaussian(axis, 1.800, axis.sigma_kev(1.800), 1.0);
    const double truth[] = {50.0, 2e5, 2e4};
    std::vector<double> counts(1024, 0.0);
    for (std::size_t k = axis.first(); k < axis.end(); ++k) {
        for (std::size_t j = 0; j < 3; ++j) {
            counts[k] += truth[j] * components[j].curve.at(k);
        }
    }
    const ModelFit fit = fit_spectrum_model(counts, axis, components);
    ASSERT_TRUE(fit.ok);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(fit.amplitudes[j] / truth[j], 1.0, 1e-3) << j;
    }
    EXPECT_LT(fit.misfit, 1e-3);
}

TEST(SpectrumModel, DetectorEscapeAndEfficiency) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database && !database->empty());
    // No escape below the Si K edge; just above it the most (about 1-2 % for a silicon
    // detector), falling as harder photons are absorbed deeper.
    EXPECT_EQ(si_escape_fraction(1.8, *database), 0.0);
    const double at_2 = si_escape_fraction(2.0, *database);
    const double at_6 = si_escape_fraction(6.0, *database);
    const double at_15 = si_escape_fraction(15.0, *database);
    EXPECT_GT(at_2, 0.005);
    EXPECT_LT(at_2, 0.03);
    EXPECT_GT(at_2, at_6);
    EXPECT_GT(at_6, at_15);
    // The window passes most of Si K-alpha (its grid shades a quarter), less of C K-alpha, and the crystal lets hard photons
    // through.
    EXPECT_GT(detector_efficiency(1.74, *database), 0.7);
    EXPECT_LT(detector_efficiency(0.277, *database), detector_efficiency(1.74, *database));
    EXPECT_LT(detector_efficiency(30.0, *database), detector_efficiency(10.0, *database));
}

// A one-sided normal tail of kFalseElementProbability over the candidates tried.
TEST(ModelIdentification, EntryCriterionGrowsWithTheCandidatesTried) {
    EXPECT_NEAR(std::sqrt(entry_criterion(1)), 3.090, 0.002);    // 1e-3
    EXPECT_NEAR(std::sqrt(entry_criterion(100)), 4.265, 0.002);  // 1e-5
    EXPECT_GT(entry_criterion(80), entry_criterion(10));
}

}  // namespace
}  // namespace tyx::algorithm
