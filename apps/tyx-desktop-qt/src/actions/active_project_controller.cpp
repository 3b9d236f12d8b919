#include "actions/active_project_controller.h"

#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

ActiveProjectController::ActiveProjectController(QObject* parent) : QObject(parent) {}

ActiveProjectController::~ActiveProjectController() = default;

void ActiveProjectController::bind(workstation::ProjectEntryController* controller) {
    entryController_ = controller;
    refresh();
    const bool dirty = entryControllerDirty();
    if (dirty != dirty_) {
        dirty_ = dirty;
        emit dirtyChanged();
    }
    if (controller != nullptr) {
        controller->add_snapshot_listener(
            [this](const models::ProjectSnapshotChange& change) { onSnapshotChange(change); });
    }
}

void ActiveProjectController::refresh() {
    if (entryController_ == nullptr) {
        snapshot_.reset();
        return;
    }
    snapshot_ = entryController_->snapshot();
}

void ActiveProjectController::onSnapshotChange(const models::ProjectSnapshotChange& change) {
    const bool hadProject = snapshot_.has_value();
    const std::string previousIdentity = projectIdentity();
    refresh();
    const bool hasProjectNow = snapshot_.has_value();
    const std::string identity = projectIdentity();

    const bool wasDirty = dirty_;
    dirty_ = entryControllerDirty();

    if (hadProject != hasProjectNow || previousIdentity != identity) {
        emit projectChanged();
    }
    if (dirty_ != wasDirty) {
        emit dirtyChanged();
    }
    emit snapshotChanged(static_cast<int>(change.kind), QString::fromStdString(change.targetId));
}

std::string ActiveProjectController::projectIdentity() const {
    return snapshot_ ? snapshot_->metadata.projectId : std::string();
}

bool ActiveProjectController::entryControllerDirty() const {
    return entryController_ != nullptr && entryController_->is_dirty();
}

}  // namespace tyx::desktop
