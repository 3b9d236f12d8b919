// Every measured spectrum of testing/data/spectra (see the README there) through the analysis
// service as the analysis page runs it: without a list it names exactly the specimen's elements
// (a carbon coat besides), and with the list narrowed to the specimen XPP reads every element of
// at least 5 wt% within the bars below. Compositions are the certified or nominal ones of the
// README. The spectra the analysis still gets wrong are held to what it gives now, so that a
// change either way shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "measured_spectrum.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"

namespace tyx::analysis {
namespace {

using testing::joined;
using testing::reported_elements;

// What the analysis gives now on a spectrum it gets wrong.
struct KnownMiss {
    // Without a list, exactly these; none where it names the specimen as the others do.
    std::optional<std::set<std::string>> named;
    // With the list narrowed, where XPP misses the bars: each element's reading (wt%) within these.
    std::map<std::string, std::pair<double, double>> xpp;
};

struct Specimen {
    const char* file;
    std::map<std::string, double> wt;  // wt%
    std::optional<KnownMiss> miss = std::nullopt;
};

const std::vector<Specimen>& specimens() {
    static const std::map<std::string, double> adm6005a{{"O", 33.98}, {"Al", 6.64}, {"Si", 4.05}, {"Ca", 6.83},
                                                        {"Ti", 7.13}, {"Zn", 10.55}, {"Ge", 30.37}};
    static const std::vector<Specimen> table{
        {"Si_15kV.msa", {{"Si", 100.0}}},
        {"C_15kV.msa", {{"C", 100.0}}},
        {"SiO2_15kV.msa", {{"O", 53.26}, {"Si", 46.74}}},
        {"MgO_20kV.msa", {{"O", 39.70}, {"Mg", 60.30}}},
        {"Al2O3_20kV.msa", {{"O", 47.07}, {"Al", 52.93}}},
        {"CaF2_20kV.msa", {{"F", 48.67}, {"Ca", 51.33}}},
        {"Fe_20kV.msa", {{"Fe", 100.0}}},
        {"K411_15kV.msa", {{"O", 42.37}, {"Mg", 8.85}, {"Si", 25.38}, {"Ca", 11.06}, {"Fe", 11.21}}},
        {"BaCl2_10kV.msa", {{"Cl", 34.05}, {"Ba", 65.95}}},
        {"Ti_10kV.msa", {{"Ti", 100.0}}},
        {"Si_10kV.msa", {{"Si", 100.0}}},
        {"Al_15kV.msa", {{"Al", 100.0}}},
        {"MgO_15kV.msa", {{"O", 39.70}, {"Mg", 60.30}}},
        {"Al_20kV.msa", {{"Al", 100.0}}},
        {"ADM6005a_20kV_a.msa", adm6005a},
        {"ADM6005a_20kV_b.msa", adm6005a},
        {"Ti_20kV.msa", {{"Ti", 100.0}}},
        // Ti K-alpha 45 eV above Ba L-alpha: Ti's estimate is nearly Ba L-alpha's flank, and the
        // coherent 1 % shape error of Ba's L lines under it holds Ti's significance near 2 (with
        // the list too, so Ti has no row; the other rows hold the bars).
        {"K2496_10kV.msa", {{"O", 30.82}, {"Si", 22.19}, {"Ti", 2.30}, {"Ba", 42.40}},
         KnownMiss{std::set<std::string>{"Ba", "O", "Si"}, {}}},
        // Measured on the detector whose entrance its standards' continuum gave (B named at 14
        // sigma, where the table's window left it at 3.3). With the list, XPP reads B at a quarter:
        // the line weights keep the table's detector, because the fitted entrance, which passes a
        // tenth of the table's at B K-alpha, read B at 34 % and N at 66 %, and the same detector's
        // O and F 5 to 11 % low (MgO, Al2O3, CaF2, K411; the mean error 5.7 %).
        {"BN_25kV.msa", {{"B", 43.56}, {"N", 56.44}},
         KnownMiss{std::nullopt, {{"B", {5.0, 20.0}}, {"N", {80.0, 95.0}}}}},
    };
    return table;
}

models::AnalysisResultBundle analyse(const Specimen& s, bool narrowed) {
    const testing::MeasuredSpectrum spectrum = testing::read_measured_spectrum(s.file);
    std::vector<std::string> list;
    if (narrowed) {
        for (const auto& [element, wt] : s.wt) {
            list.push_back(element);
        }
    }
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    return service.run_analysis_task(testing::measured_request(spectrum, list));
}

// Every element of the specimen is named, and nothing else but a carbon coat and what the
// spectrum shows besides, which may be named: the O K-alpha of the surface oxide of the pure C,
// Al and Si (1e4 to 2e4 counts at 0.52 keV) and of boron nitride, and the Ca K of the C standard
// (see the README of the spectra); what is named besides is printed.
TEST(MeasuredSpectraTable, WithoutAListNamesEveryElementOfTheSpecimen) {
    const std::map<std::string, std::set<std::string>> shown_besides{
        {"C_15kV.msa", {"O", "Ca"}}, {"Al_15kV.msa", {"O"}}, {"Al_20kV.msa", {"O"}},
        {"Si_15kV.msa", {"O"}},      {"Si_10kV.msa", {"O"}}, {"BN_25kV.msa", {"O"}},
    };
    int exact = 0;
    for (const Specimen& s : specimens()) {
        const models::AnalysisResultBundle bundle = analyse(s, false);
        ASSERT_TRUE(bundle.success) << s.file;
        const std::set<std::string> found = reported_elements(bundle);
        std::set<std::string> besides;
        for (const std::string& element : found) {
            if (!s.wt.count(element) && element != "C") {
                besides.insert(element);
            }
        }
        const bool missed = s.miss && s.miss->named;
        exact += besides.empty() && !missed ? 1 : 0;
        std::printf("%-20s identified: %s%s%s%s\n", s.file, joined(found).c_str(), besides.empty() ? "" : "; besides: ",
                    joined(besides).c_str(), missed ? " (known miss)" : "");
        if (missed) {
            EXPECT_EQ(found, *s.miss->named) << s.file << " names otherwise than it did: update its row";
            continue;
        }
        for (const auto& [element, wt] : s.wt) {
            EXPECT_TRUE(found.count(element)) << s.file << ": " << element << " missing; found " << joined(found);
        }
        for (const std::string& element : besides) {
            EXPECT_TRUE(shown_besides.count(s.file) && shown_besides.at(s.file).count(element))
                << s.file << " names " << element;
        }
    }
    std::printf("%d of %zu spectra name exactly their elements and a coat\n", exact, specimens().size());
}

// XPP, oxygen measured, the request's defaults. The bars are those the quantification held on
// these spectra when the list was right: mean relative error over the elements of at least
// 5 wt% within 5 %, none beyond 14 %.
TEST(MeasuredSpectraTable, WithTheListNarrowedXppReadsTheSpecimen) {
    double sum = 0.0;
    double worst = 0.0;
    int n = 0;
    for (const Specimen& s : specimens()) {
        const models::AnalysisResultBundle bundle = analyse(s, true);
        ASSERT_TRUE(bundle.success) << s.file;
        std::map<std::string, double> got;
        for (const auto& row : bundle.quant_rows) {
            got[row.element] += row.weight_percent;
        }
        std::printf("%-20s", s.file);
        const bool missed = s.miss && !s.miss->xpp.empty();
        for (const auto& [element, wt] : s.wt) {
            const double read = got.count(element) ? got.at(element) : 0.0;
            const double error = std::abs(read / wt - 1.0);
            std::printf(" %s %.2f (%+.1f %%)", element.c_str(), read, (read / wt - 1.0) * 100.0);
            if (missed) {
                const auto [low, high] = s.miss->xpp.at(element);
                EXPECT_TRUE(read >= low && read <= high)
                    << s.file << " " << element << " reads " << read << " wt% otherwise than it did: update its row";
            } else if (wt >= 5.0) {
                sum += error;
                worst = std::max(worst, error);
                ++n;
                EXPECT_LE(error, 0.14) << s.file << " " << element;
            }
        }
        std::printf("%s\n", missed ? " (known miss)" : "");
    }
    ASSERT_GT(n, 0);
    std::printf("mean %.2f %%, worst %.2f %% over %d elements\n", 100.0 * sum / n, 100.0 * worst, n);
    EXPECT_LE(sum / n, 0.05);
}

}  // namespace
}  // namespace tyx::analysis
