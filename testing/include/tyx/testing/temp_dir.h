#pragma once

// A fresh folder of its own under the system's temporary folder for one test, removed with
// everything in it when the object goes. Names carry the process id and a counter, so tests of
// other build trees and sanitizer runs that execute at the same time never share a folder.

#include <filesystem>
#include <string>

namespace tyx::testing {

class TempDir {
public:
    // label: a word that tells whose folder it is ("settings", "osc").
    explicit TempDir(const std::string& label = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

}  // namespace tyx::testing
