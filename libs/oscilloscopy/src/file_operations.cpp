#include "tyx/oscilloscopy/file_operations.h"

namespace tyx::oscilloscopy {

namespace fs = std::filesystem;

namespace {

std::uint64_t space_available(const fs::path& path, std::error_code& ec) {
    const fs::space_info info = fs::space(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(info.available);
}

}  // namespace

WaveformRepositoryFileOperations::~WaveformRepositoryFileOperations() = default;

std::uint64_t WaveformRepositoryFileOperations::available_space(const fs::path& path, std::error_code& ec) {
    return space_available(path, ec);
}

void WaveformRepositoryFileOperations::rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
}

bool WaveformRepositoryFileOperations::remove_directory(const fs::path& path, std::error_code& ec) {
    fs::remove_all(path, ec);
    if (ec) {
        return false;
    }
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        ec.clear();
        return true;
    }
    return false;
}

WaveformExportFileOperations::~WaveformExportFileOperations() = default;

std::uint64_t WaveformExportFileOperations::available_space(const fs::path& path, std::error_code& ec) {
    return space_available(path, ec);
}

void WaveformExportFileOperations::rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
}

void WaveformExportFileOperations::remove_file(const fs::path& path, std::error_code& ec) {
    fs::remove(path, ec);
}

}  // namespace tyx::oscilloscopy
