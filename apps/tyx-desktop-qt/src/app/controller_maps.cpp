#include "app/controller_maps.h"

#include <QStringList>
#include <algorithm>
#include <climits>
#include <vector>

#include "tyx/models/detector_type.h"
#include "tyx/reporting/report_templates.h"
#include "tyx/settings/calibration_fits.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Settings fields are unsigned; QML numbers are ints. The normaliser keeps them far below the
// limit, so the clamp only keeps a hand-edited document from turning negative on screen.
int toInt(std::uint32_t value) { return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX)); }

QString wordFor(std::uint32_t value, const QStringList& words, int fallback) {
    return value < static_cast<std::uint32_t>(words.size()) ? words.at(static_cast<int>(value)) : words.at(fallback);
}

void copyIfPresent(QVariantMap& request, const QString& target, const QVariantMap& parameters, const QString& source) {
    const auto found = parameters.constFind(source);
    if (found != parameters.constEnd()) {
        request.insert(target, found.value());
    }
}

}  // namespace

QString detectorTypeName(std::int32_t code) {
    return QString::fromLatin1(models::detector_type_word(static_cast<models::DetectorType>(code)));
}

std::int32_t parseDetectorType(const QString& text) {
    return static_cast<std::int32_t>(models::detector_type_from_name(text.toStdString()));
}

QString protocolName(std::int32_t code) {
    return code == static_cast<std::int32_t>(models::ProtocolVariant::Protocol16) ? QStringLiteral("protocol16")
                                                                                   : QStringLiteral("protocol32");
}

QString protocolName(models::ProtocolVariant protocol) { return protocolName(static_cast<std::int32_t>(protocol)); }

QVariantMap sampleParamToVariantMap(const models::SampleParam& param) {
    static const QStringList u27Words{QStringLiteral("nc"), QStringLiteral("no")};
    static const QStringList polarityWords{QStringLiteral("non-inverting"), QStringLiteral("inverting")};
    static const QStringList biasWords{QStringLiteral("out3"), QStringLiteral("out12"), QStringLiteral("all-grounded")};
    static const QStringList c206Words{QStringLiteral("parallel"), QStringLiteral("not-parallel")};
    QVariantMap map;
    map.insert(QStringLiteral("coarseGainIndex"), toInt(param.coarseGainIndex));
    map.insert(QStringLiteral("u27Edge"), wordFor(param.u27Edge, u27Words, 0));
    map.insert(QStringLiteral("polarity"), wordFor(param.polarity, polarityWords, 0));
    map.insert(QStringLiteral("biasConnection"), wordFor(param.biasConnection, biasWords, 2));
    map.insert(QStringLiteral("c206Mode"), wordFor(param.c206Mode, c206Words, 1));
    map.insert(QStringLiteral("max531"), QString::number(param.max531));
    map.insert(QStringLiteral("fastThreshold"), QString::number(param.fastThreshold));
    map.insert(QStringLiteral("slowThreshold"), QString::number(param.slowThreshold));
    return map;
}

