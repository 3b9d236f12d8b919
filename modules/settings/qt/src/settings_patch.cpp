#include <QVariantList>
#include <cmath>
#include <limits>
#include <optional>

#include "tyx/settings_qt/settings_variant_map.h"

namespace tyx::desktop {

namespace {

using namespace tyx::settings;

// An integer from QML as a signed or an unsigned 64-bit value, whichever holds it. QVariant's own
// conversions wrap (-5 becomes 4294967291 for toUInt, "4294967296" becomes 0 with success), so
// the range of every integer field is checked here instead.
struct PatchInteger {
    std::optional<qint64> signedValue;
    std::optional<quint64> unsignedValue;
    bool negative = false;  // also for a negative double that rounds to 0
};

std::optional<PatchInteger> patchInteger(const QVariant& value) {
    PatchInteger result;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        result.signedValue = value.toLongLong();
        return result;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        result.unsignedValue = value.toULongLong();
        return result;
    case QMetaType::Bool:
        result.unsignedValue = value.toBool() ? 1U : 0U;
        return result;
    case QMetaType::Double:
    case QMetaType::Float: {
        // Qt rounds half away from zero (12.6 -> 13); std::round does the same.
        const double number = value.toDouble();
        const double rounded = std::round(number);
        if (!std::isfinite(rounded)) {
            return std::nullopt;
        }
        result.negative = number < 0.0;
        if (rounded < 0.0) {
            if (rounded < -9223372036854775808.0) {
                return std::nullopt;
            }
            result.signedValue = static_cast<qint64>(rounded);
        } else {
            if (rounded >= 18446744073709551616.0) {
                return std::nullopt;
            }
            result.unsignedValue = static_cast<quint64>(rounded);
        }
        return result;
    }
    default: {
        if (!value.canConvert<QString>()) {
            return std::nullopt;
        }
        const QString text = value.toString();
        bool ok = false;
        const qint64 asSigned = text.toLongLong(&ok);
        if (ok) {
            result.signedValue = asSigned;
            return result;
        }
        const quint64 asUnsigned = text.toULongLong(&ok);
        if (ok) {
            result.unsignedValue = asUnsigned;
            return result;
        }
        return std::nullopt;
    }
    }
}

std::optional<quint64> nonNegative(const PatchInteger& value) {
    if (value.negative) {
        return std::nullopt;
    }
    if (value.unsignedValue) {
        return value.unsignedValue;
    }
    if (value.signedValue && *value.signedValue >= 0) {
        return static_cast<quint64>(*value.signedValue);
    }
    return std::nullopt;
}

bool readPatchBool(const QVariantMap& values, const QString& key, bool current) {
    const auto it = values.constFind(key);
    return it == values.constEnd() ? current : it->toBool();
}

// "energy"/"countRate" store 1, "channel"/"counts" 0; any other word keeps the value.
std::int32_t parseModeWord(const QVariantMap& values, const QString& key, std::int32_t current, const QString& oneWord,
                           const QString& zeroWord) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    const QString word = it->toString();
    if (word == oneWord) {
        return 1;
    }
    if (word == zeroWord) {
        return 0;
    }
    return current;
}

std::int32_t parseSpectrumAxisMode(const QVariantMap& values, const QString& key, std::int32_t current) {
    return parseModeWord(values, key, current, QStringLiteral("energy"), QStringLiteral("channel"));
}

std::int32_t parseSpectrumValueMode(const QVariantMap& values, const QString& key, std::int32_t current) {
    return parseModeWord(values, key, current, QStringLiteral("countRate"), QStringLiteral("counts"));
}

ImageScanSettings applyImageScanPatch(const QVariantMap& v, ImageScanSettings image) {
    image.resolution = readPatchUInt(v, QStringLiteral("resolution"), image.resolution);
    image.dwellTimeUs = readPatchUInt(v, QStringLiteral("dwellTimeUs"), image.dwellTimeUs);
    image.sampleCount = readPatchUInt(v, QStringLiteral("sampleCount"), image.sampleCount);
    image.lineDelayUs = readPatchUInt(v, QStringLiteral("lineDelayUs"), image.lineDelayUs);
    return image;
}

