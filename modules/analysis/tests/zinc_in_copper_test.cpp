// Copper with 10 and 20 wt% Zn, quantified from the project's synthetic spectra (1e6 counts, the
// line weights' detector) through the analysis service, without and with the element list, with
// the request's defaults and the analysis page's.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tyx/testing/synthetic_spectrum.h"
#include "synthetic_request.h"

namespace tyx::analysis {
namespace {

// Zn K alpha lies alone between Cu K alpha and K beta, while Zn's L family lies under Cu L. Both
// families were in sight and were judged together, on the joint reference's strongest line, Zn L
// alpha, which Cu L buries: Zn, at 1.5 sigma, was not named at all from 15 kV on (Cu 100 %),
// while its K alpha by itself stood at 39 sigma. Now each element is named and within 5 % of its
// share, from K alpha, and nothing else is named.
TEST(ZincInCopper, ZincKAlphaBetweenCopperKLinesNamesZinc) {
    for (const double zinc : {0.1, 0.2}) {
        const std::vector<::tyx::testing::SyntheticComponent> alloy{{"Cu", 1.0 - zinc}, {"Zn", zinc}};
        for (const double kv : {15.0, 20.0, 30.0}) {
            for (const std::uint64_t seed : {0, 1}) {
                for (const bool listed : {false, true}) {
                    for (const bool page_defaults : {false, true}) {
                        const models::AnalysisResultBundle bundle =
                            testing::analyse_specimen(alloy, kv, seed, listed, page_defaults);
                        const std::string where = std::to_string(static_cast<int>(100 * zinc)) + " % Zn at " +
                                                  std::to_string(static_cast<int>(kv)) + " kV, seed " +
                                                  std::to_string(seed) + (listed ? ", listed" : "") +
                                                  (page_defaults ? ", page defaults: " : ": ") +
                                                  testing::rows_text(bundle);
                        ASSERT_EQ(bundle.quant_rows.size(), 2u) << where;
                        double sum = 0.0;
                        for (const models::QuantResultRow& row : bundle.quant_rows) {
                            sum += row.weight_percent;
                        }
                        ASSERT_GT(sum, 0.0) << where;
                        for (const models::QuantResultRow& row : bundle.quant_rows) {
                            ASSERT_TRUE(row.element == "Cu" || row.element == "Zn") << where;
                            EXPECT_EQ(row.line, "Kalpha") << where;
                            const double share = row.element == "Zn" ? zinc : 1.0 - zinc;
                            EXPECT_NEAR(row.weight_percent / sum / share, 1.0, 0.05) << row.element << " in " << where;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