QVariantMap deviceProfileToVariantMap(const settings::DeviceProfile& profile) {
    const models::TransportConfig& transport = profile.transportConfig;
    const models::DetectorTuning& tuning = profile.tuning;
    QVariantMap map;
    map.insert(QStringLiteral("profileId"), fromUtf8(profile.profileId));
    map.insert(QStringLiteral("displayName"), fromUtf8(profile.name));
    map.insert(QStringLiteral("deviceType"), fromUtf8(profile.type));
    map.insert(QStringLiteral("deviceModel"), fromUtf8(profile.model));
    map.insert(QStringLiteral("microscopeModel"), fromUtf8(profile.microscopeModel));
    map.insert(QStringLiteral("detectorModel"), fromUtf8(profile.detectorModel));
    map.insert(QStringLiteral("detectorType"), detectorTypeName(static_cast<std::int32_t>(profile.detectorType)));
    map.insert(QStringLiteral("acceleratingVoltageKv"), profile.acceleratingVoltageKv);
    map.insert(QStringLiteral("takeoffAngleDeg"), profile.takeoffAngleDeg);
    map.insert(QStringLiteral("beamCurrentMode"), fromUtf8(profile.beamCurrentMode));
    map.insert(QStringLiteral("beamCurrentNa"), profile.beamCurrentNa ? QVariant(*profile.beamCurrentNa) : QVariant());
    map.insert(QStringLiteral("protocol"), protocolName(profile.protocol));
    map.insert(QStringLiteral("transportKind"), fromUtf8(profile.transport));
    map.insert(QStringLiteral("host"), fromUtf8(transport.host));
    map.insert(QStringLiteral("port"), static_cast<int>(transport.port));
    map.insert(QStringLiteral("connectTimeoutMs"), toInt(transport.connectTimeoutMs));
    map.insert(QStringLiteral("sendTimeoutMs"), toInt(transport.sendTimeoutMs));
    map.insert(QStringLiteral("receiveTimeoutMs"), toInt(transport.receiveTimeoutMs));
    map.insert(QStringLiteral("reconnectIntervalMs"), toInt(transport.reconnectIntervalMs));
    map.insert(QStringLiteral("threshold"), toInt(tuning.threshold));
    map.insert(QStringLiteral("initialChannelNum"), toInt(tuning.initialChannelNum));
    map.insert(QStringLiteral("sampleParam"), sampleParamToVariantMap(tuning.sampleParam));
    map.insert(QStringLiteral("pgBrightnessAdc1"), toInt(tuning.pgBrightnessAdc1));
    map.insert(QStringLiteral("pgContrastAdc1"), toInt(tuning.pgContrastAdc1));
    map.insert(QStringLiteral("pgBrightnessAdc2"), toInt(tuning.pgBrightnessAdc2));
    map.insert(QStringLiteral("pgContrastAdc2"), toInt(tuning.pgContrastAdc2));
    return map;
}

QVariantMap withActiveProfileSummary(QVariantMap status, const settings::DeviceProfile& profile) {
    status.insert(QStringLiteral("activeProfileName"), fromUtf8(profile.name));
    status.insert(QStringLiteral("activeProfileEndpoint"), QStringLiteral("%1:%2")
                                                               .arg(fromUtf8(profile.transportConfig.host))
                                                               .arg(profile.transportConfig.port));
    status.insert(QStringLiteral("activeProfileProtocol"), protocolName(profile.protocol));
    status.insert(QStringLiteral("activeProfileDeviceModel"), fromUtf8(profile.model));
    status.insert(QStringLiteral("acceleratingVoltageKv"), profile.acceleratingVoltageKv);
    status.insert(QStringLiteral("acceleratingVoltage"),
                  QString(QString::number(profile.acceleratingVoltageKv, 'f', 1) + QStringLiteral(" kV")));
    return status;
}

