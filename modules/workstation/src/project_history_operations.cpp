// Deleting projects and keeping the recent-projects history in step with the disk.

#include <algorithm>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include "tyx/foundation/platform.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_history_rules.h"

namespace tyx::workstation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsafeDeletePath = "project path is not safe to delete";
constexpr const char* kNotAProjectFolder = "project folder holds no project document";
constexpr const char* kNotInHistory = "project is not in recent history";

// The lexical normal form without a trailing separator: "/a/b/" and "/a/./b" are "/a/b".
fs::path normal_form(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // "/" also has an empty filename, but it has no relative part and so stays as it is.
    if (normal.has_relative_path() && normal.filename().empty()) {
        normal = normal.parent_path();
    }
    return normal;
}

// Unicode's table of well-formed byte sequences: no overlong forms, no surrogates, nothing
// above U+10FFFF, no cut sequence.
bool is_well_formed_utf8(std::string_view text) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative and fail the range
    // tests below.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        // Set by the lead byte to the length of the whole sequence. E2 82 AC, for instance, gives
        // 3: 82 is checked against low and high, AC by the loop, and i moves on by 3.
        std::size_t length = 0;
        unsigned char low = 0x80;  // allowed range of the second byte
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;  // below: overlong
            } else if (lead == 0xED) {
                high = 0x9F;  // above: surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;  // below: overlong
            } else if (lead == 0xF4) {
                high = 0x8F;  // above: beyond U+10FFFF
            }
        } else {
            return false;  // a continuation byte, an overlong lead (C0, C1) or F5..FF
        }
        // Must come before the reads below, which would run past the end on a cut sequence: with
        // E2 82 at the end, 2 bytes are left and 3 are needed. i is below size here, so the
        // subtraction cannot wrap.
        if (size - i < length) {
            return false;
        }
        // Only the second byte has a range that depends on the lead. E0 80 fails because 80 is
        // below A0, and ED A0 fails because A0 is above 9F.
        if (bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// The user's home folder as the environment names it and as the account database records it.
std::vector<fs::path> home_folders() {
    // May end up with no entry, one or two; the same folder listed twice does no harm, since each
    // is only compared.
    std::vector<fs::path> homes;
#if defined(_WIN32)
    if (auto profile = foundation::environment_variable("USERPROFILE"); profile && !profile->empty()) {
        homes.push_back(foundation::path_from_utf8(*profile));
    }
#else
    if (auto home = foundation::environment_variable("HOME"); home && !home->empty()) {
        homes.push_back(foundation::path_from_utf8(*home));
    }
    // sysconf returns -1 when the system names no limit, and then 16384 bytes are used.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd account{};
    passwd* found = nullptr;
    // A return of 0 with found still null means the account has no entry, so both are tested.
    // pw_dir points into buffer and is copied into a path while buffer is alive.
    if (::getpwuid_r(::getuid(), &account, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        homes.push_back(fs::path(found->pw_dir));
    }
#endif
    return homes;
}

// `ancestor` is `path` itself or one of the folders above it.
bool is_same_or_ancestor(const fs::path& ancestor, const fs::path& path) {
    // Compares whole components, not characters: "/home" is an ancestor of "/home/user", but
    // "/home/us" is not. "/home/user/work" against "/home/user" runs out of path first and gives
    // false. Both sides should be in normal form, as a trailing separator adds an empty last
    // component.
    auto a = ancestor.begin();
    auto p = path.begin();
    for (; a != ancestor.end(); ++a, ++p) {
        if (p == path.end() || *a != *p) {
            return false;
        }
    }
    return true;
}

// Test error before unsafe: when the location cannot be resolved, unsafe keeps its default of
// false although nothing was decided.
struct SafetyCheck {
    bool unsafe = false;
    std::error_code error;  // the location could not be resolved
};

// The file-system root, the home folder and its ancestors, once links are resolved: a link
// or a ".." that leads there is caught as well as the plain name.
SafetyCheck check_protected_location(const fs::path& root) {
    SafetyCheck check;
    // weakly_canonical resolves the part that exists and appends the rest, so a project folder
    // that is already gone can still be checked.
    const fs::path resolved = normal_form(fs::weakly_canonical(root, check.error));
    if (check.error) {
        return check;
    }
    if (resolved.empty() || resolved == resolved.root_path()) {
        check.unsafe = true;
        return check;
    }
    for (const fs::path& home : home_folders()) {
        std::error_code ignored;  // a home that cannot be resolved is compared as written
        fs::path resolvedHome = fs::weakly_canonical(home, ignored);
        if (ignored) {
            resolvedHome = home;
        }
        // The candidate goes first: deleting the home folder or anything above it is refused,
        // while a folder below it passes.
        if (is_same_or_ancestor(resolved, normal_form(resolvedHome))) {
            check.unsafe = true;
            return check;
        }
    }
    return check;
}

// Gone is not an error for delete_project: it skips the removal and still drops the history entry.
enum class FolderCheck { Gone, ProjectFolder, NotAProjectFolder };

// A real folder (not a link to one) that holds a regular project.xml or project25.xml.
FolderCheck check_project_folder(const fs::path& root, std::error_code& error) {
    const fs::file_status status = fs::symlink_status(root, error);
    if (status.type() == fs::file_type::not_found) {
        // A missing folder may set the error code too. Left set, it would make delete_project
        // report an I/O failure where only the history entry is stale.
        error.clear();
        return FolderCheck::Gone;
    }
    if (error) {
        return FolderCheck::NotAProjectFolder;
    }
    if (status.type() != fs::file_type::directory) {
        return FolderCheck::NotAProjectFolder;
    }
    for (const char* name : {"project.xml", "project25.xml"}) {
        std::error_code ignored;
        // symlink_status does not follow links, so a link named project.xml does not make the
        // folder count as a project.
        if (fs::symlink_status(root / name, ignored).type() == fs::file_type::regular) {
            return FolderCheck::ProjectFolder;
        }
    }
    return FolderCheck::NotAProjectFolder;
}

bool active_project_is(const std::optional<models::ProjectSnapshot>& active, const fs::path& root) {
    if (!active) {
        return false;
    }
    // The unqualified name picks this namespace's path_from_utf8, which returns an empty optional
    // for malformed text; the project then counts as a different one.
    const auto activeRoot = path_from_utf8(active->metadata.projectRoot);
    return activeRoot && same_path(*activeRoot, root);
}

}  // namespace

// Accepts the folder or its project.xml: "/p/demo/project.xml" and "/p/demo/" both give "/p/demo".
// A bare "project.xml" has no parent and gives an empty path, which is_unsafe_delete_path refuses.
fs::path delete_target_root(const fs::path& path) {
    const fs::path normal = normal_form(path);
    if (normal.filename() == "project.xml") {
        return normal_form(normal.parent_path());
    }
    return normal;
}

// Works on the text alone, without touching the disk: "/a/.." becomes "/" and "a/.." becomes ".",
// and both are refused. check_protected_location follows with links resolved.
bool is_unsafe_delete_path(const fs::path& root) {
    if (root.empty() || root == root.root_path()) {
        return true;
    }
    const fs::path normal = root.lexically_normal();
    return normal == "." || normal == ".." || normal == normal.root_path();
}

// Purely lexical: "/a//b/" equals "/a/b", but a link and its target are different paths.
bool same_path(const fs::path& a, const fs::path& b) { return normal_form(a).native() == normal_form(b).native(); }

// Stored text may hold any bytes, so it is checked before conversion and a conversion that throws
// also gives an empty optional. Callers can thus skip one bad entry and go on with the rest.
std::optional<fs::path> path_from_utf8(std::string_view utf8) {
    if (!is_well_formed_utf8(utf8)) {
        return std::nullopt;
    }
    try {
        return foundation::path_from_utf8(utf8);
    } catch (...) {
        return std::nullopt;
    }
}

// Either field is enough, so an entry that records only one of them is still found. Empty or
// malformed fields match nothing.
bool history_entry_matches(const persistence::ProjectHistoryEntry& entry, const fs::path& root,
                           const fs::path& projectFile) {
    if (!entry.projectRoot.empty()) {
        if (const auto entryRoot = path_from_utf8(entry.projectRoot); entryRoot && same_path(*entryRoot, root)) {
            return true;
        }
    }
    if (!entry.projectFile.empty()) {
        if (const auto entryFile = path_from_utf8(entry.projectFile); entryFile && same_path(*entryFile, projectFile)) {
            return true;
        }
    }
    return false;
}

// The tests run from the outside in, and the first that fails names the reason: with the folder
// gone it is "missing-root", although the file is missing too. An available entry has an empty
// reason.
void refresh_availability(persistence::ProjectHistoryEntry& entry) {
    const auto root = path_from_utf8(entry.projectRoot);
    const auto projectFile = path_from_utf8(entry.projectFile);
    const auto exists = [](const fs::path& path) {
        std::error_code error;
        return fs::exists(fs::status(path, error));  // a failed query counts as nothing there
    };
    if (!root || !projectFile) {
        entry.available = false;
        entry.unavailableReason = "invalid-project-path";
    } else if (!exists(*root)) {
        entry.available = false;
        entry.unavailableReason = "missing-root";
    } else if (!exists(*projectFile)) {
        entry.available = false;
        entry.unavailableReason = "missing-project-file";
    } else {
        entry.available = true;
        entry.unavailableReason.clear();
    }
}

// Newest first. This works on text because the timestamps have fixed width: "2024-03-05T06:07:08Z"
// is greater than "2023-12-31T23:59:59Z". Entries with equal times come in no fixed order.
void sort_history_entries(std::vector<persistence::ProjectHistoryEntry>& entries) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned char.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.lastOpenedAt > b.lastOpenedAt; });
}

