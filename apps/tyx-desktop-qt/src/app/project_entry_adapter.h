#pragma once

// The desktop layer's one way to create, open, import, delete and list projects: a bundle of
// hooks over the project entry controller. Everything that touches the GUI toolkit lives here
// (modal dialogs, message boxes, warnings in the log, and the conversions between Qt strings,
// JSON and variant maps and the controller's plain records), so each hook can be replaced in a
// test. GUI thread only; every dialog is modal.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "tyx/models/element_selection.h"
#include "tyx/persistence/project_history.h"

class QJsonObject;

namespace tyx::workstation {
class ProjectEntryController;
}

namespace tyx::desktop {

// The create-project form; every field but the tilt flag is the trimmed text under its own key.
struct ProjectCreateRequest {
    QString displayName;
    QString saveLocation;
    QString description;
    QString createdBy;
    QString sampleName;
    QString areaName;
    QString sampleCode;
    QString materialCategory;
    QString sampleType;
    QString sampleStatus;
    QString preparationMethod;
    QString supplier;
    QString batchNo;
    QString sampleNotes;
    QString coatingState;     // "NO", "YES", else unknown
    QString surfaceFlatness;  // "FLAT", "NOT_FLAT", else unknown
    QString sampleTiltDeg;    // degrees as text
    bool sampleTiltDegValid = true;  // false when the form sent a tilt of an unusable type
    QString sampleImagePath;  // a supported image file, or empty
    QString sampleLength;
    QString sampleWidth;
    QString sampleThickness;
    QString sampleUnit;  // empty means "mm"
    QString microscopeModel;
    QString detectorModel;
    QString acceleratingVoltage;
    QString acceleratingVoltageUnit;  // empty means "kV"
    QString liveTime;
    QString liveTimeUnit;  // empty means "s"
    QString beamCurrentMode;
    QString spectrumResolutionMode;
};

struct ProjectCreateResult {
    bool success = false;
    QString error;
};

struct ProjectOpenResult {
    bool success = false;
    QString error;
};

struct ProjectDeleteResult {
    bool success = false;
    QString error;
};

struct ProjectHistorySourceResult {
    bool success = false;
    std::vector<persistence::ProjectHistoryEntry> entries;
    std::uint64_t unavailableCount = 0;  // from a refresh only
    QString message;
};

struct ProjectHistoryListResult {
    bool success = false;
    QVariantList items;  // one map per entry, in the controller's order
    std::uint64_t unavailableCount = 0;
    QString message;
};

struct ProjectEntryAdapter {
    std::function<QString()> projectNamePrompt;   // empty on cancel
    std::function<QString()> saveLocationPicker;  // empty on cancel
    std::function<QString()> sampleImagePicker;   // empty on cancel
    // An empty folder for an open project whose own folder went away; empty on cancel.
    std::function<QString()> projectFolderPicker;
    std::function<ProjectCreateResult(const ProjectCreateRequest&)> createProjectHandler;
    std::function<void(const ProjectCreateRequest&, const QString& error)> createProjectFailedHandler;
    std::function<QString()> projectFilePicker;  // empty on cancel
    std::function<ProjectOpenResult(const QString& path)> openProjectHandler;
    std::function<ProjectOpenResult(const QString& path)> importLegacyProjectHandler;
    std::function<void(const QString& path, const QString& error)> openProjectFailedHandler;
    std::function<ProjectDeleteResult(const QString& path)> deleteProjectHandler;
    std::function<void(const QString& path, const QString& error)> deleteProjectFailedHandler;
    std::function<ProjectHistorySourceResult()> projectHistorySource;
    std::function<ProjectHistorySourceResult()> projectHistoryRefresher;

    // The chosen folder, trimmed; empty when nothing was chosen.
    QString chooseSaveLocation() const;
    // The candidate, or the picked file when it is empty, as a supported image path; else empty.
    QString resolveSampleImagePath(const QString& candidate) const;
    // Creates a project from the form's JSON text, asking for a missing name and folder.
    // Refusals of incomplete input call no hook; a failed creation is reported by its hook too.
    // Every refusal leaves its reason in words in `refusal` when one is given.
    bool createProject(const QString& json, QString* refusal = nullptr) const;
    // A project folder, a project.xml or a legacy project25.xml (asked for when empty).
    bool openProject(const QString& path) const;
    // No confirmation is asked here.
    bool deleteProject(const QString& path) const;
    ProjectHistoryListResult projectHistory() const;
    ProjectHistoryListResult refreshProjectHistory() const;

    // Asks for a missing name and a missing folder (both before any check), trims every text
    // and normalises the sample image path.
    ProjectCreateRequest completeCreateRequest(ProjectCreateRequest request) const;
};

using ElementSelectionProvider = std::function<models::ElementSelectionSnapshot()>;

// All thirteen hooks over the controller, which must outlive the adapter. The provider is asked
// for the new project's element selection; without one a project starts with none.
ProjectEntryAdapter makeProjectEntryAdapter(workstation::ProjectEntryController& controller,
                                            ElementSelectionProvider elementSelectionProvider);

// "recent-projects.json" in the application-data folder (".tyx" in the home folder when there
// is none), which is created private to the user when missing. Never fails.
std::filesystem::path recentProjectsFilePath();

// A default request for empty text and for anything that is not a JSON object.
ProjectCreateRequest parseCreateRequestJson(const QString& json);

struct SampleTiltField {
    QString text;
    bool valid = true;
};
// Missing or null: empty; a string: trimmed; a finite number: 17 significant digits; anything
// else: empty and invalid.
SampleTiltField readSampleTiltField(const QJsonObject& object);

struct SampleTilt {
    std::optional<double> angle;
    bool valid = true;
};
// Empty: no angle, valid. Otherwise a finite number within [-90, 90] degrees.
SampleTilt parseSampleTilt(const QString& text);

// The number the trimmed text spells, without range checks; none when it spells none.
std::optional<double> parseOptionalNumber(const QString& text);

// A "file:" URL becomes its local path; the result is empty unless it names a supported image.
QString normalizeSampleImagePath(const QString& path);
// jpg, jpeg, png or bmp, in any letter case.
bool isSupportedSampleImage(const QString& path);

// Where the project pickers open: the user's documents folder, else the home folder; never the
// process's working folder (a source checkout when started by ./run.sh).
QString userDocumentsFolder();

// The save location joined with the display name made safe as a folder name.
QString projectRootPathForRequest(const ProjectCreateRequest& request);

// Why a new project cannot be made with that name at that place, told while the user types:
// the field to mark ("projectName" or "saveLocation") and the reason in words; both empty when
// nothing stands in the way (an empty field is left to the form's own check).
struct ProjectLocationProblem {
    QString field;
    QString message;
};
ProjectLocationProblem checkNewProjectLocation(const QString& displayName, const QString& saveLocation);

// A project25.xml (any letter case) without a project.xml beside it, or a folder holding
// project25.xml but no project.xml.
bool isLegacyProjectPath(const QString& path);
// A project25.xml with a project.xml beside it becomes that project.xml's absolute path.
QString redirectLegacyProjectFile(const QString& path);

// The 45 keys the recent-projects list shows.
QVariantMap historyEntryToVariantMap(const persistence::ProjectHistoryEntry& entry);
ProjectHistoryListResult toHistoryListResult(const ProjectHistorySourceResult& result);
// The user's words for an unavailability reason; unknown reasons are shown as they are.
QString unavailableReasonText(const QString& reason);

std::filesystem::path toFilesystemPath(const QString& path);

}  // namespace tyx::desktop
