#include "tyx/algorithm/quantification.h"

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/resource_provider.h"

#include "tests/quantification_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace tyx::algorithm {
namespace {

using test::MemoryResourceProvider;

constexpr const char* kCalibration = "databases/stage1b_quant_calibration.csv";
constexpr const char* kLines = "databases/element_lines_nist.csv";

QuantPeak peak(double energy, double net, double fwhm = 0.13, double background = 0.0) {
    return QuantPeak{energy, net, fwhm, background};
}

QuantElementMatch match(const char* element, const char* line, double energy) {
    return QuantElementMatch{element, line, energy};
}

QuantRequest base_request() {
    QuantRequest request;
    request.sample_asset_id = "sample-1";
    request.condition = "condition/default";
    request.calibration_resources = {kCalibration};
    request.element_lines_resource = kLines;
    request.uncertainty_budget = true;
    return request;
}

MemoryResourceProvider base_provider() {
    MemoryResourceProvider provider = MemoryResourceProvider::with_atomic_data();
    provider.files[kCalibration] =
        "# condition,element,line,sensitivity\n"
        "condition/default,Fe,Ka,2.0\n"
        "condition/other,Cu,Ka,4.0\n";
    provider.files[kLines] =
        "# element,line,energy,weight\n"
        "Cu,Ka,8.048,0.5\n"
        "Ni,Ka,7.478,1.0\n"
        "Si,Ka,1.740,1.0\n"
        "Al,Ka,1.487,1.0\n"
        "O,Ka,0.525,1.0\n"
        "Mn,Ka,5.899,0.0005\n";
    return provider;
}

const QuantSkippedElement* find_skipped(const QuantResult& r, const char* element) {
    for (const QuantSkippedElement& s : r.skipped) {
        if (s.element == element) {
            return &s;
        }
    }
    return nullptr;
}

TEST(QuantificationTest, InputAndResourceFailuresReportStatusAndMessage) {
    const MemoryResourceProvider provider = base_provider();
    QuantRequest good = base_request();
    good.peaks = {peak(6.40, 1000.0)};
    good.matches = {match("Fe", "Ka", 6.40)};
    ASSERT_EQ(quantify(good, provider).status, QuantStatus::ready);

    struct Case {
        const char* name;
        QuantRequest request;
        MemoryResourceProvider provider;
        QuantStatus status;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"no sample id", good, provider, QuantStatus::invalidInput, "quant requires a sample asset id"});
    cases.back().request.sample_asset_id.clear();
    const char* no_process = "quant requires a successful spectrum process result with candidate peaks";
    cases.push_back({"process failed", good, provider, QuantStatus::invalidInput, no_process});
    cases.back().request.process_status = 3;
    cases.push_back({"no peaks", good, provider, QuantStatus::invalidInput, no_process});
    cases.back().request.peaks.clear();
    cases.push_back({"no matches", good, provider, QuantStatus::invalidInput, "quant requires identified element matches"});
    cases.back().request.matches.clear();
    cases.push_back({"missing calibration", good, provider, QuantStatus::blocked,
                     "quant remains blocked until the required resources and manifests are ready"});
    cases.back().provider.files.erase(kCalibration);
    const char* malformed = "quant calibration resource is malformed";
    for (const char* bad : {"condition/default,Fe,Ka\n", "condition/default,Fe,Ka,0\n", "condition/default,Fe,Ka,nan\n",
                            "condition/default,Fe,Ka,abc\n", "condition/default,Fe,Ka,2.0abc\n",
                            "condition/default,Fe,Ka,-2\n", "condition/default,Fe,Ka,inf\n"}) {
        cases.push_back({bad, good, provider, QuantStatus::blocked, malformed});
        cases.back().provider.files[kCalibration] = std::string("condition/default,Ni,Ka,1\n") + bad;
    }
    for (const Case& c : cases) {
        const QuantResult result = quantify(c.request, c.provider);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_TRUE(result.rows.empty()) << c.name;
    }
}

