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

ProcessingResult result_with(std::vector<CandidatePeak> peaks) {
    ProcessingResult r;
    r.status = 0;
    std::sort(peaks.begin(), peaks.end(),
              [](const CandidatePeak& a, const CandidatePeak& b) { return a.energy_kev < b.energy_kev; });
    r.peaks = std::move(peaks);
    return r;
}

std::vector<std::pair<std::string, std::string>> named(const IdentifyResult& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : r.lines) {
        out.emplace_back(line.element, line.line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

bool names(const IdentifyResult& r, const std::string& element) {
    return std::any_of(r.lines.begin(), r.lines.end(), [&](const IdentifiedLine& line) { return line.element == element; });
}

// Adds a Gaussian line of `area` counts to a spectrum whose channel i lies at c1 * i keV.
void add_line(std::vector<double>& spectrum, double c1, double centre_kev, double sigma_kev, double area) {
    const double sigma = sigma_kev / c1;
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        const double z = (static_cast<double>(i) - centre_kev / c1) / sigma;
        spectrum[i] += area / (sigma * 2.5066) * std::exp(-0.5 * z * z);
    }
}

TEST(Identification, IronKalphaAndKbetaFromTheShippedTables) {
    const FilesystemAlgorithmResourceProvider shipped(TYX_ALGORITHM_RESOURCE_DIR);
    const auto table = shipped.read(kTablePath);
    const auto lines = shipped.read(kLinesPath);
    ASSERT_TRUE(table && lines);
    const auto catalogue = load_element_catalogue(*table, *lines);
    const XrayLineFamily* k = find_family(*find_element(catalogue, "Fe"), "K");
    ASSERT_NE(k, nullptr);
    ProcessingStageConfig config;
    const auto fwhm = [&](double e) { return resolution_fwhm_ev(config, e * 1000.0) / 1000.0; };
    const double ka = k->lines[0].energy_kev;
    const double kb = k->lines[1].energy_kev;
    const XrayLineFamily* l = find_family(*find_element(catalogue, "Fe"), "L");
    ASSERT_NE(l, nullptr);
    const double la = l->lines[0].energy_kev;
    // Fe is named only when all its principal lines show: with the table's sensitivities its
    // L alpha is expected at 2.9 times its K alpha (this test had K lines only).
    const auto k_lines_only = result_with({peak_at(ka, 1000.0, fwhm(ka)),
                                           peak_at(kb, 1000.0 * k->lines[1].relative_intensity, fwhm(kb))});
    EXPECT_EQ(identify(k_lines_only, config, shipped).status, 1);
    const auto result = result_with({peak_at(ka, 1000.0, fwhm(ka)),
                                     peak_at(kb, 1000.0 * k->lines[1].relative_intensity, fwhm(kb)),
                                     peak_at(la, 2900.0, fwhm(la))});

    const IdentifyResult identified = identify(result, config, shipped);
    EXPECT_EQ(identified.status, 0);
    EXPECT_EQ(named(identified), (Lines{{"Fe", "Kalpha"}, {"Fe", "Kbeta"}, {"Fe", "Lalpha"}}));
    ASSERT_FALSE(identified.lines.empty());
    EXPECT_EQ(identified.lines[0].line, "Lalpha");  // highest score first
}

// Ni in steel: its L alpha, the strongest line of pure Ni, is absorbed by the iron on its way out
// and shows a fraction of what the table's weights expect beside Ni K alpha. With a first estimate
// of the specimen, a soft principal line without a peak holds Ni back only when the spectrum shows
// significantly fewer counts there than that absorption leaves (beside 1000 counts of Ni K alpha,
// pure Ni makes some 4300 in L alpha at 20 kV, a first estimate of 70 % Fe and 20 % Cr some 650,
// known to 30 %); without an estimate, or for a missing hard line, every principal line must have
// its peak.
TEST(Identification, SoftLineAbsorbedByTheMatrixNeedNotShow) {
    const FilesystemAlgorithmResourceProvider shipped(TYX_ALGORITHM_RESOURCE_DIR);
    ProcessingStageConfig config;
    config.c0 = 0.0;
    config.c1 = 0.01;
    config.c2 = 0.0;
    config.beam_energy_kev = 20.0;
    config.takeoff_angle_deg = 35.0;
    config.included_elements = {"Ni"};
    constexpr double kNiKalpha = 7.4744;
    constexpr double kNiLalpha = 0.8487;
    const auto fwhm = [&](double e) { return resolution_fwhm_ev(config, e * 1000.0) / 1000.0; };
    // Flat background of 10 counts a channel, Gaussian lines of the given areas.
    const auto spectrum = [&](double k_counts, double l_counts, bool k_peak) {
        ProcessingResult r = result_with({});
        r.smoothed.assign(2048, 10.0);
        r.background.assign(2048, 10.0);
        add_line(r.smoothed, config.c1, kNiKalpha, fwhm(kNiKalpha) / 2.3548, k_counts);
        add_line(r.smoothed, config.c1, kNiLalpha, fwhm(kNiLalpha) / 2.3548, l_counts);
        r.peaks = {peak_at(kNiKalpha - 2.0, 50.0, fwhm(kNiKalpha))};  // an unrelated peak
        if (k_peak) {
            r.peaks.push_back(peak_at(kNiKalpha, k_counts / 10.0, fwhm(kNiKalpha)));
        } else {
            r.peaks.push_back(peak_at(kNiLalpha, l_counts / 10.0, fwhm(kNiLalpha)));
        }
        return r;
    };
    const Composition steel{{"Fe", 0.7}, {"Cr", 0.2}};
    struct Case {
        const char* what;
        double k_counts;
        double l_counts;
        bool k_peak;  // else the peak is on L alpha
        const Composition* matrix;
        bool named;
    };
    const Case cases[] = {
        {"L alpha in the counts the steel leaves", 1000.0, 400.0, true, &steel, true},
        {"no L alpha at all where some 650 counts are due", 1000.0, 0.0, true, &steel, false},
        {"no estimate of the specimen: pure Ni's L alpha is due", 1000.0, 400.0, true, nullptr, false},
        {"K alpha missing beside a shown L alpha: hard lines leave any specimen", 0.0, 1000.0, false, &steel, false},
    };
    for (const Case& c : cases) {
        const ProcessingResult r = spectrum(c.k_counts, c.l_counts, c.k_peak);
        const IdentifyResult identified = identify(r, config, shipped, nullptr, c.matrix);
        EXPECT_EQ(names(identified, "Ni"), c.named) << c.what;
    }
}

// Below the detector window's C K edge (284 eV) the continuum it lets through forms a hump that
// the background estimate does not follow; in few counts noise cuts a peak of a line's width out
// of it next to C K alpha (277 eV). C is named only when the counts around its line are centred on
// it: the hump's lie some 40 eV below, significantly so once it holds a few hundred counts.
TEST(Identification, CarbonOnlyWhereTheCountsAreCentredOnItsLine) {
    const FilesystemAlgorithmResourceProvider shipped(TYX_ALGORITHM_RESOURCE_DIR);
    ProcessingStageConfig config;
    config.c0 = 0.0;
    config.c1 = 0.005;
    config.c2 = 0.0;
    config.included_elements = {"C"};
    constexpr double kCarbonKalpha = 0.277;
    const double line_fwhm = resolution_fwhm_ev(config, kCarbonKalpha * 1000.0) / 1000.0;
    struct Case {
        const char* what;
        double line_counts;  // C K alpha
        double hump_counts;  // a broad hump centred at 235 eV
        bool named;
    };
    const Case cases[] = {
        {"C K alpha", 2000.0, 0.0, true},
        {"C K alpha beside a smaller hump", 2000.0, 300.0, true},
        {"the hump alone", 0.0, 2000.0, false},
        {"the hump alone in 300 counts", 0.0, 300.0, false},
        {"the hump alone in 30 counts: nothing tells it from a line", 0.0, 30.0, true},
    };
    for (const Case& c : cases) {
        ProcessingResult r = result_with({peak_at(0.270, 100.0, line_fwhm)});
        r.smoothed.assign(1024, 10.0);
        r.background.assign(1024, 10.0);
        add_line(r.smoothed, config.c1, kCarbonKalpha, line_fwhm / 2.3548, c.line_counts);
        add_line(r.smoothed, config.c1, 0.235, 0.035, c.hump_counts);
        EXPECT_EQ(names(identify(r, config, shipped), "C"), c.named) << c.what;
    }
}

// W M beta lies 63 eV above W M alpha, within a detector width: the two make one peak, whose top
// Si K alpha beside them pulls further down. M beta needs no top of its own once M alpha shows;
// without M alpha's peak, W stays unnamed.
TEST(Identification, LinesWithinADetectorWidthOfAShownLineMakeOnePeak) {
    const FilesystemAlgorithmResourceProvider shipped(TYX_ALGORITHM_RESOURCE_DIR);
    ProcessingStageConfig config;
    config.beam_energy_kev = 20.0;
    config.included_elements = {"W"};
    const auto fwhm = [&](double e) { return resolution_fwhm_ev(config, e * 1000.0) / 1000.0; };
    const auto w_named = [&](std::vector<CandidatePeak> peaks) {
        return names(identify(result_with(std::move(peaks)), config, shipped), "W");
    };
    const CandidatePeak l_alpha = peak_at(8.392, 100.0, fwhm(8.392));
    const CandidatePeak l_beta = peak_at(9.739, 90.0, fwhm(9.739));
    EXPECT_TRUE(w_named({peak_at(1.741, 5000.0, fwhm(1.741)), l_alpha, l_beta}));
    EXPECT_FALSE(w_named({l_alpha, l_beta}));
}

// S K beta is expected at some 6 % of S K alpha: a peak at its place several times taller holds
// another element's line and is named for itself (here Bi M alpha, 0.11 keV away), not given to S.
TEST(Identification, APeakFarTallerThanAWeakLineCanMakeIsNamedForItself) {
    const FilesystemAlgorithmResourceProvider shipped(TYX_ALGORITHM_RESOURCE_DIR);
    ProcessingStageConfig config;
    config.included_elements = {"S", "Bi"};
    const auto fwhm = [&](double e) { return resolution_fwhm_ev(config, e * 1000.0) / 1000.0; };
    const auto named = [&](double beside_height) {
        const IdentifyResult identified =
            identify(result_with({peak_at(2.309, 1000.0, fwhm(2.309)), peak_at(2.43, beside_height, fwhm(2.43)),
                                  peak_at(2.526, 0.58 * beside_height, fwhm(2.526))}),
                     config, shipped);
        return ::tyx::algorithm::named(identified);
    };
    const Lines tall = named(400.0);
    EXPECT_EQ(std::count(tall.begin(), tall.end(), std::pair<std::string, std::string>{"S", "Kbeta"}), 0);
    EXPECT_EQ(std::count(tall.begin(), tall.end(), std::pair<std::string, std::string>{"Bi", "Malpha"}), 1);
    const Lines small = named(60.0);
    EXPECT_EQ(std::count(small.begin(), small.end(), std::pair<std::string, std::string>{"S", "Kbeta"}), 1);
}

// Mg K alpha lies 0.23 keV below Al K alpha, inside the matching tolerance's 0.25 keV floor. Al K
// alpha has its own peak and cannot make a second one three detector widths away: the Mg peak is
// named Mg.
TEST(Identification, ALineWithItsOwnPeakTakesNoOtherPeakBeyondADetectorWidth) {
    const FilesystemAlgorithmResourceProvider shipped(TYX_ALGORITHM_RESOURCE_DIR);
    ProcessingStageConfig config;
    config.beam_energy_kev = 15.0;
    const auto fwhm = [&](double e) { return resolution_fwhm_ev(config, e * 1000.0) / 1000.0; };
    const Lines lines =
        named(identify(result_with({peak_at(1.486, 10000.0, fwhm(1.486)), peak_at(1.254, 600.0, fwhm(1.254))}),
                       config, shipped));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::pair<std::string, std::string>{"Al", "Kalpha"}), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::pair<std::string, std::string>{"Mg", "Kalpha"}), 1);
}

