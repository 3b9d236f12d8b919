#include "tyx/persistence/path_containment.h"

#include "tyx/foundation/platform.h"

namespace tyx::persistence {

bool is_safe_file_name_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") {
        return false;
    }
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') {
            return false;
        }
    }
    return true;
}

std::optional<std::filesystem::path> resolve_inside_project(const std::filesystem::path& root,
                                                            std::string_view relative_utf8) {
    if (relative_utf8.empty()) {
        return std::nullopt;
    }
    const auto relative = foundation::path_from_utf8(relative_utf8);
    // A root name alone ("C:file" on Windows) or a root directory makes the join leave the root.
    if (relative.has_root_path()) {
        return std::nullopt;
    }
    const auto normal = relative.lexically_normal();
    // The normal form of a relative path keeps its ".." only at the front.
    if (!normal.empty() && *normal.begin() == "..") {
        return std::nullopt;
    }
    return root / normal;
}

}  // namespace tyx::persistence
