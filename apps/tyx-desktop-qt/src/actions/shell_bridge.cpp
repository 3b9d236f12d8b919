/*
 * Keeps the shell's navigation state and guards it against losing unsaved edits. navigateTo and
 * requestQuitLeave either proceed or park the request in pendingTarget_ or quitPending_ and emit
 * leaveRequested; the asked page then answers through resumeLeave or cancelLeave. At most one
 * request is parked, and a newer one replaces it. The remaining code turns build texts, element
 * states and the device flag into values that QML can read.
 */
#include "actions/shell_bridge.h"

#include <QVariantMap>
#include <utility>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "actions/device_profile_action_handler.h"
#include "actions/element_selection_action_handler.h"
#include "actions/image_action_handler.h"
#include "actions/oscilloscopy_action_handler.h"
#include "actions/project_action_handler.h"
#include "actions/report_action_handler.h"
#include "actions/session_hub_action_handler.h"
#include "actions/tools_action_handler.h"
#include "build_identity.h"

namespace tyx::desktop {

// Null is treated as empty text, so it also ends as "unknown"; " main " becomes "main".
QString normalizedBuildText(const char* utf8) {
    const QString text = QString::fromUtf8(utf8 != nullptr ? utf8 : "").trimmed();
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

QString formatBuildRevision(const QString& branch, const QString& commit) {
    // The two-argument arg() substitutes in one pass, so a "%2" inside the branch name stays
    // literal.
    return QStringLiteral("%1@%2").arg(branch, commit);
}

QString elementUserStateText(models::ElementUserState state) {
    // There is no default case: a value that matches no label skips the switch and reaches the
    // same final return as Include.
    switch (state) {
        case models::ElementUserState::Exclude:
            return QStringLiteral("exclude");
        case models::ElementUserState::Unselected:
            return QStringLiteral("unselected");
        case models::ElementUserState::Include:
            break;
    }
    return QStringLiteral("include");
}

QString elementSystemStateText(models::ElementSystemState state) {
    switch (state) {
        case models::ElementSystemState::TentativeDetected:
            return QStringLiteral("tentative_detected");
        case models::ElementSystemState::UnexpectedDetected:
            return QStringLiteral("unexpected_detected");
        case models::ElementSystemState::Missing:
            return QStringLiteral("missing");
        case models::ElementSystemState::Detected:
            break;
    }
    return QStringLiteral("detected");
}

QVariantMap elementSelectionEntryMap(const models::ElementSelectionEntry& entry) {
    const QString userState = elementUserStateText(entry.userState);
    // "state" and "userState" carry the same text, so both keys must change together.
    return {
        {QStringLiteral("symbol"), QString::fromStdString(entry.symbol)},
        {QStringLiteral("atomicNumber"), static_cast<int>(entry.atomicNumber)},
        {QStringLiteral("state"), userState},
        {QStringLiteral("userState"), userState},
        {QStringLiteral("systemState"), elementSystemStateText(entry.systemState)},
    };
}

// Built once on first use. A page missing here cannot be reached through navigateTo.
const QStringList& ShellBridge::pageIds() {
    static const QStringList ids = {
        QStringLiteral("sessionHub"),     QStringLiteral("projects"),     QStringLiteral("projectCreate"),
        QStringLiteral("images"),         QStringLiteral("acquisition"),  QStringLiteral("analysis"),
        QStringLiteral("reportCenter"),   QStringLiteral("tools"),        QStringLiteral("deviceProfiles"),
        QStringLiteral("oscilloscope"),   QStringLiteral("about"),        QStringLiteral("tyxWorkspace"),
    };
    return ids;
}

ShellBridge::ShellBridge(QObject* parent) : QObject(parent), currentPage_(QStringLiteral("projects")) {}

ShellBridge::~ShellBridge() = default;

QString ShellBridge::deviceState() const {
    return deviceConnected_ ? QStringLiteral("就绪") : QStringLiteral("未连接");
}

QString ShellBridge::softwareVersion() const { return QStringLiteral("6.0"); }

QString ShellBridge::sourceBranch() const { return normalizedBuildText(build_identity::kSourceBranch); }

QString ShellBridge::sourceCommit() const { return normalizedBuildText(build_identity::kSourceCommit); }

QString ShellBridge::buildRevision() const { return formatBuildRevision(sourceBranch(), sourceCommit()); }

// Converting to QObject* needs the complete handler types, which the header only forward-declares;
// that is why these getters are defined here, next to the includes.
QObject* ShellBridge::projectActions() const { return projectActions_; }
QObject* ShellBridge::analysisActions() const { return analysisActions_; }
QObject* ShellBridge::acquisitionActions() const { return acquisitionActions_; }
QObject* ShellBridge::imageActions() const { return imageActions_; }
QObject* ShellBridge::reportActions() const { return reportActions_; }
QObject* ShellBridge::sessionHubActions() const { return sessionHubActions_; }
QObject* ShellBridge::deviceProfileActions() const { return deviceProfileActions_; }
QObject* ShellBridge::toolsActions() const { return toolsActions_; }
QObject* ShellBridge::elementSelectionActions() const { return elementSelectionActions_; }
QObject* ShellBridge::oscilloscopyActions() const { return oscilloscopyActions_; }

void ShellBridge::setElementSelectionActions(ElementSelectionActionHandler* handler) {
    elementSelectionActions_ = handler;
    if (handler != nullptr) {
        connect(handler, &ElementSelectionActionHandler::selectionChanged, this,
                &ShellBridge::elementSelectionChanged, Qt::UniqueConnection);
    }
}

// Builds a new list from the handler's current selection on every call, so QML has to call again
// after elementSelectionChanged.
QVariantList ShellBridge::elementSelectionEntries() const {
    QVariantList entries;
    if (elementSelectionActions_ == nullptr) {
        return entries;
    }
    const models::ElementSelectionSnapshot selection = elementSelectionActions_->currentSelection();
    entries.reserve(static_cast<qsizetype>(selection.entries.size()));
    for (const models::ElementSelectionEntry& entry : selection.entries) {
        entries.append(elementSelectionEntryMap(entry));
    }
    return entries;
}

bool ShellBridge::navigateTo(QString page) {
    const QString id = page.trimmed();
    if (id.isEmpty() || !pageIds().contains(id)) {
        return false;
    }
    // Tested before the unsaved check, so asking for the page already shown never prompts, even
    // when it holds edits.
    if (id == currentPage_) {
        return true;
    }
    if (unsavedPages_.contains(currentPage_)) {
        // The request is stored before the signal because a directly connected slot may call
        // resumeLeave or cancelLeave before emit returns. With "images" unsaved, navigateTo("
        // tools ") parks "tools", emits leaveRequested("images", "tools") and answers false, even
        // if the slot has already resumed the move.
        pendingTarget_ = id;
        quitPending_ = false;
        emit leaveRequested(currentPage_, id);
        return false;
    }
    showPage(id);
    return true;
}

void ShellBridge::showPage(const QString& id) {
    if (id != currentPage_) {
        currentPage_ = id;
        emit currentPageChanged();
    }
}

void ShellBridge::setPageUnsaved(QString page, bool unsaved) {
    const QString id = page.trimmed();
    // Leaves early when the mark already matches, which keeps each id in the list at most once.
    // The id is not checked against pageIds().
    if (id.isEmpty() || unsavedPages_.contains(id) == unsaved) {
        return;
    }
    if (unsaved) {
        unsavedPages_.append(id);
    } else {
        unsavedPages_.removeAll(id);
    }
    emit unsavedPagesChanged();
}

bool ShellBridge::requestQuitLeave() {
    if (unsavedPages_.isEmpty()) {
        return true;
    }
    // The page marked earliest is asked first. It is shown before leaveRequested goes out, so the
    // user sees the page the question is about.
    const QString page = unsavedPages_.first();
    pendingTarget_.clear();
    quitPending_ = true;
    showPage(page);
    emit leaveRequested(page, QString());
    return false;
}

void ShellBridge::resumeLeave() {
    if (quitPending_) {
        // Starts the check over, so the page must have cleared its mark with setPageUnsaved(page,
        // false) or it is asked again. With "images" and "tools" marked, the first resume asks
        // "tools" and the second finds the list empty and emits quitApproved. A quit that never
        // had to wait gets only the true answer, without that signal.
        if (requestQuitLeave()) {
            quitPending_ = false;
            emit quitApproved();
        }
        return;
    }
    // Emptied before showPage emits, so a navigation started from that signal can park its own
    // target, and a second resumeLeave does nothing.
    const QString target = std::exchange(pendingTarget_, QString());
    if (!target.isEmpty()) {
        // Asked once: a page that still holds edits after its answer is not asked again.
        showPage(target);
    }
}

// The unsaved marks stay, and a page brought up by requestQuitLeave remains the current one.
void ShellBridge::cancelLeave() {
    pendingTarget_.clear();
    quitPending_ = false;
}

void ShellBridge::showAboutDialog() { emit aboutDialogRequested(); }

void ShellBridge::showElementSelectionPanel() { emit elementSelectionRequested(); }

void ShellBridge::setDeviceConnected(bool connected) {
    if (connected == deviceConnected_) {
        return;
    }
    // deviceState is derived from this flag, so one signal serves both properties.
    deviceConnected_ = connected;
    emit deviceStateChanged();
}

}  // namespace tyx::desktop
