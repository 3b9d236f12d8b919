/*
 * Ties the periodic-table page to one selection store, the open project and the peaks an
 * identification labelled. The page edits the store directly; its selectionChanged signal ends in
 * storeUserChange, which saves the selection and then calls the owner's callback. Loads and marks
 * write to the same store with loading_ raised, so signals they cause stop there. When the dialog
 * is requested, the labels of the page in front are collected and split into detected and
 * tentative elements with the help of the confusable-element search. The page borrows the store
 * from construction until the destructor takes it back.
 */
#include "app/element_selection.h"

#include <QFile>
#include <QObject>
#include <algorithm>
#include <set>
#include <utility>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "actions/element_selection_action_handler.h"
#include "actions/shell_bridge.h"
#include "app/settings_store.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/models/instrument_defaults.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

// Peaks this close to a line an included element shares are taken as that element's.
constexpr double kExplainedPeakToleranceKev = 0.08;

const char* const kPeriodicTableResource =
    ":/qt/qml/TyxDesktop/resources/algorithm/periodic-table/periodic_table_of_elements.json";

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

// parts_ holds references, and the destructor still calls the page, so the page must outlive this
// object.
ElementSelection::ElementSelection(Parts parts, std::function<void()> changedByUser)
    : parts_(parts), changedByUser_(std::move(changedByUser)) {
    parts_.page.setStore(&store_);
    parts_.page.setConfusableElementsProvider([this](const QString& symbol) { return confusableRows(symbol); });
    // The lambdas capture this, which Qt does not track: it drops a connection when the sender or
    // the context goes, not when this object does. The handles are kept for the destructor for
    // that reason.
    connections_.push_back(QObject::connect(&parts_.page, &ElementSelectionActionHandler::selectionChanged,
                                            &parts_.context, [this] { storeUserChange(); }));
    connections_.push_back(QObject::connect(&parts_.shell, &ShellBridge::elementSelectionRequested, &parts_.context,
                                            [this] { markObjectInView(); }));
}

ElementSelection::~ElementSelection() {
    // The pages outlive this store: they must not reach it as they go.
    for (const QMetaObject::Connection& connection : connections_) {
        // Done before the store is taken away, so a signal raised by setStore(nullptr) cannot end
        // in storeUserChange.
        QObject::disconnect(connection);
    }
    parts_.page.setConfusableElementsProvider({});
    parts_.page.setStore(nullptr);
}

void ElementSelection::loadDefaults() {
    // Held until the function returns: a selectionChanged raised by the load meets the early
    // return in storeUserChange and is not written into the project.
    const FlagGuard loading(loading_);
    QByteArray catalogue;
    QFile file(QString::fromLatin1(kPeriodicTableResource));
    if (file.open(QIODevice::ReadOnly)) {
        catalogue = file.readAll();
    } else {
        // Not fatal: the load goes on with an empty catalogue.
        TYX_LOG_WARN("analysis", std::string("periodic table resource missing: ") + kPeriodicTableResource);
    }
    parts_.page.loadSelection(
        loadDefaultElementSelection(parts_.settings.current(), parts_.shell.buildRevision(), catalogue));
}

void ElementSelection::loadForOpenProject() {
    loadDefaults();
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    // Having neither entries nor a source revision means nothing was stored, and the defaults
    // stand. A stored selection with a revision but no entries is still applied.
    if (!project || (project->elementSelection.entries.empty() && project->elementSelection.sourceRevision.empty())) {
        return;
    }
    const FlagGuard loading(loading_);
    // Reads the baseline that loadDefaults has just set up, so the two steps cannot be swapped.
    parts_.page.applySelection(applyStoredElementSelection(store_.baseline(), project->elementSelection));
}