PointAcquisitionSettings applyPointAcquisitionPatch(const QVariantMap& v, PointAcquisitionSettings point) {
    point.scanMode = readPatchString(v, QStringLiteral("scanMode"), point.scanMode);
    point.maxLiveTimeS = readPatchUInt(v, QStringLiteral("maxLiveTimeS"), point.maxLiveTimeS);
    point.maxPulseCount = readPatchUInt(v, QStringLiteral("maxPulseCount"), point.maxPulseCount);
    point.updateCycleMs = readPatchUInt(v, QStringLiteral("updateCycleMs"), point.updateCycleMs);
    point.energyMinKev = readPatchDouble(v, QStringLiteral("energyMinKev"), point.energyMinKev);
    point.energyMaxKev = readPatchDouble(v, QStringLiteral("energyMaxKev"), point.energyMaxKev);
    point.processTime = readPatchUInt(v, QStringLiteral("processTime"), point.processTime);
    point.pulsePileupCorrection = readPatchBool(v, QStringLiteral("pulsePileupCorrection"), point.pulsePileupCorrection);
    point.dwellTimeUs = readPatchUInt(v, QStringLiteral("dwellTimeUs"), point.dwellTimeUs);
    return point;
}

LineScanSettings applyLineScanPatch(const QVariantMap& v, LineScanSettings line) {
    line.scanMode = readPatchString(v, QStringLiteral("scanMode"), line.scanMode);
    line.fixedTimeS = readPatchUInt(v, QStringLiteral("fixedTimeS"), line.fixedTimeS);
    line.pixelDwellTimeUs = readPatchUInt(v, QStringLiteral("pixelDwellTimeUs"), line.pixelDwellTimeUs);
    line.pulsePileupCorrection = readPatchBool(v, QStringLiteral("pulsePileupCorrection"), line.pulsePileupCorrection);
    line.energyMinKev = readPatchDouble(v, QStringLiteral("energyMinKev"), line.energyMinKev);
    line.energyMaxKev = readPatchDouble(v, QStringLiteral("energyMaxKev"), line.energyMaxKev);
    line.processTime = readPatchUInt(v, QStringLiteral("processTime"), line.processTime);
    line.orientation = readPatchString(v, QStringLiteral("orientation"), line.orientation);
    line.multiLineDefine = readPatchString(v, QStringLiteral("multiLineDefine"), line.multiLineDefine);
    line.lineCount = readPatchUInt(v, QStringLiteral("lineCount"), line.lineCount);
    line.lineSpacingUm = readPatchDouble(v, QStringLiteral("lineSpacingUm"), line.lineSpacingUm);
    line.samplingSpeed = readPatchString(v, QStringLiteral("samplingSpeed"), line.samplingSpeed);
    return line;
}

MapScanSettings applyMapScanPatch(const QVariantMap& v, MapScanSettings map) {
    map.scanMode = readPatchString(v, QStringLiteral("scanMode"), map.scanMode);
    map.fixedTimeS = readPatchUInt(v, QStringLiteral("fixedTimeS"), map.fixedTimeS);
    map.pixelDwellTimeUs = readPatchUInt(v, QStringLiteral("pixelDwellTimeUs"), map.pixelDwellTimeUs);
    map.pulsePileupCorrection = readPatchBool(v, QStringLiteral("pulsePileupCorrection"), map.pulsePileupCorrection);
    map.frameCount = readPatchUInt(v, QStringLiteral("frameCount"), map.frameCount);
    map.energyMinKev = readPatchDouble(v, QStringLiteral("energyMinKev"), map.energyMinKev);
    map.energyMaxKev = readPatchDouble(v, QStringLiteral("energyMaxKev"), map.energyMaxKev);
    map.processTime = readPatchUInt(v, QStringLiteral("processTime"), map.processTime);
    map.heatmapDataMethod = readPatchString(v, QStringLiteral("heatmapDataMethod"), map.heatmapDataMethod);
    map.samplingSpeed = readPatchString(v, QStringLiteral("samplingSpeed"), map.samplingSpeed);
    return map;
}

