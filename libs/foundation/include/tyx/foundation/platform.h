#pragma once

// The small layer over what differs between the target Windows build and this POSIX build:
// environment variables, UTF-8 paths and the per-user folders.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tyx::foundation {

// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> environment_variable(const char* name);

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// Per-user application data root (LOCALAPPDATA on Windows): $XDG_DATA_HOME, else
// ~/.local/share. Empty when neither can be determined.
std::filesystem::path user_data_root();

struct PrivateDirResult {
    std::filesystem::path path;
    std::string error;  // empty on success
    explicit operator bool() const noexcept { return error.empty(); }
};

// Creates the folder (and missing parents) with mode 0700 and checks that it is a real folder
// owned by this user, not a symlink, and not accessible by others.
PrivateDirResult ensure_private_dir(const std::filesystem::path& path);

// Per-user temporary folder: $XDG_RUNTIME_DIR, else /tmp/TYX-<uid>, checked as above.
PrivateDirResult user_temp_dir();

// Thread-safe calendar time of a time_t (localtime_r/gmtime_r or their Windows forms); all
// fields zero when the conversion fails.
std::tm local_calendar_time(std::time_t seconds);
std::tm utc_calendar_time(std::time_t seconds);

// Keeps memory the process frees for its own reuse. Analysing one spectrum allocates and frees a
// few megabytes of channel-sized buffers; glibc's default hands the freed heap top back to the
// kernel every time and faults the same pages in again for the next spectrum, which costs more
// than the analysis itself. Call once at start, before other threads run. Freed memory is then
// kept up to the process's own peak (at most 32 MiB per arena); allocations of 16 MiB and more
// still map and unmap their own pages. Nothing to do where the allocator does not trim so eagerly.
void keep_freed_memory_for_reuse();

// The processors this process may run on, 1 at least: its CPU affinity where the system keeps
// one (taskset, a container's cpuset, a job object's mask), else the machine's count. Work shared
// out over more threads than that only waits on itself.
std::size_t usable_cores();

// Hands the heap the process has freed back to the system now. For the moments a large share of
// memory is let go at once (a map's per-pixel spectra after their save, a project closed): the
// thresholds above keep up to the peak otherwise, and a map's peak is hundreds of megabytes.
void return_freed_memory();

}  // namespace tyx::foundation
