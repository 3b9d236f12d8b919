#pragma once

// The fixed folders of a project and the completion of documents that hold a tree without
// sample or area records.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tyx/models/project_snapshot.h"
#include "tyx/persistence/persistence_error.h"

namespace tyx::persistence {

// What a killed save leaves: the atomic replace's "<target>.tmp-<pid>-<unique>" and a report
// export's "<target>.part-<pid>".
bool is_interrupted_save_leftover_name(std::string_view file_name);

class ProjectFolderLayout {
public:
    // Creates payloads/image-context, payloads/samples and payloads/results/{point,line,surface}
    // with their missing parents (the root included). Stops at the first folder that cannot be
    // created: code 4, the root's path and the system's text; earlier folders stay.
    std::optional<PersistenceError> create_payload_directories(const std::filesystem::path& root) const;

    // Removes the temporary files that interrupted atomic replaces and report exports left in
    // the project folder and below it: regular files named as is_interrupted_save_leftover_name
    // says and last written
    // before `cutoff` (a save still running is younger). Links are neither followed nor
    // removed; what cannot be listed or removed is left alone. Returns how many were removed.
    std::size_t remove_interrupted_save_leftovers(const std::filesystem::path& root,
                                                  std::chrono::system_clock::time_point cutoff) const;
};

// Gives a snapshot without sample records or without area records one of each, built from the
// first sample node and the first area node of its tree, links the first sample's empty
// defaultAreaId to the first area, and records a non-empty source schema version ("2.0",
// "project25.xml"). A snapshot that already has both is left unchanged. Never fails.
void complete_project_content(models::ProjectSnapshot& snapshot, std::string_view source_schema_version);

}  // namespace tyx::persistence
