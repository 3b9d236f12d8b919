#include "estimate_errors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

#include "candidate_lines.h"

namespace tyx::algorithm {

namespace {

// What the filter leaves of the continuum's curvature, trusted to this share of the counts.
constexpr double kFilteredContinuumError = 0.02;
// A line's share of its family, as the table gives it, is trusted to this share of itself: the
// measured Ll, Ln and M lines depart from it by tens of per cent.
constexpr double kLineShareError = 0.5;
// Below 1 keV a satellite to within a factor of three (Ti Ll and Ln against Ti L-alpha), a major
// line to kLineShareError, and so L-beta1 and M-beta, the diagram lines beside the alpha line,
// where they are weak: Cu L-beta1, 8 % of L-alpha above Cu's own L3 edge, held at a factor of three
// hid 15 % Zn L-alpha 65 eV above it in brass.
constexpr double kSoftLineShareError = 2.0;
// A major line above 1 keV, to this share of itself: a K line (K-beta over K-alpha is known to a
// few per cent; the specimen's absorption moves it a few more), or an L or M line at least
// kMajorLineWeight of its family's strongest (L-beta1 beside L-alpha, M-beta beside M-alpha) -
// the satellites (Ll, Ln, L-gamma, M-zeta) are the lines measured spectra show far off.
constexpr double kMajorLineShareError = 0.1;
constexpr double kMajorLineWeight = 0.3;
// Above 1 keV the diagram lines that fill one subshell's vacancy keep their ratios to each other
// to a few per cent, this share of each line; the subshells' shares of the family move with the
// overvoltage and the Coster-Kronig yields, each subshell's lines together against the subshell
// of the family's strongest line, as far as L-beta1 (L2) beside L-alpha (L3) is trusted. Each line
// held on its own, Ba L-beta2 (L3, a fifth of L-alpha) at half its share hid 2 % Ti under Ba
// L-alpha.
constexpr double kWithinSubshellShareError = 0.05;
constexpr double kSubshellShareError = kMajorLineShareError;
// A share a standard measured holds in another specimen to its measured error, and no closer than
// the lines of one subshell keep their ratios: the specimen's absorption moves it that far. Below
// 1 keV the specimen's absorption and the window's edges move it by tens of per cent, as far as
// the table's major soft lines are trusted: held to its few per cent measured in pure Fe, Fe's Ll
// share left F K-alpha beside it to be named.
constexpr double kMeasuredShareFloor = kWithinSubshellShareError;
constexpr double kMeasuredSoftShareFloor = kLineShareError;
// The Si escape peak's share of its line, as the detector model gives it, is trusted to this share
// of itself.
constexpr double kEscapeError = 0.25;

bool is_diagram_beta(const ModelLine& line) { return line.label == "Lbeta" || line.label == "Mbeta"; }

// The lines measured spectra show far off the table's shares.
bool is_satellite(const ModelLine& line) {
    return line.label == "Ll" || line.label == "Ln" || line.label.rfind("Lgamma", 0) == 0 || line.label == "Mzeta";
}

// The subshell whose vacancy an L or M line fills, by its Siegbahn name (L-beta with L-beta4 in
// it where the table joins them: L-beta1 carries most); 0 where not known (M-zeta joins M4 and
// M5 lines). L1-L3 are 1-3, M1-M5 11-15.
constexpr std::size_t kSubshells = 16;  // the numbers initial_subshell gives
int initial_subshell(const ModelLine& line) {
    static const std::unordered_map<std::string, int> kByName{
        {"Lalpha", 3}, {"Lalpha2", 3}, {"Lbeta2", 3}, {"Lbeta5", 3}, {"Lbeta6", 3}, {"Ll", 3},
        {"Lbeta", 2},  {"Lgamma", 2},  {"Lgamma6", 2}, {"Ln", 2},
        {"Lbeta3", 1}, {"Lbeta4", 1},  {"Lgamma2", 1}, {"Lgamma3", 1},
        {"Malpha", 15}, {"Mbeta", 14}, {"Mgamma", 13}};
    if (const auto it = kByName.find(line.label); it != kByName.end()) {
        return it->second;
    }
    // The M lines the table names by their transition ("M3N1").
    if (line.label.size() >= 3 && line.label[0] == 'M' && line.label[1] >= '1' && line.label[1] <= '5') {
        return 10 + (line.label[1] - '0');
    }
    return 0;
}

}  // namespace

double estimate_error(const Sparse& t, const SelectionCounts& counts, const std::vector<double>& continuum,
                      const std::vector<double>& reach, double soft_shape_error, double shape_error,
                      double systematic) {
    const std::vector<double>& u = t.values;
    double counting = 0.0;
    double shape = 0.0;
    double stretches = 0.0;
    double in_stretch = 0.0;
    double left = 0.0;
    std::array<double, 3> window{};  // what the estimate takes up per um of each entrance layer
    const bool measured_window = !counts.window_sensitivity[0].empty();
    // The channels below hard_begin and from it, each with its shape error; the sums run on
    // through both in the same order, a stretch of the continuum at a time.
    const auto over = [&](std::size_t from, std::size_t to, double error) {
        for (std::size_t i = from; i < to;) {
            if (i > 0 && counts.stretch[t.start + i] != counts.stretch[t.start + i - 1]) {
                stretches += in_stretch * in_stretch;
                in_stretch = 0.0;
            }
            for (const std::size_t end = std::min(to, counts.stretch_end[t.start + i] - t.start); i < end; ++i) {
                const std::size_t k = t.start + i;
                counting += u[i] * u[i] * counts.counting[k];
                shape += std::abs(u[i]) * reach[k] * error;
                in_stretch += std::abs(u[i]) * continuum[k] * kFilteredContinuumError;
                left += u[i] * std::max(continuum[k], counts.continuum_level[k]) * counts.continuum_left[k];
            }
        }
    };
    const std::size_t soft_end = std::min(counts.hard_begin > t.start ? counts.hard_begin - t.start : 0, u.size());
    over(0, soft_end, soft_shape_error);
    over(soft_end, u.size(), shape_error);
    stretches += in_stretch * in_stretch;
    // Each layer's sum on its own, in the channels' order.
    if (measured_window) {
        for (std::size_t i = 0; i < u.size(); ++i) {
            for (std::size_t l = 0; l < window.size(); ++l) {
                window[l] += u[i] * counts.window_sensitivity[l][t.start + i];
            }
        }
    }
    double window_variance = 0.0;
    for (std::size_t a = 0; a < window.size(); ++a) {
        for (std::size_t b = 0; b < window.size(); ++b) {
            window_variance += window[a] * counts.window_covariance[a][b] * window[b];
        }
    }
    shape += std::sqrt(stretches) + std::abs(left) + std::sqrt(std::max(window_variance, 0.0));
    return std::sqrt(counting + shape * shape + systematic * systematic);
}

std::vector<LineKind> line_kinds(const ElementCandidate& candidate) {
    std::vector<LineKind> out;
    for (const ModelLine& line : candidate.lines) {
        out.push_back({initial_subshell(line), is_satellite(line)});
    }
    return out;
}

// Orthogonal to every fitted family, the estimate sees only how a family's lines could be shared
// otherwise: Ti Ll and Ln where N K-alpha stands, a Ba L-beta line beside Ti K-beta. Each line's
// share is off on its own (the tables' ratios and the specimen's absorption err line by line), so
// the lines' errors add in quadrature; summed with the worst sign each, a family of many lines
// weighed as if all of them erred together against the estimate. The hard L and M lines of one
// subshell err together as well, by kSubshellShareError, each subshell on its own; its diagram
// lines err on their own by no more than kWithinSubshellShareError.
void add_shares_variance(double& variance, const Sparse& u, const DrawnLines& element,
                         const FamilyAmplitudes& amplitudes, std::size_t first) {
    const ElementCandidate& c = element.candidate;
    const std::vector<LineKind>& kinds = element.kinds;
    std::array<double, kSubshells> subshells{};  // what the lines of each subshell show together
    std::array<const ModelLine*, std::tuple_size_v<FamilyAmplitudes>> family_top{};  // looked up once
    for (std::size_t l = 0; l < c.lines.size(); ++l) {
        const auto family = static_cast<std::size_t>(c.lines[l].family);
        const double counts = amplitudes[family] * element.shares[l];
        if (!(counts > 0.0)) {
            continue;
        }
        if (family_top[family] == nullptr) {
            family_top[family] = strongest_of(c, c.lines[l].family);
        }
        const ModelLine* top = family_top[family];
        const bool major = c.lines[l].family == LineFamily::K || c.lines[l].weight >= kMajorLineWeight * top->weight;
        // Against a soft strongest line the table's shares are the least trustworthy.
        const int reference =
            top->energy_kev < kSoftLineKev ? 0 : kinds[static_cast<std::size_t>(top - c.lines.data())].subshell;
        const int subshell = reference == 0 || c.lines[l].energy_kev < kSoftLineKev ? 0 : kinds[l].subshell;
        const bool measured = c.lines[l].share_error >= 0.0;
        const double error = measured ? std::max(c.lines[l].share_error, c.lines[l].energy_kev < kSoftLineKev
                                                                            ? kMeasuredSoftShareFloor
                                                                            : kMeasuredShareFloor)
                             : subshell > 0 && !kinds[l].satellite ? kWithinSubshellShareError
                             : c.lines[l].energy_kev < kSoftLineKev
                                 ? (major || is_diagram_beta(c.lines[l]) ? kLineShareError : kSoftLineShareError)
                                 : major ? kMajorLineShareError : kLineShareError;
        const double seen = counts * seen_by(u, element.lines[l], first);
        // A measured share holds its subshell's share of the family already.
        if (!measured && subshell > 0 && subshell != reference) {
            subshells[static_cast<std::size_t>(subshell)] += seen;
        }
        const double line = error * seen;
        const double escape = kEscapeError * counts * seen_by(u, element.escapes[l], first);
        variance += line * line + escape * escape;
    }
    for (const double seen : subshells) {
        const double group = kSubshellShareError * seen;
        variance += group * group;
    }
}

}  // namespace tyx::algorithm
