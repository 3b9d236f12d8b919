#include "app/acquisition_maps.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "adapter/spatial_point_spectra_handle.h"
#include "app/controller_analysis_maps.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/spectrum_export.h"

namespace tyx::desktop {

namespace {

// The number a value converts to, if any.
std::optional<double> numberOf(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    if (it == map.constEnd()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = it->toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

QString scanKindName(int kind) {
    switch (kind) {
        case 1: return QStringLiteral("Line");
        case 2: return QStringLiteral("Map");
        case 3: return QStringLiteral("Image");
        default: return QStringLiteral("Spot");
    }
}

int sampling_step_for_speed_tier(const QString& tier, int span) {
    if (span < 1) {
        return 1;
    }
    int step = 2;
    if (tier == QLatin1String("fine")) {
        step = 1;
    } else if (tier == QLatin1String("fast")) {
        step = 4;
    } else if (tier == QLatin1String("turbo")) {
        step = 8;
    }
    return std::min(step, std::max(span / 2, 1));
}

QVariantMap stripPointSpectra(QVariantMap snapshot) {
    if (const auto it = snapshot.find(QStringLiteral("pointSpectra")); it != snapshot.end() && !it->toList().isEmpty()) {
        *it = QVariantList();
    }
    snapshot.remove(QStringLiteral("pointSpectraHandle"));
    return snapshot;
}

bool isTerminalScanState(const QString& state) {
    return state == QLatin1String("completed") || state == QLatin1String("failed") ||
           state == QLatin1String("stopped") || state == QLatin1String("error") || state == QLatin1String("cancelled");
}

bool isContinuousScanMode(const QString& mode) {
    return mode == QLatin1String("auto") || mode == QLatin1String("until-stop");
}

std::optional<double> estimatedRunSeconds(const QVariantMap& target) {
    const QString kind = target.value(QStringLiteral("taskKind"), target.value(QStringLiteral("scanKind"))).toString();
    const QString mode = target.value(QStringLiteral("scanMode")).toString();
    const auto positive = [&target](const char* key) -> std::optional<double> {
        const std::optional<double> value = numberOf(target, QString::fromLatin1(key));
        return value && std::isfinite(*value) && *value > 0.0 ? value : std::nullopt;
    };
    if (mode == QLatin1String("scan-time")) {
        return positive("targetScanTimeS");
    }
    if (kind == QLatin1String("Line") || kind == QLatin1String("Map")) {
        if (mode != QLatin1String("frame-count")) {
            return std::nullopt;
        }
        const auto points = positive("totalPoints");
        const auto dwellUs = positive("dwellTimeUs");
        if (!points || !dwellUs) {
            return std::nullopt;
        }
        return *points * *dwellUs * 1e-6 * positive("targetFrameCount").value_or(1.0);
    }
    if (mode == QLatin1String("live-time") || mode == QLatin1String("auto")) {
        return positive("targetLiveTimeS");
    }
    return std::nullopt;
}

void insertRunEndMark(QVariantMap& map, const QString& reason, qulonglong pointsDone, qulonglong pointsPlanned) {
    map.insert(QStringLiteral("incomplete"), true);
    map.insert(QStringLiteral("endReason"), reason);
    map.insert(QStringLiteral("pointsDone"), pointsDone);
    map.insert(QStringLiteral("pointsPlanned"), pointsPlanned);
}

QVariantMap markedAsIncomplete(QVariantMap snapshot, const QString& reason) {
    const qulonglong planned = snapshot.value(QStringLiteral("pointSpectrumTotalCount")).toULongLong();
    const qulonglong done = std::min(planned, snapshot.value(QStringLiteral("pointSpectrumCount")).toULongLong());
    insertRunEndMark(snapshot, reason, done, planned);
    return snapshot;
}

void copyRunEndMark(const QVariantMap& from, QVariantMap& to) {
    for (const char* key : {"incomplete", "endReason", "pointsDone", "pointsPlanned"}) {
        const QString name = QString::fromLatin1(key);
        if (from.value(QStringLiteral("incomplete")).toBool()) {
            to.insert(name, from.value(name));
        } else {
            to.remove(name);
        }
    }
}

void IntervalSaveSchedule::restart(std::int64_t nowMs) {
    nextMs_ = nowMs + kIntervalMs;
    running_ = false;
}

void IntervalSaveSchedule::started(std::int64_t nowMs) {
    startedMs_ = nowMs;
    running_ = true;
}

void IntervalSaveSchedule::finished(std::int64_t nowMs) {
    if (!running_) {
        return;
    }
    running_ = false;
    const std::int64_t took = std::max<std::int64_t>(nowMs - startedMs_, 0);
    nextMs_ = startedMs_ + std::max(kIntervalMs, kDurationFactor * took);
}

SharedPointSpectra pointSpectraFromSnapshot(const QVariantMap& snapshot) {
    const SpatialPointSpectraHandle handle =
        qvariant_cast<SpatialPointSpectraHandle>(snapshot.value(QStringLiteral("pointSpectraHandle")));
    if (!handle.isEmpty()) {
        return handle.points;
    }
    return sharedPointSpectra(pointSpectraFromVariantList(snapshot.value(QStringLiteral("pointSpectra")).toList()));
}

double snapshotLiveTimeSeconds(const QVariantMap& snapshot) {
    if (const auto v = numberOf(snapshot, QStringLiteral("liveTimeSeconds")); v && *v >= 0.0) {
        return *v;
    }
    for (const QString& key : {QStringLiteral("liveTime"), QStringLiteral("processTime")}) {
        if (const auto v = numberOf(snapshot, key); v && *v > 0.0) {
            return *v;
        }
    }
    return numberOf(snapshot, QStringLiteral("realTime")).value_or(0.0);
}

RecordedRealTime snapshotRealTime(const QVariantMap& snapshot) {
    const QString realTime = QStringLiteral("realTime");
    const QString realTimeSeconds = QStringLiteral("realTimeSeconds");
    if (!snapshot.contains(realTime) && !snapshot.contains(realTimeSeconds)) {
        return {};
    }
    const bool hasRealTime = snapshot.contains(realTime);
    const double value = snapshot.value(hasRealTime ? realTime : realTimeSeconds).toDouble();
    const bool counted = hasRealTime || snapshot.value(QStringLiteral("hasRecordedRealTime")).toBool();
    if (!counted || !std::isfinite(value) || value < 0.0) {
        return {};
    }
    return {value, true};
}

SpectrumExportTarget spectrumExportTarget(const QString& outputPath) {
    SpectrumExportTarget target;
    target.path = outputPath;
    const std::optional<persistence::SpectrumFileFormat> format =
        persistence::lowercase_extension(foundation::path_from_utf8(outputPath.toStdString()));
    if (!format) {
        target.path += QStringLiteral(".mca");
        target.extensionAppended = true;
    }
    target.format = format.value_or(persistence::SpectrumFileFormat::Mca);
    switch (target.format) {
        case persistence::SpectrumFileFormat::Emsa: target.indexFormat = "emsa"; break;
        case persistence::SpectrumFileFormat::Csv: target.indexFormat = "csv"; break;
        case persistence::SpectrumFileFormat::Mca: target.indexFormat = "mca"; break;
    }
    return target;
}

std::vector<std::string> exportElementSymbols(const std::vector<std::string>& symbols) {
    constexpr std::size_t kMaxElements = 10;
    std::vector<std::string> distinct;
    for (const std::string& symbol : symbols) {
        if (distinct.size() == kMaxElements) {
            break;
        }
        if (!symbol.empty() && std::find(distinct.begin(), distinct.end(), symbol) == distinct.end()) {
            distinct.push_back(symbol);
        }
    }
    return distinct;
}

persistence::SpectrumFileInfo spectrumExportInfo(const SpectrumExportSource& source, const QDateTime& localNow) {
    const QLocale c = QLocale::c();
    persistence::SpectrumFileInfo info;
    info.title = source.title;
    info.date = c.toString(localNow, QStringLiteral("dd-MMM-yyyy")).toUpper().toStdString();
    info.time = c.toString(localNow, QStringLiteral("HH:mm")).toStdString();
    info.owner = "TYX_QT";
    info.startTime = c.toString(localNow, QStringLiteral("MM/dd/yyyy HH:mm:ss")).toStdString();
    info.calibrationOffsetKev = source.calibrationOffsetKev;
    info.calibrationSlopeKevPerChannel = source.calibrationSlopeKevPerChannel;
    info.calibrationQuadraticKevPerChannel2 = source.calibrationQuadraticKevPerChannel2;
    info.liveTimeSeconds = source.liveTimeSeconds;
    if (source.recordedRealTimeSeconds) {
        info.realTimeSeconds = *source.recordedRealTimeSeconds;
        info.hasRecordedRealTime = true;
    }
    info.beamKv = source.beamKv;
    if (source.context) {
        info.acquisitionContext = *source.context;
        info.hasAcquisitionContext = true;
    }
    info.elements = exportElementSymbols(source.identifiedElements);
    return info;
}

persistence::SpectrumExportRecord spectrumExportIndexRow(const QDateTime& localNow, const QString& writtenPath,
                                                         const std::string& indexFormat,
                                                         const persistence::SpectrumFileInfo& info,
                                                         const SpectrumExportIndexContext& context) {
    persistence::SpectrumExportRecord row;
    row.exported_at = localNow.toString(Qt::ISODate).toStdString();
    row.file_path = writtenPath.toStdString();
    row.format = indexFormat;
    row.project_id = context.projectId;
    row.project_name = context.projectName;
    row.object_id = context.objectId;
    row.object_name = context.objectName;
    row.elements = info.elements;
    row.channel_count = context.channelCount;
    row.live_time_seconds = info.liveTimeSeconds;
    row.real_time_seconds = info.hasRecordedRealTime ? info.realTimeSeconds : 0.0;
    if (info.hasAcquisitionContext) {
        const models::AcquisitionContext& conditions = info.acquisitionContext;
        row.microscope_model = conditions.microscopeModel;
        row.detector_model = conditions.detectorModel;
        row.accelerating_voltage_kv = conditions.acceleratingVoltageKv;
        row.takeoff_angle_deg = conditions.takeoffAngleDeg;
        row.detector_fwhm_ev = conditions.detectorFwhmEv;
    } else {
        if (context.activeProfile) {
            row.microscope_model = context.activeProfile->microscopeModel;
            row.detector_model = context.activeProfile->detectorModel;
            row.accelerating_voltage_kv = context.activeProfile->acceleratingVoltageKv;
            row.takeoff_angle_deg = context.activeProfile->takeoffAngleDeg;
        }
        row.detector_fwhm_ev = context.analysisDetectorFwhmEv;
    }
    if (context.activeProfile) {
        row.protocol = std::string(models::protocol_variant_name(context.activeProfile->protocol));
    }
    const auto& coefficients = context.calibration.coefficients;
    row.cal_c0 = coefficients.size() > 0 ? coefficients[0].cToE : 0.0;
    row.cal_c1 = coefficients.size() > 1 ? coefficients[1].cToE : 0.0;
    row.cal_c2 = coefficients.size() > 2 ? coefficients[2].cToE : 0.0;
    row.settings_snapshot = context.settingsText;
    return row;
}

}  // namespace tyx::desktop
