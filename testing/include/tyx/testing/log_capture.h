#pragma once

// Routes the process-wide logger into a file of a private temporary folder for the life of the
// object, so that a test can read back what was logged. On destruction the logger goes back to
// the console at WARN and the file is removed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/foundation/logging/logger.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::testing {

class LogCapture {
public:
    explicit LogCapture(int level = foundation::logging::to_int(foundation::logging::LogLevel::Trace));
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // The whole file.
    std::string text() const;
    // Every line as written: "YYYY-mm-dd HH:MM:SS.mmm [LEVEL] [category] message (file:line)".
    std::vector<std::string> lines() const;
    std::vector<std::string> lines_containing(std::string_view needle) const;
    // Every line without its time stamp and source: "[LEVEL] [category] message".
    std::vector<std::string> messages() const;
    std::vector<std::string> messages_containing(std::string_view needle) const;

private:
    TempDir dir_;
    std::filesystem::path file_;
};

}  // namespace tyx::testing