QVariantMap acquisitionParameterMap(const settings::AcquisitionSettings& acquisition) {
    const QString untilStop = QStringLiteral("until-stop");
    QVariantMap map;
    map.insert(QStringLiteral("scanMode"), fromUtf8(acquisition.scanMode));
    map.insert(QStringLiteral("maxLiveTimeS"), toInt(acquisition.maxLiveTimeS));
    map.insert(QStringLiteral("maxScanTimeS"), toInt(acquisition.maxScanTimeS));
    map.insert(QStringLiteral("maxPulseCount"), toInt(acquisition.maxPulseCount));
    map.insert(QStringLiteral("pointUpdateCycleMs"), toInt(acquisition.pointUpdateCycleMs));
    map.insert(QStringLiteral("scanTimeoutMs"), toInt(acquisition.scanTimeoutMs));
    map.insert(QStringLiteral("energyMinKev"), acquisition.energyMinKev);
    map.insert(QStringLiteral("energyMaxKev"), acquisition.energyMaxKev);
    map.insert(QStringLiteral("processTime"), toInt(acquisition.processTime));
    map.insert(QStringLiteral("pulsePileupCorrection"), acquisition.pulsePileupCorrection);
    map.insert(QStringLiteral("pointDwellTimeUs"), toInt(acquisition.pointDwellTimeUs));
    map.insert(QStringLiteral("linePixelDwellTimeUs"), toInt(acquisition.linePixelDwellTimeUs));
    map.insert(QStringLiteral("mapPixelDwellTimeUs"), toInt(acquisition.mapPixelDwellTimeUs));
    map.insert(QStringLiteral("mapFrameCount"), toInt(acquisition.mapFrameCount));
    map.insert(QStringLiteral("lineScanMode"),
               acquisition.line.scanMode == "until-stop" ? untilStop : QStringLiteral("scan-time"));
    map.insert(QStringLiteral("lineFixedTimeS"), toInt(acquisition.line.fixedTimeS));
    map.insert(QStringLiteral("lineSamplingSpeed"), fromUtf8(acquisition.line.samplingSpeed));
    map.insert(QStringLiteral("mapScanMode"),
               acquisition.map.scanMode == "until-stop" ? untilStop : QStringLiteral("frame-count"));
    map.insert(QStringLiteral("mapFixedTimeS"), toInt(acquisition.map.fixedTimeS));
    map.insert(QStringLiteral("mapSamplingSpeed"), fromUtf8(acquisition.map.samplingSpeed));
    map.insert(QStringLiteral("heatmapDataMethod"), fromUtf8(acquisition.heatmapDataMethod));
    map.insert(QStringLiteral("applyPolicy"), fromUtf8(acquisition.applyPolicy));
    return map;
}

QVariantMap mergeAcquisitionParameters(const settings::AcquisitionSettings& acquisition, const QVariantMap& overrides) {
    QVariantMap merged = acquisitionParameterMap(acquisition);
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
        merged.insert(it.key(), it.value());
    }
    return merged;
}

void applyScanKindParameters(QVariantMap& request, const QVariantMap& parameters) {
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        request.insert(it.key(), it.value());
    }
    QString kind = QStringLiteral("Spot");
    if (request.contains(QStringLiteral("taskKind"))) {
        kind = request.value(QStringLiteral("taskKind")).toString();
    } else if (request.contains(QStringLiteral("scanKind"))) {
        kind = request.value(QStringLiteral("scanKind")).toString();
    }
    const QString sampleCount = QStringLiteral("sampleCount");
    if (kind == QStringLiteral("Line")) {
        copyIfPresent(request, QStringLiteral("dwellTimeUs"), parameters, QStringLiteral("linePixelDwellTimeUs"));
        copyIfPresent(request, QStringLiteral("scanMode"), parameters, QStringLiteral("lineScanMode"));
        copyIfPresent(request, QStringLiteral("targetScanTimeS"), parameters, QStringLiteral("lineFixedTimeS"));
        // A line's sample count is its fixed time in seconds.
        copyIfPresent(request, sampleCount, parameters, QStringLiteral("lineFixedTimeS"));
    } else if (kind == QStringLiteral("Map")) {
        copyIfPresent(request, QStringLiteral("dwellTimeUs"), parameters, QStringLiteral("mapPixelDwellTimeUs"));
        copyIfPresent(request, QStringLiteral("scanMode"), parameters, QStringLiteral("mapScanMode"));
        copyIfPresent(request, QStringLiteral("targetScanTimeS"), parameters, QStringLiteral("mapFixedTimeS"));
        copyIfPresent(request, QStringLiteral("targetFrameCount"), parameters, QStringLiteral("mapFrameCount"));
        if (!request.contains(sampleCount)) {
            copyIfPresent(request, sampleCount, parameters, QStringLiteral("mapFrameCount"));
        }
    } else {
        copyIfPresent(request, QStringLiteral("dwellTimeUs"), parameters, QStringLiteral("pointDwellTimeUs"));
        copyIfPresent(request, QStringLiteral("targetScanTimeS"), parameters, QStringLiteral("maxScanTimeS"));
        if (!request.contains(sampleCount)) {
            copyIfPresent(request, sampleCount, parameters, QStringLiteral("maxPulseCount"));
        }
    }
    const auto firstOf = [&parameters](const QString& preferred, const QString& other) {
        return parameters.contains(preferred) ? parameters.value(preferred) : parameters.value(other);
    };
    request.insert(QStringLiteral("targetLiveTimeS"),
                   firstOf(QStringLiteral("maxLiveTimeS"), QStringLiteral("targetLiveTimeS")));
    request.insert(QStringLiteral("targetPulseCount"),
                   firstOf(QStringLiteral("maxPulseCount"), QStringLiteral("targetPulseCount")));
}