TEST(QuantificationTest, UnreadableOrUncheckableCalibrationBlocks) {
    struct Unreadable : MemoryResourceProvider {
        std::optional<std::string> read(const std::string& path) const override {
            return path == kCalibration ? std::nullopt : MemoryResourceProvider::read(path);
        }
    };
    struct StatusError : MemoryResourceProvider {
        bool exists(const std::string& path) const override {
            throw std::filesystem::filesystem_error("status", path, std::make_error_code(std::errc::permission_denied));
        }
    };
    QuantRequest request = base_request();
    request.peaks = {peak(6.40, 1000.0)};
    request.matches = {match("Fe", "Ka", 6.40)};
    Unreadable unreadable;
    unreadable.files = base_provider().files;
    QuantResult result = quantify(request, unreadable);
    EXPECT_EQ(result.status, QuantStatus::blocked);
    EXPECT_EQ(result.message, "quant could not load a declared calibration resource");
    StatusError status_error;
    status_error.files = base_provider().files;
    result = quantify(request, status_error);
    EXPECT_EQ(result.status, QuantStatus::blocked);
    EXPECT_EQ(result.message, "quant remains blocked until the required resources and manifests are ready");
}

TEST(QuantificationTest, NoQuantifiableElementMessages) {
    const MemoryResourceProvider provider = base_provider();
    // Offsets only: nearest peak 0.1234 keV away, shown as 123 eV.
    QuantRequest offsets = base_request();
    offsets.peaks = {peak(6.2766, 500.0, 0.05), peak(9.0, 10.0, 0.05)};
    offsets.matches = {match("Fe", "Ka", 6.40), match("Ni", "Ka", 7.7)};
    QuantResult result = quantify(offsets, provider);
    EXPECT_EQ(result.status, QuantStatus::blocked);
    EXPECT_EQ(result.message,
              "识别到的特征峰能量与参考特征线偏差超出探测器分辨率窗（最近峰偏离约 123 eV），"
              "无法把净强度归属到识别元素；常见于能量标定偏移或峰被误判成邻近元素。"
              "请到工具页校准能量轴，或在分析页约束候选元素后重新分析。");
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_NEAR(result.skipped[0].peak_offset_kev, 0.1234, 1e-12);
    EXPECT_EQ(result.skipped[0].reason,
              "峰能量偏离参考特征线约 123 eV（超出探测器分辨率窗），净强度无法归属，未参与定量");
    EXPECT_NEAR(result.skipped[1].peak_offset_kev, 1.3, 1e-12);
    EXPECT_EQ(result.skipped[1].reason,
              "峰能量偏离参考特征线约 1300 eV（超出探测器分辨率窗），净强度无法归属，未参与定量");

    // Missing weights only.
    QuantRequest weights = base_request();
    weights.peaks = {peak(4.51, 100.0)};
    weights.matches = {match("Ti", "Ka", 4.51), match("Cu", "Kb", 4.51)};
    result = quantify(weights, provider);
    EXPECT_EQ(result.status, QuantStatus::blocked);
    EXPECT_EQ(result.message, "识别元素缺少标样标定项与元素线权重，无法计算灵敏度（净强度→含量）。");
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0].peak_offset_kev, -1.0);
    EXPECT_EQ(result.skipped[0].reason, "缺标样标定项与元素线权重（无法换算净强度→含量），未参与定量");

    // Both kinds, and neither (rows whose net counts are 0), share one message.
    const char* mixed = "未能产出可定量元素：部分识别峰能量偏差超容差、部分元素缺少标定或权重。";
    QuantRequest both = base_request();
    both.peaks = {peak(4.51, 100.0)};
    both.matches = {match("Ti", "Ka", 4.51), match("Fe", "Ka", 6.40)};
    EXPECT_EQ(quantify(both, provider).message, mixed);
    QuantRequest empty_peaks = base_request();
    empty_peaks.peaks = {peak(6.40, 0.0, 0.13, 5.0)};
    empty_peaks.matches = {match("Fe", "Ka", 6.40)};
    result = quantify(empty_peaks, provider);
    EXPECT_EQ(result.status, QuantStatus::blocked);
    EXPECT_EQ(result.message, mixed);
    ASSERT_EQ(result.rows.size(), 1u);  // kept, unnormalised
    EXPECT_EQ(result.rows[0].mass_fraction, 0.0);
}

