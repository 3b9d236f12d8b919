#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tyx::foundation {

// The step at which a write failed: the temporary file could not be created, or a later step
// (writing, flushing, closing, renaming) failed.
enum class FileWriteStep { none, create, write };

struct FileWriteResult {
    bool ok = false;
    std::string error;  // English, lower case; empty on success
    FileWriteStep failed_step = FileWriteStep::none;
    explicit operator bool() const noexcept { return ok; }
};

// Writes the bytes to a temporary file in the target's folder, flushes it to disk and renames
// it over the target, so a crash or a full disk leaves either the old file or the new one
// whole. The folder must exist. The temporary file is removed on failure.
FileWriteResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tyx::foundation