void applyAcquisitionPatch(const QVariantMap& v, AcquisitionSettings& a) {
    const std::string mode = readPatchString(v, QStringLiteral("scanMode"), a.scanMode);
    if (mode == "auto" || mode == "live-time" || mode == "scan-time" || mode == "pulse" || mode == "long-run") {
        a.scanMode = mode;
    }
    a.maxLiveTimeS = readPatchUInt(v, QStringLiteral("maxLiveTimeS"), a.maxLiveTimeS);
    a.maxPulseCount = readPatchUInt(v, QStringLiteral("maxPulseCount"), a.maxPulseCount);
    a.maxScanTimeS = readPatchUInt(v, QStringLiteral("maxScanTimeS"), a.maxScanTimeS);
    a.pointUpdateCycleMs = readPatchUInt(v, QStringLiteral("pointUpdateCycleMs"), a.pointUpdateCycleMs);
    a.scanTimeoutMs = readPatchUInt(v, QStringLiteral("scanTimeoutMs"), a.scanTimeoutMs);
    a.energyMinKev = readPatchDouble(v, QStringLiteral("energyMinKev"), a.energyMinKev);
    a.energyMaxKev = readPatchDouble(v, QStringLiteral("energyMaxKev"), a.energyMaxKev);
    a.processTime = readPatchUInt(v, QStringLiteral("processTime"), a.processTime);
    a.pulsePileupCorrection = readPatchBool(v, QStringLiteral("pulsePileupCorrection"), a.pulsePileupCorrection);
    a.pointDwellTimeUs = readPatchUInt(v, QStringLiteral("pointDwellTimeUs"), a.pointDwellTimeUs);
    a.linePixelDwellTimeUs = readPatchUInt(v, QStringLiteral("linePixelDwellTimeUs"), a.linePixelDwellTimeUs);
    a.mapPixelDwellTimeUs = readPatchUInt(v, QStringLiteral("mapPixelDwellTimeUs"), a.mapPixelDwellTimeUs);
    a.mapFrameCount = readPatchUInt(v, QStringLiteral("mapFrameCount"), a.mapFrameCount);
    a.heatmapDataMethod = readPatchString(v, QStringLiteral("heatmapDataMethod"), a.heatmapDataMethod);

    if (v.contains(QStringLiteral("image"))) {
        a.image = applyImageScanPatch(v.value(QStringLiteral("image")).toMap(), a.image);
    }

    static const QStringList kFlatKeys{
        QStringLiteral("scanMode"),           QStringLiteral("maxLiveTimeS"),
        QStringLiteral("maxPulseCount"),      QStringLiteral("maxScanTimeS"),
        QStringLiteral("pointUpdateCycleMs"), QStringLiteral("energyMinKev"),
        QStringLiteral("energyMaxKev"),       QStringLiteral("processTime"),
        QStringLiteral("pulsePileupCorrection"), QStringLiteral("pointDwellTimeUs"),
        QStringLiteral("linePixelDwellTimeUs"), QStringLiteral("mapPixelDwellTimeUs"),
        QStringLiteral("mapFrameCount"),      QStringLiteral("heatmapDataMethod")};
    bool flatPresent = false;
    for (const QString& key : kFlatKeys) {
        flatPresent = flatPresent || v.contains(key);
    }

    if (v.contains(QStringLiteral("point")) && !v.contains(QStringLiteral("scanMode"))) {
        a.point = applyPointAcquisitionPatch(v.value(QStringLiteral("point")).toMap(), a.point);
    } else if (flatPresent) {
        a.point.scanMode = a.scanMode;
        a.point.maxLiveTimeS = a.maxLiveTimeS;
        a.point.maxPulseCount = a.maxPulseCount;
        a.point.updateCycleMs = a.pointUpdateCycleMs;
        a.point.energyMinKev = a.energyMinKev;
        a.point.energyMaxKev = a.energyMaxKev;
        a.point.processTime = a.processTime;
        a.point.pulsePileupCorrection = a.pulsePileupCorrection;
        a.point.dwellTimeUs = a.pointDwellTimeUs;
    }

    if (v.contains(QStringLiteral("line"))) {
        a.line = applyLineScanPatch(v.value(QStringLiteral("line")).toMap(), a.line);
    } else if (flatPresent) {
        a.line.fixedTimeS = a.maxScanTimeS;
        a.line.pixelDwellTimeUs = a.linePixelDwellTimeUs;
        a.line.pulsePileupCorrection = a.pulsePileupCorrection;
        a.line.energyMinKev = a.energyMinKev;
        a.line.energyMaxKev = a.energyMaxKev;
        a.line.processTime = a.processTime;
    }

    if (v.contains(QStringLiteral("map"))) {
        a.map = applyMapScanPatch(v.value(QStringLiteral("map")).toMap(), a.map);
    } else if (flatPresent) {
        a.map.fixedTimeS = a.maxScanTimeS;
        a.map.pixelDwellTimeUs = a.mapPixelDwellTimeUs;
        a.map.frameCount = a.mapFrameCount;
        a.map.energyMinKev = a.energyMinKev;
        a.map.energyMaxKev = a.energyMaxKev;
        a.map.processTime = a.processTime;
        a.map.pulsePileupCorrection = a.pulsePileupCorrection;
        a.map.heatmapDataMethod = a.heatmapDataMethod;
    }

    if (a.line.scanMode != "until-stop") {
        a.line.scanMode = "scan-time";
    }
    if (a.map.scanMode != "until-stop") {
        a.map.scanMode = "frame-count";
    }

    a.scanMode = a.point.scanMode;
    a.maxLiveTimeS = a.point.maxLiveTimeS;
    a.maxPulseCount = a.point.maxPulseCount;
    a.pointUpdateCycleMs = a.point.updateCycleMs;
    a.energyMinKev = a.point.energyMinKev;
    a.energyMaxKev = a.point.energyMaxKev;
    a.processTime = a.point.processTime;
    a.pulsePileupCorrection = a.point.pulsePileupCorrection;
    a.pointDwellTimeUs = a.point.dwellTimeUs;
    a.linePixelDwellTimeUs = a.line.pixelDwellTimeUs;
    a.mapPixelDwellTimeUs = a.map.pixelDwellTimeUs;
    a.mapFrameCount = a.map.frameCount;
    a.heatmapDataMethod = a.map.heatmapDataMethod;
}

