#pragma once

// The project document "project.xml" of a project folder: save, open, and the explicit import
// of the legacy single-file form "project25.xml". Stateless; no call throws.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tyx/models/project_snapshot.h"
#include "tyx/persistence/persistence_error.h"

namespace tyx::persistence {

// The largest project document (and legacy document) that is read; a larger one is refused
// before it is read. The writer's documents stay far below it.
inline constexpr std::uint64_t kMaxProjectDocumentBytes = std::uint64_t{64} << 20;

class ProjectDocumentStore {
public:
    // Creates the root folder with its missing parents and writes root/"project.xml"
    // (write_project_document). Absent on success.
    std::optional<PersistenceError> save_project(const std::filesystem::path& root,
                                                 const models::ProjectSnapshot& snapshot) const;

    // A project root folder or the project.xml inside it, as a snapshot of schema "2.1" whose
    // projectRoot is the folder that holds the file. Schemas "2.0", "2.1" and "2.2" are read;
    // "project25.xml" is refused (code 2).
    PersistenceResult<models::ProjectSnapshot> open_project(const std::filesystem::path& path) const;

    // The legacy file, or a folder that holds it, converted to a snapshot of the current tree.
    // Writes nothing.
    PersistenceResult<models::ProjectSnapshot> import_legacy_project(const std::filesystem::path& path) const;
};

}  // namespace tyx::persistence
