#include "tyx/settings/settings_normalizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "tyx/foundation/numbers.h"
#include "tyx/models/instrument_defaults.h"
#include "tyx/settings/calibration_fits.h"

namespace tyx::settings {

namespace {

template <std::size_t N>
bool is_one_of(const std::string& word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), std::string_view(word)) != words.end();
}

constexpr std::array<std::string_view, 5> kGeneralScanModes{"auto", "live-time", "pulse", "long-run", "scan-time"};
constexpr std::array<std::string_view, 8> kLineScanModes{"auto",      "live-time",  "pulse",       "long-run",
                                                         "scan-time", "fixed-time", "frame-count", "until-stop"};
constexpr std::array<std::string_view, 4> kSamplingSpeeds{"fine", "standard", "fast", "turbo"};
constexpr std::array<std::string_view, 3> kRetentionPolicies{"heatmap-only", "session-cache", "binary-sidecar"};
constexpr std::array<std::string_view, 3> kAnalysisMethods{"zaf", "fp", "standard"};
constexpr std::array<std::string_view, 3> kBackgroundMethods{"snip", "kramers", "peak_stripping"};
constexpr std::uint32_t kDefaultPointDwellTimeUs = 1000;
// The scan generator's coordinates are 16-bit.
constexpr std::uint32_t kMaxDeviceCoordinate = 65535;

template <typename T>
void default_if_zero(T& value, T fallback) {
    if (value == T{}) {
        value = fallback;
    }
}

void default_if_empty(std::string& value, const char* fallback) {
    if (value.empty()) {
        value = fallback;
    }
}

// Positive angles are clamped into the usable range; anything else is the default.
double normalize_takeoff_angle(double angle) { return angle > 0.0 ? std::clamp(angle, 5.0, 89.0) : models::kDefaultTakeoffAngleDeg; }

void normalize_transport(models::TransportConfig& config) {
    default_if_empty(config.kind, "tcp");
    default_if_empty(config.host, "127.0.0.1");
    default_if_zero(config.connectTimeoutMs, 1000U);
    default_if_zero(config.sendTimeoutMs, 1000U);
    default_if_zero(config.receiveTimeoutMs, 1000U);
}

void normalize_profile(DeviceProfile& profile, std::size_t position) {
    if (profile.profileId.empty()) {
        profile.profileId = position == 0 ? std::string(kLegacyDefaultProfileId)
                                          : "profile-" + foundation::format_integer(position + 1);
    }
    default_if_empty(profile.name, kDefaultProfileName);
    default_if_empty(profile.type, "QRA");
    if (profile.protocol == models::ProtocolVariant::Unknown) {
        profile.protocol = models::ProtocolVariant::Protocol32;
    }
    default_if_empty(profile.transport, "tcp");
    profile.transportConfig.kind = profile.transport;
    if (!(profile.acceleratingVoltageKv > 0.0)) {
        profile.acceleratingVoltageKv = models::kDefaultBeamEnergyKev;
    }
    profile.takeoffAngleDeg = normalize_takeoff_angle(profile.takeoffAngleDeg);
    normalize_transport(profile.transportConfig);
    profile.tuning = normalize_detector_tuning(profile.tuning);
}

void normalize_profile_list(SettingsSnapshot& snapshot) {
    if (snapshot.deviceProfiles.empty()) {
        DeviceProfile profile;
        profile.profileId = kLegacyDefaultProfileId;
        profile.name = kDefaultProfileName;
        profile.tuning = normalize_detector_tuning(default_detector_tuning());
        snapshot.deviceProfiles.push_back(std::move(profile));
    }
    std::vector<DeviceProfile> kept;
    kept.reserve(snapshot.deviceProfiles.size());
    for (std::size_t i = 0; i < snapshot.deviceProfiles.size(); ++i) {
        DeviceProfile profile = snapshot.deviceProfiles[i];
        normalize_profile(profile, i);
        const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const DeviceProfile& other) {
            return other.profileId == profile.profileId;
        });
        if (!duplicate) {
            kept.push_back(std::move(profile));
        }
    }
    snapshot.deviceProfiles = std::move(kept);
    const bool activeExists =
        std::any_of(snapshot.deviceProfiles.begin(), snapshot.deviceProfiles.end(),
                    [&](const DeviceProfile& profile) { return profile.profileId == snapshot.activeDeviceProfileId; });
    if (!activeExists) {
        snapshot.activeDeviceProfileId = snapshot.deviceProfiles.front().profileId;
    }
}

void fill_energy_from_general(double& min, double& max, const AcquisitionSettings& general) {
    if (max == 0.0) {
        max = general.energyMaxKev != 0.0 ? general.energyMaxKev : models::kDefaultMaxEnergyKev;
    }
    if (min == 0.0 && general.energyMinKev != 0.0) {
        min = general.energyMinKev;
    }
}

