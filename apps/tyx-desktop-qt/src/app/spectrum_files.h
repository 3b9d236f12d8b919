#pragma once

// The analysis page's spectrum files: the selected object's spectrum exported with a row in the
// export index, and a spectrum file imported as a new analysis object. It installs the page's
// hooks; the object's request and context, the recording of an imported spectrum and its save
// come from the others through callbacks.

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tyx/models/acquisition_context.h"
#include "tyx/models/analysis_request.h"

namespace tyx::persistence {
struct SpectrumFileInfo;
}  // namespace tyx::persistence
namespace tyx::workstation {
class ProjectEntryController;
}  // namespace tyx::workstation

namespace tyx::desktop {

class AcquisitionActionHandler;
class AnalysisActionHandler;
class SettingsEditor;
class SettingsStore;
struct AcquisitionObjectState;
struct AnalysisObjectStore;

// GUI thread only.
class SpectrumFiles {
public:
    struct Parts {
        AnalysisActionHandler& analysisPage;  // the selected object; shows an imported spectrum
        const AcquisitionActionHandler& acquisitionPage;  // the words of a failed save
        AnalysisObjectStore& objects;
        const workstation::ProjectEntryController& projects;
        const SettingsStore& settings;        // what the export index records
        const SettingsEditor& settingsEditor;  // the export folder
    };
    struct Callbacks {
        // The object's whole spectrum as its analysis reads it (counts, calibration, conditions).
        std::function<models::AnalysisRequest(const std::string& objectId)> analysisInput;
        std::function<std::optional<models::AcquisitionContext>(const std::string& objectId)> acquisitionContext;
        // An imported spectrum recorded as the object's finished acquisition; false when refused.
        std::function<bool(const QVariantMap& snapshot, const std::string& objectId)> recordAcquired;
        // True when the object's spectrum is on disk now; a failure stays on the page.
        std::function<bool(const std::string& objectId)> persist;
    };

    SpectrumFiles(Parts parts, Callbacks callbacks);

    SpectrumFiles(const SpectrumFiles&) = delete;
    SpectrumFiles& operator=(const SpectrumFiles&) = delete;

    // "outputPath": MCA, EMSA/MSA or CSV by its extension (".mca" appended to any other).
    QVariantMap exportSelected(const QVariantMap& request);
    // "inputPath": kept in the open project under a name after the file.
    QVariantMap import(const QVariantMap& request);
    // The imported spectra among the analysis objects: the open project's, then those whose
    // first save has not succeeded yet, appended to objects that do not list them already.
    void appendImported(std::vector<AcquisitionObjectState>& objects) const;

private:
    void recordExportToIndex(const QString& writtenPath, const std::string& indexFormat, const std::string& objectId,
                             const std::string& objectName, std::uint64_t channelCount,
                             const persistence::SpectrumFileInfo& info);

    Parts parts_;
    Callbacks callbacks_;
};

}  // namespace tyx::desktop
