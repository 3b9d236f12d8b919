#include "tyx/foundation/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace tyx::foundation {

namespace {

// Pieces are gathered into large writes: a sidecar of thousands of 16 KiB records costs a few
// dozen system calls, which matters more than the copy (system calls are dear in virtual
// machines). A piece as large as the buffer goes out directly, with what was gathered before it.
constexpr std::size_t kSinkBufferBytes = std::size_t{1} << 20;
constexpr std::size_t kDirectWriteBytes = kSinkBufferBytes;
constexpr int kCreateAttempts = 16;

#if defined(_WIN32)
int open_exclusive(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long long write_some(int fd, const char* data, std::size_t size) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return ::_write(fd, data, chunk);
}
// Both pieces, the first then the second; false with errno set on failure.
bool write_pieces(int fd, const char* first, std::size_t first_size, const char* second, std::size_t second_size) {
    for (auto [data, left] : {std::pair{first, first_size}, std::pair{second, second_size}}) {
        while (left > 0) {
            const long long written = write_some(fd, data, left);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    return true;
}
int sync_file(int fd) { return ::_commit(fd); }
int close_file(int fd) { return ::_close(fd); }
unsigned long process_id() { return static_cast<unsigned long>(::_getpid()); }
void sync_folder(const std::filesystem::path&) {}
#else
int open_exclusive(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
// Both pieces in as few system calls as the kernel allows; false with errno set on failure.
bool write_pieces(int fd, const char* first, std::size_t first_size, const char* second, std::size_t second_size) {
    iovec pieces[2] = {{const_cast<char*>(first), first_size}, {const_cast<char*>(second), second_size}};
    iovec* next = pieces;
    int count = 2;
    while (count > 0) {
        if (next->iov_len == 0) {
            ++next;
            --count;
            continue;
        }
        const ssize_t written = ::writev(fd, next, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        auto done = static_cast<std::size_t>(written);
        while (count > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}
int sync_file(int fd) { return ::fsync(fd); }
int close_file(int fd) { return ::close(fd); }
unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

// "<target>.tmp-<pid>-<16 hex digits>": the random part keeps a leftover of a killed process,
// whose pid has been given to this one, from colliding with our next save of the same file.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    thread_local std::mt19937_64 random{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint64_t bits = random();
    std::string unique(16, '0');
    for (auto& c : unique) {
        c = kHex[bits & 0xF];
        bits >>= 4;
    }
    auto name = target.filename().string();
    name += ".tmp-" + std::to_string(process_id()) + "-" + unique;
    return target.parent_path() / name;
}

FileWriteResult failure(FileWriteStep step, const std::string& what, const std::filesystem::path& path,
                        std::error_code error) {
    FileWriteResult result;
    result.failed_step = step;
    result.system_error = error;
    result.error = what + " " + path.string();
    if (error) {
        result.error += ": " + error.message();
    }
    return result;
}

#if !defined(_WIN32)
// The new file takes the place of the old one with the old one's permissions, and its owner and
// group where this process may set them: a document the user made private stays private after
// the next save. A target that does not exist yet leaves the new file as created.
FileWriteResult adopt_replaced_attributes(int fd, const std::filesystem::path& temp,
                                          const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {true, {}, FileWriteStep::none, {}};
    }
    // Owner before mode: a change of owner may clear mode bits. Giving a file to another user
    // needs privileges; the group alone may still be ours to keep.
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    if (::fchmod(fd, info.st_mode & 07777) != 0) {
        return failure(FileWriteStep::create, "cannot set the permissions of", temp, std::error_code{errno, std::generic_category()});
    }
    return {true, {}, FileWriteStep::none, {}};
}
#endif

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

AtomicFileSink::AtomicFileSink(int fd) : fd_(fd), buffer_(new char[kSinkBufferBytes]) {}

AtomicFileSink::~AtomicFileSink() = default;

bool AtomicFileSink::write_through(const char* data, std::size_t size) {
    if (!write_pieces(fd_, buffer_.get(), used_, data, size)) {
        failed_ = true;
        error_ = last_error();
        return false;
    }
    used_ = 0;
    return true;
}

bool AtomicFileSink::flush_buffer() { return write_through(nullptr, 0); }

bool AtomicFileSink::write(const void* data, std::size_t size) {
    if (failed_) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    if (size >= kDirectWriteBytes) {
        return write_through(bytes, size);
    }
    if (size > kSinkBufferBytes - used_ && !flush_buffer()) {
        return false;
    }
    if (size > 0) {
        std::memcpy(buffer_.get() + used_, bytes, size);
        used_ += size;
    }
    return true;
}

bool is_atomic_write_temporary_name(std::string_view file_name) {
    const auto marker = file_name.rfind(".tmp-");
    if (marker == std::string_view::npos || marker == 0) {
        return false;
    }
    const auto rest = file_name.substr(marker + 5);
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) {
        return false;
    }
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
    const auto pid = rest.substr(0, dash);
    const auto unique = rest.substr(dash + 1);
    return std::all_of(pid.begin(), pid.end(), is_digit) && std::all_of(unique.begin(), unique.end(), is_hex);
}

FileWriteResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    return write_file_atomically(target, [bytes](AtomicFileSink& sink) { return sink.write(bytes); });
}

FileWriteResult write_file_atomically(const std::filesystem::path& target,
                                      const std::function<bool(AtomicFileSink&)>& content) {
    auto temp = temporary_sibling(target);
    int fd = open_exclusive(temp);
    // A name already taken is tried again under another; any other failure is final.
    for (int attempt = 1; fd < 0 && errno == EEXIST && attempt < kCreateAttempts; ++attempt) {
        temp = temporary_sibling(target);
        fd = open_exclusive(temp);
    }
    if (fd < 0) {
        return failure(FileWriteStep::create, "cannot create temporary file", temp, last_error());
    }
#if !defined(_WIN32)
    if (auto adopted = adopt_replaced_attributes(fd, temp, target); !adopted) {
        close_file(fd);
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return adopted;
    }
#endif

    FileWriteResult result{true, {}, FileWriteStep::none, {}};
    {
        AtomicFileSink sink(fd);
        bool produced = false;
        try {
            produced = content && content(sink);
        } catch (...) {
            close_file(fd);
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            throw;
        }
        if (!sink.good()) {
            result = failure(FileWriteStep::write, "cannot write", temp, sink.error_);
        } else if (!produced) {
            result = failure(FileWriteStep::write, "content not produced for", target, {});
        } else if (!sink.flush_buffer()) {
            result = failure(FileWriteStep::write, "cannot write", temp, sink.error_);
        } else if (sync_file(fd) != 0) {
            result = failure(FileWriteStep::write, "cannot flush", temp, last_error());
        }
    }
    if (close_file(fd) != 0 && result.ok) {
        result = failure(FileWriteStep::write, "cannot close", temp, last_error());
    }
    if (!result.ok) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return result;
    }

    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return failure(FileWriteStep::write, "cannot replace", target, ec);
    }
    sync_folder(target.parent_path());
    return result;
}

}  // namespace tyx::foundation