void ElementSelection::markFound(const PeakEnergies& peakEnergies, const std::vector<std::string>& unexpected) {
    const models::ElementSelectionSnapshot& selection = store_.current();
    const analysis::ConfusableSearchOptions options = confusableSearchOptions(parts_.analysisPage.beamEnergyKev());
    // An included element's shared line can account for a peak: at 6.40 keV it lies 0.06 from a
    // line at 6.46, inside the 0.08 tolerance.
    const DetectedElementPartition partition = partitionDetectedElements(
        peakEnergies, includedValidSymbols(selection), summarizeElementSelection(selection).validCount,
        [this, options](const std::string& symbol) { return parts_.service.find_confusable_elements(symbol, options); },
        kExplainedPeakToleranceKev);
    const FlagGuard loading(loading_);
    store_.apply_system_states(partition.kept, partition.explained, unexpected);
}

void ElementSelection::markObjectInView() {
    const QVariantMap shown = parts_.shell.currentPage() == QStringLiteral("acquisition")
                                  ? parts_.acquisitionPage.acquisitionSnapshot()
                                  : parts_.analysisPage.analysisSnapshot();
    PeakEnergies peakEnergies;
    std::vector<std::string> unexpected;
    QString strongest;
    // Below zero, so that a label with zero or missing counts can still become the strongest.
    double strongestCounts = -1.0;
    for (const QVariant& entry : shown.value(key("peakLabels")).toList()) {
        const QVariantMap label = entry.toMap();
        const QString element = label.value(key("element")).toString();
        if (element.isEmpty()) {
            continue;
        }
        // Unexpected elements stay out of peakEnergies, so they can neither become the strongest
        // nor keep the focus. One element may label several peaks, hence the duplicate check.
        if (label.value(key("state")).toString() == QStringLiteral("unexpected")) {
            if (std::find(unexpected.begin(), unexpected.end(), element.toStdString()) == unexpected.end()) {
                unexpected.push_back(element.toStdString());
            }
            continue;
        }
        appendPeakEnergy(peakEnergies, element.toStdString(), label.value(key("energy")).toDouble());
        if (label.value(key("counts")).toDouble() > strongestCounts) {
            strongestCounts = label.value(key("counts")).toDouble();
            strongest = element;
        }
    }
    markFound(peakEnergies, unexpected);
    // The dialog's detail card shows one element: one of this object's, its strongest unless the
    // user looks at another of them.
    const std::string focused = parts_.page.selectedSymbol().toStdString();
    // With an empty peakEnergies this is false, but strongest is then empty too and the user's
    // focus stays where it was.
    const bool focusShown = std::any_of(peakEnergies.begin(), peakEnergies.end(),
                                        [&focused](const auto& entry) { return entry.first == focused; });
    if (!strongest.isEmpty() && !focusShown) {
        parts_.page.setSelectedSymbol(strongest);
    }
}

void ElementSelection::storeUserChange() {
    if (loading_) {
        return;
    }
    // Without a project the save is skipped, and a failed save is only logged; in both cases the
    // callback still runs, because the selection in the store has changed.
    if (parts_.projects.has_active_project() &&
        !parts_.projects.save_element_selection(parts_.page.currentSelection()).success) {
        TYX_LOG_WARN("project", "failed to persist element selection");
    }
    if (changedByUser_) {
        changedByUser_();
    }
}

analysis::ConfusableSearchOptions ElementSelection::confusableSearchOptions(double beamKev) const {
    analysis::ConfusableSearchOptions options;
    // A beam of 15 keV limits the search to 15; zero or a negative value falls back to the
    // default.
    options.max_energy_kev = beamKev > 0.0 ? beamKev : models::kDefaultBeamEnergyKev;
    // A missing tuning value converts to 0.0, and a negative one is brought to 0.0 as well.
    const double fwhm = parts_.analysisPage.advancedTuning().value(key("detectorFwhm")).toDouble();
    options.reference_fwhm_ev = fwhm > 0.0 ? fwhm : 0.0;
    return options;
}

QVariantList ElementSelection::confusableRows(const QString& symbol) const {
    // Beam energy and tuning are read at each request, so the rows follow the present settings.
    const analysis::ConfusableSearchOptions options = confusableSearchOptions(parts_.analysisPage.beamEnergyKev());
    QVariantList rows;
    for (const models::ConfusableElementRow& row :
         parts_.service.find_confusable_elements(symbol.toStdString(), options)) {
        rows.append(confusableElementRowToVariantMap(row));
    }
    return rows;
}

}  // namespace tyx::desktop
