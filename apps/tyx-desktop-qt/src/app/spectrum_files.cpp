// The analysis page's spectrum files: the selected object's spectrum exported as MCA, EMSA/MSA or
// CSV with a row in the export index, and a spectrum file imported as a new analysis object.

#include "app/spectrum_files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "app/acquisition_maps.h"
#include "app/analysis_object_store.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_geometry.h"
#include "app/settings_editor.h"
#include "app/settings_store.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/spectrum_export.h"
#include "tyx/persistence/spectrum_export_index.h"
#include "tyx/persistence/spectrum_import.h"
#include "tyx/settings/settings_file.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_records.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "analysis";
constexpr const char* kImportedSpectrumColor = "#1976D2";

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::filesystem::path toPath(const QString& text) { return foundation::path_from_utf8(text.toStdString()); }

QVariantMap failure(const QString& error) {
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ",") + name;
    }
    return text;
}

}  // namespace

SpectrumFiles::SpectrumFiles(Parts parts, Callbacks callbacks) : parts_(parts), callbacks_(std::move(callbacks)) {
    parts_.analysisPage.setExportSpectrumHandler(
        [this](const QVariantMap& request) { return exportSelected(request); });
    parts_.analysisPage.setImportSpectrumHandler([this](const QVariantMap& request) { return import(request); });
}

QVariantMap SpectrumFiles::exportSelected(const QVariantMap& request) {
    const QString outputPath = request.value(QStringLiteral("outputPath")).toString();
    if (outputPath.isEmpty()) {
        return failure(QStringLiteral("missing-output-path"));
    }
    const std::string objectId = parts_.analysisPage.selectedProfileId().toStdString();
    if (objectId.empty()) {
        return failure(QStringLiteral("no-selected-object"));
    }
    const models::AnalysisRequest input = callbacks_.analysisInput(objectId);
    if (input.spectra.empty() || input.spectra.front().counts.empty()) {
        return failure(QStringLiteral("no-spectrum"));
    }

    const SpectrumExportTarget target = spectrumExportTarget(outputPath);
    if (target.extensionAppended && QFileInfo::exists(target.path)) {
        // The dialog confirmed the path it showed, never the one with ".mca" added.
        TYX_LOG_WARN(kCategory, "spectrum export refused object=" + objectId + " path=" + target.path.toStdString() +
                                    ": output-file-exists");
        return failure(QStringLiteral("output-file-exists"));
    }

    QVariantMap result;
    SpectrumExportSource source;
    source.title = input.object_name.empty() ? objectId : input.object_name;
    source.calibrationOffsetKev = input.calibration_offset_kev;
    source.calibrationSlopeKevPerChannel = input.calibration_slope_kev_per_channel;
    source.calibrationQuadraticKevPerChannel2 = input.calibration_quadratic_kev_per_channel2;
    source.liveTimeSeconds = input.live_time_seconds;
    source.beamKv = input.beam_energy_kev;

    const auto spectrum = parts_.objects.spectrumMaps.find(objectId);
    const RecordedRealTime realTime =
        spectrum != parts_.objects.spectrumMaps.end() ? snapshotRealTime(spectrum->second) : RecordedRealTime{};
    if (realTime.recorded) {
        source.recordedRealTimeSeconds = realTime.seconds;
    } else {
        TYX_LOG_WARN(kCategory,
                     "MCA export lacks recorded real time for object=" + objectId + "; exporting REAL_TIME=0");
        result.insert(QStringLiteral("warning"), QStringLiteral("missing-recorded-real-time"));
    }
    source.context = callbacks_.acquisitionContext(objectId);
    for (const models::AnalysisResultBundle& bundle : parts_.objects.analysisResults) {
        if (bundle.success && bundle.object_id == objectId) {
            for (const models::PeakLabelRow& row : bundle.peak_labels) {
                source.identifiedElements.push_back(row.element);
            }
            break;
        }
    }
    const persistence::SpectrumFileInfo info = spectrumExportInfo(source, QDateTime::currentDateTime());

    if (target.format == persistence::SpectrumFileFormat::Mca) {
        const std::vector<std::string> missing = persistence::missing_export_metadata_fields(info);
        if (!missing.empty()) {
            // Usually the descriptive fields of a device profile nobody filled in (microscope,
            // detector, beam current): the file is sound, its header leaves them empty.
            TYX_LOG_INFO(kCategory, "MCA export has missing or invalid acquisition metadata for object=" + objectId +
                                        "; fields=" + joined(missing));
            if (!result.contains(QStringLiteral("warning"))) {
                result.insert(QStringLiteral("warning"), QStringLiteral("missing-or-invalid-acquisition-metadata"));
            }
        }
    }

    const std::vector<double>& counts = input.spectra.front().counts;
    std::string error;
    const bool written = persistence::export_spectrum_file(toPath(target.path), target.format, counts, info, &error);
    if (written) {
        TYX_LOG_INFO(kCategory, "spectrum exported object=" + objectId + " path=" + target.path.toStdString());
        recordExportToIndex(target.path, target.indexFormat, objectId, input.object_name,
                                    static_cast<std::uint64_t>(counts.size()), info);
    } else {
        TYX_LOG_WARN(kCategory, "spectrum export failed object=" + objectId + " error=" + error);
        result.insert(QStringLiteral("error"), fromUtf8(error));
    }
    result.insert(QStringLiteral("success"), written);
    result.insert(QStringLiteral("filePath"), target.path);
    return result;
}