void applyDisplayPatch(const QVariantMap& v, DisplaySettings& d) {
    d.showCommandHistory = readPatchBool(v, QStringLiteral("showCommandHistory"), d.showCommandHistory);
    d.refreshIntervalMs = readPatchUInt(v, QStringLiteral("refreshIntervalMs"), d.refreshIntervalMs);
    d.preferredResolution = readPatchUInt(v, QStringLiteral("preferredResolution"), d.preferredResolution);
    d.spectrumAxisMode = static_cast<SpectrumAxisMode>(
        parseSpectrumAxisMode(v, QStringLiteral("spectrumAxisMode"), static_cast<std::int32_t>(d.spectrumAxisMode)));
    d.spectrumValueMode = static_cast<SpectrumValueMode>(parseSpectrumValueMode(
        v, QStringLiteral("spectrumValueMode"), static_cast<std::int32_t>(d.spectrumValueMode)));
    d.smoothSpectrum = readPatchBool(v, QStringLiteral("smoothSpectrum"), d.smoothSpectrum);
    d.verticalScaleLog = readPatchBool(v, QStringLiteral("verticalScaleLog"), d.verticalScaleLog);
    d.showSpectrumAnnotation = readPatchBool(v, QStringLiteral("showSpectrumAnnotation"), d.showSpectrumAnnotation);
    d.showSpectrumLabel = readPatchBool(v, QStringLiteral("showSpectrumLabel"), d.showSpectrumLabel);
    d.imageViewportMode = readPatchString(v, QStringLiteral("imageViewportMode"), d.imageViewportMode);
    d.imageShowRoiLayer = readPatchBool(v, QStringLiteral("imageShowRoiLayer"), d.imageShowRoiLayer);
    d.imageShowTextLayer = readPatchBool(v, QStringLiteral("imageShowTextLayer"), d.imageShowTextLayer);
    d.imageShowScaleLayer = readPatchBool(v, QStringLiteral("imageShowScaleLayer"), d.imageShowScaleLayer);
    d.imageShowInfoLayer = readPatchBool(v, QStringLiteral("imageShowInfoLayer"), d.imageShowInfoLayer);
    d.imageShowGridLayer = readPatchBool(v, QStringLiteral("imageShowGridLayer"), d.imageShowGridLayer);
}

