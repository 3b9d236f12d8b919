#pragma once

// Installs itself as the process logger's only sink for the life of the object and keeps every
// record whole (level, category, message, source file, line, function), so that a test can check
// which function logged a line, not only its text. On destruction the logger goes back to the
// console at WARN.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/foundation/logging/logger.h"

namespace tyx::testing {

class LogRecordCapture {
public:
    explicit LogRecordCapture(int level = foundation::logging::to_int(foundation::logging::LogLevel::Trace));
    ~LogRecordCapture();
    LogRecordCapture(const LogRecordCapture&) = delete;
    LogRecordCapture& operator=(const LogRecordCapture&) = delete;

    std::vector<foundation::logging::LogRecord> records() const;
    // Records of one category, in the order they were logged.
    std::vector<foundation::logging::LogRecord> records_of(std::string_view category) const;
    // "LEVEL message" of every record of one category: a compact form for exact comparisons.
    std::vector<std::string> lines_of(std::string_view category) const;
    void clear();

    struct Store {
        mutable std::mutex mutex;
        std::vector<foundation::logging::LogRecord> records;
    };

private:
    std::shared_ptr<Store> store_;
};

}  // namespace tyx::testing