void normalize_point(AcquisitionSettings& acq) {
    auto& point = acq.point;
    const bool keep = is_one_of(point.scanMode, kGeneralScanModes) && (point.scanMode != "auto" || acq.scanMode == "auto");
    if (!keep) {
        point.scanMode = acq.scanMode;
    }
    if (!is_one_of(point.scanMode, kGeneralScanModes)) {
        point.scanMode = "auto";
    }
    default_if_zero(point.maxLiveTimeS, acq.maxLiveTimeS);
    default_if_zero(point.maxPulseCount, acq.maxPulseCount);
    default_if_zero(point.updateCycleMs, acq.pointUpdateCycleMs);
    fill_energy_from_general(point.energyMinKev, point.energyMaxKev, acq);
    default_if_zero(point.processTime, acq.processTime);
    if (!point.pulsePileupCorrection) {
        point.pulsePileupCorrection = acq.pulsePileupCorrection;
    }
    // A spot is refused with a dwell of 0, so an unset dwell must not reach the device as 0.
    default_if_zero(point.dwellTimeUs, acq.pointDwellTimeUs != 0 ? acq.pointDwellTimeUs : kDefaultPointDwellTimeUs);
}

void normalize_line(AcquisitionSettings& acq) {
    auto& line = acq.line;
    if (!is_one_of(line.scanMode, kLineScanModes)) {
        line.scanMode = "scan-time";
    }
    default_if_zero(line.fixedTimeS, acq.maxScanTimeS);
    default_if_zero(line.pixelDwellTimeUs, acq.linePixelDwellTimeUs != 0 ? acq.linePixelDwellTimeUs : 1000U);
    if (!line.pulsePileupCorrection) {
        line.pulsePileupCorrection = acq.pulsePileupCorrection;
    }
    fill_energy_from_general(line.energyMinKev, line.energyMaxKev, acq);
    default_if_zero(line.processTime, acq.processTime);
    default_if_empty(line.orientation, "horizontal");
    default_if_empty(line.multiLineDefine, "line-count");
    default_if_zero(line.lineCount, 1U);
    if (!(line.lineSpacingUm > 0.0)) {
        line.lineSpacingUm = 1.0;
    }
    if (!is_one_of(line.samplingSpeed, kSamplingSpeeds)) {
        line.samplingSpeed = "fine";
    }
}

void normalize_map(AcquisitionSettings& acq) {
    auto& map = acq.map;
    if (map.scanMode != "until-stop" && map.scanMode != "frame-count") {
        map.scanMode = "frame-count";
    }
    default_if_zero(map.fixedTimeS, acq.maxScanTimeS);
    default_if_zero(map.pixelDwellTimeUs, acq.mapPixelDwellTimeUs != 0 ? acq.mapPixelDwellTimeUs : 10000U);
    if (!map.pulsePileupCorrection) {
        map.pulsePileupCorrection = acq.pulsePileupCorrection;
    }
    default_if_zero(map.frameCount, acq.mapFrameCount != 0 ? acq.mapFrameCount : 1U);
    fill_energy_from_general(map.energyMinKev, map.energyMaxKev, acq);
    default_if_zero(map.processTime, acq.processTime);
    if (map.heatmapDataMethod.empty()) {
        map.heatmapDataMethod = !acq.heatmapDataMethod.empty() ? acq.heatmapDataMethod : "interpolated";
    }
    if (!is_one_of(map.pointSpectrumRetentionPolicy, kRetentionPolicies)) {
        map.pointSpectrumRetentionPolicy = "heatmap-only";
    }
    if (!is_one_of(map.samplingSpeed, kSamplingSpeeds)) {
        map.samplingSpeed = "fine";
    }
}

