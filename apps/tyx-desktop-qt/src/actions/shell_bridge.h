#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include "tyx/models/element_selection.h"

namespace tyx::desktop {

class ProjectActionHandler;
class AnalysisActionHandler;
class AcquisitionActionHandler;
class ImageActionHandler;
class ReportActionHandler;
class SessionHubActionHandler;
class DeviceProfileActionHandler;
class ToolsActionHandler;
class ElementSelectionActionHandler;
class OscilloscopyActionHandler;

// A build-time text as the bridge shows it: trimmed, "unknown" when nothing is left.
QString normalizedBuildText(const char* utf8);
// "branch@commit" of two normalised texts.
QString formatBuildRevision(const QString& branch, const QString& commit);

// User and system states of an element as the shell shows them; unknown codes read as the first
// state ("include", "detected").
QString elementUserStateText(models::ElementUserState state);
QString elementSystemStateText(models::ElementSystemState state);
// The map QML draws one periodic-table cell from.
QVariantMap elementSelectionEntryMap(const models::ElementSelectionEntry& entry);

// The object QML sees as "shellBridge": which page is shown, the build identity, the device
// state, and the page handlers. It is built before every handler; the handlers that navigate or
// mark the device state keep a pointer to it. The handler pointers are set once before the QML
// engine loads and never change, hence CONSTANT.
class ShellBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentPage READ currentPage NOTIFY currentPageChanged)
    Q_PROPERTY(QString deviceState READ deviceState NOTIFY deviceStateChanged)
    Q_PROPERTY(bool deviceConnected READ deviceConnected NOTIFY deviceStateChanged)
    Q_PROPERTY(QString softwareVersion READ softwareVersion CONSTANT)
    Q_PROPERTY(QString sourceBranch READ sourceBranch CONSTANT)
    Q_PROPERTY(QString sourceCommit READ sourceCommit CONSTANT)
    Q_PROPERTY(QString buildRevision READ buildRevision CONSTANT)
    Q_PROPERTY(QObject* projectActions READ projectActions CONSTANT)
    Q_PROPERTY(QObject* analysisActions READ analysisActions CONSTANT)
    Q_PROPERTY(QObject* acquisitionActions READ acquisitionActions CONSTANT)
    Q_PROPERTY(QObject* imageActions READ imageActions CONSTANT)
    Q_PROPERTY(QObject* reportActions READ reportActions CONSTANT)
    Q_PROPERTY(QObject* sessionHubActions READ sessionHubActions CONSTANT)
    Q_PROPERTY(QObject* deviceProfileActions READ deviceProfileActions CONSTANT)
    Q_PROPERTY(QObject* toolsActions READ toolsActions CONSTANT)
    Q_PROPERTY(QObject* elementSelectionActions READ elementSelectionActions CONSTANT)
    Q_PROPERTY(QObject* oscilloscopyActions READ oscilloscopyActions CONSTANT)
    Q_PROPERTY(QStringList unsavedPages READ unsavedPages NOTIFY unsavedPagesChanged)

public:
    // The page ids navigation accepts, in their fixed order; "projects" is the start page.
    static const QStringList& pageIds();

    explicit ShellBridge(QObject* parent = nullptr);
    ~ShellBridge() override;

    QString currentPage() const { return currentPage_; }
    // Pages holding edits their user has not saved, in the order they were marked.
    QStringList unsavedPages() const { return unsavedPages_; }
    QString deviceState() const;
    bool deviceConnected() const { return deviceConnected_; }
    QString softwareVersion() const;
    QString sourceBranch() const;
    QString sourceCommit() const;
    QString buildRevision() const;

    QObject* projectActions() const;
    QObject* analysisActions() const;
    QObject* acquisitionActions() const;
    QObject* imageActions() const;
    QObject* reportActions() const;
    QObject* sessionHubActions() const;
    QObject* deviceProfileActions() const;
    QObject* toolsActions() const;
    QObject* elementSelectionActions() const;
    QObject* oscilloscopyActions() const;

    // Set once by the composition root before the QML engine loads; not owned.
    void setProjectActions(ProjectActionHandler* handler) { projectActions_ = handler; }
    void setAnalysisActions(AnalysisActionHandler* handler) { analysisActions_ = handler; }
    void setAcquisitionActions(AcquisitionActionHandler* handler) { acquisitionActions_ = handler; }
    void setImageActions(ImageActionHandler* handler) { imageActions_ = handler; }
    void setReportActions(ReportActionHandler* handler) { reportActions_ = handler; }
    void setSessionHubActions(SessionHubActionHandler* handler) { sessionHubActions_ = handler; }
    void setDeviceProfileActions(DeviceProfileActionHandler* handler) { deviceProfileActions_ = handler; }
    void setToolsActions(ToolsActionHandler* handler) { toolsActions_ = handler; }
    void setOscilloscopyActions(OscilloscopyActionHandler* handler) { oscilloscopyActions_ = handler; }
    // Also relays the handler's selectionChanged as elementSelectionChanged (once, however
    // often it is called with the same handler).
    void setElementSelectionActions(ElementSelectionActionHandler* handler);

    // One map per element of the current selection, in its order; empty without an
    // element-selection handler (QML then falls back to its own periodic table).
    Q_INVOKABLE QVariantList elementSelectionEntries() const;
    // Trimmed, then matched exactly against pageIds(); false for anything else. The current
    // page answers true without a signal. Leaving a page with unsaved edits is held: false, and
    // leaveRequested asks that page to save or discard first.
    Q_INVOKABLE bool navigateTo(QString page);
    Q_INVOKABLE void setPageUnsaved(QString page, bool unsaved);
    // Quitting asks every page with unsaved edits in turn (shown first); true when none has any.
    Q_INVOKABLE bool requestQuitLeave();
    // The asked page has saved or discarded its edits: the held navigation or quit goes on.
    Q_INVOKABLE void resumeLeave();
    // The user keeps the edits: the held navigation or quit is dropped.
    Q_INVOKABLE void cancelLeave();
    Q_INVOKABLE void showAboutDialog();
    Q_INVOKABLE void showElementSelectionPanel();
    Q_INVOKABLE void setDeviceConnected(bool connected);

signals:
    void currentPageChanged();
    void aboutDialogRequested();
    void elementSelectionRequested();
    void elementSelectionChanged();
    void deviceStateChanged();
    void unsavedPagesChanged();
    // The page must ask its user; target is the page to show next, empty for quitting.
    void leaveRequested(QString page, QString target);
    void quitApproved();

private:
    // Shows the page without the unsaved-edits guard.
    void showPage(const QString& id);

    QString currentPage_;
    QStringList unsavedPages_;
    QString pendingTarget_;
    bool quitPending_ = false;
    bool deviceConnected_ = false;
    ProjectActionHandler* projectActions_ = nullptr;
    AnalysisActionHandler* analysisActions_ = nullptr;
    AcquisitionActionHandler* acquisitionActions_ = nullptr;
    ImageActionHandler* imageActions_ = nullptr;
    ReportActionHandler* reportActions_ = nullptr;
    SessionHubActionHandler* sessionHubActions_ = nullptr;
    DeviceProfileActionHandler* deviceProfileActions_ = nullptr;
    ToolsActionHandler* toolsActions_ = nullptr;
    ElementSelectionActionHandler* elementSelectionActions_ = nullptr;
    OscilloscopyActionHandler* oscilloscopyActions_ = nullptr;
};

}  // namespace tyx::desktop
