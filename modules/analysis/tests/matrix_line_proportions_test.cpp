// Lines just above one of their element's own edges leave a diluted specimen far more readily than
// the pure element whose proportions the fit's references hold: in stainless steel Fe L-beta and
// L-beta3 stand 1.5-2 times their pure shares against L-alpha, and the Fe L lines the fit left out
// lay under Ni L-alpha. Synthetic spectra of the test-support library (line-weights detector, 1e6
// counts) through the analysis service, XPP.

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

struct Read {
    double over_true = 0.0;  // its share of the specimen's elements found over its true share
    std::string line;
};

// Per element of the specimen, what the analysis reads; an element without a row is missing.
std::map<std::string, Read> read(const std::vector<::tyx::testing::SyntheticComponent>& composition, double beam_kv,
                                 std::uint64_t seed, bool listed, std::string& text) {
    const models::AnalysisResultBundle bundle = testing::analyse_specimen(composition, beam_kv, seed, listed);
    std::map<std::string, Read> found;
    double found_sum = 0.0;
    double true_sum = 0.0;
    for (const auto& c : composition) {
        true_sum += c.mass_fraction;
    }
    text += testing::rows_text(bundle);
    for (const models::QuantResultRow& row : bundle.quant_rows) {
        for (const auto& c : composition) {
            if (c.symbol == row.element) {
                found[row.element] = {row.weight_percent, row.line};
                found_sum += row.weight_percent;
            }
        }
    }
    for (const auto& c : composition) {
        if (const auto it = found.find(c.symbol); it != found.end()) {
            it->second.over_true = (it->second.over_true / found_sum) / (c.mass_fraction / true_sum);
        }
    }
    return found;
}

// Fe 70 / Cr 18 / Ni 10 / Mn 2 wt%, noise-free and with counting noise. At 5 kV every element is
// read from its L lines, at 10 kV Ni still is (its K edge gives U = 1.2): Ni L-alpha read 1.11-1.13
// of its share, the window under it holding 4500 counts of Fe where Fe's lines put 10800. K lines
// within 5 %, L lines within 10 %. Cr K-alpha is left out: Fe K-alpha fluoresces it, which the
// correction takes out and the generator does not put in.
TEST(MatrixLineProportions, NickelLAlphaBesideIronLInStainlessSteel) {
    const std::vector<::tyx::testing::SyntheticComponent> steel{{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.10}, {"Mn", 0.02}};
    struct Cell {
        double kv;
        bool listed;
    };
    for (const Cell cell : {Cell{5.0, true}, Cell{10.0, false}, Cell{10.0, true}}) {
        for (const std::uint64_t seed : {0, 1, 2, 3}) {
            std::string text;
            const auto found = read(steel, cell.kv, seed, cell.listed, text);
            char where[48];
            std::snprintf(where, sizeof where, "%.0f kV, seed %llu%s: ", cell.kv,
                          static_cast<unsigned long long>(seed), cell.listed ? ", listed" : "");
            SCOPED_TRACE(where + text);
            for (const char* symbol : {"Fe", "Cr", "Ni"}) {
                const auto it = found.find(symbol);
                ASSERT_NE(it, found.end()) << symbol;
                const bool k_line = it->second.line.starts_with('K');
                if (k_line && std::string(symbol) == "Cr") {
                    continue;
                }
                EXPECT_NEAR(it->second.over_true, 1.0, k_line ? 0.05 : 0.10) << symbol << " " << it->second.line;
            }
            EXPECT_EQ(found.at("Ni").line, "Lalpha");
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
