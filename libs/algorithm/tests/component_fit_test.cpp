#include "tyx/algorithm/component_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tyx/algorithm/filter_fit.h"
#include "tyx/algorithm/resource_provider.h"

namespace tyx::algorithm {
namespace {

constexpr double kSqrtTwoPi = 2.5066282746310007;
constexpr std::size_t kChannels = 1024;
constexpr double kC1 = 0.01;  // 10 eV channels from 0 keV

ElementCatalogue shipped_catalogue() {
    const FilesystemAlgorithmResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto table = provider.read("periodic-table/stage1b_periodic_table.csv");
    const auto lines = provider.read("databases/element_lines_nist.csv");
    if (!table || !lines) {
        return {};
    }
    return load_element_catalogue(*table, *lines);
}

ProcessingStageConfig config_10ev() {
    ProcessingStageConfig config;
    config.c0 = 0.0;
    config.c1 = kC1;
    config.c2 = 0.0;
    config.significance = 0.0;
    return config;
}

// Adds an element's lines to the spectrum from the shipped table: each line a Gaussian of the
// detector's FWHM at its energy, the lines of a family holding counts in the proportions of their
// relative intensities (the table's are counts, not heights: a wider line is lower), each
// family's strongest line as high as its relative intensity makes it against the others' (the
// references' convention), scaled so that the element's lines hold net_area counts in all.
void add_element(std::vector<double>& spectrum, const ElementRecord& element, double net_area,
                 const ProcessingStageConfig& config) {
    struct Peak {
        double centre;
        double sigma;
        double weight;
    };
    std::vector<Peak> peaks;
    double norm = 0.0;
    const auto sigma_at = [&](double kev) { return resolution_fwhm_ev(config, kev * 1000.0) / 1000.0 / kC1 / 2.355; };
    for (const auto& family : element.families) {
        const auto strongest = std::max_element(family.lines.begin(), family.lines.end(), [](const auto& a, const auto& b) {
            return a.relative_intensity < b.relative_intensity;
        });
        for (const auto& line : family.lines) {
            const double centre = line.energy_kev / kC1;
            if (centre > kChannels - 1 || line.relative_intensity <= 0.01) {
                continue;
            }
            const double sigma = sigma_at(line.energy_kev);
            const double height = line.relative_intensity * sigma_at(strongest->energy_kev) / sigma;
            peaks.push_back(Peak{centre, sigma, height});
            norm += height * sigma * kSqrtTwoPi;
        }
    }
    for (const auto& peak : peaks) {
        const double height = net_area / norm * peak.weight;
        for (std::size_t i = 0; i < spectrum.size(); ++i) {
            const double z = (static_cast<double>(i) - peak.centre) / peak.sigma;
            spectrum[i] += height * std::exp(-0.5 * z * z);
        }
    }
}

struct Mixture {
    std::map<std::string, double> areas{{"Cr", 40000.0}, {"Fe", 150000.0}, {"Ni", 20000.0}};
    std::vector<double> background;
    std::vector<double> net;
    std::vector<double> counts;
};

Mixture stainless_steel(const ElementCatalogue& catalogue, const ProcessingStageConfig& config,
                        double background_offset, double background_slope) {
    Mixture m;
    m.background.resize(kChannels);
    m.net.assign(kChannels, 0.0);
    for (std::size_t i = 0; i < kChannels; ++i) {
        m.background[i] = background_offset + background_slope * static_cast<double>(i);
    }
    for (const auto& [symbol, area] : m.areas) {
        add_element(m.net, *find_element(catalogue, symbol), area, config);
    }
    m.counts.resize(kChannels);
    for (std::size_t i = 0; i < kChannels; ++i) {
        m.counts[i] = m.background[i] + m.net[i];
    }
    return m;
}

std::vector<IdentifiedLine> identified(const std::vector<std::string>& symbols) {
    std::vector<IdentifiedLine> lines;
    double score = 100.0;
    for (const auto& s : symbols) {
        lines.push_back(IdentifiedLine{s, "Kalpha", 0.0, score--});
    }
    return lines;
}

TEST(ComponentFit, MixtureIsFittedBackToItsComponentAreas) {
    const auto catalogue = shipped_catalogue();
    ASSERT_TRUE(catalogue.valid);
    const auto config = config_10ev();
    const Mixture m = stainless_steel(catalogue, config, 50.0, 0.0);

    const auto references = build_element_references(identified({"Fe", "Cr", "Ni", "Fe"}), catalogue,
                                                      config, 0.0, kC1, 0.0, kChannels, m.net, m.background);
    ASSERT_EQ(references.size(), 3u);  // Fe handled once
    EXPECT_EQ(references[0].element, "Fe");

    const auto fit = fit_element_components(m.counts, m.net, m.background, references, 0.0);
    ASSERT_TRUE(fit.success);
    ASSERT_EQ(fit.components.size(), 3u);
    // Ordered by net area, largest first.
    EXPECT_EQ(fit.components[0].element, "Fe");
    EXPECT_EQ(fit.components[1].element, "Cr");
    EXPECT_EQ(fit.components[2].element, "Ni");
    for (const auto& component : fit.components) {
        const double truth = m.areas.at(component.element);
        EXPECT_NEAR(component.net_area, truth, 0.02 * truth) << component.element;
    }
    // Noise-free data: the fitted curve reproduces the counts, so chi-square is close to 0.
    EXPECT_LT(fit.reduced_chi_square, 1e-3);
    EXPECT_NEAR(fit.fitted[640], m.counts[640], 1e-3 * m.counts[640]);  // Fe Ka channel
}

TEST(ComponentFit, FilterFitRecoversTheSameAreasOnASlopingBackground) {
    const auto catalogue = shipped_catalogue();
    ASSERT_TRUE(catalogue.valid);
    auto config = config_10ev();
    const Mixture m = stainless_steel(catalogue, config, 400.0, -0.3);
    const auto references = build_element_references(identified({"Fe", "Cr", "Ni"}), catalogue, config,
                                                      0.0, kC1, 0.0, kChannels, m.net, m.background);
    config.component_significance = 0.0;
    const auto fit = filter_fit_elements(m.counts, m.background, references, config);
    ASSERT_TRUE(fit.success);
    ASSERT_EQ(fit.components.size(), 3u);
    // Reference order is kept by the filter fit.
    EXPECT_EQ(fit.components[0].element, "Fe");
    for (const auto& component : fit.components) {
        const double truth = m.areas.at(component.element);
        EXPECT_NEAR(component.net_area, truth, 0.03 * truth) << component.element;
    }
    EXPECT_LT(fit.reduced_chi_square, 1e-3);

    // With a 20 % bar Ni (about 13 % of Fe's area) is dropped and not drawn into the fit.
    config.component_significance = 0.2;
    const auto strict = filter_fit_elements(m.counts, m.background, references, config);
    ASSERT_TRUE(strict.success);
    ASSERT_EQ(strict.components.size(), 2u);
    EXPECT_EQ(strict.components[1].element, "Cr");
    const std::size_t ni_ka = static_cast<std::size_t>(7.47 / kC1);
    EXPECT_NEAR(strict.fitted[ni_ka], m.background[ni_ka], 0.05 * m.net[ni_ka]);
}

TEST(ComponentFit, ReferencesKeepOnlyLinesInsideTheSpectrumThatStandOut) {
    const std::string table = "A,Alpha,1\nB,Bravo,2\n";
    const std::string lines =
        "A,Kalpha,1.00,1.0\n"
        "A,Lalpha,2.00,0.011\n" // just above the 0.01 intensity bar
        "A,Ll,2.50,0.01\n"      // at the bar: kept by the catalogue, not by the reference
        "A,Malpha,20.0,1.0\n"   // beyond the last channel
        "B,Kalpha,3.00,0.5\n";
    const auto catalogue = load_element_catalogue(table, lines);
    ASSERT_TRUE(catalogue.valid);
    ProcessingStageConfig config = config_10ev();

    // Without a residual every in-range line enters. A 1 keV line (FWHM about 66 eV) in 100 eV
    // channels would have a sigma below one channel: it is floored at 1.
    auto refs = build_element_references(identified({"A", "Zz", "B"}), catalogue, config, 0.0, kC1, 0.0,
                                         kChannels, {}, {});
    ASSERT_EQ(refs.size(), 2u);  // unknown Zz skipped
    ASSERT_EQ(refs[0].centres.size(), 2u);
    EXPECT_NEAR(refs[0].centres[0], 100.0, 1e-9);
    EXPECT_NEAR(refs[0].centres[1], 200.0, 1e-9);
    const auto coarse = build_element_references(identified({"A"}), catalogue, config, 0.0, 0.1, 0.0,
                                                 kChannels, {}, {});
    EXPECT_DOUBLE_EQ(coarse[0].sigmas[0], 1.0);

    // Significance 3 with a background maximum of 4 around the line: the residual must reach 6.
    config.significance = 3.0;
    struct Case {
        double residual_peak;
        double background_level;
        bool accepted;
    };
    for (const Case c : {Case{6.0, 4.0, true}, Case{5.9, 4.0, false}, Case{3.0, 0.2, true},
                         Case{2.9, 0.2, false}}) {
        std::vector<double> residual(kChannels, 0.0);
        std::vector<double> background(kChannels, c.background_level);
        residual[302] = c.residual_peak;  // two channels beside B Ka at channel 300
        const auto r = build_element_references(identified({"B"}), catalogue, config, 0.0, kC1, 0.0,
                                                kChannels, residual, background);
        EXPECT_EQ(r.size(), c.accepted ? 1u : 0u) << c.residual_peak << " over " << c.background_level;
    }

    // A residual that ends at the line's channel: background channels beyond it take no part,
    // so the bar stays 3 x sqrt(4) although the background rises to 100 just past the end.
    std::vector<double> residual(301, 0.0);
    residual[300] = 6.0;
    std::vector<double> background(kChannels, 4.0);
    background[301] = background[302] = 100.0;
    EXPECT_EQ(build_element_references(identified({"B"}), catalogue, config, 0.0, kC1, 0.0, kChannels,
                                       residual, background)
                  .size(),
              1u);
}

// The profile is each line's Gaussian, weighted and summed, to a few units in the last place of
// the direct form, with centres between channels, near and beyond the spectrum's ends, and
// widths from one channel to wide.
TEST(ComponentFit, ReferenceProfileIsTheSumOfItsLinesGaussians) {
    ElementReference reference;
    reference.element = "X";
    reference.centres = {0.3, 50.5, 97.8, -4.2, 130.0, 61.25};
    reference.sigmas = {1.0, 2.7, 1.3, 3.0, 9.0, 25.0};
    reference.weights = {1.0, 0.4, 2.0, 0.7, 1.5, 0.05};
    const std::vector<double> profile = reference_profile(reference, 120);
    ASSERT_EQ(profile.size(), 120u);
    for (std::size_t i = 0; i < profile.size(); ++i) {
        double direct = 0.0;
        for (std::size_t j = 0; j < reference.centres.size(); ++j) {
            const double z = (static_cast<double>(i) - reference.centres[j]) / reference.sigmas[j];
            direct += reference.weights[j] * std::exp(-0.5 * z * z);
        }
        EXPECT_NEAR(profile[i], direct, 1e-12 * std::max(direct, 1e-300)) << i;
    }
}

TEST(ComponentFit, DegenerateInputsFollowTheFallbacks) {
    ElementReference a{"A", {20.0}, {2.0}, {1.0}};
    ElementReference b{"B", {60.0}, {2.0}, {1.0}};
    const std::vector<double> background(100, 5.0);

    // No references: failure, fitted = background.
    auto none = fit_element_components(background, background, background, {}, 0.0);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.fitted, background);

