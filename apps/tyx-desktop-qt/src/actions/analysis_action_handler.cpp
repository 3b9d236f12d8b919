#include "actions/analysis_action_handler.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "actions/headless.h"
#include "actions/user_messages.h"
#include "tyx/foundation/logging/logger.h"

#define TYX_ANALYSIS_WARN(text) TYX_LOG_WARN("analysis", QString(text).toStdString())

namespace tyx::desktop {

namespace {

const QString kSmoothingWindow = QStringLiteral("smoothingWindow");
const QString kSnipWindow = QStringLiteral("snipWindow");
const QString kLocalMinRadius = QStringLiteral("localMinRadius");
const QString kPeakThreshold = QStringLiteral("peakThreshold");

struct TuningRule {
    const char* key;
    double low;
    double high;
    bool integer;
};

// The accepted range of each tuning entry, bounds included.
constexpr TuningRule kTuningRules[] = {
    {"detectorFwhm", 20.0, 400.0, false},        {"fitWidthScale", 0.05, 3.0, false},
    {"smoothingWindow", 1.0, 31.0, true},        {"peakThreshold", 0.0, 1000000.0, false},
    {"snipWindow", 0.0, 128.0, true},            {"localMinRadius", 1.0, 64.0, true},
    {"identifyTolerance", 0.1, 3.0, false},      {"componentSignificance", 0.0, 0.5, false},
};

const TuningRule* tuningRule(const QString& key) {
    for (const TuningRule& rule : kTuningRules) {
        if (key == QLatin1String(rule.key)) {
            return &rule;
        }
    }
    return nullptr;
}

bool isBackgroundMethod(const QString& method) {
    return method == QLatin1String("local_min") || method == QLatin1String("snip") ||
           method == QLatin1String("kramers") || method == QLatin1String("peak_stripping");
}

// A tuning value given to restoreAnalysisSettings that is a number but not a finite one.
bool isNonFiniteNumber(const QVariant& value) {
    const QMetaType::Type type = QMetaType::Type(value.typeId());
    if (type != QMetaType::Double && type != QMetaType::Float) {
        return false;
    }
    return !std::isfinite(value.toDouble());
}

// A folder that does not exist (yet) would make the dialog open in the working directory.
QString spectrumFolder(const QString& directory) {
    return QDir(directory.isEmpty() || !QDir(directory).exists() ? QDir::homePath() : directory).absolutePath();
}

// The folder last used, while it exists: users expect to go on where they left off.
QString dialogFolder(const QString& lastUsed, const QString& directory) {
    return !lastUsed.isEmpty() && QDir(lastUsed).exists() ? lastUsed : spectrumFolder(directory);
}

struct TransferOutcome {
    bool success;
    QString filePath;
    QString message;
};

// A failure's reason reaches the page in words; its code goes to the log for support.
TransferOutcome outcomeOf(const QVariantMap& result, const QString& path) {
    const bool success = result.value(QStringLiteral("success")).toBool();
    const QString error = result.value(QStringLiteral("error")).toString();
    if (!success) {
        TYX_ANALYSIS_WARN(QStringLiteral("spectrum file transfer failed: ") + path + QStringLiteral(": ") + error);
    }
    return {success,
            result.contains(QStringLiteral("filePath")) ? result.value(QStringLiteral("filePath")).toString() : path,
            success ? error : reasonInWords(error)};
}

}  // namespace

QVariantMap AnalysisActionHandler::defaultAdvancedTuning() {
    return {
        {QStringLiteral("detectorFwhm"), models::kDefaultDetectorFwhmEv},
        {QStringLiteral("fitWidthScale"), 1.0},
        {kSmoothingWindow, 5},
        {kPeakThreshold, -1.0},
        {kSnipWindow, 0},
        {kLocalMinRadius, 4},
        {QStringLiteral("identifyTolerance"), 0.6},
        {QStringLiteral("componentSignificance"), 0.02},
    };
}

AnalysisActionHandler::AnalysisActionHandler(ShellBridge* shell, QObject* parent)
    : QObject(parent), shell_(shell), advancedTuning_(defaultAdvancedTuning()) {}

AnalysisActionHandler::~AnalysisActionHandler() = default;

bool AnalysisActionHandler::isKnownProfile(const QString& id) const {
    return std::any_of(analysisProfiles_.cbegin(), analysisProfiles_.cend(), [&](const QVariant& row) {
        return row.toMap().value(QStringLiteral("id")).toString() == id;
    });
}

void AnalysisActionHandler::notifySettingsChanged() {
    if (settingsChangedHook_) {
        settingsChangedHook_();
    }
}

bool AnalysisActionHandler::reanalyzeSelection() {
    return selectedProfileId_.isEmpty() ? true : reanalyze(selectedProfileId_);
}

void AnalysisActionHandler::setAnalysisProfiles(QVariantList profiles) {
    if (profiles == analysisProfiles_) {
        return;
    }
    analysisProfiles_ = std::move(profiles);
    emit analysisProfilesChanged();
    if (!selectedProfileId_.isEmpty() && !isKnownProfile(selectedProfileId_)) {
        setSelectedProfileId(QString());
    }
}

void AnalysisActionHandler::setSelectedProfileId(QString profileId) {
    if (profileId == selectedProfileId_) {
        return;
    }
    selectedProfileId_ = std::move(profileId);
    emit selectedProfileIdChanged();
}

void AnalysisActionHandler::setAnalysisSnapshot(QVariantMap snapshot) {
    if (snapshot == analysisSnapshot_) {
        return;
    }
    analysisSnapshot_ = std::move(snapshot);
    emit analysisSnapshotChanged();
}

void AnalysisActionHandler::setProjectSampleProfile(QVariantMap profile) {
    if (profile == projectSampleProfile_) {
        return;
    }
    projectSampleProfile_ = std::move(profile);
    emit projectSampleProfileChanged();
}

void AnalysisActionHandler::setAnalyzeBatchProgress(bool running, int done, int total) {
    if (running == analyzeBatchRunning_ && done == analyzeBatchDone_ && total == analyzeBatchTotal_) {
        return;
    }
    analyzeBatchRunning_ = running;
    analyzeBatchDone_ = done;
    analyzeBatchTotal_ = total;
    emit analyzeBatchProgressChanged();
}

void AnalysisActionHandler::setHasActiveProject(bool hasProject) {
    if (hasProject == hasActiveProject_) {
        return;
    }
    hasActiveProject_ = hasProject;
    emit hasActiveProjectChanged();
}

void AnalysisActionHandler::restoreAnalysisSettings(double threshold, QString method, double beamEnergyKev,
                                                    double takeoffAngleDeg, QString backgroundMethod,
                                                    QVariantMap tuning) {
    if (std::isfinite(threshold) && threshold != identificationThreshold_) {
        identificationThreshold_ = threshold;
        emit identificationThresholdChanged();
    }
    if (!method.isEmpty() && method != analysisMethod_) {
        analysisMethod_ = std::move(method);
        emit analysisMethodChanged();
    }
    if (std::isfinite(beamEnergyKev) && beamEnergyKev != beamEnergyKev_) {
        beamEnergyKev_ = beamEnergyKev;
        emit beamEnergyKevChanged();
    }
    if (std::isfinite(takeoffAngleDeg) && takeoffAngleDeg > 0.0 && takeoffAngleDeg != takeoffAngleDeg_) {
        takeoffAngleDeg_ = takeoffAngleDeg;
        emit takeoffAngleDegChanged();
    }
    if (!backgroundMethod.isEmpty() && backgroundMethod != backgroundMethod_) {
        backgroundMethod_ = std::move(backgroundMethod);
        emit backgroundMethodChanged();
    }
    bool tuningChanged = false;
    for (auto it = tuning.cbegin(); it != tuning.cend(); ++it) {
        if (isNonFiniteNumber(it.value())) {
            continue;
        }
        // An absent key reads as an invalid value, so it differs from any real one.
        if (advancedTuning_.value(it.key()) != it.value()) {
            advancedTuning_.insert(it.key(), it.value());
            tuningChanged = true;
        }
    }
    if (tuningChanged) {
        emit advancedTuningChanged();
    }
}

bool AnalysisActionHandler::selectProfile(QString profile_id) {
    if (profile_id.isEmpty()) {
        return false;
    }
    if (!isKnownProfile(profile_id)) {
        TYX_ANALYSIS_WARN(QStringLiteral("selectProfile rejected unknown profile_id=") + profile_id);
        return false;
    }
    if (selectProfileHook_) {
        return selectProfileHook_(profile_id);
    }
    setSelectedProfileId(profile_id);
    return true;
}

bool AnalysisActionHandler::setAnalysisMethod(QString method) {
    if (method.isEmpty()) {
        return false;
    }
    if (!analysisMethodHook_) {
        TYX_ANALYSIS_WARN(QStringLiteral("setAnalysisMethod has no handler, method=") + method);
        return false;
    }
    // The hook re-analyses by itself; the method is kept only when it was accepted.
    if (!analysisMethodHook_(method)) {
        return false;
    }
    if (method != analysisMethod_) {
        analysisMethod_ = std::move(method);
        emit analysisMethodChanged();
        notifySettingsChanged();
    }
    return true;
}

bool AnalysisActionHandler::reanalyze(QString profile_id) {
    const QString id = profile_id.isEmpty() ? selectedProfileId_ : profile_id;
    if (id.isEmpty()) {
        return false;
    }
    if (!isKnownProfile(id)) {
        TYX_ANALYSIS_WARN(QStringLiteral("reanalyze rejected unknown profile_id=") + id);
        return false;
    }
    if (!reanalyzeHook_) {
        TYX_ANALYSIS_WARN(QStringLiteral("reanalyze has no handler"));
        return false;
    }
    return reanalyzeHook_(id);
}

bool AnalysisActionHandler::analyzeAll() {
    if (!analyzeAllHook_) {
        TYX_ANALYSIS_WARN(QStringLiteral("analyzeAll has no handler"));
        return false;
    }
    return analyzeAllHook_();
}

bool AnalysisActionHandler::storeParameter(double value, double low, double high, double& field,
                                           void (AnalysisActionHandler::*changed)()) {
    // NaN would pass any clamp and, never equal to itself, be stored and saved on every call.
    if (!std::isfinite(value)) {
        return false;
    }
    const double clamped = std::clamp(value, low, high);
    if (clamped != field) {
        field = clamped;
        emit(this->*changed)();
        notifySettingsChanged();
    }
    return reanalyzeSelection();
}

bool AnalysisActionHandler::setIdentificationThreshold(double sigma) {
    return storeParameter(sigma, 0.5, 10.0, identificationThreshold_,
                          &AnalysisActionHandler::identificationThresholdChanged);
}

bool AnalysisActionHandler::setBeamEnergy(double kev) {
    return storeParameter(kev, 1.0, 50.0, beamEnergyKev_, &AnalysisActionHandler::beamEnergyKevChanged);
}

bool AnalysisActionHandler::setTakeoffAngle(double deg) {
    return storeParameter(deg, 5.0, 89.0, takeoffAngleDeg_, &AnalysisActionHandler::takeoffAngleDegChanged);
}

bool AnalysisActionHandler::setBackgroundMethod(QString method) {
    if (!isBackgroundMethod(method)) {
        return false;
    }
    if (method != backgroundMethod_) {
        backgroundMethod_ = std::move(method);
        emit backgroundMethodChanged();
        notifySettingsChanged();
    }
    return reanalyzeSelection();
}

bool AnalysisActionHandler::setAddStoichiometricOxygen(bool enabled) {
    // Not a saved setting: no settings-changed hook.
    if (enabled != addStoichiometricOxygen_) {
        addStoichiometricOxygen_ = enabled;
        emit addStoichiometricOxygenChanged();
    }
    return reanalyzeSelection();
}

bool AnalysisActionHandler::setAdvancedTuningParam(QString key, double value) {
    const TuningRule* rule = tuningRule(key);
    if (rule == nullptr || std::isnan(value)) {
        return false;
    }
    QVariant stored;
    if (key == kPeakThreshold && value < 0.0) {
        stored = -1.0;  // automatic
    } else if (rule->integer) {
        // std::round takes halves away from zero; clamping first keeps the conversion defined.
        stored = int(std::clamp(std::round(value), rule->low, rule->high));
    } else {
        stored = std::clamp(value, rule->low, rule->high);
    }
    if (advancedTuning_.value(key) != stored) {
        advancedTuning_.insert(key, stored);
        emit advancedTuningChanged();
        notifySettingsChanged();
    }
    return reanalyzeSelection();
}

bool AnalysisActionHandler::resetAdvancedTuning() {
    QVariantMap defaults = defaultAdvancedTuning();
    if (defaults != advancedTuning_) {
        advancedTuning_ = std::move(defaults);
        emit advancedTuningChanged();
        notifySettingsChanged();
    }
    return reanalyzeSelection();
}

bool AnalysisActionHandler::exportSpectrum(QVariantMap request) {
    const QString outputPath = QStringLiteral("outputPath");
    QString path = request.value(outputPath).toString();
    if (path.isEmpty()) {
        if (isHeadlessPlatform()) {
            emit spectrumExportFinished(false, QString(), QStringLiteral("pending"));
            return false;
        }
        QString name = analysisSnapshot_.value(QStringLiteral("displayName")).toString();
        if (name.isEmpty()) {
            name = selectedProfileId_.isEmpty() ? QStringLiteral("spectrum") : selectedProfileId_;
        }
        path = QFileDialog::getSaveFileName(
            nullptr, QStringLiteral("导出原始谱"),
            QDir(dialogFolder(lastDialogFolder_, spectrumDirectory_)).absoluteFilePath(name + QStringLiteral(".mca")),
            QStringLiteral("MCA 谱文件 (*.mca);;EMSA/MAS 谱文件 (*.msa *.emsa);;CSV 表格 (*.csv)"));
        if (path.isEmpty()) {
            emit spectrumExportFinished(false, QString(), QStringLiteral("cancelled"));
            return false;
        }
        lastDialogFolder_ = QFileInfo(path).absolutePath();
    }
    if (!exportSpectrumHook_) {
        TYX_ANALYSIS_WARN(QStringLiteral("exportSpectrum has no handler"));
        emit spectrumExportFinished(false, path, reasonInWords(QStringLiteral("export-handler-missing")));
        return false;
    }
    request.insert(outputPath, path);
    const TransferOutcome outcome = outcomeOf(exportSpectrumHook_(request), path);
    emit spectrumExportFinished(outcome.success, outcome.filePath, outcome.message);
    return outcome.success;
}

bool AnalysisActionHandler::importSpectrum(QVariantMap request) {
    const QString inputPath = QStringLiteral("inputPath");
    QString path = request.value(inputPath).toString();
    if (path.isEmpty()) {
        if (isHeadlessPlatform()) {
            emit spectrumImportFinished(false, QString(), QStringLiteral("pending"));
            return false;
        }
        path = QFileDialog::getOpenFileName(nullptr, QStringLiteral("导入原始谱"),
                                            dialogFolder(lastDialogFolder_, spectrumDirectory_),
                                            QStringLiteral("谱文件 (*.mca *.msa *.emsa *.csv);;所有文件 (*)"));
        if (path.isEmpty()) {
            emit spectrumImportFinished(false, QString(), QStringLiteral("cancelled"));
            return false;
        }
        lastDialogFolder_ = QFileInfo(path).absolutePath();
    }
    if (!importSpectrumHook_) {
        TYX_ANALYSIS_WARN(QStringLiteral("importSpectrum has no handler"));
        emit spectrumImportFinished(false, path, reasonInWords(QStringLiteral("import-handler-missing")));
        return false;
    }
    request.insert(inputPath, path);
    const TransferOutcome outcome = outcomeOf(importSpectrumHook_(request), path);
    emit spectrumImportFinished(outcome.success, outcome.filePath, outcome.message);
    return outcome.success;
}

}  // namespace tyx::desktop
