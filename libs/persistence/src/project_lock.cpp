#include "tyx/persistence/project_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tyx/foundation/numbers.h"
#include "tyx/foundation/regular_file.h"

namespace tyx::persistence {

namespace {

std::string lock_text(const ProjectLockHolder& holder) {
    return "pid=" + foundation::format_integer(holder.pid) + "\nhost=" + holder.host + "\n";
}

// Whether the id is a process's own, not one of another process's threads: ids are reused, and
// kill() accepts a thread's id for its process (a stale lock named a thread of the very process
// that read it). Where /proc cannot tell, the id counts as a process.
bool leads_its_threads(std::int64_t pid) {
    std::ifstream status("/proc/" + foundation::format_integer(pid) + "/status");
    std::string line;
    while (status && std::getline(status, line)) {
        if (line.starts_with("Tgid:")) {
            const std::size_t digits = line.find_first_not_of(" \t", 5);
            const auto tgid = digits == std::string::npos ? std::nullopt : foundation::parse_int64(line.substr(digits));
            return !tgid || *tgid == pid;
        }
    }
    return true;
}

// A process of this host that no longer runs. EPERM means it runs under another user.
bool process_gone(std::int64_t pid) {
    if (pid <= 0) {
        return true;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        return errno == ESRCH;
    }
    return !leads_its_threads(pid);
}

// Creates the file only when it does not exist yet; false with errno set otherwise.
bool create_exclusively(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return false;
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(path.c_str());
            errno = saved;
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
    return true;
}

}  // namespace

ProjectLockHolder current_lock_holder() {
    ProjectLockHolder holder;
    holder.pid = static_cast<std::int64_t>(::getpid());
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0) {
        holder.host = name.data();
    }
    return holder;
}

std::optional<ProjectLockHolder> ProjectLock::read_holder(const std::filesystem::path& lockFile) {
    const auto read = foundation::read_regular_file(lockFile, 4096);
    if (read.failure != foundation::FileReadFailure::none) {
        return std::nullopt;
    }
    ProjectLockHolder holder;
    std::string_view text(read.bytes);
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with("pid=")) {
            if (const auto pid = foundation::parse_int64(line.substr(4))) {
                holder.pid = *pid;
            }
        } else if (line.starts_with("host=")) {
            holder.host = std::string(line.substr(5));
        }
    }
    if (holder.pid <= 0) {
        return std::nullopt;
    }
    return holder;
}

ProjectLockResult ProjectLock::acquire(const std::filesystem::path& root) {
    const std::filesystem::path path = root / kProjectLockFileName;
    if (path == path_) {
        return {true, std::nullopt, {}};
    }
    const ProjectLockHolder self = current_lock_holder();
    const std::string text = lock_text(self);
    // Two rounds: the second after a stale lock was removed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (create_exclusively(path, text)) {
            release();
            path_ = path;
            return {true, std::nullopt, {}};
        }
        if (errno != EEXIST) {
            return {false, std::nullopt,
                    "cannot create the project lock " + path.string() + ": " +
                        std::error_code(errno, std::generic_category()).message()};
        }
        const std::optional<ProjectLockHolder> holder = read_holder(path);
        const bool ours = holder && holder->pid == self.pid && holder->host == self.host;
        const bool stale = !holder || (holder->host == self.host && process_gone(holder->pid));
        if (ours) {
            release();
            path_ = path;
            return {true, std::nullopt, {}};
        }
        if (!stale) {
            return {false, holder,
                    "project is open in another process: pid " + foundation::format_integer(holder->pid) + " on " +
                        holder->host};
        }
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return {false, std::nullopt, "cannot take over the project lock " + path.string()};
}

void ProjectLock::release() {
    if (path_.empty()) {
        return;
    }
    const ProjectLockHolder self = current_lock_holder();
    if (const auto holder = read_holder(path_); holder && holder->pid == self.pid && holder->host == self.host) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    path_.clear();
}

}  // namespace tyx::persistence