    // A zero residual: every amplitude 0, all components stay, success, fitted = background.
    const std::vector<double> zero(100, 0.0);
    auto flat = fit_element_components(background, zero, background, {a, b}, 0.5);
    EXPECT_TRUE(flat.success);
    ASSERT_EQ(flat.components.size(), 2u);
    EXPECT_EQ(flat.components[0].element, "A");
    EXPECT_EQ(flat.fitted, background);

    // B at a quarter of A's amplitude: dropped at s = 0.5 but still drawn into fitted.
    std::vector<double> residual = reference_profile(a, 100);
    const auto pb = reference_profile(b, 100);
    for (std::size_t i = 0; i < 100; ++i) {
        residual[i] = 40.0 * residual[i] + 10.0 * pb[i];
    }
    auto dropped = fit_element_components(background, residual, background, {a, b}, 0.5);
    ASSERT_TRUE(dropped.success);
    ASSERT_EQ(dropped.components.size(), 1u);
    EXPECT_NEAR(dropped.components[0].amplitude, 40.0, 1e-6);
    EXPECT_NEAR(dropped.components[0].net_area, 40.0 * 2.0 * kSqrtTwoPi, 1e-6);
    EXPECT_NEAR(dropped.fitted[60], 15.0, 1e-6);

    // A background shorter than the residual: fitted starts from zeros.
    auto short_bg = fit_element_components(residual, residual, std::vector<double>(10, 5.0), {a, b}, 0.0);
    ASSERT_TRUE(short_bg.success);
    EXPECT_NEAR(short_bg.fitted[60], 10.0, 1e-6);
    EXPECT_NEAR(short_bg.fitted[0], 0.0, 1e-6);

    // Marked channels m <= R + 1: one degree of freedom.
    ElementReference tiny{"T", {1.0}, {0.1}, {1.0}};  // sigma floored to 1 for the region: 0 .. 3
    const std::vector<double> four{1.0, 9.0, 1.0, 0.0};
    auto few = fit_element_components(four, four, {}, {tiny}, 0.0);
    EXPECT_GT(few.chi_square, 0.0);
    EXPECT_DOUBLE_EQ(few.reduced_chi_square, few.chi_square / 3.0);
    const std::vector<double> two{1.0, 9.0};
    auto fewer = fit_element_components(two, two, {}, {tiny}, 0.0);
    EXPECT_DOUBLE_EQ(fewer.reduced_chi_square, fewer.chi_square);
}

}  // namespace
}  // namespace tyx::algorithm
