// The matrix corrections against measured k-ratios of binary compounds (tests/data/kratios):
// forward prediction k_calc = C / (correction) at the tabulated composition, beam energy and
// take-off angle, with the shipped atomic data, compared with the measured k.

#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/xpp_correction.h"
#include "tyx/algorithm/zaf_correction.h"
#include "tyx/foundation/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace tyx::algorithm {
namespace {

struct Measurement {
    int z_a = 0;
    int line_code = 0;
    int z_b = 0;
    double e0_kev = 0.0;
    double fraction_a = 0.0;
    double k_measured = 0.0;
    double takeoff_deg = 0.0;
};

std::vector<Measurement> read_subset() {
    std::ifstream in(std::string(TYX_TEST_DATA_DIR) + "/kratios/binary_kratios_subset.csv");
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<Measurement> rows;
    for (const std::string& line : split_resource_lines(text.str())) {
        const std::vector<std::string> f = split_trimmed_fields(line);
        if (f.size() < 7 || f[0] == "A") {
            continue;
        }
        const auto number = [&](std::size_t i) { return foundation::parse_double(f[i]).value_or(NAN); };
        rows.push_back(Measurement{static_cast<int>(number(0)), static_cast<int>(number(1)), static_cast<int>(number(2)),
                                   number(3), number(4), number(5), number(6)});
    }
    return rows;
}

// Line code of the compilation to the label of the project's line table.
const char* line_label(int code) {
    switch (code) {
    case 0:
        return "Kalpha";
    case 2:
        return "Kbeta";
    case 12:
        return "Lalpha";
    case 31:
        return "Lbeta";
    case 72:
        return "Malpha";
    case 69:
        return "Mbeta";
    default:
        return "";
    }
}

struct Statistics {
    std::size_t n = 0;
    double mean = 0.0;
    double sigma = 0.0;  // sample standard deviation
    double low = 0.0;
    double high = 0.0;
};

Statistics statistics(const std::vector<double>& values) {
    Statistics s;
    s.n = values.size();
    if (s.n < 2) {
        return s;
    }
    s.low = s.high = values.front();
    for (double v : values) {
        s.mean += v;
        s.low = std::min(s.low, v);
        s.high = std::max(s.high, v);
    }
    s.mean /= static_cast<double>(s.n);
    for (double v : values) {
        s.sigma += (v - s.mean) * (v - s.mean);
    }
    s.sigma = std::sqrt(s.sigma / static_cast<double>(s.n - 1));
    return s;
}

void print(const char* name, const Statistics& s) {
    std::printf("%-26s rows %3zu  mean k_calc/k_meas %.4f  sigma %.4f  range %.3f .. %.3f\n", name, s.n, s.mean,
                s.sigma, s.low, s.high);
}

TEST(KRatioSubsetTest, XppAndZafPredictMeasuredBinaryKRatios) {
    const FilesystemAlgorithmResourceProvider provider{std::filesystem::path(TYX_ALGORITHM_RESOURCE_DIR)};
    const auto elam = provider.read("databases/ElamDB_Brief.ndb");
    const auto edges = provider.read("databases/edge_energies.csv");
    const auto lines = provider.read("databases/element_lines_nist.csv");
    ASSERT_TRUE(elam && edges && lines);
    const ElementDatabase db = parse_element_database(*elam, *edges);
    std::map<int, std::string> symbol_of;
    for (const auto& [symbol, data] : db) {
        symbol_of[data.atomic_number] = symbol;
    }
    std::map<std::string, double> line_energy;  // "Fe|Kalpha" -> keV
    for (const std::string& line : split_resource_lines(*lines)) {
        const std::vector<std::string> f = split_trimmed_fields(line);
        if (f.size() >= 3) {
            line_energy[f[0] + "|" + f[1]] = foundation::parse_double(f[2]).value_or(NAN);
        }
    }

    const std::vector<Measurement> subset = read_subset();
    ASSERT_EQ(subset.size(), 207u);
    std::vector<double> xpp_all;
    std::vector<double> xpp_heavy;  // emitter Z >= 11
    std::vector<double> zaf_heavy;
    for (const Measurement& row : subset) {
        const std::string a = symbol_of.at(row.z_a);
        const std::string b = symbol_of.at(row.z_b);
        const std::string label = line_label(row.line_code);
        const LineFamily family = line_family(label);
        const double energy = line_energy.at(a + "|" + label);
        const double ec = db.at(a).edge_energy_kev(family);
        const double psi = row.takeoff_deg * std::numbers::pi / 180.0;
        const Composition composition{{a, row.fraction_a}, {b, 1.0 - row.fraction_a}};
        const double f = fluorescence_factor(a, energy, family, row.e0_kev, psi, composition, db).value;

        const XppFactor t = xpp_factor(a, energy, family, ec, row.e0_kev, psi, composition, db, 1.0, 1.0);
        ASSERT_EQ(t.status, XppStatus::ok) << a << " " << label << " in " << b << " at " << row.e0_kev << " kV";
        const double xpp_ratio = row.fraction_a / (t.value * f) / row.k_measured;
        xpp_all.push_back(xpp_ratio);

        const double z = zaf_atomic_number_factor(a, ec, row.e0_kev, composition, db, 1.0).value;
        const double abs = zaf_absorption_factor(a, energy, ec, row.e0_kev, psi, composition, db, 1.0).value;
        const double zaf_ratio = row.fraction_a / (z * abs * f) / row.k_measured;
        if (row.z_a >= 11) {
            xpp_heavy.push_back(xpp_ratio);
            zaf_heavy.push_back(zaf_ratio);
        }
    }

    const Statistics xpp = statistics(xpp_heavy);
    const Statistics zaf = statistics(zaf_heavy);
    print("XPP, all rows", statistics(xpp_all));
    print("XPP, emitter Z >= 11", xpp);
    print("ZAF, emitter Z >= 11", zaf);
    EXPECT_NEAR(xpp.mean, 1.0, 0.01);
    EXPECT_LE(xpp.sigma, 0.03);
    EXPECT_LE(zaf.sigma, 0.04);
}

}  // namespace
}  // namespace tyx::algorithm
