#include "tyx/foundation/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tyx::foundation {

namespace {

// Large enough that a sidecar of many small records costs few system calls.
constexpr std::size_t kSinkBufferBytes = std::size_t{1} << 20;

#if defined(_WIN32)
int open_exclusive(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long long write_some(int fd, const char* data, std::size_t size) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return ::_write(fd, data, chunk);
}
int sync_file(int fd) { return ::_commit(fd); }
int close_file(int fd) { return ::_close(fd); }
unsigned long process_id() { return static_cast<unsigned long>(::_getpid()); }
void sync_folder(const std::filesystem::path&) {}
#else
int open_exclusive(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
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

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    auto name = target.filename().string();
    name += ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(counter.fetch_add(1));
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

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

AtomicFileSink::AtomicFileSink(int fd) : fd_(fd), buffer_(new char[kSinkBufferBytes]) {}

AtomicFileSink::~AtomicFileSink() = default;

bool AtomicFileSink::flush_buffer() {
    const char* data = buffer_.get();
    std::size_t left = used_;
    while (left > 0) {
        const long long written = write_some(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed_ = true;
            error_ = last_error();
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    used_ = 0;
    return true;
}

bool AtomicFileSink::write(const void* data, std::size_t size) {
    if (failed_) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t room = kSinkBufferBytes - used_;
        const std::size_t take = size < room ? size : room;
        std::memcpy(buffer_.get() + used_, bytes, take);
        used_ += take;
        bytes += take;
        size -= take;
        if (used_ == kSinkBufferBytes && !flush_buffer()) {
            return false;
        }
    }
    return true;
}

FileWriteResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    return write_file_atomically(target, [bytes](AtomicFileSink& sink) { return sink.write(bytes); });
}

FileWriteResult write_file_atomically(const std::filesystem::path& target,
                                      const std::function<bool(AtomicFileSink&)>& content) {
    const auto temp = temporary_sibling(target);
    const int fd = open_exclusive(temp);
    if (fd < 0) {
        return failure(FileWriteStep::create, "cannot create temporary file", temp, last_error());
    }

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