TEST(QuantificationTest, MatchSelectionAndPeakTolerance) {
    const MemoryResourceProvider provider = base_provider();
    QuantRequest request = base_request();
    request.peaks = {peak(7.06, 300.0, 0.13), peak(1.74, 100.0, 0.02), peak(8.648, 50.0, 2.0)};
    request.matches = {
        match("Fe", "Ka", 6.40),  // no peak within tolerance
        match("Si", "Ka", 1.81),  // 0.07 keV from a narrow peak: accepted (window at least 0.075)
        match("Fe", "Kb", 7.06),  // Fe's Kb has the stronger matched peak and takes Fe's slot
        match("Ni", "Ka", 8.048), // 0.6 keV from a very wide peak: the window never exceeds 0.5
        match("Fe", "La", 7.00),  // same peak as Kb, not strictly stronger: Kb stays
    };
    // Fe Kb has no calibration; give it a line weight.
    MemoryResourceProvider with_kb = provider;
    with_kb.files[kLines] += "Fe,Kb,7.058,1.0\n";
    const QuantResult result = quantify(request, with_kb);
    ASSERT_EQ(result.status, QuantStatus::ready);
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.rows[0].element, "Fe");
    EXPECT_EQ(result.rows[0].line, "Kb");
    EXPECT_EQ(result.rows[1].element, "Si");
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].element, "Ni");
    EXPECT_NEAR(result.skipped[0].peak_offset_kev, 0.6, 1e-12);
}

TEST(QuantificationTest, WeightsRatiosAndNormalisation) {
    const MemoryResourceProvider provider = base_provider();
    QuantRequest request = base_request();
    request.uncertainty_budget = false;
    request.peaks = {peak(6.40, 1000.0), peak(8.05, 400.0), peak(5.90, 0.5)};
    request.matches = {match("Mn", "Ka", 5.90), match("Fe", "Ka", 6.40), match("Cu", "Ka", 8.05)};
    const QuantResult result = quantify(request, provider);
    ASSERT_EQ(result.status, QuantStatus::ready);
    EXPECT_TRUE(result.message.empty());
    ASSERT_EQ(result.rows.size(), 3u);
    // Fe: calibration 2.0 -> 500; Cu: the calibration entry is for another condition, so the
    // line weight 0.5 -> 800; Mn: weight 0.0005 is floored to 0.001 -> 500 as well.
    EXPECT_EQ(result.rows[0].element, "Cu");
    EXPECT_DOUBLE_EQ(result.rows[0].intensity_ratio, 800.0);
    EXPECT_FALSE(result.rows[0].has_standard);
    const QuantRow& fe = result.rows[1].element == "Fe" ? result.rows[1] : result.rows[2];
    const QuantRow& mn = result.rows[1].element == "Mn" ? result.rows[1] : result.rows[2];
    EXPECT_DOUBLE_EQ(fe.intensity_ratio, 500.0);
    EXPECT_TRUE(fe.has_standard);
    EXPECT_DOUBLE_EQ(mn.intensity_ratio, 500.0);
    EXPECT_DOUBLE_EQ(result.rows[0].mass_fraction, 800.0 / 1800.0);
    EXPECT_DOUBLE_EQ(fe.mass_fraction, 500.0 / 1800.0);
    for (const QuantRow& r : result.rows) {
        EXPECT_EQ(r.z_factor, 1.0);
        EXPECT_EQ(r.reference_sigma, 0.0);  // budget off
        EXPECT_EQ(r.sigma, r.counting_sigma);
    }
}

