#include "tyx/persistence/path_containment.h"

#include <system_error>

#include "tyx/foundation/platform.h"

namespace tyx::persistence {

namespace {

namespace fs = std::filesystem;

// Component-wise, so that "/p/a-b" is not taken as inside "/p/a"; empty trailing names are
// not components.
bool is_within(const fs::path& base, const fs::path& path) {
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end(); ++b) {
        if (b->empty()) {
            continue;
        }
        if (p == path.end() || *p != *b) {
            return false;
        }
        ++p;
    }
    return true;
}

// Where the path really leads: every link on the way to the first missing entry is followed.
// A link that cannot be resolved (dangling, a loop, no permission) has no place and is refused,
// because writing through it could still create something outside.
std::optional<fs::path> resolved_location(const fs::path& canonical_root, const fs::path& normal) {
    fs::path current = canonical_root;
    for (auto part = normal.begin(); part != normal.end(); ++part) {
        if (part->empty() || *part == ".") {
            continue;
        }
        fs::path next = current / *part;
        std::error_code ec;
        const auto status = fs::symlink_status(next, ec);
        if (status.type() == fs::file_type::not_found) {
            // Nothing below a missing entry can be a link yet.
            for (; part != normal.end(); ++part) {
                current /= *part;
            }
            return current;
        }
        if (ec) {
            return std::nullopt;
        }
        if (status.type() == fs::file_type::symlink) {
            next = fs::canonical(next, ec);
            if (ec) {
                return std::nullopt;
            }
        }
        current = std::move(next);
    }
    return current;
}

}  // namespace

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
    // Links inside the folder must not lead out of it; the root itself may be reached through
    // one.
    std::error_code ec;
    const fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (ec) {
        return std::nullopt;
    }
    const auto location = resolved_location(canonical_root, normal);
    if (!location || !is_within(canonical_root, *location)) {
        return std::nullopt;
    }
    return root / normal;
}

}  // namespace tyx::persistence
