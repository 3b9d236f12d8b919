#include "file_access.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace tyx::persistence {

PathStatus query_status(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    PathStatus result;
    result.type = status.type();
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        result.error = ec;
    }
    return result;
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
    // A folder opens as a stream on POSIX and then reads as empty; it is not a file.
    if (query_status(file).is_directory()) {
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << stream.rdbuf();
    if (stream.bad()) {
        return std::nullopt;
    }
    return std::move(content).str();
}

}  // namespace tyx::persistence
