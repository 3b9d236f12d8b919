#include "tyx/settings_qt/settings_variant_map.h"

#include <QVariantList>

namespace tyx::desktop {

namespace {

using namespace tyx::settings;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The maps show every 32-bit field as a signed int: values above 2147483647 appear negative.
QVariant asInt(std::uint32_t value) { return QVariant(static_cast<int>(value)); }
QVariant asInt(std::int32_t value) { return QVariant(static_cast<int>(value)); }
QVariant asU64(std::uint64_t value) { return QVariant(static_cast<qulonglong>(value)); }

QVariantMap imageScanSettingsToVariantMap(const ImageScanSettings& image) {
    QVariantMap map;
    map.insert(QStringLiteral("resolution"), asInt(image.resolution));
    map.insert(QStringLiteral("dwellTimeUs"), asInt(image.dwellTimeUs));
    map.insert(QStringLiteral("sampleCount"), asInt(image.sampleCount));
    map.insert(QStringLiteral("lineDelayUs"), asInt(image.lineDelayUs));
    return map;
}

QVariantMap pointAcquisitionSettingsToVariantMap(const PointAcquisitionSettings& point) {
    QVariantMap map;
    map.insert(QStringLiteral("scanMode"), qs(point.scanMode));
    map.insert(QStringLiteral("maxLiveTimeS"), asInt(point.maxLiveTimeS));
    map.insert(QStringLiteral("maxPulseCount"), asInt(point.maxPulseCount));
    map.insert(QStringLiteral("updateCycleMs"), asInt(point.updateCycleMs));
    map.insert(QStringLiteral("energyMinKev"), point.energyMinKev);
    map.insert(QStringLiteral("energyMaxKev"), point.energyMaxKev);
    map.insert(QStringLiteral("processTime"), asInt(point.processTime));
    map.insert(QStringLiteral("pulsePileupCorrection"), point.pulsePileupCorrection);
    map.insert(QStringLiteral("dwellTimeUs"), asInt(point.dwellTimeUs));
    return map;
}

QVariantMap lineScanSettingsToVariantMap(const LineScanSettings& line) {
    QVariantMap map;
    map.insert(QStringLiteral("scanMode"), qs(line.scanMode));
    map.insert(QStringLiteral("fixedTimeS"), asInt(line.fixedTimeS));
    map.insert(QStringLiteral("pixelDwellTimeUs"), asInt(line.pixelDwellTimeUs));
    map.insert(QStringLiteral("pulsePileupCorrection"), line.pulsePileupCorrection);
    map.insert(QStringLiteral("energyMinKev"), line.energyMinKev);
    map.insert(QStringLiteral("energyMaxKev"), line.energyMaxKev);
    map.insert(QStringLiteral("processTime"), asInt(line.processTime));
    map.insert(QStringLiteral("orientation"), qs(line.orientation));
    map.insert(QStringLiteral("multiLineDefine"), qs(line.multiLineDefine));
    map.insert(QStringLiteral("lineCount"), asInt(line.lineCount));
    map.insert(QStringLiteral("lineSpacingUm"), line.lineSpacingUm);
    map.insert(QStringLiteral("samplingSpeed"), qs(line.samplingSpeed));
    return map;
}

QVariantMap mapScanSettingsToVariantMap(const MapScanSettings& scan) {
    QVariantMap map;
    map.insert(QStringLiteral("scanMode"), qs(scan.scanMode));
    map.insert(QStringLiteral("fixedTimeS"), asInt(scan.fixedTimeS));
    map.insert(QStringLiteral("pixelDwellTimeUs"), asInt(scan.pixelDwellTimeUs));
    map.insert(QStringLiteral("pulsePileupCorrection"), scan.pulsePileupCorrection);
    map.insert(QStringLiteral("frameCount"), asInt(scan.frameCount));
    map.insert(QStringLiteral("energyMinKev"), scan.energyMinKev);
    map.insert(QStringLiteral("energyMaxKev"), scan.energyMaxKev);
    map.insert(QStringLiteral("processTime"), asInt(scan.processTime));
    map.insert(QStringLiteral("heatmapDataMethod"), qs(scan.heatmapDataMethod));
    map.insert(QStringLiteral("samplingSpeed"), qs(scan.samplingSpeed));
    return map;
}

QVariantMap acquisitionToVariantMap(const AcquisitionSettings& a) {
    QVariantMap map;
    map.insert(QStringLiteral("scanMode"), qs(a.scanMode));
    map.insert(QStringLiteral("maxLiveTimeS"), asInt(a.maxLiveTimeS));
    map.insert(QStringLiteral("maxPulseCount"), asInt(a.maxPulseCount));
    map.insert(QStringLiteral("maxScanTimeS"), asInt(a.maxScanTimeS));
    map.insert(QStringLiteral("pointUpdateCycleMs"), asInt(a.pointUpdateCycleMs));
    map.insert(QStringLiteral("scanTimeoutMs"), asInt(a.scanTimeoutMs));
    map.insert(QStringLiteral("energyMinKev"), a.energyMinKev);
    map.insert(QStringLiteral("energyMaxKev"), a.energyMaxKev);
    map.insert(QStringLiteral("processTime"), asInt(a.processTime));
    map.insert(QStringLiteral("pulsePileupCorrection"), a.pulsePileupCorrection);
    map.insert(QStringLiteral("pointDwellTimeUs"), asInt(a.pointDwellTimeUs));
    map.insert(QStringLiteral("linePixelDwellTimeUs"), asInt(a.linePixelDwellTimeUs));
    map.insert(QStringLiteral("mapPixelDwellTimeUs"), asInt(a.mapPixelDwellTimeUs));
    map.insert(QStringLiteral("mapFrameCount"), asInt(a.mapFrameCount));
    map.insert(QStringLiteral("heatmapDataMethod"), qs(a.heatmapDataMethod));
    map.insert(QStringLiteral("image"), imageScanSettingsToVariantMap(a.image));
    map.insert(QStringLiteral("point"), pointAcquisitionSettingsToVariantMap(a.point));
    map.insert(QStringLiteral("line"), lineScanSettingsToVariantMap(a.line));
    map.insert(QStringLiteral("map"), mapScanSettingsToVariantMap(a.map));
    map.insert(QStringLiteral("applyPolicy"), qs(a.applyPolicy));
    return map;
}

QVariantMap displayToVariantMap(const DisplaySettings& d) {
    QVariantMap map;
    map.insert(QStringLiteral("showCommandHistory"), d.showCommandHistory);
    map.insert(QStringLiteral("refreshIntervalMs"), asInt(d.refreshIntervalMs));
    map.insert(QStringLiteral("preferredResolution"), asInt(d.preferredResolution));
    map.insert(QStringLiteral("spectrumAxisMode"), QString::fromLatin1(spectrum_axis_mode_word(d.spectrumAxisMode)));
    map.insert(QStringLiteral("spectrumValueMode"),
               QString::fromLatin1(spectrum_value_mode_word(d.spectrumValueMode)));
    map.insert(QStringLiteral("smoothSpectrum"), d.smoothSpectrum);
    map.insert(QStringLiteral("verticalScaleLog"), d.verticalScaleLog);
    map.insert(QStringLiteral("showSpectrumAnnotation"), d.showSpectrumAnnotation);
    map.insert(QStringLiteral("showSpectrumLabel"), d.showSpectrumLabel);
    map.insert(QStringLiteral("imageViewportMode"), qs(d.imageViewportMode));
    map.insert(QStringLiteral("imageShowRoiLayer"), d.imageShowRoiLayer);
    map.insert(QStringLiteral("imageShowTextLayer"), d.imageShowTextLayer);
    map.insert(QStringLiteral("imageShowScaleLayer"), d.imageShowScaleLayer);
    map.insert(QStringLiteral("imageShowInfoLayer"), d.imageShowInfoLayer);
    map.insert(QStringLiteral("imageShowGridLayer"), d.imageShowGridLayer);
    map.insert(QStringLiteral("applyPolicy"), qs(d.applyPolicy));
    return map;
}

QVariantMap reportToVariantMap(const ReportSettings& r) {
    QVariantMap map;
    map.insert(QStringLiteral("templateName"), qs(r.templateName));
    map.insert(QStringLiteral("includeDiagnostics"), r.includeDiagnostics);
    map.insert(QStringLiteral("outputDirectory"), qs(r.outputDirectory));
    return map;
}

QVariantMap libraryToVariantMap(const AnalysisSettings& a) {
    QVariantMap map;
    map.insert(QStringLiteral("includedElements"), qs(a.includedElements));
    map.insert(QStringLiteral("excludedElements"), qs(a.excludedElements));
    map.insert(QStringLiteral("lineFamily"), qs(a.lineFamily));
    map.insert(QStringLiteral("markerStyle"), qs(a.markerStyle));
    map.insert(QStringLiteral("autoIdConfidence"), a.autoIdConfidence);
    map.insert(QStringLiteral("autoIdDuringAcquisition"), a.autoIdDuringAcquisition);
    map.insert(QStringLiteral("filterThreshold"), a.filterThreshold);
    map.insert(QStringLiteral("quantPulsePileupCorrection"), a.quantPulsePileupCorrection);
    map.insert(QStringLiteral("normalizeResults"), a.normalizeResults);
    map.insert(QStringLiteral("defaultDistributionMapType"), qs(a.defaultDistributionMapType));
    map.insert(QStringLiteral("trumapThreshold"), qs(a.trumapThreshold));
    map.insert(QStringLiteral("applyPolicy"), qs(a.applyPolicy));
    return map;
}

template <typename Sample, typename First, typename Second>
QVariantList samplesToVariantList(const std::vector<Sample>& samples, const QString& firstKey, First first,
                                  const QString& secondKey, Second second) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(samples.size()));
    for (const auto& sample : samples) {
        QVariantMap item;
        item.insert(firstKey, sample.*first);
        item.insert(secondKey, sample.*second);
        list.append(item);
    }
    return list;
}

