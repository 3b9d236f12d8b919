#pragma once

#include <string>

namespace tyx::foundation::logging {

struct CrashReport {
    std::string reason;
    std::string detail;
    std::string source;
    std::string file;
    int line = 0;
};

// "[CRASH] reason=<reason|unknown>[ source=<source>][ detail=<detail>]"
std::string format_crash_message(const CrashReport& report);

// Appends one ERROR line of category "crash" to the crash log, creating its folder when
// missing. Serialised by its own mutex; never touches the logger. Returns whether written.
bool write_crash_report(const std::string& crash_log_utf8_path, const CrashReport& report) noexcept;

}  // namespace tyx::foundation::logging
