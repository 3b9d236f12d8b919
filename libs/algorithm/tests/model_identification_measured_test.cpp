// Identification by the model of the whole spectrum on every measured spectrum of
// testing/data/spectra (see the README there), without a list: it names exactly the specimen's
// elements, a carbon coat and what the spectrum shows besides. Each element's significance and
// the refined detector response are printed.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tyx/algorithm/model_identification.h"
#include "tyx/algorithm/resource_cache.h"
#include "measured_spectrum_config.h"
#include "tyx/testing/measured_spectra.h"

namespace tyx::algorithm {
namespace {

using tyx::testing::joined_symbols;

struct Case {
    const char* file;
    std::set<std::string> present;
    std::set<std::string> shown_too = {};  // in the spectrum, beside the certified elements
};

// The C standard shows O K-alpha (about 2,000 counts a channel over 500 of continuum at 0.52 keV:
// its surface oxide) and Ca K-alpha (1,600 counts over the continuum at 3.69 keV, K-beta in the
// table's ratio beside it). BaCl2 has taken up water and holds a trace of sulfate: O K-alpha (6e4 counts) and S K-alpha
// (1.3e4 counts, 20 sigma) stand in its spectrum. The pure Si and Al carry their native oxide, whose
// O K-alpha (1e4 to 2e4 counts) may be named.
const Case kCases[] = {
    {"Si_15kV.msa", {"Si"}, {"O"}},
    {"C_15kV.msa", {"C"}, {"O", "Ca"}},
    {"SiO2_15kV.msa", {"Si", "O"}},
    {"MgO_20kV.msa", {"Mg", "O"}},
    {"Al2O3_20kV.msa", {"Al", "O"}},
    {"CaF2_20kV.msa", {"Ca", "F"}},
    {"Fe_20kV.msa", {"Fe"}},
    {"K411_15kV.msa", {"O", "Mg", "Si", "Ca", "Fe"}},
    {"BaCl2_10kV.msa", {"Ba", "Cl"}, {"O", "S"}},
    {"Ti_10kV.msa", {"Ti"}},
    {"Si_10kV.msa", {"Si"}, {"O"}},
    {"Al_15kV.msa", {"Al"}, {"O"}},
    {"MgO_15kV.msa", {"Mg", "O"}},
    {"Al_20kV.msa", {"Al"}, {"O"}},
    {"ADM6005a_20kV_a.msa", {"O", "Al", "Si", "Ca", "Ti", "Zn", "Ge"}},
    {"ADM6005a_20kV_b.msa", {"O", "Al", "Si", "Ca", "Ti", "Zn", "Ge"}},
};

TEST(ModelIdentificationMeasured, NamesExactlyTheSpecimenOnEverySpectrum) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    for (const Case& c : kCases) {
        const auto m = testing::read_measured_spectrum_file(std::string(TYX_MEASURED_SPECTRA_DIR) + "/" + c.file);
        ASSERT_TRUE(m.ok) << c.file;
        const ModelIdentification id = identify_by_model(m.counts, config_for(m), provider);
        ASSERT_TRUE(id.selection.ok) << c.file;
        std::set<std::string> found;
        std::printf("%-20s criterion %.1f:", c.file, id.selection.entry_criterion);
        for (const SelectedElement& e : id.selection.elements) {
            found.insert(e.symbol);
            std::printf(" %s (cost %.0f, %.0f/%.0f)", e.symbol.c_str(), e.misfit_cost, e.principal_counts,
                        e.detection_limit);
        }
        const ProcessingStageConfig nominal = config_for(m);
        std::printf("  misfit %.0f over %zu channels; offset %+.1f eV, gain x%.4f, width x%.3f\n",
                    id.selection.fit.misfit, id.selection.fit.model.size(), 1000.0 * (id.response.c0 - nominal.c0),
                    id.response.c1 / nominal.c1, id.response.fwhm_scale);
        for (const ModelArtefact& a : id.artefacts) {
            std::printf("    artefact %s at %.3f keV: %.0f counts\n", a.label.c_str(), a.energy_kev, a.counts);
        }
        std::set<std::string> allowed = c.present;
        allowed.insert("C");
        allowed.insert(c.shown_too.begin(), c.shown_too.end());
        for (const std::string& element : c.present) {
            EXPECT_TRUE(found.count(element)) << c.file << ": " << element << " missing; found " << joined_symbols(found);
        }
        for (const std::string& element : found) {
            EXPECT_TRUE(allowed.count(element)) << c.file << ": " << element << " is not in the specimen";
        }
    }
}

}  // namespace
}  // namespace tyx::algorithm
