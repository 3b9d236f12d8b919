// A spectrum file of another instrument, its energy axis in eV, goes through the importer into
// the analysis, which must identify the elements it was made of. Read as keV, the peaks of such a
// file land a thousand times too high and nothing is identified.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "synthetic_spectrum.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/numbers.h"
#include "tyx/persistence/spectrum_import.h"

namespace tyx::analysis {
namespace {

namespace fs = std::filesystem;

// What another instrument's software writes: eV axis, CR LF, keywords with two "#" and in lower
// case, tabs before the colon, X-Y data with trailing commas.
std::string emsa_in_electron_volts(const std::vector<double>& counts, double offset_ev, double ev_per_channel) {
    std::string text =
        "#FORMAT\t: EMSA/MAS Spectral Data File\r\n"
        "##VERSION : 1.0\r\n"
        "#title\t: synthetic Si Ca Fe Cu\r\n"
        "#npoints : " + foundation::format_general(static_cast<double>(counts.size()), 10) + "\r\n"
        "#xunits\t: eV\r\n"
        "#yunits : counts\r\n"
        "#datatype\t: XY\r\n"
        "##XPERCHAN\t: " + foundation::format_fixed(ev_per_channel, 1) + "\r\n"
        "#offset : " + foundation::format_fixed(offset_ev, 1) + "\r\n"
        "#livetime  -s : 10\r\n"
        "#beamkv\t-kV : 20\r\n"
        "#SPECTRUM : Spectral Data Starts Here\r\n";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        text += foundation::format_general(offset_ev + ev_per_channel * static_cast<double>(i), 10) + ", " +
                foundation::format_general(counts[i], 10) + ",\r\n";
    }
    text += "#ENDOFDATA : \r\n";
    return text;
}

TEST(ImportedSpectrumAnalysis, ElectronVoltEmsaFileIsIdentified) {
    const std::set<std::string> elements = {"Si", "Ca", "Fe", "Cu"};
    constexpr double kGain = 0.01;  // keV per channel
    constexpr std::size_t kChannels = 2048;
    // The project's synthetic spectrum (all lines of each element, continuum, noise; it had K
    // lines only, and identification now asks for every principal line), channel 0 at 50 eV.
    ::tyx::testing::SyntheticSpectrumOptions options;
    options.composition = {{"Si", 0.4}, {"Ca", 0.2}, {"Fe", 0.25}, {"Cu", 0.15}};
    options.beam_kv = 20.0;
    options.channels = kChannels;
    options.channel_width_ev = kGain * 1000.0;
    options.offset_ev = 50.0;
    options.total_counts = 1e6;
    options.seed = 24;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    const std::vector<double> counts = ::tyx::testing::make_synthetic_spectrum(options).counts;

    const fs::path dir = fs::temp_directory_path() / ("tyx-imported-analysis-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "other-instrument.msa";
    {
        std::ofstream out(file, std::ios::binary);
        out << emsa_in_electron_volts(counts, 50.0, 10.0);
    }
    std::string error;
    const auto imported = persistence::import_spectrum_file(file, &error);
    fs::remove_all(dir);
    ASSERT_TRUE(imported) << error;
    ASSERT_EQ(imported->counts.size(), kChannels);
    ASSERT_TRUE(imported->hasEnergyCalibration);
    EXPECT_DOUBLE_EQ(imported->info.calibrationSlopeKevPerChannel, kGain);
    EXPECT_DOUBLE_EQ(imported->info.calibrationOffsetKev, 0.05);

    auto request = testing::spot_request(imported->counts, imported->info.calibrationSlopeKevPerChannel);
    request.calibration_offset_kev = imported->info.calibrationOffsetKev;
    request.live_time_seconds = imported->info.liveTimeSeconds;
    request.spectra.front().live_time_seconds = imported->info.liveTimeSeconds;
    request.beam_energy_kev = imported->info.beamKv;
    const auto bundle = AnalysisService(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR))
                            .run_analysis_task(request);
    ASSERT_TRUE(bundle.success) << (bundle.messages.empty() ? "" : bundle.messages.front());

    const std::map<std::string, double> kalpha_kev = {{"Si", 1.7396}, {"Ca", 3.6911}, {"Fe", 6.4008}, {"Cu", 8.0396}};
    std::set<std::string> identified;
    for (const auto& label : bundle.peak_labels) {
        if (label.line == "Kalpha") {
            identified.insert(label.element);
            // The label sits where the line is: the calibration offset reached the analysis.
            EXPECT_NEAR(label.energy_kev, kalpha_kev.at(label.element), 0.02) << label.element;
        }
    }
    for (const std::string& element : elements) {
        EXPECT_TRUE(identified.count(element)) << element << " not identified";
    }
}

}  // namespace
}  // namespace tyx::analysis
