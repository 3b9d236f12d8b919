#pragma once

// The file-system steps of the writer and the exports, behind virtual operations so tests can
// make a rename, a removal or a space query fail. No operation throws.

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tyx::oscilloscopy {

class WaveformRepositoryFileOperations {
public:
    virtual ~WaveformRepositoryFileOperations();
    // Bytes available to this user on the volume holding `path`.
    virtual std::uint64_t available_space(const std::filesystem::path& path, std::error_code& ec);
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& ec);
    // True only when the tree was removed without error and `path` is then known to be gone.
    virtual bool remove_directory(const std::filesystem::path& path, std::error_code& ec);
};

class WaveformExportFileOperations {
public:
    virtual ~WaveformExportFileOperations();
    virtual std::uint64_t available_space(const std::filesystem::path& path, std::error_code& ec);
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& ec);
    // Removes one file or empty folder.
    virtual void remove_file(const std::filesystem::path& path, std::error_code& ec);
};

}  // namespace tyx::oscilloscopy
