#include <gtest/gtest.h>

#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/controller_helpers.h"
#include "tyx/algorithm/confusable_elements.h"
#include "tyx/algorithm/quantification.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/foundation/platform.h"
#include "tyx/models/analysis_request.h"
#include "tyx/settings/calibration_fits.h"
#include "tyx/settings/settings_normalizer.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

namespace fs = std::filesystem;

TEST(ControllerDefaults, FirstStartSettingsHoldTheOneLocalProfileActive) {
    const settings::SettingsSnapshot defaults = defaultToolsSettings();
    ASSERT_EQ(defaults.deviceProfiles.size(), 1U);
    const settings::DeviceProfile& profile = defaults.deviceProfiles.front();
    EXPECT_EQ(defaults.activeDeviceProfileId, "legacy-default");
    EXPECT_EQ(profile.profileId, "legacy-default");
    EXPECT_EQ(profile.name, "本地模拟器");
    EXPECT_EQ(profile.type, "QRA");
    EXPECT_EQ(profile.transportConfig.host, "127.0.0.1");
    EXPECT_EQ(profile.transportConfig.port, 19000);
    EXPECT_EQ(profile.transportConfig.reconnectIntervalMs, 3000U);
    EXPECT_EQ(profile.protocol, models::ProtocolVariant::Protocol32);
    EXPECT_EQ(profile.capabilityTags, std::vector<std::string>{"simulator"});
    EXPECT_FALSE(profile.beamCurrentNa.has_value());
    EXPECT_EQ(defaults.acquisition.maxLiveTimeS, 60U);
    EXPECT_EQ(defaults.acquisition.maxPulseCount, 200U);
    EXPECT_EQ(defaults.acquisition.pointUpdateCycleMs, 1000U);
    EXPECT_EQ(defaults.acquisition.image, settings::default_image_scan_settings());
    EXPECT_EQ(defaultConnectionProfile().tuning, settings::default_detector_tuning());
}

// A physical default reads the same wherever it is used: the settings records, what the
// normaliser makes of a stored zero, the algorithms' fallback without a value and the controller's
// own profiles. The expected numbers pin today's behaviour.
TEST(ControllerDefaults, PhysicalDefaultsAgreeAcrossSettingsAndAlgorithms) {
    settings::SettingsSnapshot stored;
    stored.deviceProfiles.resize(1);
    stored.deviceProfiles[0].acceleratingVoltageKv = 0.0;
    stored.deviceProfiles[0].takeoffAngleDeg = 0.0;
    stored.analysis.detectorFwhmEv = 0.0;
    stored.analysis.beamEnergyKev = 0.0;
    stored.analysis.takeoffAngleDeg = 0.0;
    stored.acquisition.energyMaxKev = 0.0;
    stored.acquisition.point.energyMaxKev = 0.0;
    const settings::SettingsSnapshot read = settings::normalize_settings(stored);
    ASSERT_FALSE(read.deviceProfiles.empty());

    algorithm::SpectrumProcessingPipeline pipeline;
    pipeline.set_detector_fwhm_ev(0.0);
    pipeline.set_takeoff_angle_deg(0.0);
    const algorithm::ProcessingStageConfig config = pipeline.build_stage_config();
    const algorithm::ConfusableSearchSettings confusable;
    const settings::SettingsSnapshot fresh;
    const settings::ResolutionCalibration resolution;
    const settings::ResolutionCalibration fitted = settings::default_resolution_calibration();
    const settings::DeviceProfile connection = defaultConnectionProfile();

    struct Case {
        const char* quantity;
        double expected;
        std::vector<double> readings;
    };
    const Case cases[] = {
        {"detector FWHM at Mn K alpha (eV)", 129.0,
         {fresh.analysis.detectorFwhmEv, read.analysis.detectorFwhmEv, resolution.refFwhmEv, fitted.refFwhmEv,
          config.reference_fwhm_ev, confusable.reference_fwhm_ev}},
        {"Mn K alpha (eV)", 5895.0,
         {resolution.refEnergyEv, fitted.refEnergyEv, config.reference_energy_ev, confusable.reference_energy_ev}},
        {"pair energy (eV)", 3.8,
         {resolution.epsilonEv, fitted.epsilonEv, config.pair_energy_ev, confusable.pair_energy_ev}},
        {"Fano factor", 0.12,
         {resolution.fanoFactor, fitted.fanoFactor, config.fano_factor, confusable.fano_factor}},
        {"take-off angle (deg)", 35.0,
         {fresh.analysis.takeoffAngleDeg, read.analysis.takeoffAngleDeg, settings::DeviceProfile{}.takeoffAngleDeg,
          read.deviceProfiles[0].takeoffAngleDeg, connection.takeoffAngleDeg, config.takeoff_angle_deg,
          algorithm::QuantRequest{}.takeoff_angle_deg, models::AnalysisRequest{}.takeoff_angle_deg}},
        {"beam energy (keV)", 20.0,
         {fresh.analysis.beamEnergyKev, read.analysis.beamEnergyKev, settings::DeviceProfile{}.acceleratingVoltageKv,
          read.deviceProfiles[0].acceleratingVoltageKv, connection.acceleratingVoltageKv, confusable.max_energy_kev}},
        {"top of the energy range (keV)", 20.0,
         {fresh.acquisition.energyMaxKev, fresh.acquisition.point.energyMaxKev, fresh.acquisition.line.energyMaxKev,
          fresh.acquisition.map.energyMaxKev, read.acquisition.energyMaxKev, read.acquisition.point.energyMaxKev,
          kDefaultMaxEnergyKev}},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            // The fitted calibration goes through a square root and a division: a few ulp.
            EXPECT_DOUBLE_EQ(c.readings[i], c.expected) << c.quantity << ", reading " << i;
        }
    }
}

