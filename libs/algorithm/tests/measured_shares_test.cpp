// The line shares measured on standards (resources/algorithm/databases/measured_line_shares.csv,
// written by tools/algorithm-resources/fit-measured-shares from testing/data/spectra): the model
// reads them where the configuration names them, draws a covered family with them, and with them
// names pure Ti at 20 kV without the N its L family's Ll line used to pass for; the
// quantification's line weights part a covered family the same way.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>

#include "tyx/algorithm/measured_shares.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/spectrum_model.h"
#include "measured_spectrum_config.h"
#include "tyx/testing/measured_spectra.h"

namespace tyx::algorithm {
namespace {

const MeasuredShare* row_of(const std::vector<MeasuredShare>& rows, const std::string& element, const std::string& line,
                            double beam_kv) {
    for (const MeasuredShare& r : rows) {
        if (r.element == element && r.line == line && r.beam_kv == beam_kv) {
            return &r;
        }
    }
    return nullptr;
}

std::vector<MeasuredShare> committed() {
    const FilesystemAlgorithmResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const std::optional<std::string> text = provider.read(kMeasuredLineShares);
    EXPECT_TRUE(text.has_value());
    const auto rows = read_measured_shares(text.value_or(""));
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<MeasuredShare>{});
}

TEST(MeasuredShares, TheCommittedResourceCoversTheStandardsFamilies) {
    const std::vector<MeasuredShare> rows = committed();
    // Ti's L family from pure Ti at 10 and 20 kV; Ba's L family from BaCl2 at 10 kV.
    for (const double beam : {10.0, 20.0}) {
        const MeasuredShare* ll = row_of(rows, "Ti", "Ll", beam);
        ASSERT_NE(ll, nullptr) << beam;
        EXPECT_EQ(ll->family, LineFamily::L);
        EXPECT_GT(ll->share, 2.0 * ll->error);
    }
    const MeasuredShare* lbeta2 = row_of(rows, "Ba", "Lbeta2", 10.0);
    ASSERT_NE(lbeta2, nullptr);
    EXPECT_GT(lbeta2->error, 0.0);
    EXPECT_LT(lbeta2->error, 0.1 * lbeta2->share);
}

TEST(MeasuredShares, MalformedTextIsRefused) {
    const std::string header = "element,family,line,beam_kv,share,share_error,standard,takeoff_deg,composition\n";
    for (const std::string& text :
         {std::string("Ti,L,Ll,20,1,0,x,40,Ti:100\n"), header + "Ti,L,Ll,20,1,0,x,40\n",
          header + "Ti,L,Ll,20,abc,0,x,40,Ti:100\n", header + "Ti,L,Ll,0,1,0,x,40,Ti:100\n",
          header + "Ti,L,Ll,20,-1,0,x,40,Ti:100\n", header + "Ti,L,Ll,20,1,-0.1,x,40,Ti:100\n",
          header + "Ti,X,Ll,20,1,0,x,40,Ti:100\n", header + "Ti,L,Ll,20,1,0,x,0,Ti:100\n",
          header + "Ti,L,Ll,20,1,0,x,40,Ti\n", header + "Ti,L,Ll,20,1,0,x,40,Ti:0\n",
          header + "Ti,L,Ll,20,1,0,x,40,:5\n", std::string()}) {
        EXPECT_FALSE(read_measured_shares(text).has_value()) << text;
    }
    const auto empty = read_measured_shares("# made by hand\n" + header);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    const auto compound = read_measured_shares(header + "Ba,L,Lalpha,10,1,0,x,40,Cl:34.05 Ba:65.95\n");
    ASSERT_TRUE(compound.has_value());
    EXPECT_EQ(compound->front().standard, (Composition{{"Ba", 65.95}, {"Cl", 34.05}}));
}

// A family measured exactly as the line table's model gives it in its standard (that matrix's
// absorption at its beam and take-off angle) corrects nothing: the weights at another beam and
// angle stay the table's. Fe's L lines in a Mn-rich standard, whose L3 edge between Ll and
// L-alpha parts them from the pure element's, and Ti's K lines in pure Ti, each at two beams.
TEST(MeasuredShares, TheStandardsOwnAbsorptionIsDividedOut) {
    const FilesystemAlgorithmResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const ProcessingStageConfig paths;
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    const auto lines_text = provider.read(paths.element_lines_path);
    const auto catalogue = provider.element_catalogue(paths.periodic_table_path, paths.element_lines_path);
    ASSERT_TRUE(database && lines_text && catalogue);
    const LineSensitivities table = read_line_sensitivities(*lines_text);
    struct Standard {
        const char* element;
        LineFamily family;
        std::vector<std::string> lines;
        double beam;
        double takeoff;
        Composition composition;
    };
    const Standard standards[] = {
        {"Fe", LineFamily::L, {"Ll", "Lalpha", "Lbeta"}, 10.0, 35.0, {{"Fe", 20.0}, {"Mn", 80.0}}},
        {"Fe", LineFamily::L, {"Ll", "Lalpha", "Lbeta"}, 20.0, 35.0, {{"Fe", 20.0}, {"Mn", 80.0}}},
        {"Ti", LineFamily::K, {"Kalpha", "Kbeta"}, 10.0, 40.0, {{"Ti", 100.0}}},
        {"Ti", LineFamily::K, {"Kalpha", "Kbeta"}, 20.0, 40.0, {{"Ti", 100.0}}},
    };
    std::vector<MeasuredShare> rows;
    for (const Standard& s : standards) {
        const ElementLineWeights pure = line_weights_at(table, *database, s.beam, s.takeoff);
        for (const std::string& line : s.lines) {
            const std::string key = std::string(s.element) + "|" + line;
            const double energy = table.at(key).energy_kev;
            const double absorbed = specimen_over_pure_emitted_fractions(database->at(s.element), s.family, {energy},
                                                                         s.beam, s.takeoff, s.composition, *database)
                                        .front();
            MeasuredShare row{s.element, s.family, line, s.beam, 0.0, 0.0, s.takeoff, s.composition};
            row.share = pure.at(key) * absorbed * (1.0 - si_escape_fraction(energy, *database));
            row.error = 0.01 * row.share;
            rows.push_back(row);
        }
    }
    // The Mn-rich matrix does move Fe's L lines apart from the pure element's.
    const ElementLineWeights pure10 = line_weights_at(table, *database, 10.0, 35.0);
    EXPECT_GT(std::abs(rows[1].share / rows[0].share / (pure10.at("Fe|Lalpha") / pure10.at("Fe|Ll")) - 1.0), 0.05);
    const auto emitted = with_emitted(rows, table, *database);
    ASSERT_TRUE(emitted.has_value());
    for (const double beam : {10.0, 15.0, 22.0}) {
        const ElementLineWeights at = line_weights_at(table, *database, beam, 40.0);
        const ElementLineWeights weights = with_measured_weights(at, *catalogue, *emitted, beam);
        for (const char* key : {"Fe|Ll", "Fe|Lalpha", "Fe|Lbeta", "Ti|Kalpha", "Ti|Kbeta"}) {
            EXPECT_NEAR(weights.at(key) / at.at(key), 1.0, 1e-6) << key << " at " << beam;
        }
    }
    MeasuredShare unknown = rows.front();
    unknown.line = "Lzeta";
    EXPECT_FALSE(with_emitted({unknown}, table, *database).has_value());
}

// A made-up family of two lines measured at 10 and 20 kV: each line's emitted fraction
// interpolated between (at 15 kV Ll holds (1/2 + 1/3) / 2 = 5/12), carried kMeasuredShareReachKv
// above the highest, never below the lowest; the family keeps its weight.
TEST(MeasuredShares, ACoveredFamilyIsDrawnWithItsMeasuredShares) {
    const auto row = [](const char* line, double beam, double emitted, double error) {
        MeasuredShare r{"Ti", LineFamily::L, line, beam, 1.0, error, 40.0, {{"Ti", 100.0}}};
        r.emitted = emitted;
        return r;
    };
    const std::vector<MeasuredShare> rows = {row("Ll", 10.0, 1.0, 0.0), row("Lalpha", 10.0, 1.0, 0.1),
                                             row("Ll", 20.0, 0.5, 0.0), row("Lalpha", 20.0, 1.0, 0.05)};
    ElementCandidate ti{"Ti", 22, {{"Ll", 0.3951, 0.11, LineFamily::L}, {"Lalpha", 0.4518, 1.0, LineFamily::L},
                                   {"Kalpha", 4.5101, 0.8, LineFamily::K}}, 1};
    struct Expected {
        double beam;
        double correction;  // of Ll over L-alpha; -1: the table's
        double lalpha_error;
    };
    for (const Expected& e : {Expected{10.0, 1.0, 0.1}, Expected{15.0, 5.0 / 7.0, 0.075}, Expected{24.0, 0.5, 0.05},
                              Expected{26.0, -1.0, -1.0}, Expected{8.0, -1.0, -1.0}}) {
        const ElementCandidate c = with_measured_shares({ti}, rows, e.beam).front();
        ASSERT_EQ(c.lines.size(), 3u);
        if (e.correction < 0.0) {
            EXPECT_DOUBLE_EQ(c.lines[0].weight, 0.11) << e.beam;
            EXPECT_LT(c.lines[1].share_error, 0.0) << e.beam;
            continue;
        }
        EXPECT_NEAR(c.lines[0].weight / c.lines[1].weight, 0.11 * e.correction, 1e-9) << e.beam;
        EXPECT_NEAR(c.lines[1].share_error, e.lalpha_error, 1e-9) << e.beam;
        EXPECT_LT(c.lines[2].share_error, 0.0) << "K is not measured";
        // The strongest line is 1 again and the L family's weight stays against the K family's.
        const double l_over_k = (c.lines[0].weight + c.lines[1].weight) / c.lines[2].weight;
        EXPECT_NEAR(l_over_k, 1.11 / 0.8, 1e-9) << e.beam;
        EXPECT_DOUBLE_EQ(c.lines[c.principal].weight, 1.0) << e.beam;
    }
}

// With the measured shares named, the model draws pure Ti's L family as the standards showed it
// and names Ti alone at 20 kV (the table's shares leave Ll's counts to N); the other standards
// keep their elements. What it names in each is printed.
TEST(MeasuredShares, TheModelNamesTheStandardsWithThem) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    struct Case {
        const char* file;
        std::set<std::string> present;
        std::set<std::string> allowed;  // besides present and a C coat
    };
    const Case cases[] = {
        {"Ti_20kV.msa", {"Ti"}, {}},
        {"Ti_10kV.msa", {"Ti"}, {}},
        {"Fe_20kV.msa", {"Fe"}, {}},
        {"BaCl2_10kV.msa", {"Ba", "Cl"}, {"O", "S"}},
        {"ADM6005a_20kV_a.msa", {"O", "Al", "Si", "Ca", "Ti", "Zn", "Ge"}, {}},
    };
    for (const Case& c : cases) {
        const auto m = testing::read_measured_spectrum_file(std::string(TYX_MEASURED_SPECTRA_DIR) + "/" + c.file);
        ASSERT_TRUE(m.ok) << c.file;
        ProcessingStageConfig config = config_for(m);
        config.measured_line_shares_path = kMeasuredLineShares;
        const ModelIdentification id = identify_by_model(m.counts, config, provider);
        ASSERT_TRUE(id.selection.ok) << c.file;
        std::set<std::string> found;
        for (const SelectedElement& e : id.selection.elements) {
            found.insert(e.symbol);
        }
        std::printf("%-20s with measured shares: %s\n", c.file, testing::joined_symbols(found).c_str());
        for (const std::string& element : c.present) {
            EXPECT_TRUE(found.count(element)) << c.file << ": " << element << " missing";
        }
        for (const std::string& element : found) {
            EXPECT_TRUE(c.present.count(element) || c.allowed.count(element) || element == "C")
                << c.file << " names " << element;
        }
    }
}

