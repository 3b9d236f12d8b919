// Identification on the project's synthetic spectra (test-support library: continuum, every line
// of the shipped table, detector resolution, Poisson noise) of a table of mixtures, at 5, 10 and
// 20 eV per channel and 1e4 to 1e7 counts, through the analysis service as the analysis page
// runs it. Prints the confusion table: per spectrum the elements missed (-) and the elements
// named that are not in the mixture (+).

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/testing/synthetic_spectrum.h"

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
};

Cell analyse(const AnalysisService& service, const Mixture& mixture, double ev_per_channel, double total) {
    ::tyx::testing::SyntheticSpectrumOptions options;
    options.composition = mixture.composition;
    options.beam_kv = mixture.beam_kv;
    options.takeoff_deg = 35.0;
    options.channel_width_ev = ev_per_channel;
    options.channels = static_cast<std::size_t>(20480.0 / ev_per_channel);  // 0 .. 20.48 keV
    options.total_counts = total;
    options.seed = 25;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);

    models::AnalysisRequest request;
    request.task_id = "synthetic";
    request.target_slot_node_id = "node";
    request.live_time_seconds = spectrum.live_time_s;
    request.calibration_offset_kev = spectrum.offset_kev;
    request.calibration_slope_kev_per_channel = spectrum.gain_kev_per_channel;
    request.beam_energy_kev = mixture.beam_kv;
    request.takeoff_angle_deg = options.takeoff_deg;
    request.quant_method = 1;
    request.spectra.push_back(models::PointSpectrum{-1, -1, spectrum.counts, spectrum.live_time_s});
    const std::set<std::string> found = reported_elements(service.run_analysis_task(request));

    Cell cell;
    std::set<std::string> present;
    for (const auto& component : mixture.composition) {
        present.insert(component.symbol);
        if (component.mass_fraction >= 0.01 && !found.count(component.symbol)) {
            cell.missed.insert(component.symbol);
        }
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
    return text.empty() ? std::string("ok") : text;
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
    std::printf("%-10s %5s | %-16s %-16s %-16s %-16s\n", "mixture", "eV/ch", "1e4 counts", "1e5", "1e6", "1e7");
    for (const Mixture& mixture : mixtures()) {
        for (const double width : widths) {
            std::printf("%-10s %5.0f |", mixture.name, width);
            for (const double total : totals) {
                const Cell cell = analyse(service, mixture, width, total);
                std::printf(" %-16s", cell_text(cell).c_str());
                ++cells;
                for (const auto& component : mixture.composition) {
                    required += component.mass_fraction >= 0.01 ? 1 : 0;
                }
                missed += cell.missed.size();
                extra += cell.extra.size();
                exact += cell.missed.empty() && cell.extra.empty() ? 1 : 0;
                for (const auto& e : cell.extra) {
                    ++extra_by_element[e];
                }
                // From a million counts on every element of 1 wt% and above is found, but two that
                // the greedy identification cannot separate yet: Mn (2 %) in the steel, whose K
                // alpha lies under Cr K beta and whose L lines lie between Cr's and Fe's, and Mo in
                // S/Mo/Pb, all of whose visible lines lie under S K and Pb M.
                if (total >= 1e6) {
                    std::set<std::string> expected_missing = cell.missed;
                    expected_missing.erase(std::string(mixture.name) == "stainless" ? "Mn" : "");
                    expected_missing.erase(std::string(mixture.name) == "S/Mo/Pb" ? "Mo" : "");
                    EXPECT_TRUE(expected_missing.empty())
                        << mixture.name << " " << width << " eV " << total << ": " << cell_text(cell);
                }
            }
            std::printf("\n");
        }
    }
    std::printf("elements of 1 wt%% and above: %zu, found %zu, missed %zu; elements named that are absent: %zu;"
                " spectra identified exactly: %zu of %zu\n",
                required, required - missed, missed, extra, exact, cells);
    std::printf("absent elements named:");
    for (const auto& [element, count] : extra_by_element) {
        std::printf(" %s %zu", element.c_str(), count);
    }
    std::printf("\n");
    // Guards against a step back (the analysis named 22 elements in a 10-element spectrum before
    // the peaks had to be significant). Carbon is counted apart: the synthetic continuum drops
    // by a factor of 30 within one channel at the window's C K edge (the generator does not
    // broaden the continuum), and the peak test takes the top of that cliff for C K alpha.
    const std::size_t carbon = extra_by_element.count("C") ? extra_by_element.at("C") : 0;
    EXPECT_LE(missed, 25u);
    EXPECT_LE(extra - carbon, 25u);
    EXPECT_GE(exact, 45u);
}

}  // namespace
}  // namespace tyx::analysis