TEST(Identification, StatusReportsUnusableResourcesWithoutThrowing) {
    const std::string table = "A,Alpha,20\n";
    const std::string lines = "A,Kalpha,5.0,1.0\n";
    const auto good = result_with({peak_at(5.0, 100.0)});
    ProcessingStageConfig config;

    struct Case {
        const char* what;
        MemoryProvider provider;
        int status;
    };
    MemoryProvider missing = provider_with(table, lines);
    missing.files.erase(kLinesPath);
    MemoryProvider unreadable = provider_with(table, lines);
    unreadable.files[kTablePath] = std::nullopt;
    MemoryProvider broken_status = provider_with(table, lines);
    broken_status.status_error = true;
    const Case cases[] = {
        {"identified", provider_with(table, lines), 0},
        {"missing file", missing, 2},
        {"unreadable file", unreadable, 2},
        {"header without #", provider_with("symbol,name,z\n" + table, lines), 2},
        {"text in a number column", provider_with(table, "A,Kalpha,five,1.0\n"), 2},
        {"directory status error", broken_status, 2},
        {"no line near the peak", provider_with(table, "A,Kalpha,8.0,1.0\n"), 1},
    };
    for (const auto& c : cases) {
        IdentifyResult r;
        EXPECT_NO_THROW(r = identify(good, config, c.provider)) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }

    const MemoryProvider ok = provider_with(table, lines);
    ProcessingResult failed = good;
    failed.status = 1;
    EXPECT_EQ(identify(failed, config, ok).status, 1);
    EXPECT_EQ(identify(result_with({}), config, ok).status, 1);
    // An include list that names no element of the catalogue labels nothing.
    config.included_elements = {"Zz"};
    EXPECT_EQ(identify(good, config, ok).status, 1);
}

