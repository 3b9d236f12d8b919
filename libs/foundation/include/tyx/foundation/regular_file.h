#pragma once

// Reading files that come from elsewhere (copied project folders, USB sticks, network shares).
// Only regular files are read: a FIFO would block the open forever and a device such as
// /dev/zero would never end, so the open itself does not block and the kind of file is checked
// on the open descriptor before a byte is read. A size limit is checked before reading too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace tyx::foundation {

enum class FileReadFailure {
    none,
    not_found,    // no such file
    directory,    // a folder stands at the path
    not_regular,  // a FIFO, socket or device
    too_large,    // larger than the caller's limit
    io,           // the system refused the open or a read; system_error says why
};

// An open regular file, read sequentially. Move-only; closes on destruction.
class RegularFile {
public:
    RegularFile() = default;
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    bool is_open() const noexcept { return fd_ >= 0; }
    std::uint64_t size() const noexcept { return size_; }  // as it was when opened

    // Up to `bytes` bytes; 0 at the end of the file, -1 on failure (see error()).
    std::ptrdiff_t read_some(void* out, std::size_t bytes);
    // Exactly `bytes` bytes; false on a short read or a failure.
    bool read_exact(void* out, std::size_t bytes);
    const std::error_code& error() const noexcept { return error_; }

private:
    friend struct RegularFileOpener;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::error_code error_;
};

struct RegularFileOpenResult {
    RegularFile file;  // open exactly on success
    FileReadFailure failure = FileReadFailure::none;
    std::string error;  // English, lower case, naming the file; empty on success
    std::error_code system_error;
    explicit operator bool() const noexcept { return failure == FileReadFailure::none; }
};

struct FileReadResult {
    std::string bytes;  // the whole file on success
    FileReadFailure failure = FileReadFailure::none;
    std::string error;  // English, lower case, naming the file; empty on success
    std::error_code system_error;
    explicit operator bool() const noexcept { return failure == FileReadFailure::none; }
};

// Opens `file` (links followed) for reading when it is a regular file of at most `max_bytes`.
// Error texts: "<file> does not exist", "<file> is not a file" (a folder), "<file> is not a
// regular file", "<file> is larger than the limit of <limit>", "cannot open <file>: <reason>".
RegularFileOpenResult open_regular_file(const std::filesystem::path& file, std::uint64_t max_bytes);

// The whole content of a regular file of at most `max_bytes`; a file that grows beyond the
// limit while it is read is refused as too large. A read failure: "cannot read <file>: <reason>".
FileReadResult read_regular_file(const std::filesystem::path& file, std::uint64_t max_bytes);

// A byte count for messages: "64 MiB", "10 KiB" or "1000 bytes".
std::string describe_byte_limit(std::uint64_t bytes);

}  // namespace tyx::foundation
