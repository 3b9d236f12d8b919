#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tyx::foundation {

// The step at which a write failed: the temporary file could not be created, or a later step
// (producing the content, writing, flushing, closing, renaming) failed.
enum class FileWriteStep { none, create, write };

struct FileWriteResult {
    bool ok = false;
    std::string error;  // English, lower case; empty on success
    FileWriteStep failed_step = FileWriteStep::none;
    std::error_code system_error;  // the operating system's error behind the failure, if any
    explicit operator bool() const noexcept { return ok; }
};

// Where the streaming form's content goes: a buffered writer into the temporary file (small
// pieces are gathered, large ones written directly). The first failed write is remembered;
// later writes are ignored and report false.
class AtomicFileSink {
public:
    AtomicFileSink(const AtomicFileSink&) = delete;
    AtomicFileSink& operator=(const AtomicFileSink&) = delete;
    ~AtomicFileSink();

    bool write(const void* data, std::size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    bool good() const noexcept { return !failed_; }

private:
    friend FileWriteResult write_file_atomically(const std::filesystem::path&,
                                                 const std::function<bool(AtomicFileSink&)>&);
    explicit AtomicFileSink(int fd);
    bool write_through(const char* data, std::size_t size);
    bool flush_buffer();

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
    std::error_code error_;
};

// Writes the bytes to a temporary file in the target's folder, flushes it to disk and renames
// it over the target, so a crash or a full disk leaves either the old file or the new one
// whole. The folder must exist. The temporary file is removed on failure.
FileWriteResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same for content too large to build in memory: `content` writes the file through the
// sink; it returns false to give up, which keeps the old file as a failed write does.
FileWriteResult write_file_atomically(const std::filesystem::path& target,
                                      const std::function<bool(AtomicFileSink&)>& content);

// True for the name of a temporary file of the atomic replace, "<target>.tmp-<pid>-<unique>",
// the unique part decimal or lower-case hexadecimal: what a killed save leaves behind.
bool is_atomic_write_temporary_name(std::string_view file_name);

}  // namespace tyx::foundation