TEST(Identification, ToleranceFloorsAndNearestPeak) {
    EXPECT_DOUBLE_EQ(match_tolerance_kev(peak_at(0.9, 1.0, 0.05), 0.6), 0.08);
    EXPECT_DOUBLE_EQ(match_tolerance_kev(peak_at(1.0, 1.0, 0.05), 0.6), 0.25);
    EXPECT_DOUBLE_EQ(match_tolerance_kev(peak_at(6.0, 1.0, 1.0), 0.6), 0.6);
    CandidatePeak observed = peak_at(6.0, 1.0, 0.0);
    observed.observed_width_kev = 0.5;  // no modelled width: the observed one counts
    EXPECT_DOUBLE_EQ(match_tolerance_kev(observed, 1.0), 0.5);

    const std::vector<CandidatePeak> peaks{peak_at(1.0, 1.0), peak_at(2.0, 1.0), peak_at(3.0, 1.0)};
    EXPECT_EQ(nearest_candidate_peak(peaks, 2.2), 1u);
    EXPECT_EQ(nearest_candidate_peak(peaks, 2.5), 1u);  // tie: the first
    EXPECT_EQ(nearest_candidate_peak(peaks, 9.0), 2u);
    EXPECT_EQ(nearest_candidate_peak({peak_at(5.0, 1.0)}, 9.0), 0u);
}

