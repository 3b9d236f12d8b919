#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tyx/foundation/platform.h"
#include "tyx/persistence/path_containment.h"
#include "tyx/persistence/spectrum_result.h"

namespace tyx::persistence {

std::unordered_map<std::string, PersistedSpectrumResult> load_spectrum_results(const models::ProjectSnapshot& snapshot) {
    std::unordered_map<std::string, PersistedSpectrumResult> results;
    const auto root = foundation::path_from_utf8(snapshot.metadata.projectRoot);
    for (const auto& reference : snapshot.payloadReferences) {
        if (reference.sourceGeometryId.empty() || reference.relativePath.empty()) {
            continue;
        }
        if (results.contains(reference.sourceGeometryId)) {
            continue;  // the first reference wins; no need to read this one
        }
        // A crafted document must not make us read files outside the project.
        const auto path = resolve_inside_project(root, reference.relativePath);
        if (!path) {
            continue;
        }
        auto result = read_spectrum_result(*path);
        if (!result) {
            continue;
        }
        if (result->pointSpectrumSidecar) {
            const auto sidecar_path = resolve_inside_project(root, result->pointSpectrumSidecar->relativePath);
            if (!sidecar_path) {
                continue;
            }
            read_result_point_spectra(*sidecar_path, *result);
        }
        // Stored distributions and maps are loaded whatever their unit: count-rate maps are the
        // only record of a map scan once its point spectra are not kept, and the report and the
        // reopened project show them as they were stored.
        results.emplace(reference.sourceGeometryId, std::move(*result));
    }
    return results;
}

std::unordered_map<std::string, PersistedSpectrumResult> load_held_partial_results(
    const models::ProjectSnapshot& snapshot) {
    std::unordered_map<std::string, PersistedSpectrumResult> results;
    const auto root = foundation::path_from_utf8(snapshot.metadata.projectRoot);
    for (const auto& geometry : snapshot.geometryReferences) {
        if (!is_safe_file_name_id(geometry.geometryId) || results.contains(geometry.geometryId)) {
            continue;
        }
        const auto path = resolve_inside_project(root, held_partial_result_path(geometry.kind, geometry.geometryId));
        std::error_code missing;
        if (!path || !std::filesystem::is_regular_file(*path, missing)) {
            continue;
        }
        auto result = read_spectrum_result(*path);
        if (!result) {
            continue;
        }
        // Written without point spectra: a sidecar named in it is not ours to read.
        result->pointSpectrumSidecar.reset();
        result->geometryId = geometry.geometryId;
        results.emplace(geometry.geometryId, std::move(*result));
    }
    return results;
}

}  // namespace tyx::persistence
