#include "tyx/algorithm/element_catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tyx/algorithm/resource_provider.h"

namespace tyx::algorithm {
namespace {

const std::string kTable = "# symbol,name,atomic_number\n  Fe , Iron , 26 \nO,Oxygen,8\nNe,Neon,10\n";

TEST(ElementCatalogue, BuildsFamiliesInFirstOccurrenceOrder) {
    const std::string lines =
        "Fe,Kalpha,6.404,1.0\n"
        "Fe,Lalpha,0.705,1.0\n"
        "Fe,Kbeta,7.058,0.13\n"  // separated from its family by an L line
        "Fe,kbeta,7.0,0.5\n"      // lower-case: not a K line
        "Fe,,7.1,0.5\n"           // empty name: Unknown too
        "Xx,Kalpha,1.0,1.0\n"     // element not in the table: ignored
        "O,Kalpha,0.525,1.0\n";
    const auto catalogue = load_element_catalogue(kTable, lines);
    ASSERT_TRUE(catalogue.valid);
    ASSERT_EQ(catalogue.elements.size(), 3u);

    const ElementRecord* fe = find_element(catalogue, "Fe");
    ASSERT_NE(fe, nullptr);
    EXPECT_EQ(fe->atomic_number, 26);
    EXPECT_EQ(fe->name, "Iron");
    ASSERT_EQ(fe->families.size(), 3u);
    EXPECT_EQ(fe->families[0].family, "K");
    EXPECT_EQ(fe->families[1].family, "L");
    EXPECT_EQ(fe->families[2].family, "Unknown");
    const XrayLineFamily* k = find_family(*fe, "K");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->lines.size(), 2u);
    EXPECT_EQ(k->lines[0].name, "Kalpha");
    EXPECT_EQ(k->lines[0].label, "Kalpha");
    EXPECT_DOUBLE_EQ(k->lines[0].energy_kev, 6.404);
    EXPECT_EQ(k->lines[1].name, "Kbeta");
    EXPECT_DOUBLE_EQ(k->lines[1].relative_intensity, 0.13);
    EXPECT_EQ(find_family(*fe, "Unknown")->lines.size(), 2u);

    // An element of the table without lines stays, with no families.
    const ElementRecord* ne = find_element(catalogue, "Ne");
    ASSERT_NE(ne, nullptr);
    EXPECT_TRUE(ne->families.empty());
    EXPECT_EQ(find_element(catalogue, "fe"), nullptr);  // exact, case-sensitive
    EXPECT_EQ(find_family(*ne, "K"), nullptr);
}

TEST(ElementCatalogue, DropsWeakAndVeryLowEnergyLinesAndEmptiedFamilies) {
    const std::string lines =
        "Fe,Kalpha,6.4,0.01\n"    // kept: limits are inclusive
        "Fe,Kbeta,7.0,0.009\n"    // dropped
        "Fe,Lalpha,0.05,1.0\n"    // kept
        "Fe,Ll,0.049,1.0\n"       // dropped
        "O,Kalpha,0.525,0.005\n"  // O's only family disappears
        "Ne,Kalpha,nan,1.0\n";    // not comparable: stays
    const auto catalogue = load_element_catalogue(kTable, lines);
    ASSERT_TRUE(catalogue.valid);
    const ElementRecord* fe = find_element(catalogue, "Fe");
    ASSERT_EQ(fe->families.size(), 2u);
    ASSERT_EQ(fe->families[0].lines.size(), 1u);
    EXPECT_EQ(fe->families[0].lines[0].name, "Kalpha");
    ASSERT_EQ(fe->families[1].lines.size(), 1u);
    EXPECT_EQ(fe->families[1].lines[0].name, "Lalpha");
    EXPECT_TRUE(find_element(catalogue, "O")->families.empty());
    ASSERT_EQ(find_element(catalogue, "Ne")->families.size(), 1u);
    EXPECT_TRUE(std::isnan(find_element(catalogue, "Ne")->families[0].lines[0].energy_kev));
}

TEST(ElementCatalogue, MalformedFilesGiveAnInvalidCatalogueWithoutThrowing) {
    struct Case {
        const char* what;
        std::string table;
        std::string lines;
    };
    const Case cases[] = {
        {"header without #", "symbol,name,atomic_number\nFe,Iron,26\n", ""},
        {"trailing comma leaves three fields", kTable, "Fe,Kalpha,6.4,\n"},
        {"too few table fields", "Fe,Iron\n", ""},
        {"atomic number out of int32", "Fe,Iron,99999999999\n", ""},
        {"text in the energy column", kTable, "Fe,Kalpha,six,1.0\n"},
        {"text in the intensity column", kTable, "Fe,Kalpha,6.4,strong\n"},
        {"energy out of range", kTable, "Fe,Kalpha,1e999,1.0\n"},
    };
    for (const auto& c : cases) {
        ElementCatalogue catalogue;
        EXPECT_NO_THROW(catalogue = load_element_catalogue(c.table, c.lines)) << c.what;
        EXPECT_FALSE(catalogue.valid) << c.what;
        EXPECT_TRUE(catalogue.elements.empty()) << c.what;
    }
}

TEST(ElementCatalogue, NumberPrefixesAndLineEndsFollowTheTextRules) {
    // The longest numeric prefix is used; the rest of a field is ignored.
    const auto a = load_element_catalogue("Fe,Iron,26 (iron)\n", "Fe,Kalpha,6.404keV,1.0x\n");
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.elements[0].atomic_number, 26);
    EXPECT_DOUBLE_EQ(a.elements[0].families[0].lines[0].energy_kev, 6.404);