QVariantMap makeAcquisitionStatusSnapshot(const QString& state, bool active, const QString& lastError) {
    QVariantMap map;
    map.insert(QStringLiteral("active"), active);
    map.insert(QStringLiteral("state"), state);
    map.insert(QStringLiteral("liveTime"), 0);
    map.insert(QStringLiteral("processTime"), 0);
    map.insert(QStringLiteral("countRate"), 0);
    map.insert(QStringLiteral("deadTime"), 0.0);
    map.insert(QStringLiteral("progress"), 0);
    map.insert(QStringLiteral("remainingTime"), QStringLiteral("--:--:--"));
    map.insert(QStringLiteral("spectrumCounts"), QVariantList{});
    map.insert(QStringLiteral("peakLabels"), QVariantList{});
    map.insert(QStringLiteral("rateHistory"), QVariantList{});
    map.insert(QStringLiteral("rateElapsedSeconds"), 0.0);
    map.insert(QStringLiteral("lastError"), lastError);
    return map;
}

QString taskKindForSelection(const QString& selectedObjectId, const QVariantList& objectRows) {
    if (!selectedObjectId.isEmpty()) {
        for (const QVariant& row : objectRows) {
            const QVariantMap map = row.toMap();
            if (map.value(QStringLiteral("id")).toString() != selectedObjectId) {
                continue;
            }
            const QString kind = map.value(QStringLiteral("scanKind")).toString();
            if (!kind.isEmpty()) {
                return kind;
            }
            break;
        }
    }
    return QStringLiteral("Spot");
}

QVariantMap readyAcquisitionTaskSnapshot(QVariantMap snapshot, const settings::AcquisitionSettings& acquisition,
                                         const QString& taskKind) {
    const QVariantMap parameters = mergeAcquisitionParameters(acquisition, {});
    QVariantMap request = parameters;
    request.insert(QStringLiteral("taskKind"), taskKind);
    applyScanKindParameters(request, parameters);

    snapshot.insert(QStringLiteral("scanMode"), request.value(QStringLiteral("scanMode"), QStringLiteral("auto")));
    for (const QString& key : {QStringLiteral("targetLiveTimeS"), QStringLiteral("targetScanTimeS"),
                              QStringLiteral("targetPulseCount"), QStringLiteral("targetFrameCount")}) {
        snapshot.insert(key, request.value(key).toInt());
    }
    snapshot.insert(QStringLiteral("framesDone"), 0.0);
    snapshot.insert(QStringLiteral("active"), false);
    snapshot.insert(QStringLiteral("state"), QStringLiteral("ready"));
    for (const QString& key : {QStringLiteral("progress"), QStringLiteral("liveTime"), QStringLiteral("realTime"),
                              QStringLiteral("processTime"), QStringLiteral("pointSpectrumCount"),
                              QStringLiteral("pointSpectrumTotalCount")}) {
        snapshot.insert(key, 0);
    }
    snapshot.insert(QStringLiteral("remainingTime"), QStringLiteral("--:--:--"));
    return snapshot;
}

