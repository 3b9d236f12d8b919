#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <utility>

#include "actions/quantification_parameters.h"
#include "actions/spectrum_file_transfer.h"

namespace tyx::desktop {

class ShellBridge;

// The QML face of the analysis page: the analysis objects, the selected one and its analysis
// snapshot, the project's sample profile, the progress of the background analyses, and spectrum
// export and import. The quantification parameters come from the base class, which asks this one
// to re-analyse the selected object after each edit. Spectrum export and import go through
// SpectrumFileTransfer and report through a finished signal as well as their answer. Refusals are
// logged in category "analysis".
class AnalysisActionHandler : public QuantificationParameters {
    Q_OBJECT
    Q_PROPERTY(QVariantList analysisProfiles READ analysisProfiles NOTIFY analysisProfilesChanged)
    Q_PROPERTY(QString selectedProfileId READ selectedProfileId NOTIFY selectedProfileIdChanged)
    Q_PROPERTY(QVariantMap analysisSnapshot READ analysisSnapshot NOTIFY analysisSnapshotChanged)
    Q_PROPERTY(QVariantMap projectSampleProfile READ projectSampleProfile NOTIFY projectSampleProfileChanged)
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
    using ReanalyzeHandler = std::function<bool(const QString& profileId)>;
    using AnalyzeAllHandler = std::function<bool()>;
    using ExportSpectrumHandler = SpectrumFileTransfer::Handler;
    using ImportSpectrumHandler = SpectrumFileTransfer::Handler;

    explicit AnalysisActionHandler(ShellBridge* shell, QObject* parent = nullptr);
    ~AnalysisActionHandler() override;

    QVariantList analysisProfiles() const { return analysisProfiles_; }
    QString selectedProfileId() const { return selectedProfileId_; }
    QVariantMap analysisSnapshot() const { return analysisSnapshot_; }
    QVariantMap projectSampleProfile() const { return projectSampleProfile_; }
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
    void setReanalyzeHandler(ReanalyzeHandler hook) { reanalyzeHook_ = std::move(hook); }
    void setAnalyzeAllHandler(AnalyzeAllHandler hook) { analyzeAllHook_ = std::move(hook); }
    void setExportSpectrumHandler(ExportSpectrumHandler hook) { spectrumFiles_.setExportHandler(std::move(hook)); }
    void setImportSpectrumHandler(ImportSpectrumHandler hook) { spectrumFiles_.setImportHandler(std::move(hook)); }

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
    void setSpectrumDirectory(QString directory) { spectrumFiles_.setDirectory(std::move(directory)); }
    QString spectrumDirectory() const { return spectrumFiles_.directory(); }

    Q_INVOKABLE bool selectProfile(QString profile_id);
    Q_INVOKABLE bool reanalyze(QString profile_id);
    Q_INVOKABLE bool analyzeAll();
    // Without a path in the request, a native dialog asks for the file; on the "offscreen"
    // platform the answer is "pending" instead.
    Q_INVOKABLE bool exportSpectrum(QVariantMap request = QVariantMap());
    Q_INVOKABLE bool importSpectrum(QVariantMap request = QVariantMap());

signals:
    void analysisProfilesChanged();
    void selectedProfileIdChanged();
    void analysisSnapshotChanged();
    void projectSampleProfileChanged();
    void analyzeBatchProgressChanged();
    void spatialAnalysisRunningChanged();
    void selectionAnalysisRunningChanged();
    void hasActiveProjectChanged();
    void spectrumExportFinished(bool accepted, QString filePath, QString message);
    void spectrumImportFinished(bool accepted, QString filePath, QString message);

private:
    bool reanalyzeSelection() override;

    ShellBridge* shell_;
    QVariantList analysisProfiles_;
    QString selectedProfileId_;
    QVariantMap analysisSnapshot_;
    QVariantMap projectSampleProfile_;
    SelectProfileHandler selectProfileHook_;
    ReanalyzeHandler reanalyzeHook_;
    AnalyzeAllHandler analyzeAllHook_;
    SpectrumFileTransfer spectrumFiles_;
    bool analyzeBatchRunning_ = false;
    bool spatialAnalysisRunning_ = false;
    bool selectionAnalysisRunning_ = false;
    int analyzeBatchTotal_ = 0;
    int analyzeBatchDone_ = 0;
    bool hasActiveProject_ = false;
};

}  // namespace tyx::desktop
