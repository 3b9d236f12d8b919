// Identification on the project's synthetic spectra (test-support library: continuum and every
// line of the shipped table through the detector's resolution, Poisson noise) of a table of
// mixtures, at 5, 10 and 20 eV per channel and 1e4 to 1e7 counts, through the analysis service
// as the analysis page runs it. Prints the confusion table: per spectrum the elements missed
// (-), the elements named that are not in the mixture (+) and the elements of the mixture that
// no method could show at that number of counts ((X), see detectable()). Every spectrum but the
// known open ones (known_open()) must identify exactly its elements of 1 wt% and above that its
// counts can show, and no element that is not in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "synthetic_request.h"

namespace tyx::analysis {
namespace {

struct Mixture {
    const char* name;
    std::vector<::tyx::testing::SyntheticComponent> composition;  // mass fractions
    double beam_kv;
};

const std::vector<Mixture>& mixtures() {
    static const std::vector<Mixture> table{
        {"stainless", {{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.10}, {"Mn", 0.02}}, 20.0},
        {"Al-1Cu", {{"Al", 0.99}, {"Cu", 0.01}}, 20.0},
        {"Al2O3", {{"Al", 0.5293}, {"O", 0.4707}}, 15.0},
        {"MgO", {{"Mg", 0.6030}, {"O", 0.3970}}, 15.0},
        {"TiO2", {{"Ti", 0.5993}, {"O", 0.4007}}, 15.0},
        {"S/Mo/Pb", {{"S", 0.20}, {"Mo", 0.40}, {"Pb", 0.40}}, 20.0},
        {"BaTiO3", {{"Ba", 0.5888}, {"Ti", 0.2053}, {"O", 0.2058}}, 20.0},
        {"Si/W", {{"Si", 0.50}, {"W", 0.50}}, 20.0},
        {"Al-5Mg", {{"Al", 0.95}, {"Mg", 0.05}}, 15.0},
        {"MgAl2O4", {{"Mg", 0.1709}, {"Al", 0.3793}, {"O", 0.4498}}, 15.0},
        {"Na-glass", {{"Si", 0.3366}, {"Na", 0.0964}, {"Ca", 0.0715}, {"O", 0.4955}}, 15.0},
    };
    return table;
}

std::set<std::string> reported_elements(const models::AnalysisResultBundle& bundle) {
    std::set<std::string> elements;
    for (const auto& peak : bundle.peaks) {
        if (!peak.element.empty()) {
            elements.insert(peak.element);
        }
    }
    for (const auto& component : bundle.fit_components) {
        elements.insert(component.element);
    }
    return elements;
}

struct Cell {
    std::set<std::string> missed;
    std::set<std::string> extra;
    std::set<std::string> undetectable;  // in the mixture, but no line reaches the detection limit
};

// Whether one of the element's lines can be told from what lies under it at all: the counts its
// lines put within 1.2 FWHM of one of their tops reach Currie's detection limit
// L_D = 2.71 + 4.65 sqrt(B), B the counts of everything else there (continuum and the other
// elements' lines), both from the noise-free spectrum. An element below it in every line cannot
// be asked of any method (at 1e4 counts: the 1 wt% Cu in Al).
bool stands_out_in_a_line(const ::tyx::testing::SyntheticSpectrum& spectrum,
                          const ::tyx::testing::SyntheticSpectrumOptions& options, const std::vector<double>& lines) {
    const double tallest = *std::max_element(lines.begin(), lines.end());
    for (std::size_t top = 1; top + 1 < lines.size(); ++top) {
        if (!(lines[top] > 0.01 * tallest && lines[top] >= lines[top - 1] && lines[top] > lines[top + 1])) {
            continue;
        }
        const double energy_ev = options.offset_ev + options.channel_width_ev * static_cast<double>(top);
        const double half = 1.2 * ::tyx::testing::synthetic_fwhm_ev(options, energy_ev) / options.channel_width_ev;
        double net = 0.0;
        double under = 0.0;
        const auto first = static_cast<std::size_t>(std::max(std::ceil(static_cast<double>(top) - half), 0.0));
        const auto last = std::min(static_cast<std::size_t>(static_cast<double>(top) + half), lines.size() - 1);
        for (std::size_t i = first; i <= last; ++i) {
            net += lines[i];
            under += spectrum.expected[i] - lines[i];
        }
        if (net >= 2.71 + 4.65 * std::sqrt(std::max(under, 0.0))) {
            return true;
        }
    }
    return false;
}

// Whether the element's counts reach Currie's detection limit L_D = 2.71 + 3.29 sigma0 when the
// other elements' amplitudes are estimated from the same counts: sigma0 is the smallest standard
// deviation any unbiased estimate of its counts can have when it is absent (the Cramer-Rao bound
// of a Poisson spectrum whose expectation is the sum of every element's noise-free lines and
// the continuum, each scaled by a free amplitude, the shapes and every line ratio known). Lines
// that coincide with another element's (S K alpha, Mo L alpha and Pb M alpha within 50 eV) share
// their counts, and a few counts in weak lines elsewhere decide between them.
bool stands_out_of_its_overlaps(const ::tyx::testing::SyntheticSpectrum& spectrum, const std::string& symbol) {
    std::vector<const std::vector<double>*> shapes{&spectrum.element_lines.at(symbol)};
    for (const auto& [other, lines] : spectrum.element_lines) {
        if (other != symbol) {
            shapes.push_back(&lines);
        }
    }
    const std::size_t channels = spectrum.expected.size();
    std::vector<double> continuum = spectrum.expected;
    for (const auto& [other, lines] : spectrum.element_lines) {
        for (std::size_t i = 0; i < channels; ++i) {
            continuum[i] -= lines[i];
        }
    }
    shapes.push_back(&continuum);
    // Fisher information of the amplitudes with the element absent, then its variance: the first
    // diagonal element of the inverse (Gauss-Jordan on the small symmetric matrix).
    const std::size_t m = shapes.size();
    std::vector<std::vector<double>> fisher(m, std::vector<double>(2 * m, 0.0));
    for (std::size_t i = 0; i < channels; ++i) {
        const double absent = spectrum.expected[i] - (*shapes[0])[i];
        if (!(absent > 0.0)) {
            continue;
        }
        for (std::size_t a = 0; a < m; ++a) {
            for (std::size_t b = 0; b < m; ++b) {
                fisher[a][b] += (*shapes[a])[i] * (*shapes[b])[i] / absent;
            }
        }
    }
    for (std::size_t a = 0; a < m; ++a) {
        fisher[a][m + a] = 1.0;
    }
    for (std::size_t col = 0; col < m; ++col) {
        const double pivot = fisher[col][col];
        if (!(pivot > 0.0)) {
            return false;
        }
        for (double& value : fisher[col]) {
            value /= pivot;
        }
        for (std::size_t row = 0; row < m; ++row) {
            if (row != col) {
                const double factor = fisher[row][col];
                for (std::size_t k = 0; k < 2 * m; ++k) {
                    fisher[row][k] -= factor * fisher[col][k];
                }
            }
        }
    }
    const std::vector<double>& own = *shapes[0];
    const double counts = std::accumulate(own.begin(), own.end(), 0.0);
    const double sigma0 = counts * std::sqrt(std::max(fisher[0][m], 0.0));
    return counts >= 2.71 + 3.29 * sigma0;
}

// Whether any method could show the element in this spectrum: one of its lines stands out of
// what lies under it, and its counts stand out of the uncertainty of the elements it overlaps.
bool detectable(const ::tyx::testing::SyntheticSpectrum& spectrum,
                const ::tyx::testing::SyntheticSpectrumOptions& options, const std::string& symbol) {
    const auto own = spectrum.element_lines.find(symbol);
    return own != spectrum.element_lines.end() && stands_out_in_a_line(spectrum, options, own->second) &&
           stands_out_of_its_overlaps(spectrum, symbol);
}

// A spectrum of the composition at the beam, 35 degrees take-off.
::tyx::testing::SyntheticSpectrumOptions spectrum_options(std::vector<::tyx::testing::SyntheticComponent> composition,
                                                          double beam_kv, double ev_per_channel, std::size_t channels,
                                                          double total, std::uint64_t seed) {
    ::tyx::testing::SyntheticSpectrumOptions options;
    options.composition = std::move(composition);
    options.beam_kv = beam_kv;
    options.takeoff_deg = 35.0;
    options.channel_width_ev = ev_per_channel;
    options.channels = channels;
    options.total_counts = total;
    options.seed = seed;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    return options;
}

Cell analyse(const AnalysisService& service, const Mixture& mixture, double ev_per_channel, double total) {
    const ::tyx::testing::SyntheticSpectrumOptions options =
        spectrum_options(mixture.composition, mixture.beam_kv, ev_per_channel,
                         static_cast<std::size_t>(20480.0 / ev_per_channel), total, 25);  // 0 .. 20.48 keV
    const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);

