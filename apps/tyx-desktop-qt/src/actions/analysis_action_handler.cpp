#include "actions/analysis_action_handler.h"

#include <algorithm>

#include "tyx/foundation/logging/logger.h"

#define TYX_ANALYSIS_WARN(text) TYX_LOG_WARN("analysis", QString(text).toStdString())

namespace tyx::desktop {

namespace {

bool holdsProfile(const QVariantList& profiles, const QString& id) {
    return std::any_of(profiles.cbegin(), profiles.cend(), [&](const QVariant& row) {
        return row.toMap().value(QStringLiteral("id")).toString() == id;
    });
}

}  // namespace

AnalysisActionHandler::AnalysisActionHandler(ShellBridge* shell, QObject* parent)
    : QuantificationParameters(parent), shell_(shell) {}

AnalysisActionHandler::~AnalysisActionHandler() = default;

bool AnalysisActionHandler::reanalyzeSelection() {
    return selectedProfileId_.isEmpty() ? true : reanalyze(selectedProfileId_);
}

void AnalysisActionHandler::setAnalysisProfiles(QVariantList profiles) {
    if (profiles == analysisProfiles_) {
        return;
    }
    analysisProfiles_ = std::move(profiles);
    emit analysisProfilesChanged();
    if (!selectedProfileId_.isEmpty() && !holdsProfile(analysisProfiles_, selectedProfileId_)) {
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

bool AnalysisActionHandler::selectProfile(QString profile_id) {
    if (profile_id.isEmpty()) {
        return false;
    }
    if (!holdsProfile(analysisProfiles_, profile_id)) {
        TYX_ANALYSIS_WARN(QStringLiteral("selectProfile rejected unknown profile_id=") + profile_id);
        return false;
    }
    if (selectProfileHook_) {
        return selectProfileHook_(profile_id);
    }
    setSelectedProfileId(profile_id);
    return true;
}

bool AnalysisActionHandler::reanalyze(QString profile_id) {
    const QString id = profile_id.isEmpty() ? selectedProfileId_ : profile_id;
    if (id.isEmpty()) {
        return false;
    }
    if (!holdsProfile(analysisProfiles_, id)) {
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

bool AnalysisActionHandler::exportSpectrum(QVariantMap request) {
    // The save dialog proposes the object's name, else its id.
    QString name = analysisSnapshot_.value(QStringLiteral("displayName")).toString();
    if (name.isEmpty()) {
        name = selectedProfileId_.isEmpty() ? QStringLiteral("spectrum") : selectedProfileId_;
    }
    const SpectrumFileTransfer::Outcome outcome = spectrumFiles_.exportSpectrum(std::move(request), name);
    emit spectrumExportFinished(outcome.success, outcome.filePath, outcome.message);
    return outcome.success;
}

bool AnalysisActionHandler::importSpectrum(QVariantMap request) {
    const SpectrumFileTransfer::Outcome outcome = spectrumFiles_.importSpectrum(std::move(request));
    emit spectrumImportFinished(outcome.success, outcome.filePath, outcome.message);
    return outcome.success;
}

}  // namespace tyx::desktop
