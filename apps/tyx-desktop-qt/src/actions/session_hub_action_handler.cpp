/*
 * Runs project, device and quick-start commands by handing them to injected hooks and answering
 * with a bool. Successful project commands pass through runThenReload, which refreshes the cached
 * recent projects; the two choosers report the chosen path by signal as well. The setters for
 * device status, connection error and recent projects store the new value before they emit, and
 * stay silent when nothing changed, so a QML binding that rereads the property sees current data.
 * dispatch adds no behaviour of its own and ends in the same public methods.
 */
#include "actions/session_hub_action_handler.h"

#include "actions/shell_bridge.h"
#include "actions/user_messages.h"

namespace tyx::desktop {

namespace {

// An unset std::function throws when called; the short circuit turns that case into false.
bool ask(const std::function<bool()>& hook) { return hook && hook(); }

}  // namespace

// The shell pointer may be null, and each use tests for that. It is not owned, so it must outlive
// this object.
SessionHubActionHandler::SessionHubActionHandler(ShellBridge* shell, Handlers handlers, QObject* parent)
    : QObject(parent), shell_(shell), hooks_(std::move(handlers)) {}

SessionHubActionHandler::~SessionHubActionHandler() = default;

void SessionHubActionHandler::setConnectionError(QString error) {
    if (error == connectionError_) {
        return;
    }
    connectionError_ = std::move(error);
    emit connectionErrorChanged();
}

void SessionHubActionHandler::setDeviceStatus(QVariantMap status) {
    // The footer shows the last errors as they are: in words, whatever layer they came from.
    for (const QString& key : {QStringLiteral("lastError"), QStringLiteral("commandLogRecentError")}) {
        // The status is a by-value copy, so writing through the iterator leaves the caller's map
        // alone. A missing key is not added, and a blank error stays as it is.
        const auto it = status.find(key);
        if (it != status.end() && !it->toString().trimmed().isEmpty()) {
            *it = reasonInWords(it->toString());
        }
    }
    // Compared only after the rewriting, because deviceStatus_ holds the worded errors: a raw code
    // would differ from its stored wording and signal a change for an identical status.
    if (status == deviceStatus_) {
        return;
    }
    deviceStatus_ = std::move(status);
    emit deviceStatusChanged();
}

// The hook has already run when this is entered, since its call is the argument; the list is
// therefore read after the project change.
bool SessionHubActionHandler::runThenReload(bool answer) {
    if (answer) {
        reloadRecentProjects();
    }
    return answer;
}

bool SessionHubActionHandler::createProject() { return createProject(QString()); }

bool SessionHubActionHandler::createProject(QString requestPayload) {
    return runThenReload(hooks_.createProject && hooks_.createProject(requestPayload));
}

bool SessionHubActionHandler::openProject() { return openProject(QString()); }

bool SessionHubActionHandler::openProject(QString projectPath) {
    return runThenReload(hooks_.openProject && hooks_.openProject(projectPath));
}

bool SessionHubActionHandler::refreshProjects() { return runThenReload(ask(hooks_.refreshProjects)); }

// Without a provider the list becomes empty, which is signalled only if it held something before.
void SessionHubActionHandler::reloadRecentProjects() {
    QVariantList list = hooks_.recentProjects ? hooks_.recentProjects() : QVariantList();
    if (list == recentProjects_) {
        return;
    }
    recentProjects_ = std::move(list);
    emit recentProjectsChanged();
}

bool SessionHubActionHandler::browseProjectLocation() {
    if (!hooks_.browseProjectLocation) {
        return false;
    }
    // A hook reports a dismissed choice as blank text: "   " trims to nothing and answers false
    // with no signal, while " /data " is signalled as "/data".
    const QString folder = hooks_.browseProjectLocation().trimmed();
    if (folder.isEmpty()) {
        return false;
    }
    emit projectLocationSelected(folder);
    return true;
}

bool SessionHubActionHandler::uploadSampleImage() { return uploadSampleImage(QString()); }

bool SessionHubActionHandler::uploadSampleImage(QString requestedPath) {
    if (!hooks_.uploadSampleImage) {
        return false;
    }
    const QString path = hooks_.uploadSampleImage(requestedPath).trimmed();
    if (path.isEmpty()) {
        return false;
    }
    emit sampleImageSelected(path);
    return true;
}

// With a hook set the bridge is not touched here, even when the answer is true; only the fallback
// marks it connected.
bool SessionHubActionHandler::connectDevice() const {
    if (hooks_.connectDevice) {
        return hooks_.connectDevice();
    }
    if (shell_ != nullptr) {
        shell_->setDeviceConnected(true);
    }
    return true;
}

bool SessionHubActionHandler::disconnectDevice() const {
    // The hook runs first, while the bridge still holds its previous state. A false answer is
    // passed on, yet the bridge ends up disconnected all the same.
    const bool answer = hooks_.disconnectDevice ? hooks_.disconnectDevice() : true;
    if (shell_ != nullptr) {
        shell_->setDeviceConnected(false);
    }
    return answer;
}

bool SessionHubActionHandler::startQuickPoint() const { return ask(hooks_.startQuickPoint); }

bool SessionHubActionHandler::startQuickMap() const { return ask(hooks_.startQuickMap); }

bool SessionHubActionHandler::startQuickLineScan() const { return ask(hooks_.startQuickLineScan); }

bool SessionHubActionHandler::openQuickSettings() const {
    if (hooks_.openQuickSettings) {
        return hooks_.openQuickSettings();
    }
    // This can be false with a valid bridge too: navigateTo holds the move while the current page
    // has unsaved edits.
    return shell_ != nullptr && shell_->navigateTo(QStringLiteral("tools"));
}

bool SessionHubActionHandler::openQuickReport() const { return ask(hooks_.openQuickReport); }

bool SessionHubActionHandler::dispatch(QString actionId) { return dispatch(std::move(actionId), QString()); }

// Only the create, open and upload ids use the argument; the others ignore it. For example,
// "project.openRecent" with "/a" reaches the openProject hook with "/a". A false answer does not
// tell an unknown id from a hook that refused.
bool SessionHubActionHandler::dispatch(QString actionId, QString argument) {
    if (actionId.isEmpty()) {
        return false;
    }
    if (actionId == QLatin1String("project.create")) {
        return createProject(argument);
    }
    if (actionId == QLatin1String("project.open") || actionId == QLatin1String("project.openRecent")) {
        return openProject(argument);
    }
    if (actionId == QLatin1String("project.refresh")) {
        return refreshProjects();
    }
    if (actionId == QLatin1String("project.browseLocation")) {
        return browseProjectLocation();
    }
    if (actionId == QLatin1String("sample.uploadImage")) {
        return uploadSampleImage(argument);
    }
    if (actionId == QLatin1String("device.connect")) {
        return connectDevice();
    }
    if (actionId == QLatin1String("device.disconnect")) {
        return disconnectDevice();
    }
    if (actionId == QLatin1String("quick.point")) {
        return startQuickPoint();
    }
    if (actionId == QLatin1String("quick.map")) {
        return startQuickMap();
    }
    if (actionId == QLatin1String("quick.lineScan")) {
        return startQuickLineScan();
    }
    if (actionId == QLatin1String("quick.settings")) {
        return openQuickSettings();
    }
    if (actionId == QLatin1String("quick.report")) {
        return openQuickReport();
    }
    return false;
}

}  // namespace tyx::desktop