void applyLibraryPatch(const QVariantMap& v, AnalysisSettings& a) {
    a.includedElements = readPatchString(v, QStringLiteral("includedElements"), a.includedElements);
    a.excludedElements = readPatchString(v, QStringLiteral("excludedElements"), a.excludedElements);
    a.lineFamily = readPatchString(v, QStringLiteral("lineFamily"), a.lineFamily);
    a.markerStyle = readPatchString(v, QStringLiteral("markerStyle"), a.markerStyle);
    a.autoIdConfidence = readPatchDouble(v, QStringLiteral("autoIdConfidence"), a.autoIdConfidence);
    a.autoIdDuringAcquisition = readPatchBool(v, QStringLiteral("autoIdDuringAcquisition"), a.autoIdDuringAcquisition);
    a.filterThreshold = readPatchDouble(v, QStringLiteral("filterThreshold"), a.filterThreshold);
    a.quantPulsePileupCorrection =
        readPatchBool(v, QStringLiteral("quantPulsePileupCorrection"), a.quantPulsePileupCorrection);
    a.normalizeResults = readPatchBool(v, QStringLiteral("normalizeResults"), a.normalizeResults);
    a.defaultDistributionMapType =
        readPatchString(v, QStringLiteral("defaultDistributionMapType"), a.defaultDistributionMapType);
    a.trumapThreshold = readPatchString(v, QStringLiteral("trumapThreshold"), a.trumapThreshold);
}

// A present list replaces the stored one as a whole; items that are not maps or lack a number
// contribute zeros.
template <typename Sample>
void replaceSamples(const QVariantMap& v, const QString& key, const QString& firstKey, const QString& secondKey,
                    std::vector<Sample>& out) {
    if (!v.contains(key)) {
        return;
    }
    std::vector<Sample> samples;
    for (const QVariant& item : v.value(key).toList()) {
        const QVariantMap map = item.toMap();
        samples.push_back(Sample{readPatchDouble(map, firstKey, 0.0), readPatchDouble(map, secondKey, 0.0)});
    }
    out = std::move(samples);
}

void applyInstrumentPatch(const QVariantMap& v, SettingsSnapshot& s) {
    const QVariantMap tuningValues =
        v.contains(QStringLiteral("tuning")) ? v.value(QStringLiteral("tuning")).toMap() : v;
    for (auto& profile : s.deviceProfiles) {
        if (profile.profileId == s.activeDeviceProfileId) {
            profile.tuning = applyDetectorTuningPatch(tuningValues, profile.tuning);
            return;
        }
    }
}

}  // namespace

std::uint32_t readPatchUInt(const QVariantMap& values, const QString& key, std::uint32_t current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    const auto integer = patchInteger(*it);
    const auto value = integer ? nonNegative(*integer) : std::nullopt;
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
        return current;
    }
    return static_cast<std::uint32_t>(*value);
}