TEST(QuantificationTest, CountingReferenceAndDetectionLimitByHand) {
    MemoryResourceProvider provider = base_provider();
    QuantRequest request = base_request();
    // Fe: N = 900, B = 100 (standard). Ni: N = 300, B = 0 (line weight 1). Si: N = 0.
    request.peaks = {peak(6.40, 1800.0, 0.13, 100.0), peak(7.48, 300.0, 0.13, -4.0), peak(1.74, 0.0, 0.13, 9.0)};
    request.matches = {match("Fe", "Ka", 6.40), match("Ni", "Ka", 7.48), match("Si", "Ka", 1.74)};
    const QuantResult result = quantify(request, provider);
    ASSERT_EQ(result.status, QuantStatus::ready);
    ASSERT_EQ(result.rows.size(), 3u);
    const QuantRow& fe = result.rows[0];
    const QuantRow& ni = result.rows[1];
    const QuantRow& si = result.rows[2];
    ASSERT_EQ(fe.element, "Fe");
    ASSERT_EQ(ni.element, "Ni");
    ASSERT_EQ(si.element, "Si");
    const double x_fe = 900.0 / 1200.0;
    const double x_ni = 300.0 / 1200.0;
    EXPECT_DOUBLE_EQ(fe.mass_fraction, x_fe);
    EXPECT_DOUBLE_EQ(si.mass_fraction, 0.0);
    // Relative counting uncertainty sqrt(N + 2B) / N; 1 for N = 0; B below 0 counts as 0.
    const double u_fe = std::sqrt(1800.0 + 200.0) / 1800.0;
    const double u_ni = std::sqrt(300.0) / 300.0;
    EXPECT_DOUBLE_EQ(fe.relative_counting_uncertainty, u_fe);
    EXPECT_DOUBLE_EQ(ni.relative_counting_uncertainty, u_ni);
    EXPECT_EQ(si.relative_counting_uncertainty, 1.0);
    // Currie limit 3 sqrt(2) sqrt(B) / N times the fraction; 0 without background or counts.
    EXPECT_NEAR(fe.detection_limit, x_fe * 3.0 * std::sqrt(2.0) * 10.0 / 1800.0, 1e-15);
    EXPECT_EQ(ni.detection_limit, 0.0);
    EXPECT_EQ(si.detection_limit, 0.0);
    // Normalisation by the common total U = 1: own term scaled by (1 - x_i), other rows' terms
    // by x_i. Reference terms: 2% with a standard, 10% without.
    const double c_fe = u_fe * x_fe;
    const double c_ni = u_ni * x_ni;
    EXPECT_NEAR(fe.counting_sigma, std::hypot(c_fe * (1.0 - x_fe), x_fe * c_ni), 1e-15);
    EXPECT_NEAR(ni.counting_sigma, std::hypot(x_ni * c_fe, c_ni * (1.0 - x_ni)), 1e-15);
    const double r_fe = 0.02 * x_fe;
    const double r_ni = 0.1 * x_ni;
    EXPECT_NEAR(fe.reference_sigma, std::hypot(r_fe * (1.0 - x_fe), x_fe * r_ni), 1e-15);
    EXPECT_NEAR(ni.reference_sigma, std::hypot(x_ni * r_fe, r_ni * (1.0 - x_ni)), 1e-15);
    EXPECT_EQ(fe.mu_rho_sigma, 0.0);
    EXPECT_NEAR(fe.total_sigma, std::hypot(fe.counting_sigma, fe.reference_sigma), 1e-15);
    EXPECT_EQ(fe.sigma, fe.total_sigma);
    // A zero fraction contributes nothing and receives nothing.
    EXPECT_EQ(si.sigma, 0.0);
}