QVariantMap energyCalibrationToVariantMap(const EnergyCalibration& c) {
    QVariantMap map;
    map.insert(QStringLiteral("degree"), asInt(c.degree));
    map.insert(QStringLiteral("minRows"), asInt(c.minRows));
    QVariantList coefficients;
    for (std::size_t i = 0; i < c.coefficients.size(); ++i) {
        QVariantMap item;
        item.insert(QStringLiteral("power"), static_cast<int>(i));
        item.insert(QStringLiteral("cToE"), c.coefficients[i].cToE);
        item.insert(QStringLiteral("eToC"), c.coefficients[i].eToC);
        coefficients.append(item);
    }
    map.insert(QStringLiteral("coefficients"), coefficients);
    map.insert(QStringLiteral("samples"),
               samplesToVariantList(c.samples, QStringLiteral("channel"), &CalibrationSample::channel,
                                    QStringLiteral("energy"), &CalibrationSample::energy));
    return map;
}

QVariantMap resolutionCalibrationToVariantMap(const ResolutionCalibration& c) {
    QVariantMap map;
    map.insert(QStringLiteral("epsilonEv"), c.epsilonEv);
    map.insert(QStringLiteral("fanoFactor"), c.fanoFactor);
    map.insert(QStringLiteral("refEnergyEv"), c.refEnergyEv);
    map.insert(QStringLiteral("refFwhmEv"), c.refFwhmEv);
    map.insert(QStringLiteral("noiseFwhmEv"), c.noiseFwhmEv);
    map.insert(QStringLiteral("samples"),
               samplesToVariantList(c.samples, QStringLiteral("energyKev"), &ResolutionSample::energyKev,
                                    QStringLiteral("fwhmEv"), &ResolutionSample::fwhmEv));
    return map;
}

