#pragma once

// One field table per settings record: the element name in "settings.xml", the key the
// user-interface map shows, the member, and where the field takes part. The document reader and
// writer, the user-interface map and the patch all walk these tables, so adding a field to a
// record is one line here. A field's kind and range follow from its member's type: text, flag,
// 16-, 32- or 64-bit unsigned, 32-bit signed, real, an enumeration stored as its word, a list of
// tags, or a nested record with a table of its own.
//
// The document lists a table's fields in table order; a nested record with an empty document key
// writes its fields in place, one with an empty user-interface key shows them in the parent's map.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tyx/settings/settings_snapshot.h"

namespace tyx::settings {

// Where a field takes part.
enum FieldUse : std::uint16_t {
    kRead = 1,          // read from the document
    kWrite = 2,         // written to the document
    kShow = 4,          // shown in the user-interface map
    kEdit = 8,          // changed by a user-interface patch
    kAttribute = 16,    // written as an attribute of the record's element
    kExactDigits = 32,  // a real written with round-trip digits (else six significant digits)
    kMirrored = 64,     // a general acquisition field the point, line and map records copy
    kUnlessDefault = 128,  // written only when it differs from the record's default
    kShownAsText = 256,    // a 64-bit value shown as decimal text: QML numbers are doubles
};
inline constexpr std::uint16_t kDocument = kRead | kWrite;
inline constexpr std::uint16_t kEverywhere = kRead | kWrite | kShow | kEdit;

template <typename Record>
using FieldMember = std::variant<std::string Record::*, bool Record::*, std::uint16_t Record::*,
                                 std::uint32_t Record::*, std::int32_t Record::*, std::uint64_t Record::*,
                                 double Record::*, std::optional<double> Record::*,
                                 std::vector<std::string> Record::*, SpectrumAxisMode Record::*,
                                 SpectrumValueMode Record::*, DetectorType Record::*, models::ProtocolVariant Record::*,
                                 ImageScanSettings Record::*, PointAcquisitionSettings Record::*,
                                 LineScanSettings Record::*, MapScanSettings Record::*,
                                 models::TransportConfig Record::*, DetectorTuning Record::*,
                                 models::SampleParam Record::*>;

template <typename Record>
struct Field {
    std::string_view key;    // element (or attribute) name in the document; empty: nested in place
    std::string_view uiKey;  // key in the user-interface map; empty: nested in the parent's map
    FieldMember<Record> member;
    std::uint16_t uses = 0;

    template <typename T>
    constexpr Field(std::string_view documentKey, T Record::*m, std::uint16_t use)
        : key(documentKey), uiKey(documentKey), member(m), uses(use) {}
    template <typename T>
    constexpr Field(std::string_view documentKey, std::string_view mapKey, T Record::*m, std::uint16_t use)
        : key(documentKey), uiKey(mapKey), member(m), uses(use) {}