// An element no list names whose share stays below its own detection limit is no finding: it
// leaves with the reason, in the skipped list and the message, and the others are normalised
// without it. A listed element keeps its row.
TEST(QuantificationTest, UnlistedElementBelowItsDetectionLimitIsLeftOut) {
    const MemoryResourceProvider provider = base_provider();
    QuantRequest request = base_request();
    // Fe: N = 900 over B = 100; Ni: N = 30 over B = 10000, a limit 14 times its share.
    request.peaks = {peak(6.40, 1800.0, 0.13, 100.0), peak(7.48, 30.0, 0.13, 10000.0)};
    request.matches = {match("Fe", "Ka", 6.40), match("Ni", "Ka", 7.48)};

    const QuantResult unlisted = quantify(request, provider);
    ASSERT_EQ(unlisted.status, QuantStatus::ready);
    ASSERT_EQ(unlisted.rows.size(), 1u);
    EXPECT_EQ(unlisted.rows[0].element, "Fe");
    EXPECT_DOUBLE_EQ(unlisted.rows[0].mass_fraction, 1.0);
    const QuantSkippedElement* ni = find_skipped(unlisted, "Ni");
    ASSERT_NE(ni, nullptr);
    EXPECT_EQ(ni->line, "Ka");
    EXPECT_NE(ni->reason.find("3.23 wt% 低于其检测限 45.62 wt%"), std::string::npos) << ni->reason;
    EXPECT_NE(unlisted.message.find("Ni（" + ni->reason + "）"), std::string::npos) << unlisted.message;

    request.listed_elements = {"Fe", "Ni"};
    const QuantResult listed = quantify(request, provider);
    ASSERT_EQ(listed.rows.size(), 2u);
    EXPECT_EQ(find_skipped(listed, "Ni"), nullptr);
    EXPECT_NEAR(listed.rows[1].mass_fraction, 30.0 / 930.0, 1e-12);
}

TEST(QuantificationTest, OxygenOnlyWithMatrixCorrection) {
    const MemoryResourceProvider provider = base_provider();
    QuantRequest request = base_request();
    request.peaks = {peak(1.74, 600.0), peak(1.487, 400.0), peak(0.525, 300.0, 0.08)};
    request.matches = {match("Si", "Ka", 1.74), match("Al", "Ka", 1.487), match("O", "Ka", 0.53)};
    request.add_stoichiometric_oxygen = true;

    // "standard": no correction, so no stoichiometric oxygen and the measured row stays.
    QuantResult plain = quantify(request, provider);
    ASSERT_EQ(plain.status, QuantStatus::ready);
    ASSERT_EQ(plain.rows.size(), 3u);
    for (const QuantRow& r : plain.rows) {
        EXPECT_NE(r.line, "O Ka (stoich.)");
    }

    request.matrix_correction = true;
    request.element_database_resource = "databases/ElamDB_Brief.ndb";
    request.beam_energy_kev = 15.0;
    const QuantResult corrected = quantify(request, provider);
    ASSERT_EQ(corrected.status, QuantStatus::ready);
    ASSERT_EQ(corrected.rows.size(), 3u);
    EXPECT_EQ(corrected.rows[2].element, "O");
    EXPECT_EQ(corrected.rows[2].line, "O Ka (stoich.)");
    double sum = 0.0;
    for (const QuantRow& r : corrected.rows) {
        sum += r.mass_fraction;
        EXPECT_GT(r.sigma, 0.0);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(corrected.rows[2].detection_limit, 0.0);
    // The measured oxygen is listed as excluded with its distance to the peak it matched.
    const QuantSkippedElement* measured = find_skipped(corrected, "O");
    ASSERT_NE(measured, nullptr);
    EXPECT_NEAR(measured->peak_offset_kev, 0.005, 1e-12);
    EXPECT_FALSE(measured->reason.empty());
    EXPECT_GT(corrected.rows[0].mu_rho_sigma, 0.0);
}

TEST(QuantificationTest, TableReaders) {
    const auto entries = read_quant_calibration(
        "# header\n"
        " a , Fe , Ka , 2.5 , extra\r\n"
        "\n"
        "b,Ni,Ka,0x10\n");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].condition, "a");
    EXPECT_EQ((*entries)[0].element, "Fe");
    EXPECT_DOUBLE_EQ((*entries)[0].sensitivity, 2.5);
    EXPECT_DOUBLE_EQ((*entries)[1].sensitivity, 16.0);  // strtod forms are accepted
    EXPECT_TRUE(read_quant_calibration("")->empty());

    const auto weights = read_element_line_weights(
        "Fe,Ka,6.40,1.0\n"
        "Fe,Kb,7.06,x\n"
        "Fe,La,0.70,0\n"
        "Ni,Ka,7.48\n"
        "Fe,Ka,6.40,0.8\n");
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_DOUBLE_EQ(weights.at("Fe|Ka"), 0.8);

    // A fifth column holds the sensitivity; the fourth is then the intensity within the family.
    const auto sensitivities = read_element_line_weights(
        "Fe,Kalpha,6.4008,1.0000,191.9\n"
        "Mo,Kalpha,17.4437,1.0000,0\n"
        "Si,Kalpha,1.7396,1.0000,1000,extra\n");
    ASSERT_EQ(sensitivities.size(), 2u);
    EXPECT_DOUBLE_EQ(sensitivities.at("Fe|Kalpha"), 191.9);
    EXPECT_DOUBLE_EQ(sensitivities.at("Si|Kalpha"), 1000.0);
}

