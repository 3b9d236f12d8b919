#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "actions/unsaved_results.h"

namespace tyx::desktop {

class ShellBridge;

// The QML face of the acquisition page: the analysis objects that can be acquired, the selected
// one, whether an acquisition runs, its live snapshot, the acquisition parameters and whether a
// project is open. Start, stop, selection and parameter changes go to hooks; every intent and
// every refusal is logged in category "acquisition". A successful start sets the running flag
// and shows the acquisition page; a stop clears the flag whatever the hook says; the selection
// is frozen while an acquisition runs. What became of the measured data comes from the base class.
class AcquisitionActionHandler : public UnsavedResults {
    Q_OBJECT
    Q_PROPERTY(QVariantList analysisObjects READ analysisObjects NOTIFY analysisObjectsChanged)
    Q_PROPERTY(QString selectedObjectId READ selectedObjectId NOTIFY selectedObjectIdChanged)
    Q_PROPERTY(bool acquisitionRunning READ acquisitionRunning NOTIFY acquisitionRunningChanged)
    Q_PROPERTY(QVariantMap acquisitionSnapshot READ acquisitionSnapshot WRITE setAcquisitionSnapshot
                   NOTIFY acquisitionSnapshotChanged)
    Q_PROPERTY(QVariantMap acquisitionParameters READ acquisitionParameters NOTIFY acquisitionParametersChanged)
    Q_PROPERTY(bool hasActiveProject READ hasActiveProject NOTIFY hasActiveProjectChanged)
    Q_PROPERTY(QString startRefusal READ startRefusal NOTIFY startRefusalChanged)
    // Why the last parameters were not applied (an energy window outside the spectrum's range);
    // empty after parameters that were.
    Q_PROPERTY(QString parametersRefusal READ parametersRefusal NOTIFY parametersRefusalChanged)

public:
    using StartHandler = std::function<bool()>;
    using ObjectStartHandler = std::function<bool(const QStringList& objectIds, const QVariantMap& params)>;
    using StopAcquisitionHandler = std::function<bool()>;
    using ApplyAcquisitionParametersHandler = std::function<bool(const QVariantMap& parameters)>;
    using SelectionChangedHandler = std::function<void(const QString& objectId)>;
    // The upper end an energy window may have, keV: the beam energy.
    using EnergyLimitProvider = std::function<double()>;
    // Why an object cannot start now (no project, a run under way, no device); empty when it can.
    using StartCheckHandler = std::function<QString(const QString& objectId)>;
    // How long a run of the object would take with the current parameters, seconds; below 0 for a
    // run that ends only when stopped.
    using StartEstimateHandler = std::function<double(const QString& objectId)>;

    // A row's object id: its "id" as text, else its "roiId".
    static QString objectIdOf(const QVariantMap& row);
    // What the page shows for a refused start: "未开始采集：" and the reason in words, known
    // reasons (the device's messages and the start's own codes) translated, others as they are.
    static QString refusalText(const QString& reason);

    explicit AcquisitionActionHandler(ShellBridge* shell, QObject* parent = nullptr);
    ~AcquisitionActionHandler() override;

    QVariantList analysisObjects() const { return analysisObjects_; }
    QString selectedObjectId() const { return selectedObjectId_; }
    bool acquisitionRunning() const { return acquisitionRunning_; }
    QVariantMap acquisitionSnapshot() const { return acquisitionSnapshot_; }
    QVariantMap acquisitionParameters() const { return acquisitionParameters_; }
    bool hasActiveProject() const { return hasActiveProject_; }
    // Why the last start did not run; empty after a start that went through.
    QString startRefusal() const { return startRefusal_; }
    QString parametersRefusal() const { return parametersRefusal_; }