// All refusals come before the first change on disk. After that the folder goes first, the history
// entry second and the state in memory last.
ProjectOperationResult ProjectEntryController::delete_project(const fs::path& path) {
    return guarded([&] {
        using Code = ProjectOperationCode;
        const fs::path root = delete_target_root(path);
        const fs::path projectFile = root / "project.xml";

        if (is_unsafe_delete_path(root)) {
            return ProjectOperationResult::failure(Code::InvalidArgument, kUnsafeDeletePath);
        }
        const SafetyCheck safety = check_protected_location(root);
        if (safety.error) {
            return ProjectOperationResult::failure(Code::IoFailure, safety.error.message());
        }
        if (safety.unsafe) {
            return ProjectOperationResult::failure(Code::InvalidArgument, kUnsafeDeletePath);
        }

        // Loaded before anything is removed, so that an unreadable history stops the operation
        // while the folder is still whole.
        auto loaded = history_.load();
        if (loaded.error) {
            return ProjectOperationResult::failure(Code::HistoryUpdateFailed, loaded.error->message);
        }
        const auto& entries = loaded.value;
        const bool inHistory = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
            return history_entry_matches(entry, root, projectFile);
        });
        const bool isActive = active_project_is(active_, root);
        // A folder is deleted only if the history lists it or it is the open project; any other
        // path is refused, even if it holds a project.
        if (!inHistory && !isActive) {
            return ProjectOperationResult::failure(Code::InvalidArgument, kNotInHistory);
        }

        std::error_code error;
        const FolderCheck folder = check_project_folder(root, error);
        // Must precede the test of folder, which is NotAProjectFolder after an error too and would
        // report the wrong cause.
        if (error) {
            return ProjectOperationResult::failure(Code::IoFailure, error.message());
        }
        if (folder == FolderCheck::NotAProjectFolder) {
            return ProjectOperationResult::failure(Code::InvalidArgument, kNotAProjectFolder);
        }
        if (folder == FolderCheck::ProjectFolder) {
            // Links inside are removed as links; nothing outside the folder is followed.
            fs::remove_all(root, error);
            if (error) {
                return ProjectOperationResult::failure(Code::IoFailure, error.message());
            }
        }

        std::vector<persistence::ProjectHistoryEntry> kept;
        // Drops each matching entry, so duplicates of one project go together.
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(kept),
                     [&](const auto& entry) { return !history_entry_matches(entry, root, projectFile); });
        // If this save fails the entry remains, but the call can be repeated: the folder is then
        // Gone and only the list is left to write.
        if (auto saveError = history_.save(kept)) {
            return ProjectOperationResult::failure(Code::HistoryUpdateFailed, saveError->message);
        }

        if (isActive) {
            // Reads the id from active_, so it must be built before the reset. The listeners are
            // copied before the reset as well, which puts the allocations ahead of the state
            // change.
            const models::ProjectSnapshotChange change{models::ProjectSnapshotChangeKind::ProjectClosed,
                                                       active_->metadata.projectId};
            const std::vector<SnapshotListener> listeners = listeners_;
            active_.reset();
            lock_.release();
            currentNodeId_.clear();
            dirty_ = false;
            notify_snapshot_listeners(listeners, change);
        }
        return ProjectOperationResult::succeeded_without_snapshot();
    });
}

