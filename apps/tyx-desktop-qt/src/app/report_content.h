#pragma once

// The report centre's side of the controller: its hooks (export, layout, templates, the project
// folder), its format options kept in the settings, and the content it shows of the open project.
// The root asks for the content whenever the project's derived views are refreshed.

#include <QVariantMap>

#include "tyx/models/project_snapshot.h"

namespace tyx::workstation {
class ProjectEntryController;
}  // namespace tyx::workstation

namespace tyx::desktop {

class ImageActionHandler;
class ReportActionHandler;
class ReportExportAdapter;
class SettingsEditor;
class SettingsStore;
struct AnalysisObjectStore;

// GUI thread only.
class ReportContent {
public:
    struct Parts {
        ReportActionHandler& page;
        ReportExportAdapter& exporter;
        ImageActionHandler& imagePage;  // each object's result beside its region
        const workstation::ProjectEntryController& projects;
        SettingsStore& settings;         // the format options and the instrument's calibration
        SettingsEditor& settingsEditor;  // saves changed format options
        const AnalysisObjectStore& objects;  // the session's spectrum of an object with none stored
    };

    // Installs the page's hooks.
    explicit ReportContent(Parts parts);

    ReportContent(const ReportContent&) = delete;
    ReportContent& operator=(const ReportContent&) = delete;

    // The settings' format options to the page, and from then on each change saved; once the
    // settings are loaded, so that starting saves nothing.
    void publishFormatOptions();
    // The report centre's content of the project; the images page takes each object's result.
    QVariantMap snapshot(const models::ProjectSnapshot& project);

private:
    void saveFormatOptions();

    Parts parts_;
};

}  // namespace tyx::desktop
