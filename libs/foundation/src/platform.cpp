/*
 * Covers what differs between Windows and POSIX: environment lookups, per-user folders, calendar
 * time, heap tuning and the count of cores. Folder lookups go through environment_variable and
 * path_from_utf8, so text from the environment is taken as UTF-8. user_temp_dir picks a candidate
 * and hands it to ensure_private_dir, which creates and checks it and reports a refusal as text in
 * its result. The two heap calls act on the whole process and do nothing without glibc.
 */
#include "tyx/foundation/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#endif

namespace tyx::foundation {

// Unset gives nullopt, set but empty gives an empty string. The value is copied because a later
// change to the environment may overwrite what getenv points to.
std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// The u8string makes the path constructor decode UTF-8; a plain char string would be read in the
// active code page on Windows.
std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path user_data_root() {
#if defined(_WIN32)
    if (auto local = environment_variable("LOCALAPPDATA"); local && !local->empty()) {
        return path_from_utf8(*local);
    }
    if (auto home = environment_variable("USERPROFILE"); home && !home->empty()) {
        return path_from_utf8(*home) / "AppData" / "Local";
    }
    return {};
#else
    // A relative XDG_DATA_HOME is ignored, since it would depend on the working directory. With it
    // unset and HOME=/home/u the result is /home/u/.local/share; with neither set it is an empty
    // path.
    if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return path_from_utf8(*xdg);
    }
    if (auto home = environment_variable("HOME"); home && !home->empty()) {
        return path_from_utf8(*home) / ".local" / "share";
    }
    return {};
#endif
}

namespace {

// One reason per refusal, naming the folder: "<what>: <path>", with ": <system error>" after it
// when a system call failed.
std::string folder_error(const char* what, const std::filesystem::path& path, int error_number = 0) {
    std::string text = std::string(what) + ": " + path_to_utf8(path);
    if (error_number != 0) {
        text += ": " + std::generic_category().message(error_number);
    }
    return text;
}

}  // namespace

PrivateDirResult ensure_private_dir(const std::filesystem::path& path) {
    PrivateDirResult result{path, {}};
    if (path.empty()) {
        result.error = "no folder given";
        return result;
    }
#if defined(_WIN32)
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        result.error = folder_error("cannot create folder", path, ec.value());
    } else if (!std::filesystem::is_directory(path)) {
        result.error = folder_error("not a folder", path);
    }
    return result;
#else
    // Every folder this creates is 0700, not only the last one: the parents are ours too.
    std::vector<std::filesystem::path> missing;
    // Walks up until something exists. For /a/b/c with only /a present, missing becomes /a/b/c,
    // /a/b, and the reverse loop then creates parents first. A relative path ends at its empty
    // parent; the root is its own parent and needs the extra check.
    for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
        struct stat info {};
        if (::lstat(p.c_str(), &info) == 0) {
            break;
        }
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have made the folder since the walk; the
        // checks below still apply to the last one.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            result.error = folder_error("cannot create folder", *it, errno);
            return result;
        }
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        result.error = folder_error("cannot read folder", path, errno);
        return result;
    }
    if (S_ISLNK(info.st_mode)) {
        result.error = folder_error("symbolic link refused as a private folder", path);
        return result;
    }
    if (!S_ISDIR(info.st_mode)) {
        result.error = folder_error("not a folder", path);
        return result;
    }
    if (info.st_uid != ::geteuid()) {
        result.error = folder_error("folder owned by another user", path);
        return result;
    }
    // A mode of 0755 leaves 0055 under the mask and is reset to 0700, while 0700 needs no call.
    // The link check comes earlier because chmod follows links.
    if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        result.error = folder_error("cannot make folder private", path, errno);
    }
    return result;
#endif
}

PrivateDirResult user_temp_dir() {
#if defined(_WIN32)
    std::error_code ec;
    return ensure_private_dir(std::filesystem::temp_directory_path(ec));
#else
    // A runtime folder that ensure_private_dir refuses is passed over silently; the result is then
    // that of the fallback, /tmp/TYX-1000 for effective user 1000.
    if (auto runtime = environment_variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
        auto result = ensure_private_dir(path_from_utf8(*runtime));
        if (result) {
            return result;
        }
    }
    return ensure_private_dir(std::filesystem::path("/tmp") / ("TYX-" + std::to_string(::geteuid())));
#endif
}

std::tm local_calendar_time(std::time_t seconds) {
    std::tm out{};
#if defined(_WIN32)
    if (localtime_s(&out, &seconds) != 0) {
        out = std::tm{};
    }
#else
    // A time that cannot be converted gives an all-zero tm, whose day of month 0 matches no real
    // date.
    if (localtime_r(&seconds, &out) == nullptr) {
        out = std::tm{};
    }
#endif
    return out;
}

std::tm utc_calendar_time(std::time_t seconds) {
    std::tm out{};
#if defined(_WIN32)
    if (gmtime_s(&out, &seconds) != 0) {
        out = std::tm{};
    }
#else
    if (gmtime_r(&seconds, &out) == nullptr) {
        out = std::tm{};
    }
#endif
    return out;
}

// Blocks under 16 MiB come from the heap instead of their own mapping, so free keeps them for
// reuse; the heap top goes back to the system only past 32 MiB.
void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
    // Fixed thresholds also stop glibc's dynamic ones, which would otherwise drift with the
    // largest block freed so far.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}

std::size_t usable_cores() {
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        std::size_t count = 0;
        // Each step clears the lowest set bit: 1011 goes to 1010, 1000, 0, which counts 3.
        for (; process != 0; process &= process - 1) {
            ++count;
        }
        return count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }
#endif
    // Reached when no affinity could be read. hardware_concurrency may return 0, hence the floor
    // of 1.
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

void return_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tyx::foundation