void normalize_acquisition(AcquisitionSettings& acq) {
    default_if_zero(acq.energyMaxKev, models::kDefaultMaxEnergyKev);
    if (!is_one_of(acq.scanMode, kGeneralScanModes)) {
        acq.scanMode = "auto";
    }
    default_if_zero(acq.mapFrameCount, 1U);
    default_if_empty(acq.heatmapDataMethod, "interpolated");
    default_if_empty(acq.applyPolicy, "next-scan");
    default_if_zero(acq.scanTimeoutMs, 30000U);

    const ImageScanSettings imageDefaults = default_image_scan_settings();
    default_if_zero(acq.image.resolution, imageDefaults.resolution);
    default_if_zero(acq.image.dwellTimeUs, imageDefaults.dwellTimeUs);
    default_if_zero(acq.image.sampleCount, imageDefaults.sampleCount);
    default_if_zero(acq.image.lineDelayUs, imageDefaults.lineDelayUs);

    normalize_point(acq);
    normalize_line(acq);
    normalize_map(acq);

    default_if_zero(acq.maxLiveTimeS, acq.point.maxLiveTimeS);
    default_if_zero(acq.maxPulseCount, acq.point.maxPulseCount);
    if (acq.maxScanTimeS == 0) {
        acq.maxScanTimeS = acq.line.fixedTimeS != 0 ? acq.line.fixedTimeS
                           : acq.map.fixedTimeS != 0 ? acq.map.fixedTimeS
                                                     : 120U;
    }
    default_if_zero(acq.line.fixedTimeS, acq.maxScanTimeS);
    default_if_zero(acq.map.fixedTimeS, acq.maxScanTimeS);
    default_if_zero(acq.pointUpdateCycleMs, acq.point.updateCycleMs);
    default_if_zero(acq.processTime, acq.point.processTime);
    default_if_zero(acq.pointDwellTimeUs, acq.point.dwellTimeUs);
    default_if_zero(acq.linePixelDwellTimeUs, acq.line.pixelDwellTimeUs);
    default_if_zero(acq.mapPixelDwellTimeUs, acq.map.pixelDwellTimeUs);
}

void normalize_analysis(AnalysisSettings& analysis) {
    default_if_empty(analysis.lineFamily, "K");
    default_if_empty(analysis.markerStyle, "element-symbol");
    default_if_zero(analysis.filterThreshold, 3.0);
    default_if_empty(analysis.defaultDistributionMapType, "ALL");
    default_if_empty(analysis.trumapThreshold, "default");
    default_if_empty(analysis.applyPolicy, "next-analysis");

    if (!is_one_of(analysis.analysisMethod, kAnalysisMethods)) {
        analysis.analysisMethod = "zaf";
    }
    if (!(analysis.beamEnergyKev > 0.0)) {
        analysis.beamEnergyKev = models::kDefaultBeamEnergyKev;
    }
    analysis.takeoffAngleDeg = normalize_takeoff_angle(analysis.takeoffAngleDeg);
    if (!is_one_of(analysis.backgroundMethod, kBackgroundMethods)) {
        analysis.backgroundMethod = "snip";
    }
    analysis.fitWidthScale = analysis.fitWidthScale > 0.0 ? std::clamp(analysis.fitWidthScale, 0.05, 3.0) : 1.0;
    analysis.detectorFwhmEv = analysis.detectorFwhmEv > 0.0 ? std::clamp(analysis.detectorFwhmEv, 20.0, 400.0)
                                                          : models::kDefaultDetectorFwhmEv;
    analysis.smoothingWindow = analysis.smoothingWindow > 0 ? std::min(analysis.smoothingWindow, 31) : 5;
    if (analysis.peakThreshold < 0.0) {
        analysis.peakThreshold = -1.0;
    }
    analysis.snipWindow = std::clamp(analysis.snipWindow, 0, 128);
    // A radius the user set keeps its meaning in channels; none (0 or less) lets the analysis
    // size the window from the detector resolution, which holds at every channel width.
    analysis.localMinRadius = analysis.localMinRadius > 0 ? std::min(analysis.localMinRadius, 64) : 0;
    analysis.identifyTolerance =
        analysis.identifyTolerance > 0.0 ? std::clamp(analysis.identifyTolerance, 0.1, 3.0) : 0.6;
    analysis.componentSignificance = std::clamp(analysis.componentSignificance, 0.0, 0.5);
}

void normalize_report_format(ReportFormatSettings& format) {
    default_if_empty(format.format, "pdf");
    default_if_empty(format.templateId, "point-analysis-html");
    default_if_empty(format.pageSize, "A4");
    default_if_empty(format.marginPreset, "standard");
    default_if_empty(format.fontFamily, "Microsoft YaHei");
    if (format.imageDpi < 1) {
        format.imageDpi = 300;
    }
    default_if_empty(format.tableStyle, "light-grid");
    default_if_empty(format.titleColorHex, "#123EAE");
}

// The three samples that older builds shipped as their built-in calibration.
bool is_former_builtin_energy_samples(const std::vector<CalibrationSample>& samples) {
    static constexpr std::array<CalibrationSample, 3> kFormer{{{516.0, 2.013}, {1345.0, 5.898}, {1688.0, 7.478}}};
    if (samples.size() != kFormer.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kFormer.size(); ++i) {
        if (!(std::fabs(samples[i].channel - kFormer[i].channel) <= 0.000001) ||
            !(std::fabs(samples[i].energy - kFormer[i].energy) <= 0.000001)) {
            return false;
        }
    }
    return true;
}

