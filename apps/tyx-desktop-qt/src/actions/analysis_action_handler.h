#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <utility>

#include "tyx/models/instrument_defaults.h"

namespace tyx::desktop {

class ShellBridge;

// The QML face of the analysis page: the analysis objects, the selected one and its analysis
// snapshot, the project's sample profile, the progress of an analyse-all batch, and the
// quantification parameters the user edits (identification threshold, beam energy, take-off
// angle, background method, stoichiometric oxygen, the advanced tuning map, the analysis
// method). The parameter invokables clamp and store the value themselves, tell the
// settings-changed hook about a change and re-analyse the selected object, changed or not.
// Spectrum export and import ask for the file with a native dialog when the request carries no
// path (not on the "offscreen" platform, where they answer "pending") and report through a
// finished signal as well as their answer. Refusals are logged in category "analysis".
class AnalysisActionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList analysisProfiles READ analysisProfiles NOTIFY analysisProfilesChanged)
    Q_PROPERTY(QString selectedProfileId READ selectedProfileId NOTIFY selectedProfileIdChanged)
    Q_PROPERTY(QVariantMap analysisSnapshot READ analysisSnapshot NOTIFY analysisSnapshotChanged)
    Q_PROPERTY(QVariantMap projectSampleProfile READ projectSampleProfile NOTIFY projectSampleProfileChanged)
    Q_PROPERTY(double identificationThreshold READ identificationThreshold NOTIFY identificationThresholdChanged)
    Q_PROPERTY(double beamEnergyKev READ beamEnergyKev NOTIFY beamEnergyKevChanged)
    Q_PROPERTY(double takeoffAngleDeg READ takeoffAngleDeg NOTIFY takeoffAngleDegChanged)
    Q_PROPERTY(QString backgroundMethod READ backgroundMethod NOTIFY backgroundMethodChanged)
    Q_PROPERTY(bool addStoichiometricOxygen READ addStoichiometricOxygen NOTIFY addStoichiometricOxygenChanged)
    Q_PROPERTY(QVariantMap advancedTuning READ advancedTuning NOTIFY advancedTuningChanged)
    Q_PROPERTY(QString analysisMethod READ analysisMethod NOTIFY analysisMethodChanged)
    Q_PROPERTY(bool analyzeBatchRunning READ analyzeBatchRunning NOTIFY analyzeBatchProgressChanged)
    Q_PROPERTY(int analyzeBatchTotal READ analyzeBatchTotal NOTIFY analyzeBatchProgressChanged)
    Q_PROPERTY(int analyzeBatchDone READ analyzeBatchDone NOTIFY analyzeBatchProgressChanged)
    // Element maps or line distributions of an ended scan are being computed in the background.
    Q_PROPERTY(bool spatialAnalysisRunning READ spatialAnalysisRunning NOTIFY spatialAnalysisRunningChanged)
    // An object selected without a result is being identified or analysed in the background.
    Q_PROPERTY(bool selectionAnalysisRunning READ selectionAnalysisRunning NOTIFY selectionAnalysisRunningChanged)
    Q_PROPERTY(bool hasActiveProject READ hasActiveProject NOTIFY hasActiveProjectChanged)

