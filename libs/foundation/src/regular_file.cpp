/*
 * Opens a path as a regular file under a size limit and reads it whole or in pieces.
 * RegularFileOpener opens first and then checks the open descriptor, so that the checks and the
 * later reads concern the same file. A refusal carries a failure kind, a text and, where a system
 * call failed, its error code. RegularFile owns the descriptor; read_regular_file loops over its
 * read_some and applies the limit again while reading.
 */
#include "tyx/foundation/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tyx::foundation {

namespace {

#if defined(_WIN32)
// Windows has no FIFOs in the file system; a device name such as NUL still fails the check.
int open_for_reading(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int close_file(int fd) { return ::_close(fd); }
long long read_chunk(int fd, void* out, std::size_t bytes) {
    // _read takes an unsigned count and rejects values above INT_MAX, so one call is capped at 1
    // GiB; the rest is left to the callers' loops.
    const unsigned chunk = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes);
    return ::_read(fd, out, chunk);
}
bool stat_open_file(int fd, bool& regular, bool& directory, std::uint64_t& size) {
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0) {
        return false;
    }
    regular = (info.st_mode & _S_IFMT) == _S_IFREG;
    directory = (info.st_mode & _S_IFMT) == _S_IFDIR;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}
#else
// O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one forever.
int open_for_reading(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}
int close_file(int fd) { return ::close(fd); }
long long read_chunk(int fd, void* out, std::size_t bytes) { return ::read(fd, out, bytes); }
bool stat_open_file(int fd, bool& regular, bool& directory, std::uint64_t& size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    regular = S_ISREG(info.st_mode);
    directory = S_ISDIR(info.st_mode);
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}
#endif

// Has to run before anything else that may set errno. The generic category lets the result be
// compared with std::errc values.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

struct RegularFileOpener {
    static RegularFileOpenResult open(const std::filesystem::path& file, std::uint64_t max_bytes) {
        RegularFileOpenResult result;
        const std::string name = file.string();
        // Fills the shared result and moves it out, so result must not be used after a call; each
        // use is therefore a return statement.
        const auto refuse = [&](FileReadFailure failure, std::string text, std::error_code error = {}) {
            result.failure = failure;
            result.error = std::move(text);
            result.system_error = error;
            return std::move(result);
        };
        const int fd = open_for_reading(file);
        if (fd < 0) {
            const auto error = last_error();
            if (error == std::errc::no_such_file_or_directory) {
                return refuse(FileReadFailure::not_found, name + " does not exist", error);
            }
            if (error == std::errc::is_a_directory) {
                return refuse(FileReadFailure::directory, name + " is not a file", error);
            }
            return refuse(FileReadFailure::io, "cannot open " + name + ": " + error.message(), error);
        }
        // From here the descriptor belongs to opened, so each refusal below closes it through the
        // destructor.
        RegularFile opened;
        opened.fd_ = fd;
        bool regular = false;
        bool directory = false;
        if (!stat_open_file(fd, regular, directory, opened.size_)) {
            const auto error = last_error();
            return refuse(FileReadFailure::io, "cannot open " + name + ": " + error.message(), error);
        }
        // POSIX lets a directory be opened read-only, so there it gets past the errno check above
        // and is caught only here.
        if (directory) {
            return refuse(FileReadFailure::directory, name + " is not a file");
        }
        if (!regular) {
            return refuse(FileReadFailure::not_regular, name + " is not a regular file");
        }
        // A size equal to the limit passes.
        if (opened.size_ > max_bytes) {
            return refuse(FileReadFailure::too_large,
                          name + " is larger than the limit of " + describe_byte_limit(max_bytes));
        }
#if !defined(_WIN32)
        // Reads of a regular file never wait; the flag is cleared all the same so that nothing
        // later mistakes a slow network file system's EAGAIN for an error.
        if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
            (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
#endif
        result.file = std::move(opened);
        return result;
    }
};

// The source is left with descriptor -1, so only one object closes it. The size and error are
// merely copied.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), error_(other.error_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak if it were overwritten without being closed.
        if (fd_ >= 0) {
            close_file(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        error_ = other.error_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) {
        close_file(fd_);
    }
}

// Returns the number of bytes read, 0 at the end of the file, or -1 with error_ set. A call
// interrupted by a signal is repeated. Fewer bytes than asked for is a normal result, not an
// error.
std::ptrdiff_t RegularFile::read_some(void* out, std::size_t bytes) {
    if (fd_ < 0) {
        error_ = std::make_error_code(std::errc::bad_file_descriptor);
        return -1;
    }
    for (;;) {
        const long long got = read_chunk(fd_, out, bytes);
        if (got >= 0) {
            return static_cast<std::ptrdiff_t>(got);
        }
        if (errno != EINTR) {
            error_ = last_error();
            return -1;
        }
    }
}

// False means an error or an early end of the file; an early end leaves error_ as it was. Part of
// the buffer may be filled by then. A request for zero bytes succeeds without a read.
bool RegularFile::read_exact(void* out, std::size_t bytes) {
    auto* at = static_cast<char*>(out);
    while (bytes > 0) {
        const auto got = read_some(at, bytes);
        if (got <= 0) {
            return false;
        }
        at += got;
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

RegularFileOpenResult open_regular_file(const std::filesystem::path& file, std::uint64_t max_bytes) {
    return RegularFileOpener::open(file, max_bytes);
}

FileReadResult read_regular_file(const std::filesystem::path& file, std::uint64_t max_bytes) {
    FileReadResult result;
    auto opened = open_regular_file(file, max_bytes);
    if (!opened) {
        result.failure = opened.failure;
        result.error = std::move(opened.error);
        result.system_error = opened.system_error;
        return result;
    }
    RegularFile& in = opened.file;
    // The size at opening is a hint: the file may change while it is read. One byte more than
    // the limit is asked for, so that a file grown past the limit is noticed.
    const std::uint64_t cap = max_bytes < std::numeric_limits<std::uint64_t>::max() ? max_bytes + 1 : max_bytes;
    std::string bytes;
    // The extra byte lets an unchanged file finish without growing the buffer: 10 bytes fill 10 of
    // 11, and the next read returns 0.
    bytes.resize(static_cast<std::size_t>(in.size()) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            // A full buffer is either over the limit or must grow. With a limit of 100 and 11
            // bytes used, the new size is min(101, 4118) = 101; if that fills up too, 101 is above
            // 100 and the file is refused.
            if (used > max_bytes) {
                result.failure = FileReadFailure::too_large;
                result.error = file.string() + " is larger than the limit of " + describe_byte_limit(max_bytes);
                return result;
            }
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::uint64_t{used} * 2 + 4096)));
        }
        const auto got = in.read_some(bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            result.failure = FileReadFailure::io;
            result.system_error = in.error();
            result.error = "cannot read " + file.string() + ": " + in.error().message();
            return result;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    result.bytes = std::move(bytes);
    return result;
}

// Uses the largest unit that divides the value exactly, so the text does not round: 2097152 gives
// 2 MiB, 1572864 gives 1536 KiB, and 1536 stays 1536 bytes.
std::string describe_byte_limit(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    if (bytes >= kKiB && bytes % kKiB == 0) {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace tyx::foundation
