#pragma once

// A temporary folder per test and whole-file reads and writes for the spectrum file tests.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace tyx::persistence::testing {

namespace fs = std::filesystem;

class SpectrumTempDir {
public:
    SpectrumTempDir() {
        static std::atomic<int> counter{0};
        std::random_device rd;
        path_ = fs::temp_directory_path() /
                ("tyx-spectrum-test-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
        fs::create_directories(path_);
    }
    ~SpectrumTempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    SpectrumTempDir(const SpectrumTempDir&) = delete;
    SpectrumTempDir& operator=(const SpectrumTempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

inline void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tyx::persistence::testing
