#pragma once

// File-system queries shared by the readers of the library. Internal.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tyx/foundation/regular_file.h"
#include "tyx/persistence/persistence_error.h"

namespace tyx::persistence {

// The outcome of a status query (following links). A path that does not exist is type
// not_found with no error; `error` is set only when the query itself failed for another
// reason (a name too long, a link loop, a parent folder that cannot be searched).
struct PathStatus {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    std::error_code error;

    bool exists() const { return type != std::filesystem::file_type::not_found && !error; }
    bool is_directory() const { return type == std::filesystem::file_type::directory; }
};

PathStatus query_status(const std::filesystem::path& path);

// Creates the folders above `target` that are missing; false when that fails.
bool create_parent_folders(const std::filesystem::path& target);
// The same, answering the system's reason; empty when the folders are there.
std::error_code create_parent_folders_error(const std::filesystem::path& target);

// The whole content of a document file, read only when it is a regular file of at most
// `max_bytes`. Errors name the document by `name`: code 0 "<name> does not exist" or "<name> is
// not a file" (a folder), code 4 "<name> is not a regular file" (a FIFO or device, which would
// block or never end) or the system's reason, code 3 "<name> is larger than the limit of ...".
PersistenceResult<std::string> read_document_bytes(const std::filesystem::path& file, std::string_view name,
                                                   std::uint64_t max_bytes);

// The error text of the spectrum readers for a file that could not be opened or read:
// "open-failed: <path>" (with the system's reason when there is one beyond absence),
// "not-regular-file: <path>", "file-too-large: <path> is larger than the limit of <limit>".
std::string read_failure_text(foundation::FileReadFailure failure, const std::string& detail,
                              const std::error_code& reason, const std::filesystem::path& path);

}  // namespace tyx::persistence
