#pragma once

// Where oscilloscope captures live while the program shows or exports them: one private
// instance folder per device adapter under a shared per-user root, held by a lock file for as
// long as anything in it is in use, swept when the process that owned it has died.
//
//   <root>/startup.lock                      serialises the set-up of every adapter on the root
//   <root>/osc-instance-<pid>-<n>/owner.lock the instance lease
//   <root>/osc-instance-<pid>-<n>/osc-capture-<a>-<b>/...  capture repositories

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <QLockFile>

namespace tyx::oscilloscopy {
class WaveformRepository;
}

namespace tyx::desktop {

// temp_directory_path() (the working folder when that fails) / "TYX-<uid>" / "osc-waveforms".
std::filesystem::path defaultOscTemporaryRoot();

// root / "osc-instance-<pid>-<n>", n unique within the process.
std::filesystem::path makeOscInstanceDirectoryPath(const std::filesystem::path& root);

// The instance folder and its "owner.lock", locked from construction to destruction. Shared by
// the adapter and every managed repository of the instance; the last holder removes the folder.
class OscTemporaryInstanceLease {
public:
    // Creates the folder and takes its lock without waiting; std::runtime_error
    // "unable to acquire osc temporary instance lease: <reason>" otherwise.
    explicit OscTemporaryInstanceLease(std::filesystem::path directory);
    ~OscTemporaryInstanceLease();
    OscTemporaryInstanceLease(const OscTemporaryInstanceLease&) = delete;
    OscTemporaryInstanceLease& operator=(const OscTemporaryInstanceLease&) = delete;

    const std::filesystem::path& directory() const noexcept { return directory_; }

private:
    std::filesystem::path directory_;
    QLockFile lock_;
};

// What the adapter's construction sets up on a root. `lease` is null when the storage could not
// be had; `error` then holds the logged text.
struct OscTemporaryStorage {
    std::filesystem::path instanceDirectory;
    std::shared_ptr<OscTemporaryInstanceLease> lease;
    std::string error;
};

// Creates the root privately (0700, owned by this user, no symbolic link; for the default root
// its per-user parent too), then under "startup.lock" sweeps the orphans and takes a new
// instance lease. Never throws: a failure is logged at ERROR ("oscilloscopy") and returned.
OscTemporaryStorage setUpOscTemporaryStorage(const std::filesystem::path& root);

// Removes every instance folder under the root whose owner no longer runs and whose content is
// fully recognised. Called only under "startup.lock".
void cleanupOrphanOscRepositories(const std::filesystem::path& root);

// Recognisers of the sweep. Names are exact; entries are checked without following links.
bool isOscInstanceDirectoryName(std::string_view name);
bool isOscCaptureDirectoryName(std::string_view name);
bool isOscRepositoryFileName(std::string_view name);
bool isOscInstanceDirectory(const std::filesystem::directory_entry& entry);
bool isOscCaptureDirectory(const std::filesystem::directory_entry& entry);

// A shared view of a completed repository whose folder is removed when the last holder lets
// go; the lease reference is dropped after that, so the instance folder goes last. The deleter
// runs on whichever thread drops the last reference and takes no adapter lock. Null in, null out.
std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> manage_temporary_repository(
    std::shared_ptr<tyx::oscilloscopy::WaveformRepository> repository,
    std::shared_ptr<OscTemporaryInstanceLease> lease);

}  // namespace tyx::desktop