QVariantMap deadTimeCalibrationToVariantMap(const DeadTimeCalibration& c) {
    QVariantMap map;
    map.insert(QStringLiteral("model"), qs(c.model));
    map.insert(QStringLiteral("deadTimeUs"), c.deadTimeUs);
    map.insert(QStringLiteral("samples"),
               samplesToVariantList(c.samples, QStringLiteral("icrCps"), &DeadTimeSample::icrCps,
                                    QStringLiteral("ocrCps"), &DeadTimeSample::ocrCps));
    return map;
}

}  // namespace

QVariantMap detectorTuningToVariantMap(const DetectorTuning& t) {
    QVariantMap map;
    map.insert(QStringLiteral("slowPeakWidth"), asInt(t.slowPeakWidth));
    map.insert(QStringLiteral("slowFlatWidth"), asInt(t.slowFlatWidth));
    map.insert(QStringLiteral("fastPeakWidth"), asInt(t.fastPeakWidth));
    map.insert(QStringLiteral("fastFlatWidth"), asInt(t.fastFlatWidth));
    map.insert(QStringLiteral("threshold"), asInt(t.threshold));
    map.insert(QStringLiteral("initialChannelNum"), asInt(t.initialChannelNum));
    map.insert(QStringLiteral("digitalOffset"), asInt(t.digitalOffset));
    map.insert(QStringLiteral("digitalGain"), asInt(t.digitalGain));
    map.insert(QStringLiteral("analogGain"), asInt(t.analogGain));
    map.insert(QStringLiteral("analogOffset"), asInt(t.analogOffset));
    map.insert(QStringLiteral("capSwitch"), asInt(t.capSwitch));
    map.insert(QStringLiteral("trapeziumParameter2"), asU64(t.trapeziumParameter2));
    map.insert(QStringLiteral("trapeziumParameter3"), asU64(t.trapeziumParameter3));
    map.insert(QStringLiteral("trapeziumParameter4"), asU64(t.trapeziumParameter4));
    map.insert(QStringLiteral("timeConst1"), asInt(t.timeConst1));
    map.insert(QStringLiteral("timeConst2"), asInt(t.timeConst2));
    map.insert(QStringLiteral("fs"), asInt(t.fs));
    map.insert(QStringLiteral("biasVoltage"), asInt(t.biasVoltage));
    map.insert(QStringLiteral("pgReverseX"), asInt(t.pgReverseX));
    map.insert(QStringLiteral("pgReverseY"), asInt(t.pgReverseY));
    map.insert(QStringLiteral("pgFieldRotX"), asInt(t.pgFieldRotX));
    map.insert(QStringLiteral("pgFieldShiftX"), asInt(t.pgFieldShiftX));
    map.insert(QStringLiteral("pgFieldGainX"), asInt(t.pgFieldGainX));
    map.insert(QStringLiteral("pgFieldRotY"), asInt(t.pgFieldRotY));
    map.insert(QStringLiteral("pgFieldShiftY"), asInt(t.pgFieldShiftY));
    map.insert(QStringLiteral("pgFieldGainY"), asInt(t.pgFieldGainY));
    map.insert(QStringLiteral("applyPolicy"), qs(t.applyPolicy));
    return map;
}

