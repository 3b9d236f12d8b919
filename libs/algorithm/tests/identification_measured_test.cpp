// Identification on measured spectra of standards (testing/data/spectra, see the README there) at
// 10, 15 and 20 kV, through the pipeline as the analysis runs it: each names exactly the
// elements of its specimen, and the carbon coat (and what a standard has taken up, where its
// spectrum shows it clearly). The spectra hold what a real detector adds and
// a synthetic spectrum does not: escape peaks (Ca K alpha less Si K alpha in CaF2), sum peaks
// (Mg K alpha twice in MgO, Mg + Ca in K411) and incomplete charge collection.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/testing/measured_spectra.h"

namespace tyx::algorithm {
namespace {

using tyx::testing::joined_symbols;

using Measured = testing::MeasuredSpectrumFile;

Measured read_msa(const std::string& name) {
    Measured m = testing::read_measured_spectrum_file(std::string(TYX_MEASURED_SPECTRA_DIR) + "/" + name);
    EXPECT_TRUE(m.ok) << name;
    return m;
}

std::set<std::string> identified(const Measured& m, BackgroundMethod background) {
    SpectrumProcessingPipeline pipeline;
    pipeline.set_resource_root(TYX_ALGORITHM_RESOURCE_DIR);
    pipeline.set_significance(3.0);  // the analysis request's default
    pipeline.set_calibration(m.offset_kev, m.gain_kev, 0.0);
    pipeline.set_inverse_calibration(0.0, 1.0 / m.gain_kev, 0.0);
    pipeline.set_beam_energy_kev(m.beam_kv);
    pipeline.set_takeoff_angle_deg(m.elevation_deg);
    pipeline.set_background_method(static_cast<std::int32_t>(background));
    std::set<std::string> found;
    if (!pipeline.run(m.counts, m.live_time_s)) {
        ADD_FAILURE() << "the pipeline did not run";
        return found;
    }
    for (const LegacyPeak& peak : pipeline.legacy_peaks()) {
        for (const LegacyPeakLabel& label : peak.labels) {
            found.insert(label.element);
        }
    }
    for (const ComponentCurve& component : pipeline.component_curves()) {
        found.insert(component.element);
    }
    return found;
}

TEST(MeasuredIdentification, StandardsAtTenFifteenAndTwentyKilovoltsNameExactlyTheirElements) {
    struct Case {
        const char* file;
        std::set<std::string> present;
        std::set<std::string> shown_too = {};  // in the spectrum, beside the certified elements
    };
    const Case cases[] = {
        {"MgO_20kV.msa", {"Mg", "O"}},
        {"Al2O3_20kV.msa", {"Al", "O"}},
        {"CaF2_20kV.msa", {"Ca", "F"}},
        {"Fe_20kV.msa", {"Fe"}},
        {"K411_15kV.msa", {"O", "Mg", "Si", "Ca", "Fe"}},
        // Ba shows only its L and M families at 10 kV; its L lines written apart (L beta2 5.16
        // keV, L gamma2 5.80 keV) and its M lines (0.59, 0.78, 0.97 keV) lie beside lines of Ti,
        // V, Cr, Co, Zn and Nd. The standard has taken up water: an O K alpha peak of some 6e4
        // counts (a Gaussian at 0.52 keV beside Ba's M lines brings chi-square from 6500 to 1000
        // over 0.38-1.2 keV), and 1.3e4 counts at S K alpha (20 sigma; sulfate, 0.2 wt%).
        {"BaCl2_10kV.msa", {"Ba", "Cl"}, {"O", "S"}},
    };
    for (const Case& c : cases) {
        const Measured m = read_msa(c.file);
        ASSERT_EQ(m.counts.size(), 4096U) << c.file;
        ASSERT_GT(m.gain_kev, 0.0) << c.file;
        for (const BackgroundMethod background : {BackgroundMethod::LocalMin, BackgroundMethod::Snip}) {
            const std::set<std::string> found = identified(m, background);
            std::printf("%-15s background %d: %s\n", c.file, static_cast<int>(background), joined_symbols(found).c_str());
            std::set<std::string> expected = c.present;
            std::set<std::string> allowed = c.present;
            allowed.insert("C");  // the coat
            allowed.insert(c.shown_too.begin(), c.shown_too.end());
            for (const std::string& element : expected) {
                EXPECT_TRUE(found.count(element)) << c.file << ": " << element << " missing";
            }
            for (const std::string& element : found) {
                EXPECT_TRUE(allowed.count(element)) << c.file << ": " << element << " is not in the specimen";
            }
        }
    }
}

}  // namespace
}  // namespace tyx::algorithm
