// The report centre's content of the open project: its objects with their stored spectra,
// results, distributions and maps, the acquisition image with where each region was measured,
// and the element table. The exported report prints the same model.

#include "app/report_content.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "actions/image_action_handler.h"
#include "actions/report_action_handler.h"
#include "adapter/report_export_adapter.h"
#include "app/analysis_object_store.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_geometry.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "app/settings_editor.h"
#include "app/settings_store.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/reporting/element_sections.h"
#include "tyx/reporting/report_image.h"
#include "tyx/reporting/report_model.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The page reads lists of QVariant, not vectors. The room is reserved at once because a spectrum
// has one entry per channel.
QVariantList doubleList(const std::vector<double>& values) {
    QVariantList list;
    list.reserve(qsizetype(values.size()));
    for (double value : values) {
        list.append(value);
    }
    return list;
}

// The order is constant, linear, quadratic, and it holds for both directions: channel to energy
// and energy to channel.
QVariantList coefficientList(double a, double b, double c) { return QVariantList{a, b, c}; }

// The file of a project-relative path, only when it lies inside the project folder: project.xml
// is outside input and must not make the report read any other file.
QString existingFileInsideProject(const std::string& projectRoot, const std::string& relativePath) {
    // An empty relative path would resolve to the project folder itself, so it is turned away
    // before any path is built.
    if (projectRoot.empty() || relativePath.empty()) {
        return {};
    }
    // The canonical path has links and ".." resolved and is empty when the folder does not exist.
    // Both sides of the comparison below must be in this form, or a prefix match would prove
    // nothing.
    const QString root = QFileInfo(fromUtf8(projectRoot)).canonicalFilePath();
    if (root.isEmpty()) {
        return {};
    }
    // An absolute path passes through filePath unchanged, so it is the prefix check below that
    // keeps it out, not this join.
    const QFileInfo file(QDir(root).filePath(fromUtf8(relativePath)));
    const QString canonical = file.canonicalFilePath();
    // The slash closes the folder name. With the root /data/p1, the file /data/p10/a.png would
    // pass a bare prefix test but fails this one, and ../p2/a.png resolves to /data/p2/a.png and
    // fails too.
    if (canonical.isEmpty() || !file.isFile() || !canonical.startsWith(root + QLatin1Char('/'))) {
        return {};
    }
    return canonical;
}

// A stored spectrum with its own calibration (a later recalibration must not move its axis),
// else the instrument's for its channel count.
void insertStoredSpectrum(QVariantMap& map, const reporting::ReportObject& object,
                          const settings::EnergyCalibration& instrument) {
    // A stored channel count below 1 is replaced by the number of counts, for the calibration
    // only: a count of 0 with 2048 stored values calibrates over 2048 channels.
    const std::int64_t channels =
        object.channelCount < 1 ? std::int64_t(object.spectrumCounts.size()) : object.channelCount;
    map.insert(QStringLiteral("spectrumCounts"), doubleList(object.spectrumCounts));
    map.insert(QStringLiteral("channelCount"), QVariant::fromValue<qulonglong>(qulonglong(object.channelCount)));
    map.insert(QStringLiteral("maxEnergyKev"), object.maxEnergyKev);
    // The slope decides whether the spectrum has a calibration of its own; zero or a negative
    // value counts as none, as energy has to rise with the channel.
    if (object.calibrationSlopeKevPerChannel > 0.0) {
        // The page needs both directions. With offset 0, slope 0.01 and no quadratic term, channel
        // 500 lies at 5 keV, and the inverse leads from 5 keV back to channel 500.
        const auto inverse = inverseEnergyCalibration(object.calibrationOffsetKev, object.calibrationSlopeKevPerChannel,
                                                      object.calibrationQuadraticKevPerChannel2, channels);
        map.insert(QStringLiteral("calCToE"), coefficientList(object.calibrationOffsetKev,
                                                              object.calibrationSlopeKevPerChannel,
                                                              object.calibrationQuadraticKevPerChannel2));
        map.insert(QStringLiteral("calEToC"), coefficientList(inverse[0], inverse[1], inverse[2]));
    } else {
        // The instrument's calibration is resolved for this spectrum's channel count and energy
        // range, and it supplies both directions together.
        const EnergyCalibrationCoefficients c =
            resolveEnergyCalibration(instrument, static_cast<std::uint64_t>(channels), object.maxEnergyKev);
        map.insert(QStringLiteral("calCToE"), coefficientList(c.c0, c.c1, c.c2));
        map.insert(QStringLiteral("calEToC"), coefficientList(c.e0, c.e1, c.e2));
    }
}

