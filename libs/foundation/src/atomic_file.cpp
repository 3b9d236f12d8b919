#include "tyx/foundation/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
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

FileWriteResult failure(const std::string& what, const std::filesystem::path& path, int error_number) {
    FileWriteResult result;
    result.error = what + " " + path.string();
    if (error_number != 0) {
        result.error += ": " + std::string(std::strerror(error_number));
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
        return {true, {}};
    }
    // Owner before mode: a change of owner may clear mode bits. Giving a file to another user
    // needs privileges; the group alone may still be ours to keep.
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    if (::fchmod(fd, info.st_mode & 07777) != 0) {
        return failure("cannot set the permissions of", temp, errno);
    }
    return {true, {}};
}

FileWriteResult write_and_sync(const std::filesystem::path& temp, const std::filesystem::path& target,
                               std::string_view bytes) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return failure("cannot create temporary file", temp, errno);
    }
    if (auto adopted = adopt_replaced_attributes(fd, temp, target); !adopted) {
        ::close(fd);
        return adopted;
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
FileWriteResult write_and_sync(const std::filesystem::path& temp, const std::filesystem::path&,
                               std::string_view bytes) {
    std::ofstream stream(temp, std::ios::binary | std::ios::trunc);
    if (!stream) {
        return failure("cannot create temporary file", temp, 0);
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
    auto written = write_and_sync(temp, target, bytes);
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
        result.error = "cannot replace " + target.string() + ": " + ec.message();
        return result;
    }
    sync_folder(target.parent_path());
    return {true, {}};
}

}  // namespace tyx::foundation