    const std::set<std::string> found =
        reported_elements(service.run_analysis_task(testing::synthetic_request(spectrum, options, 1)));

    Cell cell;
    std::set<std::string> present;
    for (const auto& component : mixture.composition) {
        present.insert(component.symbol);
        if (component.mass_fraction < 0.01 || found.count(component.symbol)) {
            continue;
        }
        (detectable(spectrum, options, component.symbol) ? cell.missed : cell.undetectable).insert(component.symbol);
    }
    for (const std::string& element : found) {
        if (!present.count(element)) {
            cell.extra.insert(element);
        }
    }
    return cell;
}

std::string cell_text(const Cell& cell) {
    std::string text;
    for (const auto& e : cell.missed) {
        text += "-" + e + " ";
    }
    for (const auto& e : cell.extra) {
        text += "+" + e + " ";
    }
    for (const auto& e : cell.undetectable) {
        text += "(" + e + ") ";
    }
    return text.empty() ? std::string("ok") : text;
}

std::string spectrum_key(const Mixture& mixture, double width, double total) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.0f eV %.0e", mixture.name, width, total);
    return text;
}

// Spectra the identification does not yet get right, with what it gives.
// - 1e4 counts in all: a minor element's lines hold tens of counts. Mn K-alpha of stainless
//   (5, 10 and 20 eV channels) stands beside Cr K-beta and below the entry criterion; Cu in Al-1Cu
//   (5 and 10 eV) shows by K-alpha's 12 counts and L's 75 over the continuum.
// A known spectrum that gives anything else fails, as does any other spectrum that is not exact.
const std::map<std::string, std::string>& known_open() {
    static const std::map<std::string, std::string> table{
        {"stainless 5 eV 1e+04", "-Mn "},        {"stainless 10 eV 1e+04", "-Mn "},
        {"stainless 20 eV 1e+04", "-Mn "},       {"Al-1Cu 5 eV 1e+04", "-Cu "},
        {"Al-1Cu 10 eV 1e+04", "-Cu "},
    };
    return table;
}