// The line weights at 20 kV with the committed shares: Ti's L lines part the family's weight as
// pure Ti at 20 kV showed, the family's sum kept; an element no standard covers keeps the table's
// weights.
TEST(MeasuredShares, TheLineWeightsOfACoveredFamilyArePartedAsMeasured) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const ProcessingStageConfig paths;
    const auto catalogue = provider.element_catalogue(paths.periodic_table_path, paths.element_lines_path);
    const auto table = provider.element_line_weights_at(paths.element_lines_path, "databases/ElamDB_Brief.ndb",
                                                        "databases/edge_energies.csv", 20.0, 40.0);
    ASSERT_TRUE(catalogue && table);
    const auto loaded = load_measured_shares(provider, kMeasuredLineShares,
                                             {paths.element_lines_path, "databases/ElamDB_Brief.ndb",
                                              "databases/edge_energies.csv"});
    ASSERT_TRUE(loaded.has_value());
    const std::vector<MeasuredShare>& rows = *loaded;
    const MeasuredShare* ll = row_of(rows, "Ti", "Ll", 20.0);
    const MeasuredShare* lalpha = row_of(rows, "Ti", "Lalpha", 20.0);
    ASSERT_TRUE(ll && lalpha);
    const ElementLineWeights weights = with_measured_weights(*table, *catalogue, rows, 20.0);
    const auto sum = [](const ElementLineWeights& w, std::initializer_list<const char*> lines) {
        double total = 0.0;
        for (const char* line : lines) {
            total += w.at(std::string("Ti|") + line);
        }
        return total;
    };
    const auto l_family = {"Ll", "Ln", "Lalpha", "Lbeta", "Lbeta3"};
    EXPECT_LT(table->at("Ti|Ll"), 0.2 * table->at("Ti|Lalpha"));
    // Pure Ti at the standard's own beam and angle: the measured shares themselves.
    EXPECT_NEAR(weights.at("Ti|Ll") / weights.at("Ti|Lalpha"), ll->share / lalpha->share, 1e-6);
    EXPECT_NEAR(sum(weights, l_family) / sum(*table, l_family), 1.0, 1e-12);
    EXPECT_EQ(weights.at("Cu|Kalpha"), table->at("Cu|Kalpha"));
}

