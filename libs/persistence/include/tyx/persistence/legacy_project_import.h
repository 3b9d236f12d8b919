#pragma once

// The legacy single-file project "project25.xml": only its outline (project name and
// description, samples and their areas, with names) is converted into a current project tree.

#include <filesystem>
#include <string>
#include <string_view>

#include "tyx/models/project_snapshot.h"
#include "tyx/persistence/persistence_error.h"

namespace tyx::persistence {

// Reads the given legacy file (ProjectDocumentStore::import_legacy_project settles which file
// that is). Code 0 when it cannot be opened, code 3 for a malformed document or a root that is
// neither named "ProjectNode" nor of type "Project".
PersistenceResult<models::ProjectSnapshot> read_legacy_project(const std::filesystem::path& file);

// ASCII letters and digits in lower case, every run of other bytes one "-" (none at either end);
// "legacy" when nothing is left. "Steel Sample #3" gives "steel-sample-3".
std::string legacy_id_slug(std::string_view text);

}  // namespace tyx::persistence
