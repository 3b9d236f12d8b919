// Identification on measured spectra of standards (tests/data/spectra, see the README there) at
// 10, 15 and 20 kV, through the pipeline as the analysis runs it: each names exactly the
// elements of its specimen, and the carbon coat (and what a standard has taken up, where its
// spectrum shows it clearly). The spectra hold what a real detector adds and
// a synthetic spectrum does not: escape peaks (Ca K alpha less Si K alpha in CaF2), sum peaks
// (Mg K alpha twice in MgO, Mg + Ca in K411) and incomplete charge collection.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/foundation/numbers.h"

namespace tyx::algorithm {
namespace {

struct Measured {
    std::vector<double> counts;
    double gain_kev = 0.0;
    double offset_kev = 0.0;
    double live_time_s = 0.0;
    double beam_kv = 0.0;
    double elevation_deg = 0.0;
};

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r,");
    return first == std::string_view::npos ? std::string_view{} : text.substr(first, last - first + 1);
}

// The few EMSA keywords these files use, and their one column of counts.
Measured read_msa(const std::string& name) {
    Measured m;
    std::ifstream in(std::string(TYX_TEST_DATA_DIR) + "/spectra/" + name);
    EXPECT_TRUE(in) << name;
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            const auto colon = line.find(':');
            const std::string_view key = trimmed(std::string_view(line).substr(1, colon - 1));
            const auto value = foundation::parse_double(trimmed(std::string_view(line).substr(colon + 1)));
            data = key == "SPECTRUM";
            if (key == "ENDOFDATA") {
                break;
            }
            if (!value) {
                continue;
            }
            if (key == "XPERCHAN") m.gain_kev = *value / 1000.0;
            if (key == "OFFSET") m.offset_kev = *value / 1000.0;
            if (key == "LIVETIME") m.live_time_s = *value;
            if (key == "BEAMKV") m.beam_kv = *value;
            if (key == "ELEVANGLE") m.elevation_deg = *value;
        } else if (data) {
            const auto value = foundation::parse_double(trimmed(line));
            EXPECT_TRUE(value) << name << ": " << line;
            m.counts.push_back(value.value_or(0.0));
        }
    }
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

std::string joined(const std::set<std::string>& elements) {
    std::string text;
    for (const std::string& e : elements) {
        text += (text.empty() ? "" : " ") + e;
    }
    return text;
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
            std::printf("%-15s background %d: %s\n", c.file, static_cast<int>(background), joined(found).c_str());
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
