#pragma once

// The notice a project workspace sends to its listeners after it committed a change of the
// open project.

#include <cstdint>
#include <string>

namespace tyx::models {

// The numbers are stable; 5, 7 and 11 are reserved and never sent.
enum class ProjectSnapshotChangeKind : std::int32_t {
    ProjectOpened = 0,           // created, opened or imported; target: the project id
    ProjectClosed = 1,           // the open project was deleted; target: its project id
    MetadataUpdated = 2,         // target: the project id
    RoiAnchorAdded = 3,          // target: the new current node id
    SampleUpdated = 4,           // target: the sample id
    AcquisitionImageSaved = 6,   // target: the asset id
    GeometryRenamed = 8,         // target: the geometry id
    GeometryRemoved = 9,         // target: the geometry id
    SpectrumResultSaved = 10,    // target: the payload id
    ElementSelectionSaved = 12,  // target: the project id
};

struct ProjectSnapshotChange {
    ProjectSnapshotChangeKind kind = ProjectSnapshotChangeKind::ProjectOpened;
    std::string targetId;

    bool operator==(const ProjectSnapshotChange&) const = default;
};

}  // namespace tyx::models
