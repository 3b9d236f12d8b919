/*
 * Makes a lock file that one holder at a time can own, using an exclusive flock on an open
 * descriptor, and names the current holder to those who are turned away. An attempt opens or
 * creates the file and tries the lock without waiting. The winner writes its pid and host into the
 * file, and a loser reads them back. The lock lives as long as the descriptor kept in HolderLock,
 * so the text in the file is information only and never decides who holds it.
 */
#include "tyx/foundation/holder_lock.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tyx/foundation/numbers.h"

namespace tyx::foundation {

namespace {

std::string system_text(int error) { return std::strerror(error); }

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) {
        return {};
    }
    return name;
}

// "<pid> <host>" as the holder wrote it; anything else reads as not known.
LockHolder read_holder(int fd) {
    // Leaves the holder unknown when the file is empty, unreadable or does not start with a
    // positive number. "4711 labpc\n" gives pid 4711 and host "labpc".
    char buffer[300] = {};
    ssize_t got = -1;
    do {
        got = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
    } while (got < 0 && errno == EINTR);
    LockHolder holder;
    if (got <= 0) {
        return holder;
    }
    std::string_view text(buffer, static_cast<std::size_t>(got));
    const std::size_t space = text.find(' ');
    const auto pid = parse_int64(text.substr(0, space));
    if (!pid || *pid <= 0) {
        return holder;
    }
    holder.pid = static_cast<long>(*pid);
    if (space != std::string_view::npos) {
        std::string_view host = text.substr(space + 1);
        while (!host.empty() && (host.back() == '\n' || host.back() == '\r' || host.back() == ' ')) {
            host.remove_suffix(1);
        }
        holder.host = std::string(host);
    }
    return holder;
}

// Call only with the lock held: it empties the file first, so that a longer text from an earlier
// holder leaves no tail behind.
void write_holder(int fd) {
    const std::string text = format_integer(static_cast<long long>(::getpid())) + " " + host_name() + "\n";
    if (::ftruncate(fd, 0) != 0) {
        return;  // the lock holds all the same; only its name is missing
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace

HolderLock::~HolderLock() {
    if (fd_ >= 0) {
        // Closing the only descriptor of the open file releases its flock.
        ::close(fd_);
    }
}

HolderLock::Attempt HolderLock::try_acquire(const std::filesystem::path& file) {
    Attempt attempt;
    int fd = -1;
    do {
        // O_CLOEXEC matters for the lock itself: a flock belongs to the open file, so a program
        // started with an inherited descriptor would keep it held. O_NOFOLLOW refuses a symlink at
        // the path.
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        attempt.error = "cannot open lock file " + file.string() + ": " + system_text(errno);
        return attempt;
    }
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Saved at once, since the calls below may change errno.
        const int error = errno;
        if (error == EWOULDBLOCK) {
            attempt.held_elsewhere = true;
            attempt.holder = read_holder(fd);
        } else {
            attempt.error = "cannot lock " + file.string() + ": " + system_text(error);
        }
        ::close(fd);
        return attempt;
    }
    write_holder(fd);
    attempt.lock.reset(new HolderLock(file, fd));
    return attempt;
}

}  // namespace tyx::foundation
