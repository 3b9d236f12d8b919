#pragma once

// The readers under test take a path: each input is written to one file per process first, in
// a memory-backed folder where there is one. The files go when the process ends.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

class FuzzScratchFile {
public:
    explicit FuzzScratchFile(const char* name) {
        std::error_code ec;
        const std::filesystem::path folder =
            std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
        path_ = folder / (std::string("tyx-fuzz-") + name + "-" + std::to_string(::getpid()));
    }
    ~FuzzScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        std::filesystem::remove(output(), ignored);
    }
    FuzzScratchFile(const FuzzScratchFile&) = delete;
    FuzzScratchFile& operator=(const FuzzScratchFile&) = delete;

    const std::filesystem::path& write(const std::uint8_t* data, std::size_t size) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path_;
    }
    // A second file beside the input, for what a harness writes back.
    std::filesystem::path output() const { return std::filesystem::path(path_).concat(".out"); }

private:
    std::filesystem::path path_;
};
