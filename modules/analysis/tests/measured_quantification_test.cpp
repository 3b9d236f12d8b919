// Quantification of measured standards at 10, 15 and 20 kV (testing/data/spectra, see the README
// there) through the analysis service as the analysis page runs it, with the element list
// narrowed to the specimen: oxygen measured, and oxygen by stoichiometry. The certified
// compositions are the standards' (also in each file's header).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "measured_spectrum.h"
#include "synthetic_request.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/algorithm/matrix_correction.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/xpp_correction.h"
#include "tyx/analysis/result_builders.h"
#include "tyx/foundation/numbers.h"

namespace tyx::analysis {
namespace {

struct Standard {
    const char* file;
    std::map<std::string, double> certified;  // wt%
    bool oxide;                               // oxygen by stoichiometry applies
    double tolerance;                         // relative, oxygen measured, elements >= 5 wt%
};

// Within 10 % relative (F in CaF2 15 %) with oxygen measured. SiO2 (15 kV, the 5 eV-channel
// detector) read Si +11.8 %, O -10.4 % with the atomic data's K yields alone and +9.4 %, -8.3 %
// with the blended ones. BaCl2 (10 kV, Ba from L-alpha at U = 1.9) holds the bar since the
// weights ionise L subshells with a Bethe constant 1.45 times the K shell's; with one constant
// for both it read Ba +9.8 %, Cl -19.0 %.
const std::vector<Standard>& standards() {
    static const std::vector<Standard> table{
        {"MgO_20kV.msa", {{"O", 39.70}, {"Mg", 60.30}}, true, 0.10},
        {"Al2O3_20kV.msa", {{"O", 47.07}, {"Al", 52.93}}, true, 0.10},
        {"CaF2_20kV.msa", {{"F", 48.67}, {"Ca", 51.33}}, false, 0.10},
        {"Fe_20kV.msa", {{"Fe", 100.0}}, false, 0.10},
        {"K411_15kV.msa", {{"O", 42.37}, {"Mg", 8.85}, {"Si", 25.38}, {"Ca", 11.06}, {"Fe", 11.21}}, true, 0.10},
        {"BaCl2_10kV.msa", {{"Cl", 34.05}, {"Ba", 65.95}}, false, 0.10},
        {"SiO2_15kV.msa", {{"O", 53.26}, {"Si", 46.74}}, true, 0.10},
    };
    return table;
}

struct Quantified {
    std::map<std::string, double> wt;
    std::map<std::string, std::string> line;
    std::string text;
};

// The standard analysed with the list narrowed to its elements.
models::AnalysisResultBundle analyse(const Standard& standard, bool stoichiometric_oxygen, bool page_defaults = false) {
    const testing::MeasuredSpectrum spectrum = testing::read_measured_spectrum(standard.file);
    std::vector<std::string> list;
    for (const auto& [element, wt] : standard.certified) {
        list.push_back(element);
    }
    models::AnalysisRequest request = testing::measured_request(spectrum, list);
    request.add_stoichiometric_oxygen = stoichiometric_oxygen;
    if (page_defaults) {
        request = testing::with_page_defaults(std::move(request));
    }
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    return service.run_analysis_task(request);
}

Quantified quantify(const Standard& standard, bool stoichiometric_oxygen, bool page_defaults = false) {
    const models::AnalysisResultBundle bundle = analyse(standard, stoichiometric_oxygen, page_defaults);
    Quantified q;
    q.text = std::string(standard.file) + ": ";
    for (const models::QuantResultRow& row : bundle.quant_rows) {
        q.wt[row.element] += row.weight_percent;
        q.line[row.element] = row.line;
        q.text += row.element + " " + row.line + " " + foundation::format_fixed(row.weight_percent, 2) + "; ";
    }
    return q;
}

double tolerance_of(const Standard& s, const std::string& element) {
    return element == "F" ? 0.15 : s.tolerance;
}

// With the request's defaults and with the analysis page's.
TEST(MeasuredQuantification, OxygenMeasuredWithTheListNarrowedToTheSpecimen) {
    for (const bool page_defaults : {false, true}) {
        for (const Standard& s : standards()) {
            const Quantified q = quantify(s, false, page_defaults);
            std::printf("%s%s, O measured:", s.file, page_defaults ? " (page defaults)" : "");
            for (const auto& [element, certified] : s.certified) {
                const double got = q.wt.count(element) ? q.wt.at(element) : 0.0;
                std::printf(" %s %.2f (%+.1f %%)", element.c_str(), got, (got / certified - 1.0) * 100.0);
                ASSERT_TRUE(q.wt.count(element)) << element << " in " << q.text;
                if (certified >= 5.0) {
                    EXPECT_NEAR(got / certified, 1.0, tolerance_of(s, element)) << element << " in " << q.text;
                }
            }
            std::printf("\n");
        }
    }
    // Ba shows only its L and M families at 10 kV; its L-alpha (U = 1.9) is the analysed line.
    const Quantified bacl2 = quantify(standards()[5], false);
    EXPECT_EQ(bacl2.line.at("Ba"), "Lalpha") << bacl2.text;
}

// A peak that no listed element explains is reported, with a message, where it stands: not the
// detector's noise peak at 0 keV (millions of counts on the BaCl2 and SiO2 standards), and its
// label on its own top, not on a listed line's that the fitted curve leads to (the rest at
// 4.97 keV beside Ba L-beta at 4.83 keV on BaCl2).
TEST(MeasuredQuantification, UnexplainedPeaksAreReportedWhereTheyStand) {
    for (const Standard& s : standards()) {
        const models::AnalysisResultBundle bundle = analyse(s, false);
        std::size_t unexplained = 0;
        for (const models::PeakLabelRow& label : bundle.peak_labels) {
            if (label.line != kUnexplainedPeakLine) {
                continue;
            }
            ++unexplained;
            EXPECT_GT(label.energy_kev, 0.1) << s.file;
            for (const models::PeakLabelRow& named : bundle.peak_labels) {
                if (!named.element.empty()) {
                    EXPECT_GT(std::abs(named.energy_kev - label.energy_kev), 0.03)
                        << s.file << ": unexplained peak at " << label.energy_kev << " keV on " << named.element << " "
                        << named.line;
                }
            }
        }
        EXPECT_EQ(bundle.messages.size(), unexplained) << s.file;
    }
}

// Oxygen by stoichiometry: every cation within 5 % of the composition that the correction's
// common oxides give the certified cations (K411 holds FeO where the correction reckons Fe2O3:
// Fe 11.16 wt%, not the certified 11.21). With the atomic data's K yields alone Fe in K411 read
// 6.5 % low: its K-alpha weight stood 7-8 % high against the light elements' (the test below).
TEST(MeasuredQuantification, OxygenByStoichiometryCations) {
    const algorithm::CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database);
    for (const Standard& s : standards()) {
        if (!s.oxide) {
            continue;
        }
        algorithm::Composition expected;
        for (const auto& [element, wt] : s.certified) {
            if (element != "O") {
                expected[element] = wt / 100.0;
            }
        }
        algorithm::add_oxygen_by_stoichiometry(expected, *database);
        const Quantified q = quantify(s, true);
        std::printf("%s, O by stoichiometry:", s.file);
        for (const auto& [element, fraction] : expected) {
            const double reference = 100.0 * fraction;
            const double got = q.wt.count(element) ? q.wt.at(element) : 0.0;
            std::printf(" %s %.2f of %.2f (%+.1f %%)", element.c_str(), got, reference,
                        (got / reference - 1.0) * 100.0);
            if (element == "O") {
                continue;
            }
            EXPECT_NEAR(got / reference, 1.0, 0.05) << element << " in " << q.text;
        }
        std::printf("\n");
    }
}

// The weights' scale across elements, which no normalised result shows: standards measured in
// one session at one beam current give, per K-alpha line, net counts per nA s over the model's
// prediction (the line's weight x the certified mass fraction / the XPP factor at the certified
// composition). That is the detector's collection, the same for every line where the weights hold.
// With the atomic data's K fluorescence yields alone the cations agreed within 4 % (Mg, Al, Ca,
// Si), except Fe K-alpha, 7-8 % low at 20 kV in pure Fe and at 15 kV in the glass alike: an
// emitter constant, not the matrix nor the overvoltage. The light elements' yields differ by
// 13-17 % between the published compilations, Fe's by 1 %: with Hubbell's 1994 fit from Na up Fe
// read 3-4 % high; with the geometric mean of the two, which the line table now holds, every
// cation lies within 3 % of the median in both sessions (held to 5 %). O and F K-alpha stand
// within 9 % (window, coat and a strong absorption correction; held to 12 %).
TEST(MeasuredQuantification, LineWeightsHoldAcrossElementsInOneSession) {
    const auto& all = standards();
    const std::vector<std::vector<Standard>> sessions{{all[0], all[1], all[2], all[3]},  // 20 kV, one day, 1.17 nA
                                                      {all[4]}};                         // K411 at 15 kV
    const algorithm::CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto database = provider.element_database("databases/ElamDB_Brief.ndb", "databases/edge_energies.csv");
    ASSERT_TRUE(database);
    for (const std::vector<Standard>& session : sessions) {
        std::map<std::string, double> collection;  // "file element" -> counts per nA s per predicted
        std::vector<double> cations;
        for (const Standard& s : session) {
            const testing::MeasuredSpectrum spectrum = testing::read_measured_spectrum(s.file);
            ASSERT_GT(spectrum.probe_current_na, 0.0) << s.file;
            const models::AnalysisResultBundle bundle = analyse(s, false);
            algorithm::Composition certified;
            for (const auto& [element, wt] : s.certified) {
                certified[element] = wt / 100.0;
            }
            for (const models::QuantResultRow& row : bundle.quant_rows) {
                ASSERT_EQ(row.line, "Kalpha") << s.file << " " << row.element;
                const double ec = database->at(row.element).edge_energy_kev(algorithm::LineFamily::K);
                const algorithm::XppFactor t = algorithm::xpp_factor(
                    row.element, row.line_energy_kev, algorithm::LineFamily::K, ec, spectrum.beam_kv,
                    spectrum.takeoff_deg * std::numbers::pi / 180.0, certified, *database, 1.0, 1.0);
                ASSERT_EQ(t.status, algorithm::XppStatus::ok) << s.file << " " << row.element;
                // net_intensity is the row's net counts over the line's weight.
                const double c = row.net_intensity * t.value /
                                 (certified.at(row.element) * spectrum.probe_current_na * spectrum.live_time_s);
                collection[std::string(s.file) + " " + row.element] = c;
                if (row.element != "O" && row.element != "F") {
                    cations.push_back(c);
                }
            }
        }
        ASSERT_GE(cations.size(), 4u);
        std::sort(cations.begin(), cations.end());
        const double median = (cations[(cations.size() - 1) / 2] + cations[cations.size() / 2]) / 2.0;
        for (const auto& [line, c] : collection) {
            const bool anion = line.ends_with(" O") || line.ends_with(" F");
            std::printf("%s K-alpha: %+.1f %% of the cations' median\n", line.c_str(), (c / median - 1.0) * 100.0);
            EXPECT_NEAR(c / median, 1.0, anion ? 0.12 : 0.05) << line;
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
