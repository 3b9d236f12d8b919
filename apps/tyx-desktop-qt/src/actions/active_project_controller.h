#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "tyx/models/project_snapshot.h"
#include "tyx/models/project_snapshot_change.h"

namespace tyx::workstation {
class ProjectEntryController;
}

namespace tyx::desktop {

// The desktop layer's view of the open project: a private copy of the workspace's snapshot and
// its dirty flag, and the workspace's change notices turned into Qt signals. A change of project
// is a change of presence or of project id; the same project opened again is none.
//
// bind() registers a listener that cannot be removed, so the entry controller must make no
// project change once this object is gone: the owner keeps both for its whole life.
class ActiveProjectController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY projectChanged)
    Q_PROPERTY(bool isDirty READ isDirty NOTIFY dirtyChanged)

public:
    explicit ActiveProjectController(QObject* parent = nullptr);
    ~ActiveProjectController() override;

    // Binds and subscribes (null leaves the object unbound). Takes the open project without
    // projectChanged or snapshotChanged; only dirtyChanged when the flag changes. Every call
    // registers one more listener.
    void bind(workstation::ProjectEntryController* controller);

    bool hasProject() const { return snapshot_.has_value(); }
    bool isDirty() const { return dirty_; }
    // A copy of the cache; never written back.
    std::optional<models::ProjectSnapshot> snapshot() const { return snapshot_; }

    // Reloads the cache from the entry controller; emits nothing.
    void refresh();

signals:
    void projectChanged();
    void snapshotChanged(int kind, QString targetId);
    void dirtyChanged();

private:
    void onSnapshotChange(const models::ProjectSnapshotChange& change);
    std::string projectIdentity() const;
    bool entryControllerDirty() const;

    workstation::ProjectEntryController* entryController_ = nullptr;
    std::optional<models::ProjectSnapshot> snapshot_;
    bool dirty_ = false;
};

}  // namespace tyx::desktop