TEST(Identification, WeakerFamilyLinesCountOnlyWithTheirAlphaLine) {
    const std::string table = "A,Alpha,20\nB,Bravo,21\n";
    const std::string lines =
        "A,Kalpha,5.0,1.0\n"
        "A,Kbeta,5.5,0.5\n"
        "B,Kbeta,7.0,0.5\n";  // B has no Kalpha: its K lines score freely
    const MemoryProvider p = provider_with(table, lines);
    const ProcessingStageConfig config;

    EXPECT_EQ(identify(result_with({peak_at(5.5, 100.0)}), config, p).status, 1);
    EXPECT_EQ(named(identify(result_with({peak_at(5.5, 100.0), peak_at(5.0, 10.0)}), config, p)),
              (Lines{{"A", "Kalpha"}, {"A", "Kbeta"}}));
    EXPECT_EQ(named(identify(result_with({peak_at(7.0, 100.0)}), config, p)), (Lines{{"B", "Kbeta"}}));
}

TEST(Identification, ListsBeamEnergyTiesAndCompetingAlphaLines) {
    const ProcessingStageConfig defaults;
    // Equal scores: the element earlier in the periodic table wins.
    const MemoryProvider tie = provider_with("B,Bravo,21\nA,Alpha,20\n", "A,Kalpha,5.0,1.0\nB,Kalpha,5.0,1.0\n");
    EXPECT_EQ(named(identify(result_with({peak_at(5.0, 10.0)}), defaults, tie)), (Lines{{"B", "Kalpha"}}));
    ProcessingStageConfig excluding = defaults;
    excluding.excluded_elements = {"B"};
    EXPECT_EQ(named(identify(result_with({peak_at(5.0, 10.0)}), excluding, tie)), (Lines{{"A", "Kalpha"}}));

    // With a 10 keV beam A's 10.2 keV line cannot choose A, but once A is chosen through its
    // 5 keV line, phase 2 still assigns the 10.2 keV peak to it.
    const MemoryProvider beam = provider_with("A,Alpha,20\n", "A,Kalpha,5.0,1.0\nA,Lalpha,10.2,1.0\n");
    ProcessingStageConfig beam10 = defaults;
    beam10.beam_energy_kev = 10.0;
    EXPECT_EQ(identify(result_with({peak_at(10.2, 100.0)}), beam10, beam).status, 1);
    EXPECT_EQ(named(identify(result_with({peak_at(10.2, 10.0), peak_at(5.0, 100.0)}), beam10, beam)),
              (Lines{{"A", "Kalpha"}, {"A", "Lalpha"}}));

    // The chosen element A (through its strong 5.0 keV line) also matches the 6.1 keV peak with
    // its Kbeta, but B's alpha line at 6.08 keV is closer: the peak is left for B.
    const MemoryProvider compete = provider_with(
        "A,Alpha,20\nB,Bravo,21\n", "A,Kalpha,5.0,1.0\nA,Kbeta,6.15,0.3\nB,Kalpha,6.08,1.0\n");
    const auto peaks = result_with({peak_at(5.0, 100.0), peak_at(6.1, 20.0)});
    EXPECT_EQ(named(identify(peaks, defaults, compete)), (Lines{{"A", "Kalpha"}, {"B", "Kalpha"}}));
    // A Kalpha best line keeps the peak unless an include list is set.
    const MemoryProvider alpha_vs_alpha = provider_with(
        "A,Alpha,20\nB,Bravo,21\n", "A,Kalpha,5.0,1.0\nA,Lalpha,6.2,1.0\nB,Kalpha,6.08,1.0\n");
    EXPECT_EQ(named(identify(peaks, defaults, alpha_vs_alpha)), (Lines{{"A", "Kalpha"}, {"A", "Lalpha"}}));
    ProcessingStageConfig including = defaults;
    including.included_elements = {"A", "B"};
    EXPECT_EQ(named(identify(peaks, including, alpha_vs_alpha)), (Lines{{"A", "Kalpha"}, {"B", "Kalpha"}}));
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
TEST(Identification, ALineAboveItsFamilysAlphaDoesNotOutscoreACentredAlphaLine) {
    const MemoryProvider p = provider_with("A,Alpha,55\nB,Bravo,8\n",
                                           "A,Malpha,2.0,1.0\nA,Mzeta,1.55,4.8\nB,Kalpha,1.50,1.0\n");
    const ProcessingStageConfig config;
    const Lines lines = named(identify(result_with({peak_at(1.50, 1000.0), peak_at(2.0, 300.0)}), config, p));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::pair<std::string, std::string>{"B", "Kalpha"}), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::pair<std::string, std::string>{"A", "Mzeta"}), 0);
}

// A is named on a tall peak by its M alpha line, but its M beta's own peak says A makes a tenth of
// that peak: its weak M gamma can make a small part of the peak where C's alpha line lies, which
// stays C's.
TEST(Identification, ALineTakesNoPeakThatTheElementsOtherPeaksSayItCannotFill) {
    const MemoryProvider p = provider_with("A,Alpha,55\nC,Charlie,20\n",
                                           "A,Malpha,2.0,1.0\nA,Mbeta,2.2,0.6\nA,Mgamma,2.6,0.2\nC,Kalpha,2.61,1.0\n");
    const ProcessingStageConfig config;
    const Lines lines = named(identify(
        result_with({peak_at(2.0, 1000.0, 0.09), peak_at(2.2, 60.0, 0.09), peak_at(2.61, 300.0, 0.1)}), config, p));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::pair<std::string, std::string>{"C", "Kalpha"}), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::pair<std::string, std::string>{"A", "Mgamma"}), 0);
}

}  // namespace
}  // namespace tyx::algorithm
