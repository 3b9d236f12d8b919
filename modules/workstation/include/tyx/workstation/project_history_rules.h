#pragma once

// How recent-projects entries are matched with folders on disk, checked and ordered, and which
// paths a deletion may name.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tyx/persistence/project_history.h"

namespace tyx::workstation {

// The folder a deletion aims at: the path's lexical normal form without a trailing separator,
// or the folder of a "project.xml" it names.
std::filesystem::path delete_target_root(const std::filesystem::path& path);

// Lexically unsafe to delete: empty, a bare root ("/", a drive root), "." or "..".
bool is_unsafe_delete_path(const std::filesystem::path& root);

// The same lexical normal form (no trailing separator), compared byte for byte; no file-system
// lookup, letter case matters.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The path for a UTF-8 text, refusing text that is not well-formed UTF-8 (overlong forms,
// surrogates, values above U+10FFFF, cut sequences). An empty text gives an empty path.
std::optional<std::filesystem::path> path_from_utf8(std::string_view utf8);

// The entry names the folder by its root or, failing that, by its project file.
bool history_entry_matches(const persistence::ProjectHistoryEntry& entry, const std::filesystem::path& root,
                           const std::filesystem::path& projectFile);

// Sets `available` and `unavailableReason` ("invalid-project-path", "missing-root",
// "missing-project-file" or empty) from what is on disk now.
void refresh_availability(persistence::ProjectHistoryEntry& entry);

// Most recently opened first: lastOpenedAt compared as unsigned bytes, greatest first; the
// order of equal times is not kept.
void sort_history_entries(std::vector<persistence::ProjectHistoryEntry>& entries);

}  // namespace tyx::workstation
