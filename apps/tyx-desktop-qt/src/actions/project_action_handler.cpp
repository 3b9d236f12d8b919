/*
 * Forwards project commands from QML to injected hooks and keeps the few values the project pages
 * display. Create, open and delete share one path that runs the hook and then navigates, while
 * edits of the open project share another that first refuses an empty argument. The state setters
 * emit only when a value differs, so repeated updates do not wake bound views.
 */
#include "actions/project_action_handler.h"

#include "actions/shell_bridge.h"

namespace tyx::desktop {

namespace {

// Edits of the open project need their id or payload; an empty one never reaches the hook.
bool runWithArgument(const std::function<bool(const QString&)>& hook, const QString& argument) {
    if (argument.isEmpty() || !hook) {
        return false;
    }
    return hook(argument);
}

}  // namespace

ProjectActionHandler::ProjectActionHandler(ShellBridge* shell, QObject* parent) : QObject(parent), shell_(shell) {}

ProjectActionHandler::~ProjectActionHandler() = default;

void ProjectActionHandler::setProjectOverviewSnapshot(QVariantMap snapshot) {
    if (snapshot == projectOverviewSnapshot_) {
        return;
    }
    projectOverviewSnapshot_ = std::move(snapshot);
    emit projectOverviewSnapshotChanged();
}

void ProjectActionHandler::setIsDirty(bool dirty) {
    if (dirty == isDirty_) {
        return;
    }
    isDirty_ = dirty;
    emit isDirtyChanged();
}

void ProjectActionHandler::setCreateProjectError(QString error) {
    if (error == createProjectError_) {
        return;
    }
    createProjectError_ = std::move(error);
    emit createProjectErrorChanged();
}

// The argument may be empty here, unlike in runWithArgument: the overloads of createProject and
// openProject without a parameter pass an empty string on to the hook.
bool ProjectActionHandler::runThenShowProjects(const std::function<bool(const QString&)>& hook,
                                               const QString& argument) {
    if (!hook || !hook(argument)) {
        return false;
    }
    // Reached only after the hook succeeded, so false from here means that there is no shell or
    // that navigation was refused, not that the operation failed.
    return shell_ != nullptr && shell_->navigateTo(QStringLiteral("projects"));
}

bool ProjectActionHandler::createProject() { return createProject(QString()); }

bool ProjectActionHandler::createProject(QString requestPayload) {
    // Cleared before the hook runs, so that an error set during this attempt survives it; clearing
    // afterwards would wipe the new message.
    setCreateProjectError(QString());
    return runThenShowProjects(createProject_, requestPayload);
}

bool ProjectActionHandler::openProject() { return openProject(QString()); }

bool ProjectActionHandler::openProject(QString projectPath) { return runThenShowProjects(openProject_, projectPath); }

bool ProjectActionHandler::deleteProject(QString projectPath) {
    return runThenShowProjects(deleteProject_, projectPath);
}

QVariantMap ProjectActionHandler::checkNewProjectLocation(QString displayName, QString saveLocation) const {
    return locationChecker_ ? locationChecker_(displayName, saveLocation) : QVariantMap{};
}

// The first test matters because calling an empty std::function throws std::bad_function_call.
bool ProjectActionHandler::importData() { return importData_ && importData_(); }

bool ProjectActionHandler::removeGeometry(QString geometryId) { return runWithArgument(removeGeometry_, geometryId); }

bool ProjectActionHandler::updateProjectMetadata(QString requestPayload) {
    return runWithArgument(updateProjectMetadata_, requestPayload);
}

bool ProjectActionHandler::updateSampleProfile(QString requestPayload) {
    return runWithArgument(updateSampleProfile_, requestPayload);
}

QVariantMap ProjectActionHandler::loadProjectOverviewPreview(QString openPath) {
    return overviewPreviewLoader_ ? overviewPreviewLoader_(openPath) : QVariantMap();
}

}  // namespace tyx::desktop
