#pragma once

// File-system queries shared by the readers of the library. Internal.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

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

// The whole content of a file read in binary mode; nullopt when it cannot be opened or read
// (missing, a folder, no permission).
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

}  // namespace tyx::persistence