// Every stage of a spectrum's analysis asks for the shares: the cached provider parses them once
// and gives what a plain read gives.
TEST(MeasuredShares, TheCachedProviderParsesThemOnceAsAPlainReadDoes) {
    const CachedResourceProvider cached(TYX_ALGORITHM_RESOURCE_DIR);
    const FilesystemAlgorithmResourceProvider plain(TYX_ALGORITHM_RESOURCE_DIR);
    const ProcessingStageConfig paths;
    const auto ask = [&](const AlgorithmResourceProvider& provider) {
        return provider.measured_line_shares(kMeasuredLineShares, paths.element_lines_path,
                                             "databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    };
    const auto first = ask(cached);
    const auto read = ask(plain);
    ASSERT_TRUE(first && read);
    EXPECT_EQ(ask(cached).get(), first.get());
    ASSERT_EQ(first->size(), read->size());
    for (std::size_t i = 0; i < read->size(); ++i) {
        EXPECT_EQ((*first)[i].line, (*read)[i].line);
        EXPECT_EQ((*first)[i].emitted, (*read)[i].emitted);
    }
    EXPECT_EQ(cached.measured_line_shares("databases/no_such_shares.csv", paths.element_lines_path,
                                          "databases/ElamDB_Brief.ndb", "databases/edge_energies.csv"),
              nullptr);
}

TEST(MeasuredShares, AnUnreadableResourceNamedLeavesTheModelUnused) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto m = testing::read_measured_spectrum_file(std::string(TYX_MEASURED_SPECTRA_DIR) + "/Ti_10kV.msa");
    ASSERT_TRUE(m.ok);
    ProcessingStageConfig config;
    config.c0 = m.offset_kev;
    config.c1 = m.gain_kev;
    config.beam_energy_kev = m.beam_kv;
    config.measured_line_shares_path = "databases/no_such_shares.csv";
    EXPECT_EQ(identify_by_model(m.counts, config, provider).result.status,
              static_cast<std::int32_t>(IdentifyStatus::ResourcesUnusable));
}

}  // namespace
}  // namespace tyx::algorithm
