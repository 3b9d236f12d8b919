#include "tyx/testing/temp_dir.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

namespace tyx::testing {

TempDir::TempDir(const std::string& label) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // A folder left behind by a crashed process of the same id is skipped, never reused.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate =
            base / ("tyx-" + label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tyx::testing
