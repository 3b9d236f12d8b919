#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace tyx::desktop {

class ShellBridge;

// The QML entry point for starting work: create and open projects, the recent-projects list,
// the save folder and sample image of a new project, connecting the device and the quick
// actions. dispatch() maps the creation form's action ids onto the same operations. Connect,
// disconnect and quick settings fall back to the shell bridge without a hook; every other
// missing hook answers false. Arguments are passed on unchecked: the hooks decide.
class SessionHubActionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList recentProjects READ recentProjects NOTIFY recentProjectsChanged)
    Q_PROPERTY(QVariantMap deviceStatus READ deviceStatus NOTIFY deviceStatusChanged)
    Q_PROPERTY(QString connectionError READ connectionError NOTIFY connectionErrorChanged)

public:
    using PayloadHook = std::function<bool(const QString& requestPayload)>;
    using PathHook = std::function<bool(const QString& projectPath)>;
    using ActionHook = std::function<bool()>;
    using ListProvider = std::function<QVariantList()>;
    using FolderChooser = std::function<QString()>;
    using ImageResolver = std::function<QString(const QString& requestedPath)>;

    struct Handlers {
        PayloadHook createProject;
        PathHook openProject;
        ActionHook refreshProjects;
        ListProvider recentProjects;
        FolderChooser browseProjectLocation;
        ImageResolver uploadSampleImage;
        ActionHook connectDevice;
        ActionHook disconnectDevice;
        ActionHook startQuickPoint;
        ActionHook startQuickMap;
        ActionHook startQuickLineScan;
        ActionHook openQuickSettings;
        ActionHook openQuickReport;
    };

    SessionHubActionHandler(ShellBridge* shell, Handlers handlers, QObject* parent = nullptr);
    ~SessionHubActionHandler() override;

    QVariantList recentProjects() const { return recentProjects_; }
    QVariantMap deviceStatus() const { return deviceStatus_; }
    // Why the last connect of the active profile failed, in words; empty once one succeeds.
    QString connectionError() const { return connectionError_; }

    void setDeviceStatus(QVariantMap status);
    void setConnectionError(QString error);

    void setCreateProjectHandler(PayloadHook hook) { hooks_.createProject = std::move(hook); }
    void setOpenProjectHandler(PathHook hook) { hooks_.openProject = std::move(hook); }
    void setRecentProjectsProvider(ListProvider provider) { hooks_.recentProjects = std::move(provider); }
    void setRefreshProjectsHandler(ActionHook hook) { hooks_.refreshProjects = std::move(hook); }
    void setBrowseProjectLocationHandler(FolderChooser hook) { hooks_.browseProjectLocation = std::move(hook); }
    void setUploadSampleImageHandler(ImageResolver hook) { hooks_.uploadSampleImage = std::move(hook); }
    void setConnectDeviceHandler(ActionHook hook) { hooks_.connectDevice = std::move(hook); }
    void setDisconnectDeviceHandler(ActionHook hook) { hooks_.disconnectDevice = std::move(hook); }
    void setStartQuickPointHandler(ActionHook hook) { hooks_.startQuickPoint = std::move(hook); }
    void setStartQuickMapHandler(ActionHook hook) { hooks_.startQuickMap = std::move(hook); }
    void setStartQuickLineScanHandler(ActionHook hook) { hooks_.startQuickLineScan = std::move(hook); }
    void setOpenQuickSettingsHandler(ActionHook hook) { hooks_.openQuickSettings = std::move(hook); }
    void setOpenQuickReportHandler(ActionHook hook) { hooks_.openQuickReport = std::move(hook); }

    // Successful create, open and refresh reload the recent projects.
    Q_INVOKABLE bool createProject();
    Q_INVOKABLE bool createProject(QString requestPayload);
    Q_INVOKABLE bool openProject();
    Q_INVOKABLE bool openProject(QString projectPath);
    Q_INVOKABLE bool refreshProjects();
    Q_INVOKABLE void reloadRecentProjects();
    // The chosen text trimmed; only a non-empty one is signalled and answers true.
    Q_INVOKABLE bool browseProjectLocation();
    Q_INVOKABLE bool uploadSampleImage();
    Q_INVOKABLE bool uploadSampleImage(QString requestedPath);
    // Without a hook the bridge is marked connected and the answer is true.
    Q_INVOKABLE bool connectDevice() const;
    // The bridge is marked disconnected whatever the hook answered; true without a hook.
    Q_INVOKABLE bool disconnectDevice() const;
    Q_INVOKABLE bool startQuickPoint() const;
    Q_INVOKABLE bool startQuickMap() const;
    Q_INVOKABLE bool startQuickLineScan() const;
    // Without a hook the shell shows "tools".
    Q_INVOKABLE bool openQuickSettings() const;
    Q_INVOKABLE bool openQuickReport() const;
    // Action ids are compared exactly, untrimmed; an unknown or empty id answers false.
    Q_INVOKABLE bool dispatch(QString actionId);
    Q_INVOKABLE bool dispatch(QString actionId, QString argument);

signals:
    void recentProjectsChanged();
    void deviceStatusChanged();
    void connectionErrorChanged();
    void projectLocationSelected(QString saveLocation);
    void sampleImageSelected(QString sampleImagePath);

private:
    // The hook's answer; on true the recent projects are reloaded.
    bool runThenReload(bool answer);

    ShellBridge* shell_;
    Handlers hooks_;
    QVariantList recentProjects_;
    QVariantMap deviceStatus_;
    QString connectionError_;
};

}  // namespace tyx::desktop
