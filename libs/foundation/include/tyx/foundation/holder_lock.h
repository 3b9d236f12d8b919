#pragma once

// A lock that one holder at a time owns across processes and within one: an advisory lock
// (flock) on a file that stays open while held. The kernel lets it go when the holder's process
// ends, however it ends, so a crash leaves nothing stuck; the file itself stays and names the
// last holder ("<pid> <host>"), which is what a refused caller is told.

#include <filesystem>
#include <memory>
#include <string>

namespace tyx::foundation {

struct LockHolder {
    long pid = 0;      // 0: not known (the holder had not written its name yet)
    std::string host;  // empty: not known
};

class HolderLock {
public:
    ~HolderLock();
    HolderLock(const HolderLock&) = delete;
    HolderLock& operator=(const HolderLock&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    struct Attempt {
        std::unique_ptr<HolderLock> lock;  // set when taken
        bool held_elsewhere = false;       // another holder has it: see `holder`
        LockHolder holder;
        std::string error;  // the file could not be opened or locked (neither taken nor held)
    };
    // Never waits. The file is created 0600 and is not followed when it is a symbolic link.
    static Attempt try_acquire(const std::filesystem::path& file);

private:
    HolderLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace tyx::foundation
