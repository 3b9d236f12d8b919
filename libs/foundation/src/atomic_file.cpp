#include "tyx/foundation/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tyx::foundation {

namespace {

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    const unsigned long pid = 0;
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    auto name = target.filename().string();
    name += ".tmp-" + std::to_string(pid) + "-" + std::to_string(counter.fetch_add(1));
    return target.parent_path() / name;
}

FileWriteResult failure(const std::string& what, const std::filesystem::path& path, int error_number,
                        FileWriteStep step = FileWriteStep::write) {
    FileWriteResult result;
    result.failed_step = step;
    result.error = what + " " + path.string();
    if (error_number != 0) {
        result.error += ": " + std::string(std::strerror(error_number));
    }
    return result;
}

#if !defined(_WIN32)
FileWriteResult write_and_sync(const std::filesystem::path& temp, std::string_view bytes) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return failure("cannot create temporary file", temp, errno, FileWriteStep::create);
    }
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error_number = errno;
            ::close(fd);
            return failure("cannot write", temp, error_number);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) {
        const int error_number = errno;
        ::close(fd);
        return failure("cannot flush", temp, error_number);
    }
    if (::close(fd) != 0) {
        return failure("cannot close", temp, errno);
    }
    return {true, {}};
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#else
FileWriteResult write_and_sync(const std::filesystem::path& temp, std::string_view bytes) {
    std::ofstream stream(temp, std::ios::binary | std::ios::trunc);
    if (!stream) {
        return failure("cannot create temporary file", temp, 0, FileWriteStep::create);
    }
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.flush();
    if (!stream) {
        return failure("cannot write", temp, 0);
    }
    return {true, {}};
}
void sync_folder(const std::filesystem::path&) {}
#endif

}  // namespace

FileWriteResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    const auto temp = temporary_sibling(target);
    auto written = write_and_sync(temp, bytes);
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return written;
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        FileWriteResult result;
        result.failed_step = FileWriteStep::write;
        result.error = "cannot replace " + target.string() + ": " + ec.message();
        return result;
    }
    sync_folder(target.parent_path());
    return {true, {}};
}

}  // namespace tyx::foundation