    // The start without an object; nothing in the assembled application installs it.
    void setStartHandler(StartHandler hook) { startHook_ = std::move(hook); }
    void setObjectStartHandler(ObjectStartHandler hook) { objectStartHook_ = std::move(hook); }
    void setStopAcquisitionHandler(StopAcquisitionHandler hook) { stopHook_ = std::move(hook); }
    void setApplyAcquisitionParametersHandler(ApplyAcquisitionParametersHandler hook) {
        applyParametersHook_ = std::move(hook);
    }
    void setSelectionChangedHandler(SelectionChangedHandler hook) { selectionChangedHook_ = std::move(hook); }
    void setEnergyLimitProvider(EnergyLimitProvider provider) { energyLimitProvider_ = std::move(provider); }
    void setStartCheckHandler(StartCheckHandler hook) { startCheckHook_ = std::move(hook); }
    void setStartEstimateHandler(StartEstimateHandler hook) { startEstimateHook_ = std::move(hook); }

    // Clears a selection that is no longer listed; selects the first row when none is selected.
    void setAnalysisObjects(QVariantList objects);
    // Does not call the selection hook.
    void setSelectedObjectId(QString objectId);
    void setAcquisitionRunning(bool running);
    // Per-point spectra never stay in the stored copy: a non-empty "pointSpectra" is emptied and
    // "pointSpectraHandle" removed before the comparison.
    void setAcquisitionSnapshot(QVariantMap snapshot);
    void setAcquisitionParameters(QVariantMap parameters);
    void setHasActiveProject(bool hasProject);
    // Shows refusalText(reason) until the next start; an empty reason gives the general text.
    void refuseStart(const QString& reason);

public slots:
    // Clears the running flag and replaces the snapshot by an error snapshot.
    void onDeviceSessionLost(QString reason = QString());

public:
    Q_INVOKABLE bool startAcquisition();
    Q_INVOKABLE bool startAcquisitionFor(QStringList objectIds, QVariantMap params = QVariantMap());
    Q_INVOKABLE bool stopAcquisition();
    Q_INVOKABLE bool selectObject(QString objectId);
    Q_INVOKABLE bool clearSelection();
    // An energy window (flat, "line" or "map") that is inverted, or whose changed end lies below
    // 0 or above the beam energy, is refused with parametersRefusal: nothing reaches the hook.
    Q_INVOKABLE bool applyAcquisitionParameters(QVariantMap parameters);
    // The one gate before every start, on every page: nothing selected, an unknown object or a
    // refusal of the start check gives {"ready": false, "refusal": the page's text} (also shown
    // as startRefusal); else {"ready": true, "objectName", "confirmOverwrite": whether the
    // object holds a spectrum the run would replace, to be asked before starting}. The
    // connection is checked here, before any prompt.
    Q_INVOKABLE QVariantMap checkStart(QString objectId);

signals:
    void analysisObjectsChanged();
    void selectedObjectIdChanged();
    void acquisitionRunningChanged();
    void acquisitionSnapshotChanged();
    void acquisitionParametersChanged();
    void hasActiveProjectChanged();
    void startRefusalChanged();
    void parametersRefusalChanged();

private:
    bool listsObject(const QString& objectId) const;
    QString firstObjectId() const;
    // Running flag set, acquisition page shown; navigateTo's answer.
    bool enterRunning();
    void setStartRefusal(QString text);
    // A refusal no hook explained gets a general one.
    void refuseStartUnlessExplained();

    ShellBridge* shell_;
    StartHandler startHook_;
    ObjectStartHandler objectStartHook_;
    StopAcquisitionHandler stopHook_;
    ApplyAcquisitionParametersHandler applyParametersHook_;
    SelectionChangedHandler selectionChangedHook_;
    EnergyLimitProvider energyLimitProvider_;
    StartCheckHandler startCheckHook_;
    StartEstimateHandler startEstimateHook_;
    QVariantList analysisObjects_;
    QString selectedObjectId_;
    QVariantMap acquisitionSnapshot_;
    QVariantMap acquisitionParameters_;
    bool acquisitionRunning_ = false;
    bool hasActiveProject_ = false;
    QString startRefusal_;
    QString parametersRefusal_;
};

}  // namespace tyx::desktop