    const auto lf = load_element_catalogue("Fe,Iron,26\nO,Oxygen,8\n", "Fe,Kalpha,6.4,1\n");
    const auto crlf = load_element_catalogue("Fe,Iron,26\r\nO,Oxygen,8\r\n", "Fe,Kalpha,6.4,1\r\n");
    ASSERT_TRUE(crlf.valid);
    ASSERT_EQ(crlf.elements.size(), lf.elements.size());
    EXPECT_EQ(crlf.elements[1].symbol, "O");
    EXPECT_EQ(crlf.elements[0].families[0].lines[0].name, "Kalpha");

    const auto empty = load_element_catalogue("", "");
    EXPECT_TRUE(empty.valid);
    EXPECT_TRUE(empty.elements.empty());
}

TEST(ElementCatalogue, ShippedResourceFilesLoad) {
    const FilesystemAlgorithmResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto table = provider.read("periodic-table/stage1b_periodic_table.csv");
    const auto lines = provider.read("databases/element_lines_nist.csv");
    ASSERT_TRUE(table && lines);
    const auto catalogue = load_element_catalogue(*table, *lines);
    ASSERT_TRUE(catalogue.valid);
    EXPECT_EQ(catalogue.elements.size(), 95u);
    const ElementRecord* fe = find_element(catalogue, "Fe");
    ASSERT_NE(fe, nullptr);
    EXPECT_EQ(fe->atomic_number, 26);
    const XrayLineFamily* k = find_family(*fe, "K");
    ASSERT_NE(k, nullptr);
    ASSERT_GE(k->lines.size(), 2u);
    // Reference energies (Bearden): Fe Ka1 6.4038, Ka2 6.3908, Kb1 7.0580 keV.
    EXPECT_NEAR(k->lines[0].energy_kev, 6.40, 0.01);
    EXPECT_EQ(k->lines[0].label, "Kalpha");
    EXPECT_EQ(k->lines[1].label, "Kbeta");
    EXPECT_NEAR(k->lines[1].energy_kev, 7.058, 0.01);
    // Kbeta/Kalpha of iron is about 0.13 in every published table.
    EXPECT_NEAR(k->lines[1].relative_intensity, 0.13, 0.02);
    // The quantification calibration ships as a comment line only.
    const auto calibration = provider.read("databases/stage1b_quant_calibration.csv");
    ASSERT_TRUE(calibration.has_value());
    EXPECT_TRUE(split_resource_lines(*calibration).empty());
}

}  // namespace
}  // namespace tyx::algorithm
