#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "tyx/settings/calibration_fits.h"
#include "tyx/settings/settings_normalizer.h"

namespace {

using namespace tyx::settings;

DeviceProfile profile_with_id(const std::string& id) {
    DeviceProfile p;
    p.profileId = id;
    return p;
}

TEST(NormalizeSettings, DefaultSnapshot) {
    const SettingsSnapshot n = normalize_settings(SettingsSnapshot{});
    ASSERT_EQ(n.deviceProfiles.size(), 1U);
    const DeviceProfile& p = n.deviceProfiles[0];
    EXPECT_EQ(p.profileId, "legacy-default");
    EXPECT_EQ(p.name, "默认档案");
    EXPECT_EQ(p.type, "QRA");
    EXPECT_EQ(p.protocol, tyx::models::ProtocolVariant::Protocol32);
    EXPECT_EQ(p.transport, "tcp");
    EXPECT_EQ(p.transportConfig.kind, "tcp");
    EXPECT_EQ(p.transportConfig.host, "127.0.0.1");
    EXPECT_EQ(p.transportConfig.connectTimeoutMs, 1000U);
    EXPECT_EQ(p.transportConfig.sendTimeoutMs, 1000U);
    EXPECT_EQ(p.transportConfig.receiveTimeoutMs, 1000U);
    // The register words follow the default sampleParam, not the legacy row-15 set.
    const DetectorTuning& t = p.tuning;
    const auto registers = tyx::models::derive_sample_param_registers(t.sampleParam);
    ASSERT_TRUE(registers);
    EXPECT_EQ(registers->words(), (std::array<std::uint32_t, 8>{0, 52, 1, 2, 1, 2048, 140000, 2700000}));
    EXPECT_EQ(t.pgBrightnessAdc1, 19U);
    EXPECT_EQ(t.trapeziumParameter2, 1930327528133ULL);
    EXPECT_EQ(n.activeDeviceProfileId, "legacy-default");

    const auto& a = n.acquisition;
    EXPECT_EQ(a.image, (ImageScanSettings{1024, 2, 2, 100}));
    EXPECT_EQ(a.maxScanTimeS, 120U);
    EXPECT_EQ(a.line.fixedTimeS, 120U);
    EXPECT_EQ(a.map.fixedTimeS, 120U);
    EXPECT_EQ(a.map.scanMode, "frame-count");
    EXPECT_EQ(a.point.dwellTimeUs, 1000U) << "a spot with the default settings must be acceptable";
    EXPECT_EQ(a.pointDwellTimeUs, 1000U);
    EXPECT_EQ(a.line.pixelDwellTimeUs, 1000U);
    EXPECT_EQ(a.linePixelDwellTimeUs, 1000U);
    EXPECT_EQ(a.map.pixelDwellTimeUs, 10000U);
    EXPECT_EQ(a.mapPixelDwellTimeUs, 10000U);
    EXPECT_EQ(n.display.preferredResolution, 1024U);
    EXPECT_EQ(n.display.refreshIntervalMs, 0U);
    EXPECT_EQ(n.report.templateName, "point-analysis-html");
    EXPECT_EQ(n.report.outputDirectory, "reports");
    EXPECT_EQ(n.calibration, default_energy_calibration());
    EXPECT_EQ(n.resolutionCalibration, default_resolution_calibration());
    EXPECT_EQ(n.deadTimeCalibration, default_dead_time_calibration());

    EXPECT_EQ(normalize_settings(n), n) << "a normalised default snapshot is a fixed point";
}

TEST(NormalizeSettings, ProfileIdsAndActiveId) {
    SettingsSnapshot s;
    s.deviceProfiles = {profile_with_id(""), profile_with_id(""), profile_with_id("")};
    auto n = normalize_settings(s);
    ASSERT_EQ(n.deviceProfiles.size(), 3U);
    EXPECT_EQ(n.deviceProfiles[0].profileId, "legacy-default");
    EXPECT_EQ(n.deviceProfiles[1].profileId, "profile-2");
    EXPECT_EQ(n.deviceProfiles[2].profileId, "profile-3");

    // The second gets profile-2, so the explicit profile-2 after it is a duplicate.
    s.deviceProfiles = {profile_with_id("lab"), profile_with_id(""), profile_with_id("profile-2")};
    s.deviceProfiles[2].name = "dropped";
    s.activeDeviceProfileId = "gone";
    n = normalize_settings(s);
    ASSERT_EQ(n.deviceProfiles.size(), 2U);
    EXPECT_EQ(n.deviceProfiles[1].profileId, "profile-2");
    EXPECT_EQ(n.deviceProfiles[1].name, "默认档案");
    EXPECT_EQ(n.activeDeviceProfileId, "lab");

    s.deviceProfiles = {profile_with_id("x"), profile_with_id("x")};
    s.deviceProfiles[0].name = "first";
    s.activeDeviceProfileId = "x";
    n = normalize_settings(s);
    ASSERT_EQ(n.deviceProfiles.size(), 1U);
    EXPECT_EQ(n.deviceProfiles[0].name, "first");
}

TEST(NormalizeSettings, ProfileAndTransportRules) {
    SettingsSnapshot s;
    DeviceProfile p = profile_with_id("p");
    p.protocol = tyx::models::ProtocolVariant::Unknown;
    p.transport = "in-memory";
    p.transportConfig.kind = "";
    p.transportConfig.host = "";
    p.transportConfig.sendTimeoutMs = 0;
    p.transportConfig.reconnectIntervalMs = 0;
    p.acceleratingVoltageKv = -1.0;
    p.takeoffAngleDeg = 120.0;
    DeviceProfile q = profile_with_id("q");
    q.protocol = static_cast<tyx::models::ProtocolVariant>(3);
    q.takeoffAngleDeg = 2.0;
    s.deviceProfiles = {p, q};
    const auto n = normalize_settings(s);
    const auto& np = n.deviceProfiles[0];
    EXPECT_EQ(np.protocol, tyx::models::ProtocolVariant::Protocol32);
    EXPECT_EQ(np.transportConfig.kind, "in-memory");
    EXPECT_EQ(np.transportConfig.host, "127.0.0.1");
    EXPECT_EQ(np.transportConfig.sendTimeoutMs, 1000U);
    EXPECT_EQ(np.transportConfig.port, 0U);
    EXPECT_EQ(np.acceleratingVoltageKv, 20.0);
    EXPECT_EQ(np.takeoffAngleDeg, 89.0);
    EXPECT_EQ(static_cast<int>(n.deviceProfiles[1].protocol), 3);
    EXPECT_EQ(n.deviceProfiles[1].takeoffAngleDeg, 5.0);
}

TEST(NormalizeDetectorTuning, LegacyMigrationsAndRegisterDerivation) {
    DetectorTuning t;  // member defaults: brightness/contrast 50/50/50/50, threshold 0
    t.threshold = 325;
    auto n = normalize_detector_tuning(t);
    EXPECT_EQ(n.threshold, 1500U);
    EXPECT_EQ(n.pgBrightnessAdc1, 19U);
    EXPECT_EQ(n.pgContrastAdc1, 11U);
    EXPECT_EQ(n.pgBrightnessAdc2, 50U);
    EXPECT_EQ(n.pgContrastAdc2, 1U);

    t.threshold = 326;
    t.pgContrastAdc2 = 0;
    n = normalize_detector_tuning(t);
    EXPECT_EQ(n.threshold, 326U);
    EXPECT_EQ(n.pgBrightnessAdc1, 50U);
    EXPECT_EQ(n.pgContrastAdc1, 50U);
    EXPECT_EQ(n.pgBrightnessAdc2, 50U);
    EXPECT_EQ(n.pgContrastAdc2, 1U);

    // An invalid sampleParam is kept for the open to refuse, not repaired.
    t.sampleParam.coarseGainIndex = 28;
    n = normalize_detector_tuning(t);
    EXPECT_EQ(n.sampleParam.coarseGainIndex, 28U);

    t.sampleParam.coarseGainIndex = 9;  // row (50, 1)
    n = normalize_detector_tuning(t);
    EXPECT_EQ(n.sampleParam.coarseGainIndex, 9U);
    EXPECT_EQ(n.applyPolicy, "next-scan-parameter-sync");
}

TEST(NormalizeDetectorTuning, ReductionFactorsAndImageWindow) {
    using Member = std::uint32_t DetectorTuning::*;
    const struct {
        Member member;
        std::uint32_t stored;
        std::uint32_t expected;
    } cases[] = {
        {&DetectorTuning::redFactorDac1, 0, 1},
        {&DetectorTuning::redFactorDac1, 7, 7},
        {&DetectorTuning::redFactorDac2, 0, 1},
        {&DetectorTuning::redFactorDac2, 4294967295U, 4294967295U},
        {&DetectorTuning::imageWindowStartX, 0, 0},
        {&DetectorTuning::imageWindowStartY, 65535, 65535},
        {&DetectorTuning::imageWindowEndX, 65536, 65535},
        {&DetectorTuning::imageWindowEndY, 4294967295U, 65535},
        {&DetectorTuning::imageWindowStep, 70000, 65535},
    };
    for (const auto& c : cases) {
        DetectorTuning t = default_detector_tuning();
        t.*c.member = c.stored;
        EXPECT_EQ(normalize_detector_tuning(t).*c.member, c.expected) << c.stored;
    }
    DetectorTuning t;
    t.appSessionId = 18446744073709551615ULL;
    EXPECT_EQ(normalize_detector_tuning(t).appSessionId, 18446744073709551615ULL) << "taken as it is";
}

TEST(NormalizeSettings, AnalysisClampsAndWords) {
    struct Case {
        double takeoff;
        double expected;
    };
    for (const Case c : {Case{0.0, 35.0}, Case{2.0, 5.0}, Case{120.0, 89.0}, Case{-4.0, 35.0}, Case{40.0, 40.0}}) {
        SettingsSnapshot s;
        s.analysis.takeoffAngleDeg = c.takeoff;
        EXPECT_EQ(normalize_settings(s).analysis.takeoffAngleDeg, c.expected) << c.takeoff;
    }
    SettingsSnapshot s;
    s.analysis.smoothingWindow = -3;
    s.analysis.snipWindow = -1;
    s.analysis.localMinRadius = 100;
    s.analysis.peakThreshold = -0.5;
    s.analysis.componentSignificance = 0.9;
    s.analysis.backgroundMethod = "local_min";
    s.analysis.analysisMethod = "ZAF";
    s.analysis.fitWidthScale = 7.0;
    s.analysis.detectorFwhmEv = 0.0;
    s.analysis.identifyTolerance = 0.01;
    s.analysis.beamEnergyKev = -2.0;
    s.analysis.filterThreshold = 0.0;
    s.reportFormat.imageDpi = 0;
    s.reportFormat.headerText = "";
    auto n = normalize_settings(s).analysis;
    EXPECT_EQ(n.smoothingWindow, 5);
    EXPECT_EQ(n.snipWindow, 0);
    EXPECT_EQ(n.localMinRadius, 64);
    s.analysis.localMinRadius = -2;
    // No radius set: the analysis sizes it from the detector resolution (the former default of
    // 4 channels hollowed out peaks at fine channels).
    EXPECT_EQ(normalize_settings(s).analysis.localMinRadius, 0);
    s.analysis.localMinRadius = 4;
    EXPECT_EQ(normalize_settings(s).analysis.localMinRadius, 4);
    EXPECT_EQ(n.peakThreshold, -1.0);
    EXPECT_EQ(n.componentSignificance, 0.5);
    EXPECT_EQ(n.backgroundMethod, "snip");
    EXPECT_EQ(n.analysisMethod, "zaf");
    EXPECT_EQ(n.fitWidthScale, 3.0);
    EXPECT_EQ(n.detectorFwhmEv, 129.0);
    EXPECT_EQ(n.identifyTolerance, 0.1);
    EXPECT_EQ(n.beamEnergyKev, 20.0);
    EXPECT_EQ(n.filterThreshold, 3.0);
    EXPECT_EQ(normalize_settings(s).reportFormat.imageDpi, 300);
    EXPECT_EQ(normalize_settings(s).reportFormat.headerText, "");

    s.analysis.smoothingWindow = 50;
    s.analysis.snipWindow = 500;
    s.analysis.backgroundMethod = "SNIP";
    s.analysis.peakThreshold = 0.0;
    n = normalize_settings(s).analysis;
    EXPECT_EQ(n.smoothingWindow, 31);
    EXPECT_EQ(n.snipWindow, 128);
    EXPECT_EQ(n.backgroundMethod, "snip");
    EXPECT_EQ(n.peakThreshold, 0.0);
    s.analysis.backgroundMethod = "kramers";
    EXPECT_EQ(normalize_settings(s).analysis.backgroundMethod, "kramers");
}

TEST(NormalizeSettings, EnergyCalibrationReplacement) {
    SettingsSnapshot s;
    s.calibration.samples = {{516.0, 2.013}, {1345.0, 5.898}, {1688.0, 7.478}};
    s.calibration.coefficients = {{1.0, 2.0}};
    auto n = normalize_settings(s);
    EXPECT_EQ(n.calibration, default_energy_calibration());
    EXPECT_EQ(n.calibration.samples[0], (CalibrationSample{412.0, 2.0137}));

    s.calibration.samples[0].channel = 516.1;
    s.calibration.degree = -1;
    n = normalize_settings(s);
    EXPECT_EQ(n.calibration.samples, s.calibration.samples);
    EXPECT_EQ(n.calibration.coefficients, s.calibration.coefficients);
    EXPECT_EQ(n.calibration.degree, 2);

    // Resolution and dead time are always refitted from their samples.
    s.resolutionCalibration.samples = {{5.895, 129.0}};
    s.resolutionCalibration.fanoFactor = 0.5;
    s.deadTimeCalibration.samples = {{100000.0, 90909.0}};
    s.deadTimeCalibration.model = "paralyzable";
    s.deadTimeCalibration.deadTimeUs = 99.0;
    n = normalize_settings(s);
    EXPECT_EQ(n.resolutionCalibration, default_resolution_calibration());
    EXPECT_EQ(n.deadTimeCalibration, fit_dead_time_calibration(s.deadTimeCalibration.samples, "paralyzable"));
}

TEST(NormalizeSettings, AcquisitionBackFills) {
    struct ModeCase {
        const char* general;
        const char* point;
        const char* expectedGeneral;
        const char* expectedPoint;
    };
    for (const ModeCase c : {ModeCase{"pulse", "auto", "pulse", "pulse"},
                             ModeCase{"auto", "long-run", "auto", "long-run"},
                             ModeCase{"bogus", "nonsense", "auto", "auto"},
                             ModeCase{"scan-time", "frame-count", "scan-time", "scan-time"}}) {
        SettingsSnapshot s;
        s.acquisition.scanMode = c.general;
        s.acquisition.point.scanMode = c.point;
        const auto n = normalize_settings(s);
        EXPECT_EQ(n.acquisition.scanMode, c.expectedGeneral) << c.general << "/" << c.point;
        EXPECT_EQ(n.acquisition.point.scanMode, c.expectedPoint) << c.general << "/" << c.point;
    }

    SettingsSnapshot s;
    s.acquisition.point.updateCycleMs = 500;
    auto n = normalize_settings(s);
    EXPECT_EQ(n.acquisition.pointUpdateCycleMs, 500U);
    EXPECT_EQ(n.display.refreshIntervalMs, 0U) << "refresh is taken before the acquisition step";
    EXPECT_EQ(normalize_settings(n).display.refreshIntervalMs, 500U);

    s = SettingsSnapshot{};
    s.acquisition.maxScanTimeS = 0;
    s.acquisition.map.fixedTimeS = 45;
    s.acquisition.energyMinKev = 0.5;
    s.acquisition.energyMaxKev = 0.0;
    s.acquisition.line.energyMaxKev = 0.0;
    s.acquisition.mapFrameCount = 0;
    s.acquisition.map.frameCount = 0;
    s.acquisition.map.pointSpectrumRetentionPolicy = "all";
    s.acquisition.line.samplingSpeed = "warp";
    s.acquisition.line.scanMode = "fixed-time";
    s.acquisition.map.scanMode = "until-stop";
    s.acquisition.line.lineSpacingUm = -3.0;
    n = normalize_settings(s);
    EXPECT_EQ(n.acquisition.maxScanTimeS, 45U);
    EXPECT_EQ(n.acquisition.line.fixedTimeS, 45U);
    EXPECT_EQ(n.acquisition.energyMaxKev, 20.0);
    EXPECT_EQ(n.acquisition.line.energyMaxKev, 20.0);
    EXPECT_EQ(n.acquisition.line.energyMinKev, 0.5);
    EXPECT_EQ(n.acquisition.map.frameCount, 1U);
    EXPECT_EQ(n.acquisition.map.pointSpectrumRetentionPolicy, "heatmap-only");
    EXPECT_EQ(n.acquisition.line.samplingSpeed, "fine");
    EXPECT_EQ(n.acquisition.line.scanMode, "fixed-time");
    EXPECT_EQ(n.acquisition.map.scanMode, "until-stop");
    EXPECT_EQ(n.acquisition.line.lineSpacingUm, 1.0);
}

// A stored 0 (documents written before the dwell had a default) must not reach the device, which
// refuses a spot dwell of 0; a stored value wins, from either field.
TEST(NormalizeSettings, PointDwellZeroTakesTheDefault) {
    struct Case {
        std::uint32_t general;
        std::uint32_t point;
        std::uint32_t expected;
    };
    for (const Case c : {Case{0, 0, 1000}, Case{700, 0, 700}, Case{0, 250, 250}, Case{700, 250, 250}}) {
        SettingsSnapshot s;
        s.acquisition.pointDwellTimeUs = c.general;
        s.acquisition.point.dwellTimeUs = c.point;
        const auto n = normalize_settings(s);
        EXPECT_EQ(n.acquisition.point.dwellTimeUs, c.expected) << c.general << "/" << c.point;
        EXPECT_EQ(n.acquisition.pointDwellTimeUs, c.general != 0 ? c.general : c.expected)
            << c.general << "/" << c.point;
    }
}

}  // namespace