QVariantMap advancedTuningToVariantMap(const settings::AnalysisSettings& analysis) {
    QVariantMap map;
    map.insert(QStringLiteral("detectorFwhm"), analysis.detectorFwhmEv);
    map.insert(QStringLiteral("fitWidthScale"), analysis.fitWidthScale);
    map.insert(QStringLiteral("smoothingWindow"), static_cast<int>(analysis.smoothingWindow));
    map.insert(QStringLiteral("peakThreshold"), analysis.peakThreshold);
    map.insert(QStringLiteral("snipWindow"), static_cast<int>(analysis.snipWindow));
    map.insert(QStringLiteral("localMinRadius"), static_cast<int>(analysis.localMinRadius));
    map.insert(QStringLiteral("identifyTolerance"), analysis.identifyTolerance);
    map.insert(QStringLiteral("componentSignificance"), analysis.componentSignificance);
    return map;
}

QString heatmapInterpolationName(int code) {
    switch (code) {
    case 0: return QStringLiteral("raw");
    case 2: return QStringLiteral("level2");
    case 3: return QStringLiteral("level3");
    case 4: return QStringLiteral("level4");
    case 5: return QStringLiteral("level5");
    case 6: return QStringLiteral("level6");
    default: return QStringLiteral("interpolated");
    }
}

QVariantMap reportSettingsToFormatOptions(const settings::ReportFormatSettings& format) {
    QVariantMap map;
    map.insert(QStringLiteral("format"), fromUtf8(format.format));
    map.insert(QStringLiteral("templateId"), fromUtf8(format.templateId));
    map.insert(QStringLiteral("pageSize"), fromUtf8(format.pageSize));
    map.insert(QStringLiteral("marginPreset"), fromUtf8(format.marginPreset));
    map.insert(QStringLiteral("fontFamily"), fromUtf8(format.fontFamily));
    map.insert(QStringLiteral("imageDpi"), static_cast<int>(format.imageDpi));
    map.insert(QStringLiteral("tableStyle"), fromUtf8(format.tableStyle));
    map.insert(QStringLiteral("titleColorHex"), fromUtf8(format.titleColorHex));
    map.insert(QStringLiteral("showWatermark"), format.showWatermark);
    map.insert(QStringLiteral("watermarkText"), fromUtf8(format.watermarkText));
    map.insert(QStringLiteral("showHeaderFooter"), format.showHeaderFooter);
    map.insert(QStringLiteral("headerText"), fromUtf8(format.headerText));
    map.insert(QStringLiteral("footerText"), fromUtf8(format.footerText));
    return map;
}

settings::ReportFormatSettings reportSettingsFromFormatOptions(const QVariantMap& options,
                                                               settings::ReportFormatSettings base) {
    const auto text = [&options](const QString& key, std::string& field) {
        const auto found = options.constFind(key);
        if (found != options.constEnd()) {
            field = found.value().toString().toStdString();
        }
    };
    const auto flag = [&options](const QString& key, bool& field) {
        const auto found = options.constFind(key);
        if (found != options.constEnd()) {
            field = found.value().toBool();
        }
    };
    text(QStringLiteral("format"), base.format);
    text(QStringLiteral("templateId"), base.templateId);
    text(QStringLiteral("pageSize"), base.pageSize);
    text(QStringLiteral("marginPreset"), base.marginPreset);
    text(QStringLiteral("fontFamily"), base.fontFamily);
    if (const auto found = options.constFind(QStringLiteral("imageDpi")); found != options.constEnd()) {
        base.imageDpi = found.value().toInt();  // 0 when it does not convert; the normaliser decides
    }
    text(QStringLiteral("tableStyle"), base.tableStyle);
    text(QStringLiteral("titleColorHex"), base.titleColorHex);
    flag(QStringLiteral("showWatermark"), base.showWatermark);
    text(QStringLiteral("watermarkText"), base.watermarkText);
    flag(QStringLiteral("showHeaderFooter"), base.showHeaderFooter);
    text(QStringLiteral("headerText"), base.headerText);
    text(QStringLiteral("footerText"), base.footerText);
    return base;
}