TEST(SyntheticIdentification, ConfusionTableOfTheMixtures) {
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    const double widths[] = {5.0, 10.0, 20.0};
    const double totals[] = {1e4, 1e5, 1e6, 1e7};
    std::size_t required = 0;
    std::size_t missed = 0;
    std::size_t extra = 0;
    std::size_t exact = 0;
    std::size_t cells = 0;
    std::map<std::string, std::size_t> extra_by_element;
    std::vector<std::string> wrong;  // reported after the table, which stays whole
    std::printf("%-10s %5s | %-18s %-18s %-18s %-18s\n", "mixture", "eV/ch", "1e4 counts", "1e5", "1e6", "1e7");
    for (const Mixture& mixture : mixtures()) {
        for (const double width : widths) {
            std::printf("%-10s %5.0f |", mixture.name, width);
            for (const double total : totals) {
                const Cell cell = analyse(service, mixture, width, total);
                const std::string text = cell_text(cell);
                std::printf(" %-18s", text.c_str());
                ++cells;
                for (const auto& component : mixture.composition) {
                    required += component.mass_fraction >= 0.01 && !cell.undetectable.count(component.symbol) ? 1 : 0;
                }
                missed += cell.missed.size();
                extra += cell.extra.size();
                const bool right = cell.missed.empty() && cell.extra.empty();
                exact += right ? 1 : 0;
                for (const auto& e : cell.extra) {
                    ++extra_by_element[e];
                }
                const std::string key = spectrum_key(mixture, width, total);
                const auto known = known_open().find(key);
                if (!right && (known == known_open().end() || known->second != text)) {
                    wrong.push_back(key + ": " + text);
                }
            }
            std::printf("\n");
        }
    }
    std::printf("elements of 1 wt%% and above the detection limit: %zu, found %zu, missed %zu; elements named that"
                " are absent: %zu; spectra identified exactly: %zu of %zu\n",
                required, required - missed, missed, extra, exact, cells);
    std::printf("absent elements named:");
    for (const auto& [element, count] : extra_by_element) {
        std::printf(" %s %zu", element.c_str(), count);
    }
    std::printf("\n");
    for (const std::string& spectrum : wrong) {
        ADD_FAILURE() << spectrum;
    }
}