std::int32_t readPatchInt(const QVariantMap& values, const QString& key, std::int32_t current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    const auto integer = patchInteger(*it);
    if (!integer) {
        return current;
    }
    if (integer->signedValue) {
        const qint64 value = *integer->signedValue;
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
            return current;
        }
        return static_cast<std::int32_t>(value);
    }
    if (*integer->unsignedValue > static_cast<quint64>(std::numeric_limits<std::int32_t>::max())) {
        return current;
    }
    return static_cast<std::int32_t>(*integer->unsignedValue);
}

std::uint64_t readPatchULongLong(const QVariantMap& values, const QString& key, std::uint64_t current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    const auto integer = patchInteger(*it);
    const auto value = integer ? nonNegative(*integer) : std::nullopt;
    return value ? static_cast<std::uint64_t>(*value) : current;
}

double readPatchDouble(const QVariantMap& values, const QString& key, double current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    bool ok = false;
    const double value = it->toDouble(&ok);
    return ok && std::isfinite(value) ? value : current;
}

std::string readPatchString(const QVariantMap& values, const QString& key, const std::string& current) {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return current;
    }
    const QString text = it->toString();
    return text.isEmpty() ? current : text.toStdString();
}

DetectorTuning applyDetectorTuningPatch(const QVariantMap& v, DetectorTuning t) {
    t.slowPeakWidth = readPatchUInt(v, QStringLiteral("slowPeakWidth"), t.slowPeakWidth);
    t.slowFlatWidth = readPatchUInt(v, QStringLiteral("slowFlatWidth"), t.slowFlatWidth);
    t.fastPeakWidth = readPatchUInt(v, QStringLiteral("fastPeakWidth"), t.fastPeakWidth);
    t.fastFlatWidth = readPatchUInt(v, QStringLiteral("fastFlatWidth"), t.fastFlatWidth);
    t.threshold = readPatchUInt(v, QStringLiteral("threshold"), t.threshold);
    t.initialChannelNum = readPatchUInt(v, QStringLiteral("initialChannelNum"), t.initialChannelNum);
    t.digitalOffset = readPatchUInt(v, QStringLiteral("digitalOffset"), t.digitalOffset);
    t.digitalGain = readPatchUInt(v, QStringLiteral("digitalGain"), t.digitalGain);
    t.analogGain = readPatchUInt(v, QStringLiteral("analogGain"), t.analogGain);
    t.analogOffset = readPatchUInt(v, QStringLiteral("analogOffset"), t.analogOffset);
    t.capSwitch = readPatchUInt(v, QStringLiteral("capSwitch"), t.capSwitch);
    t.trapeziumParameter2 = readPatchULongLong(v, QStringLiteral("trapeziumParameter2"), t.trapeziumParameter2);
    t.trapeziumParameter3 = readPatchULongLong(v, QStringLiteral("trapeziumParameter3"), t.trapeziumParameter3);
    t.trapeziumParameter4 = readPatchULongLong(v, QStringLiteral("trapeziumParameter4"), t.trapeziumParameter4);
    t.timeConst1 = readPatchUInt(v, QStringLiteral("timeConst1"), t.timeConst1);
    t.timeConst2 = readPatchUInt(v, QStringLiteral("timeConst2"), t.timeConst2);
    t.fs = readPatchUInt(v, QStringLiteral("fs"), t.fs);
    t.biasVoltage = readPatchInt(v, QStringLiteral("biasVoltage"), t.biasVoltage);
    t.pgReverseX = readPatchUInt(v, QStringLiteral("pgReverseX"), t.pgReverseX);
    t.pgReverseY = readPatchUInt(v, QStringLiteral("pgReverseY"), t.pgReverseY);
    t.pgFieldRotX = readPatchInt(v, QStringLiteral("pgFieldRotX"), t.pgFieldRotX);
    t.pgFieldShiftX = readPatchInt(v, QStringLiteral("pgFieldShiftX"), t.pgFieldShiftX);
    t.pgFieldGainX = readPatchInt(v, QStringLiteral("pgFieldGainX"), t.pgFieldGainX);
    t.pgFieldRotY = readPatchInt(v, QStringLiteral("pgFieldRotY"), t.pgFieldRotY);
    t.pgFieldShiftY = readPatchInt(v, QStringLiteral("pgFieldShiftY"), t.pgFieldShiftY);
    t.pgFieldGainY = readPatchInt(v, QStringLiteral("pgFieldGainY"), t.pgFieldGainY);
    t.applyPolicy = readPatchString(v, QStringLiteral("applyPolicy"), t.applyPolicy);
    return t;
}

