#pragma once

// The one place that decides whether a name or path taken from a project document or a
// caller may touch the file system: an id becomes a file name only when it is one plain name,
// and a project-relative path is followed only while it stays below the project root.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tyx::persistence {

// True when the id can stand as one file or folder name: not empty, not "." or "..", and free
// of "/", "\" and control bytes (below 0x20, and 0x7F).
bool is_safe_file_name_id(std::string_view id);

// The root joined with a project-relative UTF-8 path in its lexical normal form; nullopt when
// the path is empty or absolute, when it leads (lexically, by "..") outside the root, or when a
// symbolic link on the way leads outside the root's canonical folder or cannot be resolved.
// The root itself may be a link.
std::optional<std::filesystem::path> resolve_inside_project(const std::filesystem::path& root,
                                                            std::string_view relative_utf8);

}  // namespace tyx::persistence