// One analysis object of the report; `cached` is the session's spectrum map of it, or null.
QVariantMap reportObjectMap(const reporting::ReportObject& object, const QVariantMap* cached,
                            const settings::EnergyCalibration& instrument) {
    QVariantMap map{
        {QStringLiteral("geometryId"), fromUtf8(object.geometryId)},
        {QStringLiteral("displayName"), fromUtf8(object.displayName)},
        {QStringLiteral("kind"), fromUtf8(object.kind)},
        {QStringLiteral("payloadId"), fromUtf8(object.payloadId)},
        {QStringLiteral("acquiredAt"), fromUtf8(object.acquiredAt)},
        {QStringLiteral("analysisMethod"), fromUtf8(object.analysisMethod)},
        {QStringLiteral("quantStatus"), fromUtf8(object.quantStatus)},
        // The line under its chart, worded as the exported report prints it.
        {QStringLiteral("measurementCaption"), fromUtf8(reporting::measurement_caption(object))},
    };
    // Counts and calibration are taken from one source and never mixed: the stored spectrum wins,
    // else the session's map supplies all five keys. With neither, the five keys are absent from
    // the map.
    if (!object.spectrumCounts.empty()) {
        insertStoredSpectrum(map, object, instrument);
    } else if (cached != nullptr) {
        // These must be the very keys insertStoredSpectrum writes, so that the page reads a stored
        // and a cached spectrum alike. A new key there needs an entry here.
        for (const char* name : {"spectrumCounts", "channelCount", "maxEnergyKev", "calCToE", "calEToC"}) {
            const QString k = QString::fromLatin1(name);
            map.insert(k, cached->value(k));
        }
    }
    map.insert(QStringLiteral("elementRows"), elementRowsToVariantList(object.elementRows));
    // The stored distributions and maps, which the exported report prints; the session's
    // latest spectrum map stands in for an object that has none stored.
    const QVariantMap snapshot = cached != nullptr ? *cached : QVariantMap{};
    // Chosen separately from the spectrum and from the maps below, so an object may show its
    // stored spectrum beside the session's distributions. A key the session's map lacks reads as
    // an empty list.
    map.insert(QStringLiteral("lineDistributions"), object.lineDistributions.empty()
                                                        ? snapshot.value(QStringLiteral("lineDistributions")).toList()
                                                        : lineDistributionToVariantMap(object.lineDistributions));
    map.insert(QStringLiteral("elementMaps"), object.elementMaps.empty()
                                                  ? snapshot.value(QStringLiteral("elementMaps")).toList()
                                                  : elementMapToVariantMap(object.elementMaps));
    return map;
}

// The image page's result of an object: its element rows by falling weight, status and method.
QVariantMap resultSummaryOf(const reporting::ReportObject& object) {
    // Sorted as a copy: the report keeps the order of the model's own rows.
    std::vector<models::ResultElementEntry> sorted = object.elementRows;
    // Stable, so elements of equal weight keep the model's order and do not swap places between
    // refreshes: 12.5, 60, 12.5 becomes 60, then the first 12.5, then the second.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.weightPercent > b.weightPercent; });
    QVariantList rows;
    for (const models::ResultElementEntry& row : sorted) {
        rows.append(QVariantMap{{QStringLiteral("element"), fromUtf8(row.elementSymbol)},
                                {QStringLiteral("weightPercent"), row.weightPercent}});
    }
    return QVariantMap{{QStringLiteral("rows"), rows},
                       {QStringLiteral("quantStatus"), fromUtf8(object.quantStatus)},
                       {QStringLiteral("analysisMethod"), fromUtf8(object.analysisMethod)}};
}

// The SEM image of the last area whose image file lies inside the project.
void insertAcquisitionImage(QVariantMap& report, const models::ProjectSnapshot& project) {
    // The loop does not stop at a hit; a later area with a usable image overwrites the keys of an
    // earlier one, and an area without one is skipped. If areas 1 and 2 have usable images and the
    // file of area 3 is gone, the image of area 2 remains.
    for (const models::AreaRecord& area : project.areas) {
        if (area.semImagePayloadId.empty()) {
            continue;
        }
        const auto asset = std::find_if(project.assetReferences.begin(), project.assetReferences.end(),
                                        [&area](const auto& a) { return a.assetId == area.semImagePayloadId; });
        if (asset == project.assetReferences.end()) {
            continue;
        }
        const QString file = existingFileInsideProject(project.metadata.projectRoot, asset->relativePath);
        if (file.isEmpty()) {
            continue;
        }
        // Everything is inserted after the last check that can skip the area, so source, path,
        // name and marks belong to the same image. The source is a file URL for display, the path
        // a plain file name.
        report.insert(QStringLiteral("acquisitionImageSource"), QUrl::fromLocalFile(file).toString());
        report.insert(QStringLiteral("acquisitionImagePath"), file);
        report.insert(QStringLiteral("acquisitionImageName"), fromUtf8(asset->originalFileName));
        // Where each region was acquired on it, as the exported report draws them.
        const reporting::ReportImageMarks marks = reporting::acquisition_image_marks(project, asset->assetId);
        QVariantList list;
        for (const reporting::ReportImageMark& mark : marks.marks) {
            QVariantList points;
            for (const models::GeometryPoint& p : mark.points) {
                points.append(QVariantMap{{QStringLiteral("x"), p.x}, {QStringLiteral("y"), p.y}});
            }
            list.append(QVariantMap{{QStringLiteral("name"), fromUtf8(mark.name)},
                                    {QStringLiteral("kind"), fromUtf8(mark.kind)},
                                    {QStringLiteral("points"), points}});
        }
        report.insert(QStringLiteral("acquisitionImageMarks"),
                      QVariantMap{{QStringLiteral("widthPx"), marks.widthPx},
                                  {QStringLiteral("heightPx"), marks.heightPx},
                                  {QStringLiteral("marks"), list}});
    }
}

}  // namespace