SettingsSnapshot applySettingsPatch(SettingsSnapshot s, const QString& category, const QVariantMap& v) {
    if (category == QStringLiteral("acquisition")) {
        applyAcquisitionPatch(v, s.acquisition);
    } else if (category == QStringLiteral("display")) {
        applyDisplayPatch(v, s.display);
    } else if (category == QStringLiteral("templates")) {
        s.report.templateName = readPatchString(v, QStringLiteral("templateName"), s.report.templateName);
        s.report.includeDiagnostics = readPatchBool(v, QStringLiteral("includeDiagnostics"), s.report.includeDiagnostics);
        s.report.outputDirectory = readPatchString(v, QStringLiteral("outputDirectory"), s.report.outputDirectory);
    } else if (category == QStringLiteral("storage")) {
        s.storage.exportDirectory = readPatchString(v, QStringLiteral("exportDirectory"), s.storage.exportDirectory);
    } else if (category == QStringLiteral("processing") || category == QStringLiteral("library")) {
        applyLibraryPatch(v, s.analysis);
    } else if (category == QStringLiteral("instrument")) {
        applyInstrumentPatch(v, s);
    } else if (category == QStringLiteral("calibration")) {
        auto& c = s.calibration;
        c.degree = readPatchInt(v, QStringLiteral("degree"), c.degree);
        c.minRows = readPatchInt(v, QStringLiteral("minRows"), c.minRows);
        replaceSamples(v, QStringLiteral("samples"), QStringLiteral("channel"), QStringLiteral("energy"), c.samples);
        // A coefficient's power is its position in the list; "power" keys are not read.
        replaceSamples(v, QStringLiteral("coefficients"), QStringLiteral("cToE"), QStringLiteral("eToC"),
                       c.coefficients);
    } else if (category == QStringLiteral("resolutionCalibration")) {
        auto& c = s.resolutionCalibration;
        replaceSamples(v, QStringLiteral("samples"), QStringLiteral("energyKev"), QStringLiteral("fwhmEv"), c.samples);
        c.epsilonEv = readPatchDouble(v, QStringLiteral("epsilonEv"), c.epsilonEv);
        c.fanoFactor = readPatchDouble(v, QStringLiteral("fanoFactor"), c.fanoFactor);
        c.refEnergyEv = readPatchDouble(v, QStringLiteral("refEnergyEv"), c.refEnergyEv);
        c.refFwhmEv = readPatchDouble(v, QStringLiteral("refFwhmEv"), c.refFwhmEv);
        c.noiseFwhmEv = readPatchDouble(v, QStringLiteral("noiseFwhmEv"), c.noiseFwhmEv);
        if (c.refFwhmEv > 0.0) {
            s.analysis.detectorFwhmEv = c.refFwhmEv;
        }
    } else if (category == QStringLiteral("deadTimeCalibration")) {
        auto& c = s.deadTimeCalibration;
        c.model = readPatchString(v, QStringLiteral("model"), c.model);
        c.deadTimeUs = readPatchDouble(v, QStringLiteral("deadTimeUs"), c.deadTimeUs);
        replaceSamples(v, QStringLiteral("samples"), QStringLiteral("icrCps"), QStringLiteral("ocrCps"), c.samples);
    }
    return s;
}

}  // namespace tyx::desktop
