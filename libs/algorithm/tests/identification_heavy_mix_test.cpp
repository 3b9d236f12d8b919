// Identification without an element list of a light matrix holding heavy elements whose L and M
// lines lie on each other's (Mo L alpha 49 eV from Pb M alpha, both beside S K alpha; Zr L, W M,
// Ba L and M), on the project's synthetic spectra through the pipeline as the analysis runs it.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "synthetic_pipeline.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::algorithm {
namespace {

const std::vector<::tyx::testing::SyntheticComponent> kHeavyMix{{"Al", 0.5}, {"Zr", 0.1}, {"Mo", 0.1},
                                                                {"Ba", 0.1}, {"W", 0.1},  {"Pb", 0.1}};

std::set<std::string> labelled_elements(double beam_kv, std::uint64_t seed, double total_counts) {
    ::tyx::testing::SyntheticSpectrumOptions options =
        test::synthetic_options(kHeavyMix, beam_kv, seed, ::tyx::testing::with_line_weights_detector({}));
    options.total_counts = total_counts;
    const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);
    SpectrumProcessingPipeline pipeline;
    if (!test::run_on_synthetic(pipeline, options, spectrum)) {
        ADD_FAILURE() << "the pipeline did not run";
        return {};
    }
    return test::labelled_elements(pipeline);
}

std::string text(const std::set<std::string>& elements) {
    std::string out;
    for (const std::string& e : elements) {
        out += e + " ";
    }
    return out;
}

// Mo, W and Pb are named at every beam energy from 10 kV on and seed, and nothing else is named
// at any beam energy: what the fit leaves of the continuum between the detector window's N K and
// O K edges named Ti, V, Cr and O, Mo named by its L beta beside S K alpha was put back out in
// favour of S, S took Mo L alpha (14 eV away) at 5 kV where Mo was not named, and Yb took a peak
// that noise raised on W Ll at 20 kV. Ten times the counts (a long acquisition, a map's sum) must
// not name more, though the background's few per cent below the continuum then stand out of the
// counting noise (Bi L alpha at 15 kV, Y K alpha at 25 and 30 kV, Rh L beta at 5 kV) and the
// continuum's hump between the window's N K and O K edges is a peak before any fit (Ti L alpha).
TEST(HeavyMixIdentification, NamesItsHeavyElementsAndNothingElse) {
    const std::set<std::string> specimen{"Al", "Zr", "Mo", "Ba", "W", "Pb"};
    struct Case {
        double total_counts;
        std::vector<double> beam_kv;
    };
    const std::vector<Case> cases{{1e6, {5.0, 10.0, 15.0, 20.0, 30.0}},
                                  {1e7, {5.0, 10.0, 15.0, 20.0, 25.0, 30.0}}};
    for (const Case& c : cases) {
        for (const double kv : c.beam_kv) {
            for (std::uint64_t seed = 1; seed <= 5; ++seed) {
                const std::set<std::string> named = labelled_elements(kv, seed, c.total_counts);
                const std::string where = std::to_string(static_cast<int>(kv)) + " kV, seed " + std::to_string(seed) +
                                          ", " + std::to_string(static_cast<long long>(c.total_counts)) +
                                          " counts: " + text(named);
                if (kv >= 10.0) {
                    for (const char* element : {"Mo", "W", "Pb"}) {
                        EXPECT_TRUE(named.count(element)) << element << " at " << where;
                    }
                }
                for (const std::string& element : named) {
                    EXPECT_TRUE(specimen.count(element)) << element << " at " << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tyx::algorithm