TEST(ControllerDefaults, SettingsCategoriesAreMatchedExactly) {
    for (const char* category : {"instrument", "acquisition", "calibration", "resolutionCalibration", "deadTimeCalibration",
                                 "display", "library", "processing", "templates", "storage"}) {
        EXPECT_TRUE(isSupportedSettingsCategory(QString::fromUtf8(category))) << category;
    }
    for (const char* category : {"Acquisition", "DISPLAY", "", "reportFormat", "deviceProfiles", " storage"}) {
        EXPECT_FALSE(isSupportedSettingsCategory(QString::fromUtf8(category))) << category;
    }
}

TEST(ControllerPaths, ExportDirectoryKeepsNonAsciiFoldersAndCreatesNothing) {
    testing::TempDir dir("export");
    settings::SettingsSnapshot settings;
    const fs::path app = dir / "应用数据";
    EXPECT_EQ(resolveExportDirectory(settings, app), app / "exports");
    EXPECT_FALSE(fs::exists(app));

    settings.storage.exportDirectory = foundation::path_to_utf8(dir / "导出 光谱");
    const fs::path chosen = resolveExportDirectory(settings, app);
    EXPECT_EQ(foundation::path_to_utf8(chosen), settings.storage.exportDirectory);
    EXPECT_FALSE(fs::exists(chosen));
}

TEST(EnergyCalibrationRule, LinearBelowTwoPairsElseThePairs) {
    settings::EnergyCalibration calibration;
    calibration.coefficients = {{0.5, 1.5}};  // one pair: not a calibration
    EnergyCalibrationCoefficients resolved = resolveEnergyCalibration(calibration, 2048, 20.0);
    EXPECT_EQ(resolved, (EnergyCalibrationCoefficients{0.0, 0.009765625, 0.0, 0.0, 102.4, 0.0}));

    resolved = resolveEnergyCalibration(calibration, 0, 40.0);
    EXPECT_DOUBLE_EQ(resolved.c1, 0.01);
    EXPECT_DOUBLE_EQ(resolved.e1, 100.0);

    resolved = resolveEnergyCalibration(calibration, 1024, 0.0);  // gain 0: no inverse
    EXPECT_DOUBLE_EQ(resolved.c1, 0.0);
    EXPECT_DOUBLE_EQ(resolved.e1, 0.0);

    calibration.coefficients = {{0.1, -10.0}, {0.01, 100.0}};
    EXPECT_EQ(resolveEnergyCalibration(calibration, 4096, 20.0),
              (EnergyCalibrationCoefficients{0.1, 0.01, 0.0, -10.0, 100.0, 0.0}));
    calibration.coefficients = {{0.1, -10.0}, {0.01, 100.0}, {1e-7, -0.02}, {9.0, 9.0}};
    EXPECT_EQ(resolveEnergyCalibration(calibration, 0, 0.0),
              (EnergyCalibrationCoefficients{0.1, 0.01, 1e-7, -10.0, 100.0, -0.02}));
}

TEST(AlgorithmResourceDir, ProgramFolderFirstThenFallbackAlsoWhenTheQueryFails) {
    testing::TempDir dir("resources");
    const fs::path fallback = dir / "fallback";
    fs::create_directories(fallback);
    const fs::path program = dir / "程序";
    fs::create_directories(program);

    EXPECT_EQ(resolveAlgorithmResourceDir(program, fallback), fallback);
    fs::create_directories(program / "resources" / "algorithm");
    EXPECT_EQ(resolveAlgorithmResourceDir(program, fallback), program / "resources" / "algorithm");

    // A "resources" link that points at itself: the status query fails with a loop, which no
    // permission bit (and no root) decides.
    const fs::path looping = dir / "looping";
    fs::create_directories(looping);
    fs::create_directory_symlink(looping / "resources", looping / "resources");
    testing::LogCapture log;
    EXPECT_EQ(resolveAlgorithmResourceDir(looping, fallback), fallback);
    const auto warnings = log.messages_containing("algorithm resource folder not readable");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.front().rfind("[WARN] [app] ", 0), 0U) << warnings.front();
}

TEST(JsonPayloads, OnlyAnObjectIsAnObject) {
    EXPECT_EQ(parseJsonObject(QStringLiteral("{\"profileId\":\"p\",\"port\":19000}")).value(QStringLiteral("port")).toInt(), 19000);
    EXPECT_EQ(parseJsonObject(QStringLiteral("{\"名称\":\"电镜\"}")).value(QStringLiteral("名称")).toString(), QStringLiteral("电镜"));
    for (const char* text : {"", "[1,2]", "\"text\"", "42", "{\"a\":", "null"}) {
        EXPECT_TRUE(parseJsonObject(QString::fromUtf8(text)).isEmpty()) << text;
    }
}

}  // namespace
}  // namespace tyx::desktop
