#include "adapter/osc_temporary_storage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QString>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"
#include "tyx/oscilloscopy/waveform_repository.h"

namespace tyx::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCategory = "oscilloscopy";
constexpr const char* kStartupLeaseError = "unable to acquire osc temporary startup lease";
constexpr const char* kInstanceLeaseError = "unable to acquire osc temporary instance lease";
constexpr int kStartupLockWaitMs = 5000;

constexpr std::string_view kInstancePrefix = "osc-instance-";
constexpr std::string_view kCapturePrefix = "osc-capture-";
constexpr std::string_view kLevelStagingPrefix = "envelope-level-";
constexpr std::string_view kChannelStagingPrefix = "envelope-channel-";
constexpr std::string_view kStagingSuffix = ".part";

QString lockFileName(const fs::path& path) { return QString::fromStdString(foundation::path_to_utf8(path)); }

// A lock file never treated as stale by age: only a lock whose recorded process no longer
// runs is taken over.
void makeNeverStaleByAge(QLockFile& lock) { lock.setStaleLockTime(0); }

std::string lockFailureText(const QLockFile& lock) {
    switch (lock.error()) {
        case QLockFile::LockFailedError: return "lock is held by another process";
        case QLockFile::PermissionError: return "lock file cannot be created (permission denied)";
        case QLockFile::UnknownError: return "lock file cannot be created";
        case QLockFile::NoError: break;
    }
    return "lock not obtained";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// prefix, one or more digits, "-", one or more digits, nothing else.
bool hasDigitsDashDigits(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) {
        return false;
    }
    const std::string_view first = rest.substr(0, dash);
    const std::string_view second = rest.substr(dash + 1);
    return std::all_of(first.begin(), first.end(), isDigit) && std::all_of(second.begin(), second.end(), isDigit);
}

bool hasPrefixAndSuffix(std::string_view name, std::string_view prefix, std::string_view suffix) {
    return name.size() >= prefix.size() && name.size() >= suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix;
}

// An entry of `type` in its own right: its own entry is not a symbolic link and its status reads
// as that type.
bool isPlainEntryOfType(const fs::directory_entry& entry, fs::file_type type) {
    std::error_code ec;
    const fs::file_status own = entry.symlink_status(ec);
    if (ec || fs::is_symlink(own)) {
        return false;
    }
    const fs::file_status followed = entry.status(ec);
    return !ec && followed.type() == type;
}

bool isPlainDirectory(const fs::directory_entry& entry) { return isPlainEntryOfType(entry, fs::file_type::directory); }

bool isPlainRegularFile(const fs::directory_entry& entry) { return isPlainEntryOfType(entry, fs::file_type::regular); }

// Every entry inside `directory` satisfies `accept`; an empty folder qualifies and any listing
// error gives false.
template <typename Accept>
bool everyEntry(const fs::path& directory, Accept accept) {
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) {
        return false;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec || !accept(*it)) {
            return false;
        }
    }
    return !ec;
}

std::string narrowFileName(const fs::path& path) { return path.filename().string(); }

void logRemovalFailure(const char* what, const fs::path& path) {
    TYX_LOG_WARN(kCategory, std::string(what) + path.string());
}

// The per-user folder of the default root is checked like the root: another local user must
// not be able to pre-create or redirect it.
foundation::PrivateDirResult preparePrivateRoot(const fs::path& root) {
    if (root == defaultOscTemporaryRoot()) {
        if (auto parent = foundation::ensure_private_dir(root.parent_path()); !parent) {
            return parent;
        }
    }
    return foundation::ensure_private_dir(root);
}

std::string userTag() {
#if defined(_WIN32)
    return "user";
#else
    return foundation::format_integer(static_cast<std::uint64_t>(::geteuid()));
#endif
}

}  // namespace

fs::path defaultOscTemporaryRoot() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        base = fs::current_path(ec);
    }
    return base / ("TYX-" + userTag()) / "osc-waveforms";
}

fs::path makeOscInstanceDirectoryPath(const fs::path& root) {
    static std::atomic<std::uint64_t> counter{0};
    const auto nanoseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    const std::uint64_t n = nanoseconds + counter.fetch_add(1);
    const auto pid = static_cast<std::uint64_t>(QCoreApplication::applicationPid());
    return root /
           (std::string(kInstancePrefix) + foundation::format_integer(pid) + "-" + foundation::format_integer(n));
}

OscTemporaryInstanceLease::OscTemporaryInstanceLease(fs::path directory)
    : directory_(std::move(directory)), lock_(lockFileName(directory_ / "owner.lock")) {
    std::error_code ec;
    fs::create_directories(directory_, ec);
    makeNeverStaleByAge(lock_);
    if (ec) {
        throw std::runtime_error(std::string(kInstanceLeaseError) + ": " + directory_.string() + ": " + ec.message());
    }
    if (!lock_.tryLock(0)) {
        throw std::runtime_error(std::string(kInstanceLeaseError) + ": " + lockFailureText(lock_));
    }
}

OscTemporaryInstanceLease::~OscTemporaryInstanceLease() {
    lock_.unlock();
    std::error_code ec;
    fs::remove_all(directory_, ec);
    if (ec) {
        logRemovalFailure("unable to remove osc temporary instance directory: ", directory_);
    }
}

