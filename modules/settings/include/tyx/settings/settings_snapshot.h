#pragma once

// The persisted configuration of the workstation as plain value records. Construction
// defaults live here; the working values of zero or empty fields come from normalize_settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tyx/models/detector_tuning.h"
#include "tyx/models/detector_type.h"
#include "tyx/models/instrument_defaults.h"
#include "tyx/models/protocol_variant.h"
#include "tyx/models/transport_config.h"

namespace tyx::settings {

struct ImageScanSettings {
    std::uint32_t resolution = 0;
    std::uint32_t dwellTimeUs = 0;
    std::uint32_t sampleCount = 0;
    std::uint32_t lineDelayUs = 0;
    bool operator==(const ImageScanSettings&) const = default;
};

struct PointAcquisitionSettings {
    std::string scanMode = "auto";
    std::uint32_t maxLiveTimeS = 0;
    std::uint32_t maxPulseCount = 0;
    std::uint32_t updateCycleMs = 0;
    double energyMinKev = 0.0;
    double energyMaxKev = models::kDefaultMaxEnergyKev;
    std::uint32_t processTime = 0;
    bool pulsePileupCorrection = false;
    std::uint32_t dwellTimeUs = 0;
    bool operator==(const PointAcquisitionSettings&) const = default;
};

struct LineScanSettings {
    std::string scanMode = "scan-time";
    std::uint32_t fixedTimeS = 0;
    std::uint32_t pixelDwellTimeUs = 0;
    bool pulsePileupCorrection = false;
    double energyMinKev = 0.0;
    double energyMaxKev = models::kDefaultMaxEnergyKev;
    std::uint32_t processTime = 0;
    std::string orientation = "horizontal";
    std::string multiLineDefine = "line-count";
    std::uint32_t lineCount = 1;
    double lineSpacingUm = 1.0;
    std::string samplingSpeed = "fine";
    bool operator==(const LineScanSettings&) const = default;
};

struct MapScanSettings {
    std::string scanMode = "scan-time";
    std::uint32_t fixedTimeS = 0;
    std::uint32_t pixelDwellTimeUs = 0;
    bool pulsePileupCorrection = false;
    std::uint32_t frameCount = 1;
    double energyMinKev = 0.0;
    double energyMaxKev = models::kDefaultMaxEnergyKev;
    std::uint32_t processTime = 0;
    std::string heatmapDataMethod = "interpolated";
    std::string pointSpectrumRetentionPolicy = "heatmap-only";
    std::string samplingSpeed = "fine";
    bool operator==(const MapScanSettings&) const = default;
};

struct AcquisitionSettings {
    ImageScanSettings image;
    PointAcquisitionSettings point;
    LineScanSettings line;
    MapScanSettings map;
    std::uint32_t maxLiveTimeS = 0;
    std::uint32_t maxPulseCount = 0;
    std::uint32_t maxScanTimeS = 0;
    std::uint32_t pointUpdateCycleMs = 0;
    std::uint32_t scanTimeoutMs = 30000;
    double energyMinKev = 0.0;
    double energyMaxKev = models::kDefaultMaxEnergyKev;
    std::uint32_t processTime = 0;
    std::string scanMode = "auto";
    bool pulsePileupCorrection = false;
    std::uint32_t pointDwellTimeUs = 0;
    std::uint32_t linePixelDwellTimeUs = 0;
    std::uint32_t mapPixelDwellTimeUs = 0;
    std::uint32_t mapFrameCount = 1;
    std::string heatmapDataMethod = "interpolated";
    std::string applyPolicy = "next-scan";
    bool operator==(const AcquisitionSettings&) const = default;
};

// Any stored value other than 1 means the first word (channel, counts).
enum class SpectrumAxisMode : std::int32_t { Channel = 0, Energy = 1 };
enum class SpectrumValueMode : std::int32_t { Counts = 0, CountRate = 1 };

struct DisplaySettings {
    bool showCommandHistory = false;
    std::uint32_t refreshIntervalMs = 0;
    std::uint32_t preferredResolution = 0;
    SpectrumAxisMode spectrumAxisMode = SpectrumAxisMode::Channel;
    SpectrumValueMode spectrumValueMode = SpectrumValueMode::Counts;
    bool smoothSpectrum = true;
    bool verticalScaleLog = false;
    bool showSpectrumAnnotation = false;
    bool showSpectrumLabel = false;
    std::string imageViewportMode = "fit";
    bool imageShowRoiLayer = true;
    bool imageShowTextLayer = true;
    bool imageShowScaleLayer = true;
    bool imageShowInfoLayer = true;
    bool imageShowGridLayer = false;
    std::string applyPolicy = "immediate-ui";
    bool operator==(const DisplaySettings&) const = default;
};

struct ReportSettings {
    std::string templateName;
    bool includeDiagnostics = false;
    std::string outputDirectory;
    bool operator==(const ReportSettings&) const = default;
};

struct ReportFormatSettings {
    std::string format = "pdf";
    std::string templateId = "point-analysis-html";
    std::string pageSize = "A4";
    std::string marginPreset = "standard";
    std::string fontFamily = "Microsoft YaHei";
    std::int32_t imageDpi = 300;
    std::string tableStyle = "light-grid";
    std::string titleColorHex = "#123EAE";
    bool showWatermark = false;
    std::string watermarkText;
    bool showHeaderFooter = true;
    std::string headerText = "TYX 能谱分析报告";
    std::string footerText = "第 {page} 页 / 共 {total} 页";  // placeholders filled by the report writer
    bool operator==(const ReportFormatSettings&) const = default;
};

struct AnalysisSettings {
    // Element library.
    std::string includedElements;
    std::string excludedElements;
    std::string lineFamily = "K";
    std::string markerStyle = "element-symbol";
    double autoIdConfidence = 0.0;
    bool autoIdDuringAcquisition = false;
    double filterThreshold = 3.0;
    bool quantPulsePileupCorrection = false;
    bool normalizeResults = true;
    std::string defaultDistributionMapType = "ALL";
    std::string trumapThreshold = "default";
    std::string applyPolicy = "next-analysis";
    // Processing parameters.
    std::string analysisMethod = "zaf";
    double beamEnergyKev = models::kDefaultBeamEnergyKev;
    double takeoffAngleDeg = models::kDefaultTakeoffAngleDeg;
    std::string backgroundMethod = "snip";
    double fitWidthScale = 1.0;
    double detectorFwhmEv = models::kDefaultDetectorFwhmEv;
    std::int32_t smoothingWindow = 5;
    double peakThreshold = -1.0;  // negative: automatic
    std::int32_t snipWindow = 0;  // 0: automatic
    std::int32_t localMinRadius = 0;  // 0: from the detector resolution at each energy
    double identifyTolerance = 0.6;
    double componentSignificance = 0.02;
    bool operator==(const AnalysisSettings&) const = default;
};

struct CalibrationSample {
    double channel = 0.0;
    double energy = 0.0;  // keV
    bool operator==(const CalibrationSample&) const = default;
};

// Row i of a coefficient list holds the coefficients of the i-th power.
struct CalibrationCoefficient {
    double cToE = 0.0;
    double eToC = 0.0;
    bool operator==(const CalibrationCoefficient&) const = default;
};

struct EnergyCalibration {
    std::int32_t degree = 2;
    std::int32_t minRows = 3;
    std::vector<CalibrationSample> samples;
    std::vector<CalibrationCoefficient> coefficients;
    bool operator==(const EnergyCalibration&) const = default;
};

struct ResolutionSample {
    double energyKev = 0.0;
    double fwhmEv = 0.0;
    bool operator==(const ResolutionSample&) const = default;
};

struct ResolutionCalibration {
    double epsilonEv = models::kSiliconPairEnergyEv;
    double fanoFactor = models::kSiliconFanoFactor;
    double refEnergyEv = models::kMnKalphaEnergyEv;
    double refFwhmEv = models::kDefaultDetectorFwhmEv;
    double noiseFwhmEv = 0.0;
    std::vector<ResolutionSample> samples;
    bool operator==(const ResolutionCalibration&) const = default;
};

struct DeadTimeSample {
    double icrCps = 0.0;
    double ocrCps = 0.0;
    bool operator==(const DeadTimeSample&) const = default;
};

struct DeadTimeCalibration {
    std::string model = "nonparalyzable";  // or "paralyzable"
    double deadTimeUs = 0.0;
    std::vector<DeadTimeSample> samples;
    bool operator==(const DeadTimeCalibration&) const = default;
};

struct StorageSettings {
    std::string exportDirectory;  // empty: no export folder chosen
    bool operator==(const StorageSettings&) const = default;
};

using models::DetectorType;

// The profile's detector parameters live with the shared records.
using DetectorTuning = models::DetectorTuning;

inline constexpr const char* kLegacySampleParamError =
    "legacy sampleParam raw fields cannot be represented by the v1.1.4 business model";
inline constexpr const char* kSampleParamPersistenceError =
    "sampleParam business fields are incomplete or the version is not 1.1.4";

struct DeviceProfile {
    std::string profileId;
    std::string name;
    std::string type = "QRA";
    std::string model;
    std::string microscopeModel;
    std::string detectorModel;
    DetectorType detectorType = DetectorType::Unknown;
    double acceleratingVoltageKv = models::kDefaultBeamEnergyKev;
    std::string beamCurrentMode;
    std::optional<double> beamCurrentNa;
    double takeoffAngleDeg = models::kDefaultTakeoffAngleDeg;
    models::ProtocolVariant protocol = models::ProtocolVariant::Protocol32;
    std::string transport = "tcp";
    models::TransportConfig transportConfig;
    std::vector<std::string> capabilityTags;
    DetectorTuning tuning;
    bool operator==(const DeviceProfile&) const = default;
};

struct SettingsSnapshot {
    std::string activeDeviceProfileId;
    std::vector<DeviceProfile> deviceProfiles;
    AcquisitionSettings acquisition;
    DisplaySettings display;
    ReportSettings report;
    ReportFormatSettings reportFormat;
    AnalysisSettings analysis;
    EnergyCalibration calibration;
    ResolutionCalibration resolutionCalibration;
    DeadTimeCalibration deadTimeCalibration;
    StorageSettings storage;
    bool operator==(const SettingsSnapshot&) const = default;
};

inline constexpr const char* kLegacyDefaultProfileId = "legacy-default";
inline constexpr const char* kDefaultProfileName = "默认档案";

// {1024, 2, 2, 100}: the working image scan parameters.
ImageScanSettings default_image_scan_settings();

// The member defaults with the working values of the electronics; not normalised.
DetectorTuning default_detector_tuning();

// The profile whose id equals activeDeviceProfileId, else the first profile, else nothing.
std::optional<DeviceProfile> resolve_active_device_profile(const SettingsSnapshot& snapshot);

// Words of the enumerations as the document and the user-interface maps show them (the
// detector-type words are models::detector_type_word and models::detector_type_from_name).
const char* spectrum_axis_mode_word(SpectrumAxisMode mode);
const char* spectrum_value_mode_word(SpectrumValueMode mode);

}  // namespace tyx::settings