void normalize_calibrations(SettingsSnapshot& snapshot) {
    auto& energy = snapshot.calibration;
    if (energy.degree < 1) {
        energy.degree = 2;
    }
    if (energy.minRows < 1) {
        energy.minRows = 3;
    }
    if (energy.samples.empty() || is_former_builtin_energy_samples(energy.samples)) {
        energy = default_energy_calibration();
    }
    snapshot.resolutionCalibration = snapshot.resolutionCalibration.samples.empty()
                                         ? default_resolution_calibration()
                                         : fit_resolution_calibration(snapshot.resolutionCalibration.samples);
    snapshot.deadTimeCalibration =
        snapshot.deadTimeCalibration.samples.empty()
            ? default_dead_time_calibration()
            : fit_dead_time_calibration(snapshot.deadTimeCalibration.samples, snapshot.deadTimeCalibration.model);
}

}  // namespace

DetectorTuning normalize_detector_tuning(const DetectorTuning& input) {
    DetectorTuning tuning = input;
    const DetectorTuning d = default_detector_tuning();
    default_if_zero(tuning.slowPeakWidth, d.slowPeakWidth);
    default_if_zero(tuning.slowFlatWidth, d.slowFlatWidth);
    default_if_zero(tuning.fastPeakWidth, d.fastPeakWidth);
    default_if_zero(tuning.fastFlatWidth, d.fastFlatWidth);
    default_if_zero(tuning.initialChannelNum, d.initialChannelNum);
    default_if_zero(tuning.digitalOffset, d.digitalOffset);
    // 325 was the threshold of early builds; it is migrated like an unset value.
    if (tuning.threshold == 0 || tuning.threshold == 325) {
        tuning.threshold = d.threshold;
    }
    default_if_zero(tuning.timeConst1, d.timeConst1);
    default_if_zero(tuning.timeConst2, d.timeConst2);
    default_if_zero(tuning.fs, d.fs);
    default_if_zero(tuning.trapeziumParameter2, d.trapeziumParameter2);
    default_if_zero(tuning.trapeziumParameter3, d.trapeziumParameter3);
    default_if_zero(tuning.trapeziumParameter4, d.trapeziumParameter4);
    default_if_zero(tuning.pgFieldRotX, d.pgFieldRotX);
    default_if_zero(tuning.pgFieldShiftX, d.pgFieldShiftX);
    default_if_zero(tuning.pgFieldGainX, d.pgFieldGainX);
    default_if_zero(tuning.pgFieldRotY, d.pgFieldRotY);
    default_if_zero(tuning.pgFieldShiftY, d.pgFieldShiftY);
    default_if_zero(tuning.pgFieldGainY, d.pgFieldGainY);
    // 50/50/50/50 are the member defaults, i.e. never configured: take the working values.
    if (tuning.pgBrightnessAdc1 == 50 && tuning.pgContrastAdc1 == 50 && tuning.pgBrightnessAdc2 == 50 &&
        tuning.pgContrastAdc2 == 50) {
        tuning.pgBrightnessAdc1 = d.pgBrightnessAdc1;
        tuning.pgContrastAdc1 = d.pgContrastAdc1;
        tuning.pgBrightnessAdc2 = d.pgBrightnessAdc2;
        tuning.pgContrastAdc2 = d.pgContrastAdc2;
    } else {
        default_if_zero(tuning.pgBrightnessAdc1, d.pgBrightnessAdc1);
        default_if_zero(tuning.pgContrastAdc1, d.pgContrastAdc1);
        default_if_zero(tuning.pgBrightnessAdc2, d.pgBrightnessAdc2);
        default_if_zero(tuning.pgContrastAdc2, d.pgContrastAdc2);
    }
    default_if_empty(tuning.applyPolicy, "next-scan-parameter-sync");
    default_if_zero(tuning.redFactorDac1, d.redFactorDac1);
    default_if_zero(tuning.redFactorDac2, d.redFactorDac2);
    for (std::uint32_t* coordinate : {&tuning.imageWindowStartX, &tuning.imageWindowStartY, &tuning.imageWindowEndX,
                                      &tuning.imageWindowEndY, &tuning.imageWindowStep}) {
        *coordinate = std::min(*coordinate, kMaxDeviceCoordinate);
    }
    return tuning;
}

SettingsSnapshot normalize_settings(const SettingsSnapshot& input) {
    SettingsSnapshot snapshot = input;
    normalize_profile_list(snapshot);

    default_if_zero(snapshot.display.refreshIntervalMs, snapshot.acquisition.pointUpdateCycleMs);
    default_if_zero(snapshot.display.preferredResolution, 1024U);

    default_if_empty(snapshot.report.templateName, "point-analysis-html");
    default_if_empty(snapshot.report.outputDirectory, "reports");

    normalize_acquisition(snapshot.acquisition);

    default_if_empty(snapshot.display.applyPolicy, "immediate-ui");

    normalize_analysis(snapshot.analysis);
    normalize_report_format(snapshot.reportFormat);
    normalize_calibrations(snapshot);
    return snapshot;
}

}  // namespace tyx::settings
