/*
 * Prepares the folder of a project on disk and completes a snapshot in memory. One operation
 * creates the payload directories, one sweeps out temporary files that interrupted saves and
 * exports left behind, and one derives missing sample and area records from the project tree. They
 * share no state and need no particular order. The sweep picks files by type, name and age.
 */
#include "tyx/persistence/project_folder_layout.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "tyx/foundation/atomic_file.h"

namespace tyx::persistence {

using namespace tyx::models;

namespace {

// "<target>.part-<pid>": the file a report export prints into before renaming it over its target.
bool is_interrupted_export_name(std::string_view name) {
    // For "report.pdf.part-1234" the mark is at 10 and the pid starts at 16. A mark at 0 means no
    // target name precedes it, so the name is refused. Ten digits are enough for 4294967295, the
    // largest 32-bit value.
    const auto mark = name.rfind(".part-");
    if (mark == std::string_view::npos || mark == 0) {
        return false;
    }
    const std::string_view pid = name.substr(mark + 6);
    return !pid.empty() && pid.size() <= 10 &&
           std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_interrupted_save_leftover_name(std::string_view file_name) {
    return foundation::is_atomic_write_temporary_name(file_name) || is_interrupted_export_name(file_name);
}

std::optional<PersistenceError> ProjectFolderLayout::create_payload_directories(
    const std::filesystem::path& root) const {
    const std::filesystem::path payloads = root / "payloads";
    // Existing directories are no error, so this can run again on a complete folder. The first
    // failure stops the loop and leaves the folders made so far.
    for (const auto& folder : {payloads / "image-context", payloads / "samples", payloads / "results" / "point",
                               payloads / "results" / "line", payloads / "results" / "surface"}) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            return PersistenceError{PersistenceErrorCode::IoFailure, root, ec.message()};
        }
    }
    return std::nullopt;
}

std::size_t ProjectFolderLayout::remove_interrupted_save_leftovers(
    const std::filesystem::path& root, std::chrono::system_clock::time_point cutoff) const {
    namespace fs = std::filesystem;
    std::size_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code entryError;
        // The type is read without following links, so a symlink with a matching name stays. A
        // failed query also gives a type other than regular, which skips the entry without ending
        // the walk.
        if (entry.symlink_status(entryError).type() != fs::file_type::regular ||
            !is_interrupted_save_leftover_name(entry.path().filename().string())) {
            continue;
        }
        const auto written = entry.last_write_time(entryError);
        // A file written at or after the cutoff is kept, since a save still running may own it.
        if (entryError || std::chrono::file_clock::to_sys(written) >= cutoff) {
            continue;
        }
        if (fs::remove(entry.path(), entryError)) {
            ++removed;
        }
    }
    return removed;
}

void complete_project_content(ProjectSnapshot& snapshot, std::string_view source_schema_version) {
    // With both lists filled the snapshot is left entirely alone, including its default area and
    // source schema version.
    if (!snapshot.samples.empty() && !snapshot.areas.empty()) {
        return;
    }
    const ProjectTreeNode* sample_node = snapshot.rootNode.find_first_of_kind(ProjectNodeKind::Sample);
    const ProjectTreeNode* area_node = snapshot.rootNode.find_first_of_kind(ProjectNodeKind::Area);

    if (snapshot.samples.empty() && sample_node != nullptr) {
        SampleRecord sample;
        sample.sampleId = sample_node->sampleId.value_or("sample-1");
        sample.displayName = sample_node->name;
        sample.materialCategory = "未知";
        sample.sampleType = "未知";
        sample.status = "未知";
        sample.preparationMethod = "未知";
        sample.createdAt = snapshot.metadata.createdAt;
        sample.updatedAt = snapshot.metadata.lastSavedAt;
        sample.dimensions.lengthUnit = "mm";
        sample.dimensions.widthUnit = "mm";
        sample.dimensions.thicknessUnit = "mm";
        sample.profileCompletionStatus = "needs-completion";
        snapshot.samples.push_back(std::move(sample));
    }

    if (snapshot.areas.empty() && area_node != nullptr) {
        AreaRecord area;
        area.areaId = area_node->areaId.value_or("area-1");
        if (area_node->sampleId) {
            area.sampleId = *area_node->sampleId;
        } else if (!snapshot.samples.empty()) {
            // The sample step has to come first: a sample it has just added is found here and
            // linked to the area.
            area.sampleId = snapshot.samples.front().sampleId;
        } else {
            area.sampleId = "sample-1";
        }
        area.displayName = area_node->name;
        if (!area_node->children.empty()) {
            area.imageContextNodeId = area_node->children.front().id;
        }
        snapshot.areas.push_back(std::move(area));
    }

    // Only an empty default is filled, so an existing choice survives.
    if (!snapshot.samples.empty() && !snapshot.areas.empty() && snapshot.samples.front().defaultAreaId.empty()) {
        snapshot.samples.front().defaultAreaId = snapshot.areas.front().areaId;
    }
    if (!source_schema_version.empty()) {
        snapshot.metadata.sourceSchemaVersion = std::string(source_schema_version);
    }
}

}  // namespace tyx::persistence
