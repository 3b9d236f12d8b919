#include <gtest/gtest.h>

#include "tyx/settings/settings_snapshot.h"

namespace {

using namespace tyx::settings;

TEST(SettingsSnapshotDefaults, DefaultConstructedSnapshot) {
    const SettingsSnapshot s;
    EXPECT_TRUE(s.activeDeviceProfileId.empty());
    EXPECT_TRUE(s.deviceProfiles.empty());
    EXPECT_EQ(s.acquisition.image, (ImageScanSettings{0, 0, 0, 0}));
    EXPECT_EQ(s.acquisition.scanTimeoutMs, 30000U);
    EXPECT_EQ(s.acquisition.map.scanMode, "scan-time");
    EXPECT_TRUE(s.display.smoothSpectrum);
    EXPECT_FALSE(s.display.verticalScaleLog);
    EXPECT_FALSE(s.display.showSpectrumAnnotation);
    EXPECT_FALSE(s.display.showSpectrumLabel);
    EXPECT_TRUE(s.display.imageShowRoiLayer && s.display.imageShowTextLayer && s.display.imageShowScaleLayer &&
                s.display.imageShowInfoLayer);
    EXPECT_FALSE(s.display.imageShowGridLayer);
    EXPECT_EQ(s.reportFormat.imageDpi, 300);
    EXPECT_EQ(s.reportFormat.footerText, "第 {page} 页 / 共 {total} 页");
    EXPECT_EQ(s.analysis.peakThreshold, -1.0);
    EXPECT_EQ(s.calibration.degree, 2);
    EXPECT_EQ(s.calibration.minRows, 3);
    EXPECT_TRUE(s.calibration.samples.empty());
    EXPECT_TRUE(s.calibration.coefficients.empty());
    EXPECT_EQ(s.resolutionCalibration, (ResolutionCalibration{3.8, 0.12, 5895.0, 129.0, 0.0, {}}));
    EXPECT_EQ(s.deadTimeCalibration.model, "nonparalyzable");

    const DeviceProfile p;
    EXPECT_EQ(p.type, "QRA");
    EXPECT_EQ(p.protocol, tyx::models::ProtocolVariant::Protocol32);
    EXPECT_EQ(p.transportConfig.host, "127.0.0.1");
    EXPECT_FALSE(p.beamCurrentNa.has_value());
}

TEST(SettingsSnapshotDefaults, DefaultDetectorTuningDiffersFromMemberDefaults) {
    const DetectorTuning member;
    EXPECT_EQ(member.pgBrightnessAdc1, 50U);
    EXPECT_EQ(member.pgContrastAdc2, 50U);
    EXPECT_EQ(member.applyPolicy, "next-scan-parameter-sync");

    const DetectorTuning d = default_detector_tuning();
    EXPECT_EQ(d.trapeziumParameter2, 0x1C1707C92C5ULL);
    EXPECT_EQ(d.trapeziumParameter3, 0x33EC4A05024ULL);
    EXPECT_EQ(d.trapeziumParameter4, 0x17DA179095DULL);
    EXPECT_EQ(d.pgBrightnessAdc1, 19U);
    EXPECT_EQ(d.pgContrastAdc1, 11U);
    EXPECT_EQ(d.pgBrightnessAdc2, 50U);
    EXPECT_EQ(d.pgContrastAdc2, 1U);
    EXPECT_EQ(d.threshold, 1500U);
    EXPECT_EQ(d.sampleParam, tyx::models::SampleParam{});
    EXPECT_EQ(d.digitalGain, 0U);
    EXPECT_EQ(d.biasVoltage, 0);
    EXPECT_EQ(default_image_scan_settings(), (ImageScanSettings{1024, 2, 2, 100}));
}

TEST(SettingsSnapshotDefaults, ResolveActiveDeviceProfile) {
    SettingsSnapshot s;
    EXPECT_FALSE(resolve_active_device_profile(s));

    DeviceProfile a;
    a.profileId = "A";
    a.name = "first";
    DeviceProfile b;
    b.profileId = "B";
    DeviceProfile a2 = a;
    a2.name = "second A";
    s.deviceProfiles = {a, b, a2};

    s.activeDeviceProfileId = "B";
    EXPECT_EQ(resolve_active_device_profile(s)->profileId, "B");
    s.activeDeviceProfileId = "nobody";
    EXPECT_EQ(resolve_active_device_profile(s)->profileId, "A");
    s.activeDeviceProfileId = "A";
    EXPECT_EQ(resolve_active_device_profile(s)->name, "first");
}

TEST(SettingsSnapshotDefaults, EnumerationWords) {
    EXPECT_STREQ(spectrum_axis_mode_word(SpectrumAxisMode::Energy), "energy");
    EXPECT_STREQ(spectrum_axis_mode_word(static_cast<SpectrumAxisMode>(2)), "channel");
    EXPECT_STREQ(spectrum_value_mode_word(static_cast<SpectrumValueMode>(7)), "counts");
    EXPECT_STREQ(detector_type_word(static_cast<DetectorType>(7)), "UNKNOWN");
    EXPECT_EQ(tyx::models::detector_type_from_name("UNKNOWN"), DetectorType::Unknown);
    EXPECT_EQ(tyx::models::detector_type_from_name("HPGE"), DetectorType::HPGe);
    EXPECT_EQ(tyx::models::detector_type_from_name("SILI"), DetectorType::SiLi);
    EXPECT_EQ(tyx::models::detector_type_from_name("sdd"), DetectorType::Unknown);
}

}  // namespace