OscTemporaryStorage setUpOscTemporaryStorage(const fs::path& root) {
    OscTemporaryStorage storage;
    const auto fail = [&storage](const char* what, const std::string& reason) {
        storage.error = std::string(what) + ": " + reason;
        TYX_LOG_ERROR(kCategory, storage.error);
        storage.instanceDirectory.clear();
        storage.lease.reset();
        return storage;
    };

    const foundation::PrivateDirResult prepared = preparePrivateRoot(root);
    if (!prepared) {
        return fail(kStartupLeaseError, prepared.error);
    }
    QLockFile startup(lockFileName(root / "startup.lock"));
    makeNeverStaleByAge(startup);
    if (!startup.tryLock(kStartupLockWaitMs)) {
        return fail(kStartupLeaseError, "startup.lock: " + lockFailureText(startup));
    }

    cleanupOrphanOscRepositories(root);
    storage.instanceDirectory = makeOscInstanceDirectoryPath(root);
    try {
        storage.lease = std::make_shared<OscTemporaryInstanceLease>(storage.instanceDirectory);
    } catch (const std::runtime_error& error) {
        // The message already names the lease; only the reason is appended once.
        const std::string text = error.what();
        const std::string prefix = std::string(kInstanceLeaseError) + ": ";
        return fail(kInstanceLeaseError, text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text);
    } catch (const std::bad_alloc&) {
        return fail(kInstanceLeaseError, "out of memory");
    }
    startup.unlock();
    return storage;
}

void cleanupOrphanOscRepositories(const fs::path& root) {
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (ec || !fs::exists(status)) {
        return;
    }
    fs::directory_iterator it(root, ec);
    if (ec) {
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return;
        }
        if (!isOscInstanceDirectory(*it)) {
            continue;
        }
        const fs::path instance = it->path();
        QLockFile owner(lockFileName(instance / "owner.lock"));
        makeNeverStaleByAge(owner);
        if (!owner.tryLock(0)) {
            continue;  // a running process holds it
        }
        owner.unlock();
        std::error_code removal;
        fs::remove_all(instance, removal);
        if (removal) {
            logRemovalFailure("unable to remove orphan waveform repository: ", instance);
        }
    }
}

bool isOscInstanceDirectoryName(std::string_view name) { return hasDigitsDashDigits(name, kInstancePrefix); }

bool isOscCaptureDirectoryName(std::string_view name) { return hasDigitsDashDigits(name, kCapturePrefix); }

bool isOscRepositoryFileName(std::string_view name) {
    static constexpr std::string_view kExact[] = {"waveform.bin",       "waveform.bin.part", "waveform.json",
                                                  "waveform.json.part", "envelope.idx",      "envelope.idx.part"};
    if (std::find(std::begin(kExact), std::end(kExact), name) != std::end(kExact)) {
        return true;
    }
    return hasPrefixAndSuffix(name, kLevelStagingPrefix, kStagingSuffix) ||
           hasPrefixAndSuffix(name, kChannelStagingPrefix, kStagingSuffix);
}

bool isOscInstanceDirectory(const fs::directory_entry& entry) {
    if (!isPlainDirectory(entry) || !isOscInstanceDirectoryName(narrowFileName(entry.path()))) {
        return false;
    }
    return everyEntry(entry.path(), [](const fs::directory_entry& child) {
        if (narrowFileName(child.path()) == "owner.lock") {
            return isPlainRegularFile(child);
        }
        return isOscCaptureDirectory(child);
    });
}

bool isOscCaptureDirectory(const fs::directory_entry& entry) {
    if (!isPlainDirectory(entry) || !isOscCaptureDirectoryName(narrowFileName(entry.path()))) {
        return false;
    }
    return everyEntry(entry.path(), [](const fs::directory_entry& child) {
        return isPlainRegularFile(child) && isOscRepositoryFileName(narrowFileName(child.path()));
    });
}

namespace {

// Holds what the managed pointer needs once its last holder is gone, in the order it is
// released: the repository (closing its files), then its folder, then the lease.
struct TemporaryRepositoryDeleter {
    std::shared_ptr<tyx::oscilloscopy::WaveformRepository> repository;
    fs::path directory;
    std::shared_ptr<OscTemporaryInstanceLease> lease;

    void operator()(const tyx::oscilloscopy::WaveformRepository*) {
        repository.reset();
        std::error_code ec;
        fs::remove_all(directory, ec);
        if (ec) {
            logRemovalFailure("unable to remove retired waveform repository: ", directory);
        }
        lease.reset();
    }
};

}  // namespace

std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> manage_temporary_repository(
    std::shared_ptr<tyx::oscilloscopy::WaveformRepository> repository,
    std::shared_ptr<OscTemporaryInstanceLease> lease) {
    if (!repository) {
        return nullptr;
    }
    const tyx::oscilloscopy::WaveformRepository* raw = repository.get();
    fs::path directory = repository->directory();
    return std::shared_ptr<const tyx::oscilloscopy::WaveformRepository>(
        raw, TemporaryRepositoryDeleter{std::move(repository), std::move(directory), std::move(lease)});
}

}  // namespace tyx::desktop