void SpectrumFiles::recordExportToIndex(const QString& writtenPath, const std::string& indexFormat,
                                        const std::string& objectId, const std::string& objectName,
                                        std::uint64_t channelCount, const persistence::SpectrumFileInfo& info) {
    SpectrumExportIndexContext context;
    if (const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project()) {
        context.projectId = project->metadata.projectId;
        context.projectName = project->metadata.displayName;
    }
    context.objectId = objectId;
    context.objectName = objectName;
    context.channelCount = channelCount;
    const settings::SettingsSnapshot& current = parts_.settings.current();
    context.activeProfile = settings::resolve_active_device_profile(current);
    context.analysisDetectorFwhmEv = current.analysis.detectorFwhmEv;
    context.calibration = current.calibration;
    // The whole settings file as it is on disk; empty when it cannot be read.
    context.settingsText = settings::read_file_text(parts_.settings.filePath()).value_or(std::string());
    const persistence::SpectrumExportRecord row =
        spectrumExportIndexRow(QDateTime::currentDateTime(), writtenPath, indexFormat, info, context);
    const std::filesystem::path database = parts_.settingsEditor.resolveExportDirectory() / "spectrum-export-index.db";
    std::string error;
    if (persistence::record_spectrum_export(database, row, &error)) {
        return;
    }
    // The index lists the files of its own folder by relative path; a file the user chose to
    // write anywhere else is a normal export that the index does not cover.
    if (error.rfind("spectrum-path-outside-index-directory", 0) == 0) {
        TYX_LOG_INFO(kCategory, "spectrum export not indexed, outside the export directory " +
                                    foundation::path_to_utf8(database.parent_path()) + ": " +
                                    writtenPath.toStdString());
        return;
    }
    TYX_LOG_WARN(kCategory, "spectrum export index append failed: " + error);
}