public:
    using SelectProfileHandler = std::function<bool(const QString& profileId)>;
    using AnalysisMethodHandler = std::function<bool(const QString& method)>;
    using ReanalyzeHandler = std::function<bool(const QString& profileId)>;
    using AnalyzeAllHandler = std::function<bool()>;
    using ExportSpectrumHandler = std::function<QVariantMap(const QVariantMap& request)>;
    using ImportSpectrumHandler = std::function<QVariantMap(const QVariantMap& request)>;
    using SettingsChangedHandler = std::function<void()>;

    // The eight tuning entries a fresh handler starts with.
    static QVariantMap defaultAdvancedTuning();

    explicit AnalysisActionHandler(ShellBridge* shell, QObject* parent = nullptr);
    ~AnalysisActionHandler() override;

    QVariantList analysisProfiles() const { return analysisProfiles_; }
    QString selectedProfileId() const { return selectedProfileId_; }
    QVariantMap analysisSnapshot() const { return analysisSnapshot_; }
    QVariantMap projectSampleProfile() const { return projectSampleProfile_; }
    double identificationThreshold() const { return identificationThreshold_; }
    double beamEnergyKev() const { return beamEnergyKev_; }
    double takeoffAngleDeg() const { return takeoffAngleDeg_; }
    QString backgroundMethod() const { return backgroundMethod_; }
    bool addStoichiometricOxygen() const { return addStoichiometricOxygen_; }
    QVariantMap advancedTuning() const { return advancedTuning_; }
    QString analysisMethod() const { return analysisMethod_; }
    bool analyzeBatchRunning() const { return analyzeBatchRunning_; }
    int analyzeBatchTotal() const { return analyzeBatchTotal_; }
    int analyzeBatchDone() const { return analyzeBatchDone_; }
    bool spatialAnalysisRunning() const { return spatialAnalysisRunning_; }
    void setSpatialAnalysisRunning(bool running) {
        if (std::exchange(spatialAnalysisRunning_, running) != running) {
            emit spatialAnalysisRunningChanged();
        }
    }
    bool selectionAnalysisRunning() const { return selectionAnalysisRunning_; }
    void setSelectionAnalysisRunning(bool running) {
        if (std::exchange(selectionAnalysisRunning_, running) != running) {
            emit selectionAnalysisRunningChanged();
        }
    }
    bool hasActiveProject() const { return hasActiveProject_; }

    void setSelectProfileHandler(SelectProfileHandler hook) { selectProfileHook_ = std::move(hook); }
    void setAnalysisMethodHandler(AnalysisMethodHandler hook) { analysisMethodHook_ = std::move(hook); }
    void setReanalyzeHandler(ReanalyzeHandler hook) { reanalyzeHook_ = std::move(hook); }
    void setAnalyzeAllHandler(AnalyzeAllHandler hook) { analyzeAllHook_ = std::move(hook); }
    void setExportSpectrumHandler(ExportSpectrumHandler hook) { exportSpectrumHook_ = std::move(hook); }
    void setImportSpectrumHandler(ImportSpectrumHandler hook) { importSpectrumHook_ = std::move(hook); }
    void setSettingsChangedHandler(SettingsChangedHandler hook) { settingsChangedHook_ = std::move(hook); }

    // Clears a selection the new list no longer holds.
    void setAnalysisProfiles(QVariantList profiles);
    void setSelectedProfileId(QString profileId);
    void setAnalysisSnapshot(QVariantMap snapshot);
    void setProjectSampleProfile(QVariantMap profile);
    // One analyzeBatchProgressChanged when any of the three differs.
    void setAnalyzeBatchProgress(bool running, int done, int total);
    void setHasActiveProject(bool hasProject);
    // The folder the export and import dialogs open in until the user has chosen a file in one;
    // the home folder when empty.
    void setSpectrumDirectory(QString directory) { spectrumDirectory_ = std::move(directory); }
    QString spectrumDirectory() const { return spectrumDirectory_; }
    // Saved values as they are: no clamp, no hook, no re-analysis. Empty words, an angle not
    // above 0 and values that are not finite numbers are skipped; the tuning map is merged key
    // by key with one advancedTuningChanged.
    void restoreAnalysisSettings(double threshold, QString method, double beamEnergyKev, double takeoffAngleDeg,
                                 QString backgroundMethod, QVariantMap tuning);

    Q_INVOKABLE bool selectProfile(QString profile_id);
    Q_INVOKABLE bool setAnalysisMethod(QString method);
    Q_INVOKABLE bool reanalyze(QString profile_id);
    Q_INVOKABLE bool analyzeAll();
    // The three numeric setters refuse NaN and infinities: nothing stored, no hook, false.
    Q_INVOKABLE bool setIdentificationThreshold(double sigma);
    Q_INVOKABLE bool setBeamEnergy(double kev);
    Q_INVOKABLE bool setTakeoffAngle(double deg);
    Q_INVOKABLE bool setBackgroundMethod(QString method);
    Q_INVOKABLE bool setAddStoichiometricOxygen(bool enabled);
    Q_INVOKABLE bool setAdvancedTuningParam(QString key, double value);
    Q_INVOKABLE bool resetAdvancedTuning();
    Q_INVOKABLE bool exportSpectrum(QVariantMap request = QVariantMap());
    Q_INVOKABLE bool importSpectrum(QVariantMap request = QVariantMap());

signals:
    void analysisProfilesChanged();
    void selectedProfileIdChanged();
    void analysisSnapshotChanged();
    void projectSampleProfileChanged();
    void identificationThresholdChanged();
    void beamEnergyKevChanged();
    void takeoffAngleDegChanged();
    void backgroundMethodChanged();
    void addStoichiometricOxygenChanged();
    void advancedTuningChanged();
    void analysisMethodChanged();
    void analyzeBatchProgressChanged();
    void spatialAnalysisRunningChanged();
    void selectionAnalysisRunningChanged();
    void hasActiveProjectChanged();
    void spectrumExportFinished(bool accepted, QString filePath, QString message);
    void spectrumImportFinished(bool accepted, QString filePath, QString message);

private:
    bool isKnownProfile(const QString& id) const;
    void notifySettingsChanged();
    // What every parameter setter answers once its value is in: the re-analysis of the selected
    // object, or true without a selection.
    bool reanalyzeSelection();
    // Stores a clamped number and re-analyses; refuses what is not finite.
    bool storeParameter(double value, double low, double high, double& field, void (AnalysisActionHandler::*changed)());

    ShellBridge* shell_;
    QVariantList analysisProfiles_;
    QString selectedProfileId_;
    QVariantMap analysisSnapshot_;
    QVariantMap projectSampleProfile_;
    double identificationThreshold_ = 3.0;
    double beamEnergyKev_ = models::kDefaultBeamEnergyKev;
    double takeoffAngleDeg_ = models::kDefaultTakeoffAngleDeg;
    QString backgroundMethod_ = QStringLiteral("snip");
    bool addStoichiometricOxygen_ = false;
    QVariantMap advancedTuning_;
    QString analysisMethod_ = QStringLiteral("zaf");
    SelectProfileHandler selectProfileHook_;
    AnalysisMethodHandler analysisMethodHook_;
    ReanalyzeHandler reanalyzeHook_;
    AnalyzeAllHandler analyzeAllHook_;
    ExportSpectrumHandler exportSpectrumHook_;
    ImportSpectrumHandler importSpectrumHook_;
    SettingsChangedHandler settingsChangedHook_;
    QString spectrumDirectory_;
    QString lastDialogFolder_;  // where the user last chose a spectrum file to export or import
    bool analyzeBatchRunning_ = false;
    bool spatialAnalysisRunning_ = false;
    bool selectionAnalysisRunning_ = false;
    int analyzeBatchTotal_ = 0;
    int analyzeBatchDone_ = 0;
    bool hasActiveProject_ = false;
};

}  // namespace tyx::desktop
