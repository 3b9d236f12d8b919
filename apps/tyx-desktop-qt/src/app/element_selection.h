#pragma once

// The periodic-table element selection of the analysis and acquisition pages: it owns the
// selection's store, loads it from the defaults or the open project, stores every user change
// into the project and marks what an identification found. The others read `current()`; a user
// change is told through the callback the composition root wires (the live passes and the
// selected object's analysis follow it). GUI thread only.

#include <QMetaObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <string>
#include <vector>

#include "app/controller_analysis_maps.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/models/element_selection.h"
#include "tyx/workspace/element_selection_store.h"

class QObject;

namespace tyx::analysis {
class AnalysisService;
}
namespace tyx::workstation {
class ProjectEntryController;
}

namespace tyx::desktop {

class AcquisitionActionHandler;
class AnalysisActionHandler;
class ElementSelectionActionHandler;
class SettingsStore;
class ShellBridge;

class ElementSelection {
public:
    struct Parts {
        ElementSelectionActionHandler& page;
        ShellBridge& shell;  // the page in front, the build revision, the dialog's opening
        const AcquisitionActionHandler& acquisitionPage;
        const AnalysisActionHandler& analysisPage;
        const analysis::AnalysisService& service;  // confusable lines
        workstation::ProjectEntryController& projects;
        const SettingsStore& settings;
        QObject& context;  // receiver of the pages' signals
    };
    // `changedByUser` runs after a user change was stored (or there was no project to store it in).
    ElementSelection(Parts parts, std::function<void()> changedByUser);
    ~ElementSelection();

    ElementSelection(const ElementSelection&) = delete;
    ElementSelection& operator=(const ElementSelection&) = delete;

    const models::ElementSelectionSnapshot& current() const { return store_.current(); }

    // The periodic table's defaults with the settings' element lists.
    void loadDefaults();
    // The defaults as the baseline with the open project's stored selection on top, when it has one.
    void loadForOpenProject();
    // The system states of one identification: its peaks' elements detected or, when every peak
    // lies on an included element's line, tentative; `unexpected` the unselected elements an
    // unconstrained identification names. Not a user change.
    void markFound(const PeakEnergies& peakEnergies, const std::vector<std::string>& unexpected);

private:
    // The marks of the object the page in front shows (the acquisition page's shown spectrum,
    // else the analysis page's selected object), as the dialog opens: the last identification
    // written may have been another object's.
    void markObjectInView();
    void storeUserChange();
    // Confusable elements are searched up to the beam energy (20 keV when none) with the tuned FWHM.
    analysis::ConfusableSearchOptions confusableSearchOptions(double beamKev) const;
    QVariantList confusableRows(const QString& symbol) const;

    Parts parts_;
    std::function<void()> changedByUser_;
    std::vector<QMetaObject::Connection> connections_;
    workspace::ElementSelectionStore store_;
    bool loading_ = false;  // a load or a mark is not a user change
};

}  // namespace tyx::desktop