    constexpr bool has(std::uint16_t use) const { return (uses & use) == use; }
};

// Words of the enumerations a table holds. parse_field_word gives nothing for an unknown word.
std::string_view field_word(SpectrumAxisMode mode);
std::string_view field_word(SpectrumValueMode mode);
std::string_view field_word(DetectorType type);
std::string_view field_word(models::ProtocolVariant variant);
std::optional<SpectrumAxisMode> parse_field_word(std::string_view word, const SpectrumAxisMode*);
std::optional<SpectrumValueMode> parse_field_word(std::string_view word, const SpectrumValueMode*);
std::optional<DetectorType> parse_field_word(std::string_view word, const DetectorType*);
// "protocol16" or "16", "protocol32" or "32"; any other word is Unknown.
std::optional<models::ProtocolVariant> parse_field_word(std::string_view word, const models::ProtocolVariant*);

// ---------------------------------------------------------------------------------------------
// The tables

inline constexpr auto kImageScanFields = std::to_array<Field<ImageScanSettings>>({
    {"imageResolution", "resolution", &ImageScanSettings::resolution, kEverywhere},
    {"imageDwellTimeUs", "dwellTimeUs", &ImageScanSettings::dwellTimeUs, kEverywhere},
    {"imageSampleCount", "sampleCount", &ImageScanSettings::sampleCount, kEverywhere},
    {"imageLineDelayUs", "lineDelayUs", &ImageScanSettings::lineDelayUs, kEverywhere},
});

// The cycle and the dwell time are read under the general acquisition's keys and written there.
inline constexpr auto kPointAcquisitionFields = std::to_array<Field<PointAcquisitionSettings>>({
    {"pointScanMode", "scanMode", &PointAcquisitionSettings::scanMode, kEverywhere},
    {"pointMaxLiveTimeS", "maxLiveTimeS", &PointAcquisitionSettings::maxLiveTimeS, kEverywhere},
    {"pointMaxPulseCount", "maxPulseCount", &PointAcquisitionSettings::maxPulseCount, kEverywhere},
    {"pointUpdateCycleMs", "updateCycleMs", &PointAcquisitionSettings::updateCycleMs, kRead | kShow | kEdit},
    {"pointEnergyMinKev", "energyMinKev", &PointAcquisitionSettings::energyMinKev, kEverywhere},
    {"pointEnergyMaxKev", "energyMaxKev", &PointAcquisitionSettings::energyMaxKev, kEverywhere},
    {"pointProcessTime", "processTime", &PointAcquisitionSettings::processTime, kEverywhere},
    {"pointPulsePileupCorrection", "pulsePileupCorrection", &PointAcquisitionSettings::pulsePileupCorrection,
     kEverywhere},
    {"pointDwellTimeUs", "dwellTimeUs", &PointAcquisitionSettings::dwellTimeUs, kRead | kShow | kEdit},
});

inline constexpr auto kLineScanFields = std::to_array<Field<LineScanSettings>>({
    {"lineScanMode", "scanMode", &LineScanSettings::scanMode, kEverywhere},
    {"lineFixedTimeS", "fixedTimeS", &LineScanSettings::fixedTimeS, kEverywhere},
    {"lineDefaultPixelDwellTimeUs", "pixelDwellTimeUs", &LineScanSettings::pixelDwellTimeUs, kEverywhere},
    {"linePulsePileupCorrection", "pulsePileupCorrection", &LineScanSettings::pulsePileupCorrection, kEverywhere},
    {"lineEnergyMinKev", "energyMinKev", &LineScanSettings::energyMinKev, kEverywhere},
    {"lineEnergyMaxKev", "energyMaxKev", &LineScanSettings::energyMaxKev, kEverywhere},
    {"lineProcessTime", "processTime", &LineScanSettings::processTime, kEverywhere},
    {"lineOrientation", "orientation", &LineScanSettings::orientation, kEverywhere},
    {"lineMultiLineDefine", "multiLineDefine", &LineScanSettings::multiLineDefine, kEverywhere},
    {"lineCount", "lineCount", &LineScanSettings::lineCount, kEverywhere},
    {"lineSpacingUm", "lineSpacingUm", &LineScanSettings::lineSpacingUm, kEverywhere},
    {"lineSamplingSpeed", "samplingSpeed", &LineScanSettings::samplingSpeed, kEverywhere},
});

inline constexpr auto kMapScanFields = std::to_array<Field<MapScanSettings>>({
    {"mapScanMode", "scanMode", &MapScanSettings::scanMode, kEverywhere},
    {"mapFixedTimeS", "fixedTimeS", &MapScanSettings::fixedTimeS, kEverywhere},
    {"mapDefaultPixelDwellTimeUs", "pixelDwellTimeUs", &MapScanSettings::pixelDwellTimeUs, kEverywhere},
    {"mapPulsePileupCorrection", "pulsePileupCorrection", &MapScanSettings::pulsePileupCorrection, kEverywhere},
    {"mapDefaultFrameCount", "frameCount", &MapScanSettings::frameCount, kEverywhere},
    {"mapEnergyMinKev", "energyMinKev", &MapScanSettings::energyMinKev, kEverywhere},
    {"mapEnergyMaxKev", "energyMaxKev", &MapScanSettings::energyMaxKev, kEverywhere},
    {"mapProcessTime", "processTime", &MapScanSettings::processTime, kEverywhere},
    {"mapHeatmapDataMethod", "heatmapDataMethod", &MapScanSettings::heatmapDataMethod, kEverywhere},
    {"mapPointSpectrumRetentionPolicy", &MapScanSettings::pointSpectrumRetentionPolicy, kDocument},
    {"mapSamplingSpeed", "samplingSpeed", &MapScanSettings::samplingSpeed, kEverywhere},
});

// The scan mode is checked before a patch takes it, and a patch of the scan records follows its
// own rules (settings_patch.cpp); both are left out of the generic patch here.
inline constexpr auto kAcquisitionFields = std::to_array<Field<AcquisitionSettings>>({
    {"maxLiveTimeS", &AcquisitionSettings::maxLiveTimeS, kEverywhere | kMirrored},
    {"maxPulseCount", &AcquisitionSettings::maxPulseCount, kEverywhere | kMirrored},
    {"maxScanTimeS", &AcquisitionSettings::maxScanTimeS, kEverywhere | kMirrored},
    {"pointUpdateCycleMs", &AcquisitionSettings::pointUpdateCycleMs, kEverywhere | kMirrored},
    {"scanTimeoutMs", &AcquisitionSettings::scanTimeoutMs, kEverywhere},
    {"energyMinKev", &AcquisitionSettings::energyMinKev, kEverywhere | kMirrored},
    {"energyMaxKev", &AcquisitionSettings::energyMaxKev, kEverywhere | kMirrored},
    {"processTime", &AcquisitionSettings::processTime, kEverywhere | kMirrored},
    {"scanMode", &AcquisitionSettings::scanMode, kDocument | kShow | kMirrored},
    {"pulsePileupCorrection", &AcquisitionSettings::pulsePileupCorrection, kEverywhere | kMirrored},
    {"pointDwellTimeUs", &AcquisitionSettings::pointDwellTimeUs, kEverywhere | kMirrored},
    {"linePixelDwellTimeUs", &AcquisitionSettings::linePixelDwellTimeUs, kEverywhere | kMirrored},
    {"mapPixelDwellTimeUs", &AcquisitionSettings::mapPixelDwellTimeUs, kEverywhere | kMirrored},
    {"mapFrameCount", &AcquisitionSettings::mapFrameCount, kEverywhere | kMirrored},
    {"heatmapDataMethod", &AcquisitionSettings::heatmapDataMethod, kEverywhere | kMirrored},
    {"", "image", &AcquisitionSettings::image, kEverywhere},
    {"", "point", &AcquisitionSettings::point, kDocument | kShow},
    {"", "line", &AcquisitionSettings::line, kDocument | kShow},
    {"", "map", &AcquisitionSettings::map, kDocument | kShow},
    {"applyPolicy", &AcquisitionSettings::applyPolicy, kDocument | kShow},
});

inline constexpr auto kDisplayFields = std::to_array<Field<DisplaySettings>>({
    {"showCommandHistory", &DisplaySettings::showCommandHistory, kEverywhere},
    {"refreshIntervalMs", &DisplaySettings::refreshIntervalMs, kEverywhere},
    {"preferredResolution", &DisplaySettings::preferredResolution, kEverywhere},
    {"spectrumAxisMode", &DisplaySettings::spectrumAxisMode, kEverywhere},
    {"spectrumValueMode", &DisplaySettings::spectrumValueMode, kEverywhere},
    {"smoothSpectrum", &DisplaySettings::smoothSpectrum, kEverywhere},
    {"verticalScaleLog", &DisplaySettings::verticalScaleLog, kEverywhere},
    {"showSpectrumAnnotation", &DisplaySettings::showSpectrumAnnotation, kEverywhere},
    {"showSpectrumLabel", &DisplaySettings::showSpectrumLabel, kEverywhere},
    {"imageViewportMode", &DisplaySettings::imageViewportMode, kEverywhere},
    {"imageShowRoiLayer", &DisplaySettings::imageShowRoiLayer, kEverywhere},
    {"imageShowTextLayer", &DisplaySettings::imageShowTextLayer, kEverywhere},
    {"imageShowScaleLayer", &DisplaySettings::imageShowScaleLayer, kEverywhere},
    {"imageShowInfoLayer", &DisplaySettings::imageShowInfoLayer, kEverywhere},
    {"imageShowGridLayer", &DisplaySettings::imageShowGridLayer, kEverywhere},
    {"applyPolicy", &DisplaySettings::applyPolicy, kDocument | kShow},
});

inline constexpr auto kReportFields = std::to_array<Field<ReportSettings>>({
    {"templateName", &ReportSettings::templateName, kEverywhere},
    {"includeDiagnostics", &ReportSettings::includeDiagnostics, kEverywhere},
    {"outputDirectory", &ReportSettings::outputDirectory, kEverywhere},
});

inline constexpr auto kReportFormatFields = std::to_array<Field<ReportFormatSettings>>({
    {"format", &ReportFormatSettings::format, kDocument},
    {"templateId", &ReportFormatSettings::templateId, kDocument},
    {"pageSize", &ReportFormatSettings::pageSize, kDocument},
    {"marginPreset", &ReportFormatSettings::marginPreset, kDocument},
    {"fontFamily", &ReportFormatSettings::fontFamily, kDocument},
    {"imageDpi", &ReportFormatSettings::imageDpi, kDocument},
    {"tableStyle", &ReportFormatSettings::tableStyle, kDocument},
    {"titleColorHex", &ReportFormatSettings::titleColorHex, kDocument},
    {"showWatermark", &ReportFormatSettings::showWatermark, kDocument},
    {"watermarkText", &ReportFormatSettings::watermarkText, kDocument},
    {"showHeaderFooter", &ReportFormatSettings::showHeaderFooter, kDocument},
    {"headerText", &ReportFormatSettings::headerText, kDocument},
    {"footerText", &ReportFormatSettings::footerText, kDocument},
});

// The element library is shown and edited; the processing parameters live in the document only.
inline constexpr auto kAnalysisFields = std::to_array<Field<AnalysisSettings>>({
    {"includedElements", &AnalysisSettings::includedElements, kEverywhere},
    {"excludedElements", &AnalysisSettings::excludedElements, kEverywhere},
    {"lineFamily", &AnalysisSettings::lineFamily, kEverywhere},
    {"markerStyle", &AnalysisSettings::markerStyle, kEverywhere},
    {"autoIdConfidence", &AnalysisSettings::autoIdConfidence, kEverywhere},
    {"autoIdDuringAcquisition", &AnalysisSettings::autoIdDuringAcquisition, kEverywhere},
    {"filterThreshold", &AnalysisSettings::filterThreshold, kEverywhere},
    {"quantPulsePileupCorrection", &AnalysisSettings::quantPulsePileupCorrection, kEverywhere},
    {"normalizeResults", &AnalysisSettings::normalizeResults, kEverywhere},
    {"defaultDistributionMapType", &AnalysisSettings::defaultDistributionMapType, kEverywhere},
    {"trumapThreshold", &AnalysisSettings::trumapThreshold, kEverywhere},
    {"applyPolicy", &AnalysisSettings::applyPolicy, kDocument | kShow},
    {"analysisMethod", &AnalysisSettings::analysisMethod, kDocument},
    {"beamEnergyKev", &AnalysisSettings::beamEnergyKev, kDocument},
    {"takeoffAngleDeg", &AnalysisSettings::takeoffAngleDeg, kDocument},
    {"backgroundMethod", &AnalysisSettings::backgroundMethod, kDocument},
    {"fitWidthScale", &AnalysisSettings::fitWidthScale, kDocument},
    {"detectorFwhmEv", &AnalysisSettings::detectorFwhmEv, kDocument},
    {"smoothingWindow", &AnalysisSettings::smoothingWindow, kDocument},
    {"peakThreshold", &AnalysisSettings::peakThreshold, kDocument},
    {"snipWindow", &AnalysisSettings::snipWindow, kDocument},
    {"localMinRadius", &AnalysisSettings::localMinRadius, kDocument},
    {"identifyTolerance", &AnalysisSettings::identifyTolerance, kDocument},
    {"componentSignificance", &AnalysisSettings::componentSignificance, kDocument},
});

// The sample lists of the calibrations are written, shown and patched beside their tables.
inline constexpr auto kEnergyCalibrationFields = std::to_array<Field<EnergyCalibration>>({
    {"degree", &EnergyCalibration::degree, kEverywhere},
    {"minRows", &EnergyCalibration::minRows, kEverywhere},
});

inline constexpr auto kResolutionCalibrationFields = std::to_array<Field<ResolutionCalibration>>({
    {"epsilonEv", &ResolutionCalibration::epsilonEv, kEverywhere | kExactDigits},
    {"fanoFactor", &ResolutionCalibration::fanoFactor, kEverywhere | kExactDigits},
    {"refEnergyEv", &ResolutionCalibration::refEnergyEv, kEverywhere | kExactDigits},
    {"refFwhmEv", &ResolutionCalibration::refFwhmEv, kEverywhere | kExactDigits},
    {"noiseFwhmEv", &ResolutionCalibration::noiseFwhmEv, kEverywhere | kExactDigits},
});

inline constexpr auto kDeadTimeCalibrationFields = std::to_array<Field<DeadTimeCalibration>>({
    {"model", &DeadTimeCalibration::model, kEverywhere},
    {"deadTimeUs", &DeadTimeCalibration::deadTimeUs, kEverywhere | kExactDigits},
});

inline constexpr auto kStorageFields = std::to_array<Field<StorageSettings>>({
    {"exportDirectory", &StorageSettings::exportDirectory, kEverywhere},
});

// The front-end parameters (sampleParam) have a document form of their own: a version and words
// instead of codes (settings_document_reader.cpp, settings_document_writer.cpp).
inline constexpr auto kDetectorTuningFields = std::to_array<Field<DetectorTuning>>({
    {"slowPeakWidth", &DetectorTuning::slowPeakWidth, kEverywhere},
    {"slowFlatWidth", &DetectorTuning::slowFlatWidth, kEverywhere},
    {"fastPeakWidth", &DetectorTuning::fastPeakWidth, kEverywhere},
    {"fastFlatWidth", &DetectorTuning::fastFlatWidth, kEverywhere},
    {"threshold", &DetectorTuning::threshold, kEverywhere},
    {"initialChannelNum", &DetectorTuning::initialChannelNum, kEverywhere},
    {"digitalOffset", &DetectorTuning::digitalOffset, kEverywhere},
    {"digitalGain", &DetectorTuning::digitalGain, kEverywhere},
    {"analogGain", &DetectorTuning::analogGain, kEverywhere},
    {"analogOffset", &DetectorTuning::analogOffset, kEverywhere},
    {"capSwitch", &DetectorTuning::capSwitch, kEverywhere},
    {"", &DetectorTuning::sampleParam, kDocument},
    {"trapeziumParameter2", &DetectorTuning::trapeziumParameter2, kEverywhere | kShownAsText},
    {"trapeziumParameter3", &DetectorTuning::trapeziumParameter3, kEverywhere | kShownAsText},
    {"trapeziumParameter4", &DetectorTuning::trapeziumParameter4, kEverywhere | kShownAsText},
    {"timeConst1", &DetectorTuning::timeConst1, kEverywhere},
    {"timeConst2", &DetectorTuning::timeConst2, kEverywhere},
    {"fs", &DetectorTuning::fs, kEverywhere},
    {"biasVoltage", &DetectorTuning::biasVoltage, kEverywhere},
    {"pgReverseX", &DetectorTuning::pgReverseX, kEverywhere},
    {"pgReverseY", &DetectorTuning::pgReverseY, kEverywhere},
    {"pgFieldRotX", &DetectorTuning::pgFieldRotX, kEverywhere},
    {"pgFieldShiftX", &DetectorTuning::pgFieldShiftX, kEverywhere},
    {"pgFieldGainX", &DetectorTuning::pgFieldGainX, kEverywhere},
    {"pgFieldRotY", &DetectorTuning::pgFieldRotY, kEverywhere},
    {"pgFieldShiftY", &DetectorTuning::pgFieldShiftY, kEverywhere},
    {"pgFieldGainY", &DetectorTuning::pgFieldGainY, kEverywhere},
    {"pgBrightnessAdc1", &DetectorTuning::pgBrightnessAdc1, kDocument},
    {"pgContrastAdc1", &DetectorTuning::pgContrastAdc1, kDocument},
    {"pgBrightnessAdc2", &DetectorTuning::pgBrightnessAdc2, kDocument},
    {"pgContrastAdc2", &DetectorTuning::pgContrastAdc2, kDocument},
    {"applyPolicy", &DetectorTuning::applyPolicy, kEverywhere},
    // Later additions: a document of unchanged values keeps its former text.
    {"redFactorDac1", &DetectorTuning::redFactorDac1, kEverywhere | kUnlessDefault},
    {"redFactorDac2", &DetectorTuning::redFactorDac2, kEverywhere | kUnlessDefault},
    {"imageWindowStartX", &DetectorTuning::imageWindowStartX, kEverywhere | kUnlessDefault},
    {"imageWindowStartY", &DetectorTuning::imageWindowStartY, kEverywhere | kUnlessDefault},
    {"imageWindowEndX", &DetectorTuning::imageWindowEndX, kEverywhere | kUnlessDefault},
    {"imageWindowEndY", &DetectorTuning::imageWindowEndY, kEverywhere | kUnlessDefault},
    {"imageWindowStep", &DetectorTuning::imageWindowStep, kEverywhere | kUnlessDefault},
    {"appSessionId", &DetectorTuning::appSessionId, kEverywhere | kUnlessDefault | kShownAsText},
});

// The transport kind follows the profile's "transport"; it is not stored on its own.
inline constexpr auto kTransportFields = std::to_array<Field<models::TransportConfig>>({
    {"host", &models::TransportConfig::host, kDocument | kShow},
    {"port", &models::TransportConfig::port, kDocument | kShow},
    {"connectTimeoutMs", &models::TransportConfig::connectTimeoutMs, kDocument},
    {"sendTimeoutMs", &models::TransportConfig::sendTimeoutMs, kDocument},
    {"receiveTimeoutMs", &models::TransportConfig::receiveTimeoutMs, kDocument},
    {"reconnectIntervalMs", &models::TransportConfig::reconnectIntervalMs, kDocument},
    {"maxSendBytes", &models::TransportConfig::maxSendBytes, kDocument},
});

inline constexpr auto kDeviceProfileFields = std::to_array<Field<DeviceProfile>>({
    {"detectorType", &DeviceProfile::detectorType, kDocument | kAttribute},
    {"beamCurrentMode", &DeviceProfile::beamCurrentMode, kDocument | kAttribute},
    {"beamCurrentNa", &DeviceProfile::beamCurrentNa, kDocument | kAttribute},
    {"id", "profileId", &DeviceProfile::profileId, kDocument | kShow},
    {"name", "displayName", &DeviceProfile::name, kDocument | kShow},
    {"type", "deviceType", &DeviceProfile::type, kDocument | kShow},
    {"model", "deviceModel", &DeviceProfile::model, kDocument | kShow},
    {"microscopeModel", &DeviceProfile::microscopeModel, kDocument},
    {"detectorModel", &DeviceProfile::detectorModel, kDocument},
    {"acceleratingVoltageKv", &DeviceProfile::acceleratingVoltageKv, kDocument},
    {"takeoffAngleDeg", &DeviceProfile::takeoffAngleDeg, kDocument},
    {"protocol", &DeviceProfile::protocol, kDocument | kShow},
    {"transport", "transportKind", &DeviceProfile::transport, kDocument | kShow},
    {"", "", &DeviceProfile::transportConfig, kDocument | kShow},
    {"capabilityTags", &DeviceProfile::capabilityTags, kDocument},
    {"", "tuning", &DeviceProfile::tuning, kDocument | kShow},
});

// The two numbers of one row of a calibration's list, by their element and map keys.
template <typename Sample>
struct SampleColumns {
    std::string_view first;
    double Sample::*firstMember;
    std::string_view second;
    double Sample::*secondMember;
};

inline constexpr SampleColumns<CalibrationSample> kCalibrationSampleColumns{
    "channel", &CalibrationSample::channel, "energy", &CalibrationSample::energy};
inline constexpr SampleColumns<CalibrationCoefficient> kCalibrationCoefficientColumns{
    "cToE", &CalibrationCoefficient::cToE, "eToC", &CalibrationCoefficient::eToC};
inline constexpr SampleColumns<ResolutionSample> kResolutionSampleColumns{
    "energyKev", &ResolutionSample::energyKev, "fwhmEv", &ResolutionSample::fwhmEv};
inline constexpr SampleColumns<DeadTimeSample> kDeadTimeSampleColumns{
    "icrCps", &DeadTimeSample::icrCps, "ocrCps", &DeadTimeSample::ocrCps};

// The table of a nested record, found by its type.
constexpr const auto& field_table(const ImageScanSettings*) { return kImageScanFields; }
constexpr const auto& field_table(const PointAcquisitionSettings*) { return kPointAcquisitionFields; }
constexpr const auto& field_table(const LineScanSettings*) { return kLineScanFields; }
constexpr const auto& field_table(const MapScanSettings*) { return kMapScanFields; }
constexpr const auto& field_table(const models::TransportConfig*) { return kTransportFields; }
constexpr const auto& field_table(const DetectorTuning*) { return kDetectorTuningFields; }

template <typename T>
concept TabledRecord = requires(const T* record) { field_table(record); };

// How many keys a table puts into the user-interface map: nested records shown in the parent's
// map count with their own keys.
template <typename Record, std::size_t N>
constexpr std::size_t shown_key_count(const std::array<Field<Record>, N>& table) {
    std::size_t count = 0;
    for (const Field<Record>& field : table) {
        if (!field.has(kShow)) {
            continue;
        }
        count += std::visit(
            [&field]<typename T>(T Record::*) -> std::size_t {
                if constexpr (TabledRecord<T>) {
                    if (field.uiKey.empty()) {
                        return shown_key_count(field_table(static_cast<const T*>(nullptr)));
                    }
                }
                return 1;
            },
            field.member);
    }
    return count;
}

}  // namespace tyx::settings
