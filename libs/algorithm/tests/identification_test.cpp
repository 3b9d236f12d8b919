#include "tyx/algorithm/identification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "tyx/algorithm/model_identification.h"
#include "tyx/algorithm/spectrum_pipeline.h"

namespace tyx::algorithm {
namespace {

constexpr const char* kTablePath = "periodic-table/stage1b_periodic_table.csv";
constexpr const char* kLinesPath = "databases/element_lines_nist.csv";

class MemoryProvider final : public AlgorithmResourceProvider {
public:
    std::map<std::string, std::optional<std::string>> files;  // nullopt: exists but unreadable
    bool status_error = false;

    bool exists(const std::string& path) const override {
        if (status_error) {
            throw std::filesystem::filesystem_error("status", path,
                                                    std::make_error_code(std::errc::permission_denied));
        }
        return files.count(path) != 0;
    }
    std::optional<std::string> read(const std::string& path) const override {
        const auto it = files.find(path);
        return it == files.end() ? std::nullopt : it->second;
    }
};

MemoryProvider provider_with(const std::string& table, const std::string& lines) {
    MemoryProvider p;
    p.files[kTablePath] = table;
    p.files[kLinesPath] = lines;
    return p;
}

CandidatePeak peak_at(double energy_kev, double height, double width_kev = 0.1) {
    CandidatePeak p;
    p.energy_kev = energy_kev;
    p.height = height;
    p.net_counts = height * 10.0;
    p.fwhm_kev = width_kev;
    p.observed_width_kev = width_kev;
    return p;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// Ni in steel: its L alpha, the strongest line of pure Ni, is absorbed by the iron on its way out
// and shows a fraction of what the table's weights expect beside Ni K alpha. With a first estimate
// of the specimen, a soft principal line without a peak holds Ni back only when the spectrum shows
// significantly fewer counts there than that absorption leaves (beside 1000 counts of Ni K alpha,
// pure Ni makes some 4300 in L alpha at 20 kV, a first estimate of 70 % Fe and 20 % Cr some 650,
// known to 30 %); without an estimate, or for a missing hard line, every principal line must have
// its peak.
// Below the detector window's C K edge (284 eV) the continuum it lets through forms a hump that
// the background estimate does not follow; in few counts noise cuts a peak of a line's width out
// of it next to C K alpha (277 eV). C is named only when the counts around its line are centred on
// it: the hump's lie some 40 eV below, significantly so once it holds a few hundred counts.
// W M beta lies 63 eV above W M alpha, within a detector width: the two make one peak, whose top
// Si K alpha beside them pulls further down. M beta needs no top of its own once M alpha shows;
// without M alpha's peak, W stays unnamed.
// S K beta is expected at some 6 % of S K alpha: a peak at its place several times taller holds
// another element's line and is named for itself (here Bi M alpha, 0.11 keV away), not given to S.
// Mg K alpha lies 0.23 keV below Al K alpha, inside the matching tolerance's 0.25 keV floor. Al K
// alpha has its own peak and cannot make a second one three detector widths away: the Mg peak is
// named Mg.
TEST(Identification, StatusReportsUnusableResourcesWithoutThrowing) {
    const std::string table = "A,Alpha,20\n";
    const std::string lines = "A,Kalpha,5.0,1.0\n";
    const std::vector<double> counts(1024, 10.0);
    ProcessingStageConfig config;
    config.c1 = 0.01;

    MemoryProvider missing = provider_with(table, lines);
    missing.files.erase(kLinesPath);
    MemoryProvider unreadable = provider_with(table, lines);
    unreadable.files[kTablePath] = std::nullopt;
    MemoryProvider broken_status = provider_with(table, lines);
    broken_status.status_error = true;
    const std::pair<const char*, MemoryProvider> cases[] = {
        {"missing file", missing},
        {"unreadable file", unreadable},
        {"header without #", provider_with("symbol,name,z\n" + table, lines)},
        {"text in a number column", provider_with(table, "A,Kalpha,five,1.0\n")},
        {"directory status error", broken_status},
        {"no atomic data", provider_with(table, lines)},
    };
    for (const auto& [what, provider] : cases) {
        IdentifyResult r;
        EXPECT_NO_THROW(r = identify(counts, config, provider)) << what;
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_TRUE(r.lines.empty()) << what;
    }
}

TEST(Identification, NearestPeak) {
    const std::vector<CandidatePeak> peaks{peak_at(1.0, 1.0), peak_at(2.0, 1.0), peak_at(3.0, 1.0)};
    EXPECT_EQ(nearest_candidate_peak(peaks, 2.2), 1u);
    EXPECT_EQ(nearest_candidate_peak(peaks, 2.5), 1u);  // tie: the first
    EXPECT_EQ(nearest_candidate_peak(peaks, 9.0), 2u);
    EXPECT_EQ(nearest_candidate_peak({peak_at(5.0, 1.0)}, 9.0), 0u);
}

// Counts of Fe Ka, Kb and La on a sloping continuum, run through the whole pipeline. La has
// the area the table's sensitivities expect at 15 kV, 2.9 times Ka's (it was left out when
// identification did not ask for an element's principal lines).
std::vector<double> iron_spectrum(double ka, double kb, double kb_ratio, double la) {
    std::vector<double> counts(1024);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double x = static_cast<double>(i);
        double y = 200.0 - 0.1 * x;
        for (const auto& [energy, height, sigma] :
             {std::tuple{ka, 5000.0, 6.5}, std::tuple{kb, 5000.0 * kb_ratio, 6.5}, std::tuple{la, 37000.0, 2.5}}) {
            const double z = (x - energy / 0.01) / sigma;  // 10 eV channels, ~150 eV FWHM at Fe K
            y += height * std::exp(-0.5 * z * z);
        }
        counts[i] = std::round(y);
    }
    return counts;
}


TEST(Identification, PipelineLabelsIronAndFitsItsComponent) {
    const FilesystemAlgorithmResourceProvider shipped(TYX_ALGORITHM_RESOURCE_DIR);
    const auto catalogue = load_element_catalogue(*shipped.read(kTablePath), *shipped.read(kLinesPath));
    const XrayLineFamily* k = find_family(*find_element(catalogue, "Fe"), "K");
    ASSERT_NE(k, nullptr);
    const XrayLineFamily* l = find_family(*find_element(catalogue, "Fe"), "L");
    ASSERT_NE(l, nullptr);
    const auto counts = iron_spectrum(k->lines[0].energy_kev, k->lines[1].energy_kev,
                                      k->lines[1].relative_intensity, l->lines[0].energy_kev);

    for (const int fit_mode : {0, 1}) {
        SpectrumProcessingPipeline pipeline;
        pipeline.set_calibration(0.0, 0.01, 0.0);
        pipeline.set_significance(3.0);
        // SNIP follows the continuum under peaks this wide; the height floor keeps the small
        // ripples of the rounded continuum out of the peak list.
        pipeline.set_background_method(1);
        pipeline.set_peak_threshold(50.0);
        pipeline.set_fit_mode(fit_mode);
        pipeline.set_resource_root(TYX_ALGORITHM_RESOURCE_DIR);
        ASSERT_TRUE(pipeline.run(counts, 1.0));

        Lines labels;
        for (const auto& peak : pipeline.legacy_peaks()) {
            for (const auto& label : peak.labels) {
                labels.emplace_back(label.element, label.line);
                EXPECT_NEAR(label.energy_offset_kev, 0.0, 0.02);
            }
        }
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels, (Lines{{"Fe", "Kalpha"}, {"Fe", "Kbeta"}, {"Fe", "Lalpha"}})) << "fit mode " << fit_mode;
        ASSERT_EQ(pipeline.component_curves().size(), 1u) << "fit mode " << fit_mode;
        EXPECT_EQ(pipeline.component_curves()[0].element, "Fe");
        EXPECT_GT(pipeline.component_curves()[0].net_area, 0.0);
    }
}

// Some tables give a line more intensity than its family's alpha line (Cs, Ba and La M zeta at
// some 4.8 times M alpha). Such a line names its element no more strongly than the alpha line
// would at its distance: A's strong line 50 eV off does not take the peak on which B's alpha line
// lies; A keeps its own alpha line's peak.
// A is named on a tall peak by its M alpha line, but its M beta's own peak says A makes a tenth of
// that peak: its weak M gamma can make a small part of the peak where C's alpha line lies, which
// stays C's.

}  // namespace
}  // namespace tyx::algorithm
