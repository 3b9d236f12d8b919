// Every element the analysis reads is named on the page: an element whose line lies in another
// element's peak (Mn K-alpha inside Cr K-beta's in stainless steel, 48 eV apart) gets a label of
// its own, in a qualitative and in a quantified result, so that the identification table lists
// what the quantification lists.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "synthetic_request.h"
#include "tyx/analysis/analysis_service.h"

namespace tyx::analysis {
namespace {

using testing::specimen_options;
using testing::synthetic_request;
using testing::with_page_defaults;

std::string joined(const std::set<std::string>& symbols) {
    std::string text;
    for (const std::string& symbol : symbols) {
        text += symbol + " ";
    }
    return text;
}

TEST(SharedPeakLabels, EveryFittedAndQuantifiedElementIsLabelled) {
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    // The simulator's steel at 20 kV: a spot's first seconds and its full live time.
    for (const double total : {6e4, 6e5}) {
        const ::tyx::testing::SyntheticSpectrumOptions options = specimen_options(
            {{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.09}, {"Mn", 0.02}, {"Si", 0.01}}, 20.0, 5, total, true);
        const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);
        for (const std::int32_t method : {models::kQuantNone, models::kQuantZaf}) {
            SCOPED_TRACE(std::to_string(total) + " counts, method " + std::to_string(method));
            const models::AnalysisResultBundle bundle =
                service.run_analysis_task(with_page_defaults(synthetic_request(spectrum, options, method)));
            ASSERT_TRUE(bundle.success);
            std::set<std::string> labelled;
            for (const models::PeakLabelRow& label : bundle.peak_labels) {
                if (!label.element.empty()) {
                    labelled.insert(label.element);
                }
            }
            for (const models::FitComponent& component : bundle.fit_components) {
                EXPECT_TRUE(labelled.contains(component.element)) << component.element << " fitted; labelled: " << joined(labelled);
            }
            for (const models::QuantResultRow& row : bundle.quant_rows) {
                EXPECT_TRUE(row.below_detection_limit || labelled.contains(row.element))
                    << row.element << " quantified; labelled: " << joined(labelled);
            }
            EXPECT_TRUE(labelled.contains("Mn")) << joined(labelled);
            // The rows of the further names count among the peaks the summary gives.
            EXPECT_EQ(bundle.summary, std::to_string(bundle.peaks.size()) + " peaks");
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
