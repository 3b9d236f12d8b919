#pragma once

// The text of project.xml, byte for byte: no declaration, two-space indentation, one tag per
// line, every line ending in a line feed, attributes in a fixed order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tyx/models/project_snapshot.h"
#include "tyx/persistence/persistence_error.h"

namespace tyx::persistence {

// Renders the snapshot and replaces the file atomically (a temporary file in the same folder,
// flushed and renamed), so a failed write keeps the previous document. A node kind or slot kind
// outside its enumeration fails with code 5 before the disk is touched; a temporary file that
// cannot be created fails with code 4 "failed to open project.xml for writing", any later step
// with code 4 "failed to write project.xml". The snapshot is never changed.
std::optional<PersistenceError> write_project_document(const std::filesystem::path& file,
                                                       const models::ProjectSnapshot& snapshot);

// Decimal text; empty when absent.
std::string format_optional_int(const std::optional<std::int32_t>& value);

// printf("%.15g") in the "C" locale; empty when absent.
std::string format_optional_double(const std::optional<double>& value);
std::string format_double(double value);

// "none", "point", "line", "surface"; nullopt for a code outside the enumeration.
std::optional<std::string_view> result_slot_kind_word(models::ResultSlotKind kind);

// "project", "sample", ..., "result-leaf"; nullopt for a code outside the enumeration.
std::optional<std::string_view> project_node_kind_word(models::ProjectNodeKind kind);

}  // namespace tyx::persistence
