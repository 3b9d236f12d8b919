#pragma once

// One process at a time writes a project: "project.lock" beside project.xml names the holder
// (process id and host). A lock whose process is gone on this host is taken over; a lock held
// by a live process, or by another host, refuses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tyx::persistence {

inline constexpr const char* kProjectLockFileName = "project.lock";

struct ProjectLockHolder {
    std::int64_t pid = 0;
    std::string host;
};

struct ProjectLockResult {
    bool acquired = false;
    std::optional<ProjectLockHolder> holder;  // who holds it when it was refused
    std::string error;                         // English, lower case; empty when acquired
};

class ProjectLock {
public:
    ProjectLock() = default;
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;
    ~ProjectLock() { release(); }

    // Takes the lock of the project folder `root`; this process's own lock is taken again.
    ProjectLockResult acquire(const std::filesystem::path& root);
    // Removes the lock file when it still names this process; nothing when none is held.
    void release();
    bool held() const { return !path_.empty(); }

    // The holder a lock file names; nothing when it cannot be read.
    static std::optional<ProjectLockHolder> read_holder(const std::filesystem::path& lockFile);

private:
    std::filesystem::path path_;
};

// This process and host, as a lock names them.
ProjectLockHolder current_lock_holder();

}  // namespace tyx::persistence