QVariantMap settingsProfileToVariantMap(const DeviceProfile& profile) {
    QVariantMap map;
    map.insert(QStringLiteral("profileId"), qs(profile.profileId));
    map.insert(QStringLiteral("displayName"), qs(profile.name));
    map.insert(QStringLiteral("deviceType"), qs(profile.type));
    map.insert(QStringLiteral("deviceModel"), qs(profile.model));
    const auto protocol = models::protocol_variant_name(profile.protocol);
    map.insert(QStringLiteral("protocol"), QString::fromLatin1(protocol.data(), static_cast<qsizetype>(protocol.size())));
    map.insert(QStringLiteral("transportKind"), qs(profile.transport));
    map.insert(QStringLiteral("host"), qs(profile.transportConfig.host));
    map.insert(QStringLiteral("port"), static_cast<int>(profile.transportConfig.port));
    map.insert(QStringLiteral("tuning"), detectorTuningToVariantMap(profile.tuning));
    return map;
}

QVariantMap settingsToVariantMap(const SettingsSnapshot& snapshot) {
    QVariantMap result;
    QVariantMap device;
    device.insert(QStringLiteral("activeProfileId"), qs(snapshot.activeDeviceProfileId));
    // The first profile stands in when the active id names none; "activeProfileId" still shows
    // the stored id.
    QVariantMap activeProfile;
    if (const auto profile = resolve_active_device_profile(snapshot)) {
        activeProfile = settingsProfileToVariantMap(*profile);
    }
    device.insert(QStringLiteral("activeProfile"), activeProfile);
    result.insert(QStringLiteral("device"), device);
    result.insert(QStringLiteral("instrument"), activeProfile);
    result.insert(QStringLiteral("acquisition"), acquisitionToVariantMap(snapshot.acquisition));
    result.insert(QStringLiteral("display"), displayToVariantMap(snapshot.display));
    const QVariantMap report = reportToVariantMap(snapshot.report);
    result.insert(QStringLiteral("templates"), report);
    result.insert(QStringLiteral("report"), report);
    QVariantMap storage;
    storage.insert(QStringLiteral("exportDirectory"), qs(snapshot.storage.exportDirectory));
    result.insert(QStringLiteral("storage"), storage);
    const QVariantMap library = libraryToVariantMap(snapshot.analysis);
    result.insert(QStringLiteral("processing"), library);
    result.insert(QStringLiteral("library"), library);
    result.insert(QStringLiteral("analysis"), library);
    result.insert(QStringLiteral("calibration"), energyCalibrationToVariantMap(snapshot.calibration));
    result.insert(QStringLiteral("resolutionCalibration"),
                  resolutionCalibrationToVariantMap(snapshot.resolutionCalibration));
    result.insert(QStringLiteral("deadTimeCalibration"), deadTimeCalibrationToVariantMap(snapshot.deadTimeCalibration));
    return result;
}

QVariantMap settingsCategoryMap(const SettingsSnapshot& snapshot, const QString& category) {
    return settingsToVariantMap(snapshot).value(category).toMap();
}

}  // namespace tyx::desktop