TEST(QuantificationTest, ShippedResourceFilesQuantifyFeNi) {
    const FilesystemAlgorithmResourceProvider provider{std::filesystem::path(TYX_ALGORITHM_RESOURCE_DIR)};
    const std::optional<std::string> elam = provider.read("databases/ElamDB_Brief.ndb");
    const std::optional<std::string> edges = provider.read("databases/edge_energies.csv");
    ASSERT_TRUE(elam && edges);
    const ElementDatabase db = parse_element_database(*elam, *edges);
    ASSERT_GE(db.size(), 80u);
    const ElementAtomicData& fe = db.at("Fe");
    EXPECT_EQ(fe.atomic_number, 26);
    EXPECT_NEAR(fe.atomic_weight, 55.845, 1e-3);
    EXPECT_NEAR(fe.edge_energy_kev(LineFamily::K), 7.112, 1e-3);
    // Tabulated mass absorption coefficients near 6.4 keV: about 71 (Fe) and 93 (Ni) cm²/g.
    const ElementAtomicData& ni = db.at("Ni");
    EXPECT_NEAR(heinrich_mass_absorption(26, fe.atomic_weight, fe.edge_energies_ev, 6.4), 71.0, 5.0);
    EXPECT_NEAR(heinrich_mass_absorption(28, ni.atomic_weight, ni.edge_energies_ev, 6.4), 93.0, 6.0);

    QuantRequest request = base_request();
    request.calibration_resources = {kCalibration};
    request.matrix_correction = true;
    request.element_database_resource = "databases/ElamDB_Brief.ndb";
    request.edge_energy_resource = "databases/edge_energies.csv";
    request.beam_energy_kev = 20.0;
    request.peaks = {peak(6.40, 5000.0, 0.13, 200.0), peak(7.474, 4000.0, 0.14, 200.0)};
    request.matches = {match("Fe", "Kalpha", 6.4008), match("Ni", "Kalpha", 7.4744)};
    const QuantResult result = quantify(request, provider);
    ASSERT_EQ(result.status, QuantStatus::ready) << result.message;
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_NEAR(result.rows[0].mass_fraction + result.rows[1].mass_fraction, 1.0, 1e-12);
    // Rows are ordered by intensity over line weight, which the shipped weights decide.
    const bool fe_first = result.rows[0].element == "Fe";
    const QuantRow& fe_row = result.rows[fe_first ? 0 : 1];
    const QuantRow& ni_row = result.rows[fe_first ? 1 : 0];
    EXPECT_EQ(ni_row.element, "Ni");
    EXPECT_LT(fe_row.f_factor, 1.0);  // Fe fluoresced by Ni K lines
    EXPECT_GT(ni_row.a_factor, 1.0);  // Ni Ka absorbed by Fe
}

}  // namespace
}  // namespace tyx::algorithm
