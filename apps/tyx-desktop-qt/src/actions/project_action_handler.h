#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace tyx::desktop {

class ShellBridge;

// The QML face of project-level operations: the open project's overview and dirty flag, and
// create, open, delete, import, geometry removal, metadata and sample-profile edits and
// read-only previews forwarded to the controller's hooks. Create, open and delete bring the
// shell back to "projects" when they succeed. Writes no log line: a missing hook answers false
// or an empty map.
class ProjectActionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap projectOverviewSnapshot READ projectOverviewSnapshot NOTIFY projectOverviewSnapshotChanged)
    Q_PROPERTY(bool isDirty READ isDirty NOTIFY isDirtyChanged)
    Q_PROPERTY(QString createProjectError READ createProjectError NOTIFY createProjectErrorChanged)

public:
    using PayloadHook = std::function<bool(const QString& requestPayload)>;
    using PathHook = std::function<bool(const QString& projectPath)>;
    using GeometryHook = std::function<bool(const QString& geometryId)>;
    using ImportHook = std::function<bool()>;
    using OverviewPreviewLoader = std::function<QVariantMap(const QString& openPath)>;
    // {"field", "message"} of what stands in the way of a new project there; empty when nothing.
    using LocationChecker = std::function<QVariantMap(const QString& displayName, const QString& saveLocation)>;

    ProjectActionHandler(ShellBridge* shell, QObject* parent = nullptr);
    ~ProjectActionHandler() override;

    QVariantMap projectOverviewSnapshot() const { return projectOverviewSnapshot_; }
    bool isDirty() const { return isDirty_; }
    // Why the last creation did not happen, for the form; cleared by the next attempt.
    QString createProjectError() const { return createProjectError_; }

    void setProjectOverviewSnapshot(QVariantMap snapshot);
    void setIsDirty(bool dirty);
    void setCreateProjectError(QString error);

    void setCreateProjectHandler(PayloadHook hook) { createProject_ = std::move(hook); }
    void setOpenProjectHandler(PathHook hook) { openProject_ = std::move(hook); }
    void setDeleteProjectHandler(PathHook hook) { deleteProject_ = std::move(hook); }
    void setRemoveGeometryHandler(GeometryHook hook) { removeGeometry_ = std::move(hook); }
    void setUpdateProjectMetadataHandler(PayloadHook hook) { updateProjectMetadata_ = std::move(hook); }
    void setUpdateSampleProfileHandler(PayloadHook hook) { updateSampleProfile_ = std::move(hook); }
    // The assembled application installs none: importData answers false there.
    void setImportDataHandler(ImportHook hook) { importData_ = std::move(hook); }
    void setOverviewPreviewLoader(OverviewPreviewLoader loader) { overviewPreviewLoader_ = std::move(loader); }
    void setLocationChecker(LocationChecker checker) { locationChecker_ = std::move(checker); }

    Q_INVOKABLE bool createProject();
    Q_INVOKABLE bool createProject(QString requestPayload);
    Q_INVOKABLE bool openProject();
    Q_INVOKABLE bool openProject(QString projectPath);
    Q_INVOKABLE bool deleteProject(QString projectPath);
    Q_INVOKABLE bool importData();
    Q_INVOKABLE bool removeGeometry(QString geometryId);
    Q_INVOKABLE bool updateProjectMetadata(QString requestPayload);
    Q_INVOKABLE bool updateSampleProfile(QString requestPayload);
    Q_INVOKABLE QVariantMap loadProjectOverviewPreview(QString openPath);
    // The creation form asks while the user types; an empty map without a checker.
    Q_INVOKABLE QVariantMap checkNewProjectLocation(QString displayName, QString saveLocation) const;

signals:
    void projectOverviewSnapshotChanged();
    void isDirtyChanged();
    void createProjectErrorChanged();

private:
    // The hook's answer; on true the shell shows "projects".
    bool runThenShowProjects(const std::function<bool(const QString&)>& hook, const QString& argument);

    ShellBridge* shell_;
    PayloadHook createProject_;
    PathHook openProject_;
    PathHook deleteProject_;
    GeometryHook removeGeometry_;
    PayloadHook updateProjectMetadata_;
    PayloadHook updateSampleProfile_;
    ImportHook importData_;
    OverviewPreviewLoader overviewPreviewLoader_;
    LocationChecker locationChecker_;
    QVariantMap projectOverviewSnapshot_;
    bool isDirty_ = false;
    QString createProjectError_;
};

}  // namespace tyx::desktop