QVariantMap SpectrumFiles::import(const QVariantMap& request) {
    const QString inputPath = request.value(QStringLiteral("inputPath")).toString();
    if (inputPath.isEmpty()) {
        return failure(QStringLiteral("missing-input-path"));
    }
    // An imported spectrum is kept in the project like an acquired one: without a project there is
    // nowhere to keep it.
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    if (!project) {
        return failure(QStringLiteral("no-active-project"));
    }
    std::string error;
    const std::optional<persistence::ImportedSpectrum> imported =
        persistence::import_spectrum_file(toPath(inputPath), &error);
    if (!imported) {
        TYX_LOG_WARN(kCategory, "spectrum import failed path=" + inputPath.toStdString() + " error=" + error);
        return failure(error.empty() ? QStringLiteral("import-failed") : fromUtf8(error));
    }

    // Named after the file, unique among the project's objects and those not saved yet.
    std::vector<std::string> taken;
    for (const models::GeometryReference& geometry : project->geometryReferences) {
        taken.push_back(geometry.geometryId);
    }
    for (const AcquisitionObjectState& object : parts_.objects.objects) {
        taken.push_back(object.id);
    }
    const std::string objectId =
        workstation::imported_spectrum_name(QFileInfo(inputPath).completeBaseName().toStdString(), taken);
    AcquisitionObjectState object;
    object.id = objectId;
    object.name = objectId;
    object.kind = models::GeometryKind::Point;
    object.color = kImportedSpectrumColor;
    object.imported = true;
    parts_.objects.objects.push_back(std::move(object));
    parts_.objects.currentObjectId = objectId;

    const QVariantList counts = doubleListToVariantList(imported->counts);
    const persistence::SpectrumFileInfo& info = imported->info;
    const QVariantMap snapshot{
        {QStringLiteral("spectrumCounts"), counts},
        {QStringLiteral("state"), QStringLiteral("completed")},
        {QStringLiteral("active"), false},
        {QStringLiteral("acquiredAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("liveTimeSeconds"), info.liveTimeSeconds},
        {QStringLiteral("realTimeSeconds"), info.realTimeSeconds},
        {QStringLiteral("hasRecordedRealTime"), info.hasRecordedRealTime},
        {QStringLiteral("taskId"), QString()},
    };
    if (!callbacks_.recordAcquired(snapshot, objectId)) {
        TYX_LOG_WARN(kCategory, "spectrum import publish rejected path=" + inputPath.toStdString());
        // Nothing to keep: no spectrum-less object is left behind.
        parts_.objects.eraseObject(objectId);
        return failure(QStringLiteral("publish-rejected"));
    }

    const auto entry = parts_.objects.spectrumMaps.find(objectId);
    if (entry != parts_.objects.spectrumMaps.end()) {
        QVariantMap& map = entry->second;
        if (imported->hasEnergyCalibration) {
            // The file's own calibration belongs to this spectrum: analysis and export read it from
            // here rather than from the instrument's current one.
            const double offset = info.calibrationOffsetKev;
            const double slope = info.calibrationSlopeKevPerChannel;
            const double quadratic = info.calibrationQuadraticKevPerChannel2;
            const auto n = static_cast<double>(imported->counts.size());
            map.insert(QStringLiteral("calCToE"), QVariantList{offset, slope, quadratic});
            if (slope > 0.0) {
                const std::array<double, 3> inverse = inverseEnergyCalibration(
                    offset, slope, quadratic, static_cast<std::int64_t>(imported->counts.size()));
                map.insert(QStringLiteral("calEToC"), QVariantList{inverse[0], inverse[1], inverse[2]});
            }
            map.insert(QStringLiteral("maxEnergyKev"), offset + slope * n + quadratic * n * n);
        }
        if (info.beamKv > 0.0) {
            // The one condition the file tells; the others stay unknown rather than the profile's.
            models::AcquisitionContext context;
            context.acceleratingVoltageKv = info.beamKv;
            map.insert(QStringLiteral("acquisitionContext"), acquisitionContextToVariantMap(context));
        }
        parts_.analysisPage.setAnalysisSnapshot(map);
    }
    TYX_LOG_INFO(kCategory, "spectrum imported object=" + objectId + " path=" + inputPath.toStdString() +
                                " channels=" + std::to_string(imported->counts.size()) +
                                " calibrated=" + (imported->hasEnergyCalibration ? "1" : "0"));
    if (!callbacks_.persist(objectId)) {
        // Shown and analysable, held in memory, but not kept yet: the words of a failed
        // acquisition save (the reason, and that it waits for "重试保存").
        return {{QStringLiteral("success"), false}, {QStringLiteral("error"), parts_.acquisitionPage.resultNotice()},
                {QStringLiteral("filePath"), inputPath}, {QStringLiteral("objectId"), fromUtf8(objectId)}};
    }
    return {{QStringLiteral("success"), true}, {QStringLiteral("error"), QString()},
            {QStringLiteral("filePath"), inputPath}, {QStringLiteral("objectId"), fromUtf8(objectId)}};
}

void SpectrumFiles::appendImported(std::vector<AcquisitionObjectState>& objects) const {
    const auto listed = [&objects](const std::string& id) {
        return std::any_of(objects.begin(), objects.end(), [&id](const auto& o) { return o.id == id; });
    };
    if (const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project()) {
        for (const models::GeometryReference& geometry : project->geometryReferences) {
            if (geometry.purpose != workstation::kImportedSpectrumPurpose || listed(geometry.geometryId)) {
                continue;
            }
            AcquisitionObjectState object =
                findAcquisitionObject(parts_.objects.objects, geometry.geometryId).value_or(AcquisitionObjectState{});
            object.id = geometry.geometryId;
            object.name = geometry.label.empty() ? geometry.geometryId : geometry.label;
            object.kind = models::GeometryKind::Point;
            object.color = kImportedSpectrumColor;
            object.imported = true;
            objects.push_back(std::move(object));
        }
    }
    for (const AcquisitionObjectState& object : parts_.objects.objects) {
        if (object.imported && !listed(object.id)) {
            objects.push_back(object);
        }
    }
}

}  // namespace tyx::desktop
