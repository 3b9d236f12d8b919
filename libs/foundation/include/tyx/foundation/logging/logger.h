#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::foundation::logging {

// Levels are plain ints on the wire of every call (0..4); values outside print as "UNKNOWN".
enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

constexpr int to_int(LogLevel level) noexcept { return static_cast<int>(level); }
std::string_view level_name(int level) noexcept;

struct LogRecord {
    int level = to_int(LogLevel::Info);
    std::string category;
    std::string message;
    std::string source_file;
    int line = 0;
    std::string function;
    std::int64_t timestamp = 0;  // 100-ns ticks since 1970-01-01 UTC
};

struct LoggerConfig {
    int level = to_int(LogLevel::Info);
    bool console = true;
    std::string log_file;  // UTF-8; empty means no file sink
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

class ConsoleSink final : public LogSink {
public:
    void write(const LogRecord& record) override;

private:
    std::mutex mutex_;
};

class FileSink final : public LogSink {
public:
    explicit FileSink(const std::string& utf8_path);
    void write(const LogRecord& record) override;
    bool failed() const;
    // Why the file could not be opened or written ("cannot write <path>: <system error>"),
    // handed out once; empty while the file works or after the reason was taken.
    std::string take_failure();

private:
    void note_failure(const char* what, int error_number);

    mutable std::mutex mutex_;
    std::string path_;
    std::ofstream stream_;
    std::string failure_;
    bool failure_taken_ = false;
};

std::unique_ptr<FileSink> make_file_sink(const std::string& utf8_path);

// A source file as the log shows it: relative to the source tree, without the build machine's
// checkout folder (or the "../../" the compiler cache makes of it). Paths from elsewhere (a
// library's header, a QML URL) are returned unchanged.
std::string_view source_path_in_tree(std::string_view file) noexcept;

std::string format_log_timestamp(std::int64_t ticks);
std::string format_log_line(const LogRecord& record);
std::int64_t current_log_ticks();

class Logger {
public:
    static Logger& instance();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void configure(const LoggerConfig& config);
    // Replaces minimum level and sinks with the given ones (an empty list leaves the console):
    // the seam through which a test reads whole records back, function name included.
    void configure(int level, std::vector<std::unique_ptr<LogSink>> sinks);
    int min_level() const noexcept { return min_level_.load(std::memory_order_relaxed); }
    bool enabled(LogLevel level) const noexcept { return to_int(level) >= min_level(); }

    void log(int level, std::string_view category, std::string_view message, std::string_view source_file,
             int line, std::string_view function);
    void log(int level, std::string_view category, std::string_view message, std::string_view source_file,
             int line);
    void write(const LogRecord& record);

    // Number of sinks currently installed; lets tests see the fallback rules.
    std::size_t sink_count() const;

    // Why the configured log file is not being written; empty while it works (or when no
    // file is configured). A failure is told once on the console, as an ERROR line of
    // category "logging" beginning "file logging failed, ".
    std::string file_logging_error() const;
    // For a log file its owner refused before configuring (an unusable folder): told on the
    // console like a file that failed to open.
    void report_file_failure(std::string why);

private:
    Logger() = default;
    // Called with the mutex held. `lost` is the record the file failed to take, when the
    // console did not get it either.
    void report_file_failure_locked(std::string why, const LogRecord* lost);

    std::atomic<int> min_level_{to_int(LogLevel::Info)};
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<LogSink>> sinks_;
    ConsoleSink* console_ = nullptr;  // the console sink among sinks_, if any
    FileSink* file_ = nullptr;        // the file sink among sinks_, if any
    std::string file_error_;
};

}  // namespace tyx::foundation::logging

// Log-site macro: the level is tested before the message expression is evaluated, so a
// suppressed line costs one comparison and builds no string.
#define TYX_LOG(level, category, message)                                                               \
    do {                                                                                                  \
        auto& tyx_logger_ = ::tyx::foundation::logging::Logger::instance();                              \
        if (tyx_logger_.enabled(level)) {                                                                 \
            tyx_logger_.log(::tyx::foundation::logging::to_int(level), (category), (message), __FILE__, \
                            __LINE__, __func__);                                                          \
        }                                                                                                 \
    } while (0)

#define TYX_LOG_TRACE(category, message) TYX_LOG(::tyx::foundation::logging::LogLevel::Trace, category, message)
#define TYX_LOG_DEBUG(category, message) TYX_LOG(::tyx::foundation::logging::LogLevel::Debug, category, message)
#define TYX_LOG_INFO(category, message) TYX_LOG(::tyx::foundation::logging::LogLevel::Info, category, message)
#define TYX_LOG_WARN(category, message) TYX_LOG(::tyx::foundation::logging::LogLevel::Warn, category, message)
#define TYX_LOG_ERROR(category, message) TYX_LOG(::tyx::foundation::logging::LogLevel::Error, category, message)