// Installs the page's handlers, which then call into this object and the exporter at any later
// time. Both must outlive the page's use of them, and this object must not move, since one handler
// holds `this`.
ReportContent::ReportContent(Parts parts) : parts_(parts) {
    ReportActionHandler& page = parts_.page;
    ReportExportAdapter& exporter = parts_.exporter;
    // `exporter` is itself a reference, so the capture binds to the adapter and stays valid after
    // the constructor's local name is gone.
    page.setExportHandler([&exporter](const QVariantMap& request) { return exporter.exportReport(request); });
    page.setLayoutHandler([&exporter](const QVariantMap& request) { return exporter.previewLayout(request); });
    // The project is looked up at each call and not remembered, because another one may have been
    // opened since.
    page.setProjectRootProvider([this] {
        const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
        return project ? fromUtf8(project->metadata.projectRoot) : QString();
    });
    page.setAvailableTemplates(reportTemplateList());
}

// On the first call the options are set before the change handler exists, so filling the page
// cannot set off a save of what was just read from the settings.
void ReportContent::publishFormatOptions() {
    parts_.page.setFormatOptions(reportSettingsToFormatOptions(parts_.settings.current().reportFormat));
    parts_.page.setFormatOptionsChangedHandler([this] { saveFormatOptions(); });
}

void ReportContent::saveFormatOptions() {
    // The one change made to the current settings before the save: a refused save keeps the
    // options in memory for the next one.
    settings::SettingsSnapshot& current = parts_.settings.unsavedCurrent();
    // The format in memory is both an input and the target: the old value is read in full before
    // the new one replaces it.
    current.reportFormat = reportSettingsFromFormatOptions(parts_.page.formatOptions(), current.reportFormat);
    // A rejected save is only logged; the page is not told and keeps showing the chosen options.
    if (!parts_.settingsEditor.saveSettings(current)) {
        TYX_LOG_WARN("report", "report format options not saved: settings save rejected");
    }
}

// Builds the content and, as a side effect, hands the image page its results. `project` has to be
// the open one, because the stored results are loaded from the active project and matched to its
// objects.
QVariantMap ReportContent::snapshot(const models::ProjectSnapshot& project) {
    const reporting::ReportModel model =
        reporting::build_report_model(project, parts_.projects.load_active_results());
    QVariantMap report{
        {QStringLiteral("hasProject"), model.hasProject},
        {QStringLiteral("projectName"), fromUtf8(model.project.displayName)},
        {QStringLiteral("projectDescription"), fromUtf8(model.project.description)},
        {QStringLiteral("conclusionText"), fromUtf8(model.conclusionText)},
    };
    // Spectrum maps of this session by geometry id. The pointer passed on below refers into this
    // container and is used only during that call.
    const auto& cached = parts_.objects.spectrumMaps;
    QVariantList objects;
    QVariantMap resultsByGeometry;
    for (const reporting::ReportObject& object : model.objects) {
        const auto entry = cached.find(object.geometryId);
        objects.append(reportObjectMap(object, entry != cached.end() ? &entry->second : nullptr,
                                       parts_.settings.current().calibration));
        // An object without element rows gets no entry at all, so the image page can tell "no
        // result" from a result.
        if (!object.elementRows.empty()) {
            resultsByGeometry.insert(fromUtf8(object.geometryId), resultSummaryOf(object));
        }
    }
    report.insert(QStringLiteral("analysisObjects"), objects);
    // Replaces the whole map even when it is empty, so results of removed objects do not linger on
    // the image page.
    parts_.imagePage.setAnalysisResultsByGeometry(resultsByGeometry);
    // Adds its keys only if an area has a usable image; otherwise the report has no acquisition
    // image keys.
    insertAcquisitionImage(report, project);
    report.insert(QStringLiteral("elementTableRows"), elementRowsToVariantList(model.elementTableRows));
    report.insert(QStringLiteral("sampleProfile"), sampleProfileToVariantMap(project));
    return report;
}

}  // namespace tyx::desktop
