/*
 * Writes a small fixed spectrum result into a project on disk, and reads report options through a
 * second controller built on the same settings file. Storing opens the project, fills the result
 * and saves it last, so a failure on the way returns false before the save.
 */
#include "project_fixture.h"

#include "app/desktop_app_controller.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop::test {

ProjectFixture::ProjectFixture(std::filesystem::path settingsFile, QObject* parent)
    : QObject(parent), settingsFile_(std::move(settingsFile)) {}

bool ProjectFixture::storeSpectrumResult(const QString& projectRoot, const QString& geometryId,
                                         const QVariantList& elements) const {
    // A history of its own, so that the application's recent-project list stays as it is.
    workstation::ProjectEntryController writer(settingsFile_.parent_path() / "fixture-history.json");
    if (!writer.open_project(std::filesystem::path(projectRoot.toStdString())).success) {
        return false;
    }
    persistence::PersistedSpectrumResult result;
    result.geometryId = geometryId.toStdString();
    // These values belong together: 8 channels of 0.01 keV from offset 0 end at 0.08 keV, and
    // counts holds 8 entries.
    result.channelCount = 8;
    result.maxEnergyKev = 0.08;
    result.calibrationOffsetKev = 0.0;
    result.calibrationSlopeKevPerChannel = 0.01;
    result.counts = {3, 9, 27, 40, 27, 9, 3, 1};
    result.analysisMethod = "zaf";
    result.quantStatus = "ready";
    for (const QVariant& entry : elements) {
        const QVariantList pair = entry.toList();
        // One malformed entry rejects the whole result. An empty list passes and stores a result
        // without element rows.
        if (pair.size() != 2) {
            return false;
        }
        persistence::PersistedElementRow row;
        row.elementSymbol = pair.at(0).toString().toStdString();
        row.line = "Ka";
        row.weightPercent = pair.at(1).toDouble();
        result.elementRows.push_back(row);
    }
    return writer.save_spectrum_result(result).success;
}

QVariantMap ProjectFixture::reportFormatOptionsAfterRestart() const {
    // This controller lives only for the call and is given nothing but the settings path, so the
    // options have to come through the file.
    DesktopAppController restarted(settingsFile_);
    return restarted.reportActions().formatOptions();
}

}  // namespace tyx::desktop::test