// BaTiO3 at 20 kV, 5 eV a channel, 1e6 counts: Ba L alpha lies under Ti K alpha's peak, so Ba is
// named late, by its M lines, and Nd (L alpha 71 eV above Ba L beta2, M alpha 7 eV from Ba M
// gamma) was named on these draws: by L alpha on a 62-count top that is Ba L beta2's flank, or by
// its M lines on Ba's M peaks. Exactly Ba, Ti and O.
TEST(SyntheticIdentification, BaTiO3NamesNoElementOnBaLines) {
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    const Mixture& batio3 = *std::find_if(mixtures().begin(), mixtures().end(),
                                          [](const Mixture& m) { return std::string(m.name) == "BaTiO3"; });
    for (const std::uint64_t seed : {17, 19, 29}) {
        const ::tyx::testing::SyntheticSpectrumOptions options =
            spectrum_options(batio3.composition, batio3.beam_kv, 5.0, 4096, 1e6, seed);
        const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);
        const std::set<std::string> found =
            reported_elements(service.run_analysis_task(testing::synthetic_request(spectrum, options, 1)));
        EXPECT_EQ(found, (std::set<std::string>{"Ba", "O", "Ti"})) << "seed " << seed;
    }
}

// The oxides at 1e7 counts through detector windows thinner and thicker than the generator's
// default effective one: the window's C K edge stands 7 eV above C K-alpha, and a window that is
// not the model's bends the continuum there by more than a line's counts. With 1 um of polymer C
// was named in every one of them at 5 and 10 eV a channel; none is named, whatever the window.
TEST(SyntheticIdentification, AWindowThatIsNotTheModelsNamesNoCarbon) {
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    for (const char* name : {"Al2O3", "MgO", "MgAl2O4", "Na-glass"}) {
        const Mixture& mixture = *std::find_if(mixtures().begin(), mixtures().end(),
                                               [&](const Mixture& m) { return std::string(m.name) == name; });
        std::set<std::string> present;
        for (const auto& component : mixture.composition) {
            present.insert(component.symbol);
        }
        for (const double polymer_um : {0.5, 1.0}) {
            for (const double width : {5.0, 10.0, 20.0}) {
                ::tyx::testing::SyntheticSpectrumOptions options = spectrum_options(
                    mixture.composition, mixture.beam_kv, width, static_cast<std::size_t>(20480.0 / width), 1e7, 25);
                options.window_polymer_um = polymer_um;
                const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);
                const std::set<std::string> found =
                    reported_elements(service.run_analysis_task(testing::synthetic_request(spectrum, options, 1)));
                EXPECT_EQ(found, present) << name << ", " << polymer_um << " um window, " << width << " eV";
            }
        }
    }
}

// Zr, Mo, Ba, W and Pb at 10 wt% in Al at 15 kV, where Pb L-alpha (U = 1.15) holds a few hundred
// counts over nearly 3000 of continuum and the peak search finds it only on some draws; Pb M-alpha
// merges into Mo L-alpha's peak, so without a peak at L-alpha Pb's M lines did not show it. On
// these draws Pb went unnamed (and with it, unlisted, Mo was lost to S K-alpha): every element of
// the specimen, and only those, has a row with a value, with the list and without.
TEST(SyntheticIdentification, PbFoundWhenThePeakSearchMissesItsLAlpha) {
    const std::vector<::tyx::testing::SyntheticComponent> specimen{{"Al", 0.5}, {"Zr", 0.1}, {"Mo", 0.1},
                                                                  {"Ba", 0.1}, {"W", 0.1},  {"Pb", 0.1}};
    struct Draw {
        std::uint64_t seed;
        bool listed;
    };
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    for (const Draw& draw : {Draw{7, true}, Draw{12, true}, Draw{20, true}, Draw{22, true}, Draw{7, false},
                             Draw{14, false}, Draw{18, false}, Draw{22, false}}) {
        const ::tyx::testing::SyntheticSpectrumOptions options =
            ::tyx::testing::with_line_weights_detector(spectrum_options(specimen, 15.0, 10.0, 4096, 1e6, draw.seed));
        const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);
        models::AnalysisRequest request = testing::synthetic_request(spectrum, options, models::kQuantFp);
        std::set<std::string> expected;
        for (const auto& component : specimen) {
            expected.insert(component.symbol);
            if (draw.listed) {
                request.included_elements.push_back(component.symbol);
            }
        }
        const models::AnalysisResultBundle bundle = service.run_analysis_task(request);
        std::set<std::string> found;
        std::string text;
        for (const models::QuantResultRow& row : bundle.quant_rows) {
            if (row.weight_percent > 0.0) {
                found.insert(row.element);
            }
            text += row.element + " " + row.line + " " + std::to_string(row.weight_percent) + "; ";
        }
        EXPECT_EQ(found, expected) << "seed " << draw.seed << (draw.listed ? ", listed: " : ", no list: ") << text;
    }
}

}  // namespace
}  // namespace tyx::analysis