// Reads and sorts the stored list without checking the disk, so availability is as of the last
// refresh. Nothing is written back.
ProjectHistoryListing ProjectEntryController::project_history() const {
    ProjectHistoryListing listing;
    try {
        auto loaded = history_.load();
        if (loaded.error) {
            listing.error = ProjectOperationCode::HistoryUpdateFailed;
            listing.message = loaded.error->message;
            return listing;
        }
        sort_history_entries(loaded.value);
        listing.entries = std::move(loaded.value);
    } catch (const std::exception& failure) {
        listing = {};
        listing.error = ProjectOperationCode::IoFailure;
        // Copying the text can itself run out of memory; the error code then stands alone, with an
        // empty message.
        try {
            listing.message = failure.what();
        } catch (...) {
        }
    }
    return listing;
}

// Entry point for callers outside an operation: an exception becomes a result with IoFailure.
// open_project calls the unguarded form directly.
ProjectHistoryRefreshResult ProjectEntryController::refresh_project_history() {
    try {
        return refresh_history_unguarded();
    } catch (const std::exception& failure) {
        ProjectHistoryRefreshResult result;
        result.error = ProjectOperationCode::IoFailure;
        try {
            result.message = failure.what();
        } catch (...) {
        }
        return result;
    }
}

ProjectHistoryRefreshResult ProjectEntryController::refresh_history_unguarded() {
    ProjectHistoryRefreshResult result;
    auto loaded = history_.load();
    if (loaded.error) {
        result.error = ProjectOperationCode::HistoryUpdateFailed;
        result.message = loaded.error->message;
        return result;
    }
    std::vector<persistence::ProjectHistoryEntry>& entries = loaded.value;
    std::uint64_t changed = 0;
    std::uint64_t unavailable = 0;
    for (auto& entry : entries) {
        const bool wasAvailable = entry.available;
        const std::string oldReason = entry.unavailableReason;
        refresh_availability(entry);
        // A new reason counts even if the entry stays unavailable: going from "missing-root" to
        // "missing-project-file" adds one to changed and one to unavailable.
        if (entry.available != wasAvailable || entry.unavailableReason != oldReason) {
            ++changed;
        }
        if (!entry.available) {
            ++unavailable;
        }
    }
    if (auto error = history_.save(entries)) {
        result.error = ProjectOperationCode::HistoryUpdateFailed;
        result.message = error->message;
        return result;
    }
    // Sorted after the save, so the file keeps its own order and only the returned list is newest
    // first. The counts are filled in only once the save has succeeded.
    sort_history_entries(entries);
    result.entries = std::move(entries);
    result.changedCount = changed;
    result.unavailableCount = unavailable;
    return result;
}

}  // namespace tyx::workstation