QVariantList reportTemplateList() {
    QVariantList list;
    for (const reporting::ReportTemplateDescriptor& descriptor : reporting::builtin_report_templates()) {
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), fromUtf8(descriptor.id));
        entry.insert(QStringLiteral("displayName"), fromUtf8(descriptor.title));
        entry.insert(QStringLiteral("extension"), fromUtf8(descriptor.extension));
        list.append(entry);
    }
    return list;
}

QVariantMap fitCalibration(int degree, const QVariantList& samples) {
    std::vector<settings::CalibrationSample> pairs;
    pairs.reserve(static_cast<std::size_t>(samples.size()));
    for (const QVariant& sample : samples) {
        const QVariantMap map = sample.toMap();
        pairs.push_back({map.value(QStringLiteral("channel")).toDouble(), map.value(QStringLiteral("energy")).toDouble()});
    }
    const settings::EnergyCalibration fitted = settings::fit_energy_calibration(pairs, degree);
    QVariantList coefficients;
    for (std::size_t power = 0; power < fitted.coefficients.size(); ++power) {
        QVariantMap row;
        row.insert(QStringLiteral("power"), static_cast<int>(power));
        row.insert(QStringLiteral("cToE"), fitted.coefficients[power].cToE);
        row.insert(QStringLiteral("eToC"), fitted.coefficients[power].eToC);
        coefficients.append(row);
    }
    QVariantList kept;
    for (const settings::CalibrationSample& sample : fitted.samples) {
        kept.append(QVariantMap{{QStringLiteral("channel"), sample.channel}, {QStringLiteral("energy"), sample.energy}});
    }
    return {{QStringLiteral("degree"), static_cast<int>(fitted.degree)},
            {QStringLiteral("coefficients"), coefficients},
            {QStringLiteral("samples"), kept}};
}

QVariantMap fitResolution(const QVariantList& samples) {
    std::vector<settings::ResolutionSample> pairs;
    pairs.reserve(static_cast<std::size_t>(samples.size()));
    for (const QVariant& sample : samples) {
        const QVariantMap map = sample.toMap();
        pairs.push_back({map.value(QStringLiteral("energyKev")).toDouble(), map.value(QStringLiteral("fwhmEv")).toDouble()});
    }
    const settings::ResolutionCalibration fitted = settings::fit_resolution_calibration(pairs);
    QVariantList kept;
    for (const settings::ResolutionSample& sample : fitted.samples) {
        kept.append(QVariantMap{{QStringLiteral("energyKev"), sample.energyKev}, {QStringLiteral("fwhmEv"), sample.fwhmEv}});
    }
    return {{QStringLiteral("epsilonEv"), fitted.epsilonEv},   {QStringLiteral("fanoFactor"), fitted.fanoFactor},
            {QStringLiteral("refEnergyEv"), fitted.refEnergyEv}, {QStringLiteral("refFwhmEv"), fitted.refFwhmEv},
            {QStringLiteral("noiseFwhmEv"), fitted.noiseFwhmEv}, {QStringLiteral("samples"), kept}};
}

QVariantMap fitDeadTime(const QString& model, const QVariantList& samples) {
    std::vector<settings::DeadTimeSample> pairs;
    pairs.reserve(static_cast<std::size_t>(samples.size()));
    for (const QVariant& sample : samples) {
        const QVariantMap map = sample.toMap();
        pairs.push_back({map.value(QStringLiteral("icrCps")).toDouble(), map.value(QStringLiteral("ocrCps")).toDouble()});
    }
    const settings::DeadTimeCalibration fitted = settings::fit_dead_time_calibration(pairs, model.toStdString());
    QVariantList kept;
    for (const settings::DeadTimeSample& sample : fitted.samples) {
        kept.append(QVariantMap{{QStringLiteral("icrCps"), sample.icrCps}, {QStringLiteral("ocrCps"), sample.ocrCps}});
    }
    return {{QStringLiteral("model"), fromUtf8(fitted.model)},
            {QStringLiteral("deadTimeUs"), fitted.deadTimeUs},
            {QStringLiteral("samples"), kept}};
}

}  // namespace tyx::desktop
