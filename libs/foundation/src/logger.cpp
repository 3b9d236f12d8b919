/*
 * Filters log records by level, stamps them and hands them to a list of sinks, and writes crash
 * lines by a separate path. Logger::log builds a record and Logger::write passes it to the sinks
 * under the logger's mutex, while the console and file sinks guard their own streams with a second
 * one. A file sink keeps its first failure until Logger::write or configure collects it and
 * reports it on the console. Crash reports share the line format but use neither the logger nor
 * its sinks, opening their file anew for each report.
 */
#include "tyx/foundation/logging/logger.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "tyx/foundation/logging/crash_report.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"

namespace tyx::foundation::logging {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMillisecond = 10'000;

void create_parent_folder(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    }
}

// What precedes this file's place in the tree in the path the compiler was given: the prefix
// every source path of the same build carries.
constexpr std::string_view build_source_prefix() {
    // With __FILE__ as "/work/tyx/libs/foundation/src/logger.cpp" the prefix is "/work/tyx/". It
    // is empty when the compiler was given a path that does not end this way, and source paths are
    // then logged unchanged. The literal has to follow this file if it moves.
    constexpr std::string_view self = __FILE__;
    constexpr std::string_view in_tree = "libs/foundation/src/logger.cpp";
    return self.ends_with(in_tree) ? self.substr(0, self.size() - in_tree.size()) : std::string_view{};
}

}  // namespace

std::string_view source_path_in_tree(std::string_view file) noexcept {
    constexpr std::string_view prefix = build_source_prefix();
    if (!prefix.empty() && file.starts_with(prefix)) {
        file.remove_prefix(prefix.size());
    }
    return file;
}

std::string_view level_name(int level) noexcept {
    switch (level) {
    case 0: return "TRACE";
    case 1: return "DEBUG";
    case 2: return "INFO";
    case 3: return "WARN";
    case 4: return "ERROR";
    default: return "UNKNOWN";
    }
}

// Ticks of 100 ns since the epoch of system_clock, the unit format_log_timestamp expects.
std::int64_t current_log_ticks() {
    using namespace std::chrono;
    return duration_cast<duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(
               system_clock::now().time_since_epoch())
        .count();
}

std::string format_log_timestamp(std::int64_t ticks) {
    const std::int64_t seconds = ticks / kTicksPerSecond;
    // Whole milliseconds less those of the full seconds: 12'345'678 ticks are 1 second and 1234
    // ms, which leaves 234 and prints as ".234".
    const std::int64_t millis = ticks / kTicksPerMillisecond - seconds * 1000;
    const std::tm tm = local_calendar_time(static_cast<std::time_t>(seconds));
    char text[40] = {};
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) {
        return "0000-00-00 00:00:00.000";
    }
    return std::string(text) + "." + format_zero_padded(static_cast<std::uint64_t>(millis), 3);
}

std::string format_log_line(const LogRecord& record) {
    std::string line = format_log_timestamp(record.timestamp);
    line += " [";
    line += level_name(record.level);
    line += "] [";
    line += record.category.empty() ? std::string_view("default") : std::string_view(record.category);
    line += "] ";
    line += record.message;
    if (!record.source_file.empty()) {
        line += " (";
        line += record.source_file;
        if (record.line > 0) {
            line += ':';
            line += format_integer(record.line);
        }
        line += ')';
    }
    return line;
}

void ConsoleSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    // Warnings and errors go to cerr, the rest to clog. Both end up on standard error, but clog is
    // buffered, hence the flush below.
    std::ostream& stream = record.level >= to_int(LogLevel::Warn) ? std::cerr : std::clog;
    stream << format_log_line(record) << '\n';
    stream.flush();
}

FileSink::FileSink(const std::string& utf8_path) : path_(utf8_path) {
    const auto path = path_from_utf8(utf8_path);
    create_parent_folder(path);
    // Cleared first so that a value left by some earlier call is not given as the reason; if it is
    // still 0 after a failure, note_failure says "unknown error".
    errno = 0;
    stream_.open(path, std::ios::out | std::ios::app);
    if (stream_.fail()) {
        note_failure("cannot open", errno);
    }
}

// Keeps the first failure only, as that one names the cause. Once the sink is shared between
// threads, the caller must hold mutex_.
void FileSink::note_failure(const char* what, int error_number) {
    if (!failure_.empty()) {
        return;
    }
    failure_ = std::string(what) + " " + path_ + ": " +
               (error_number != 0 ? std::generic_category().message(error_number) : std::string("unknown error"));
}

bool FileSink::failed() const {
    std::lock_guard lock(mutex_);
    return stream_.fail();
}

// Gives the failure text once and an empty string after that, so a broken log file is reported a
// single time and not with every record.
std::string FileSink::take_failure() {
    std::lock_guard lock(mutex_);
    if (failure_taken_ || failure_.empty()) {
        return {};
    }
    failure_taken_ = true;
    return failure_;
}

void FileSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    // Nothing clears the stream's failed state, so after one failed write this sink stays silent
    // until the logger is configured with a new one.
    if (stream_.fail()) {
        return;
    }
    errno = 0;
    stream_ << format_log_line(record) << '\n';
    // Flushing each line brings a full disk to light at the record it concerns, while errno still
    // belongs to it.
    stream_.flush();
    if (stream_.fail()) {
        note_failure("cannot write", errno);
    }
}

// Returns null when the file cannot be opened, and the reason is dropped with the sink. The result
// can go straight into the sink list given to Logger::configure, which removes null entries.
std::unique_ptr<FileSink> make_file_sink(const std::string& utf8_path) {
    auto sink = std::make_unique<FileSink>(utf8_path);
    if (sink->failed()) {
        return nullptr;
    }
    return sink;
}

Logger& Logger::instance() {
    static Logger logger;
    return logger;
}

void Logger::configure(const LoggerConfig& config) {
    min_level_.store(config.level, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    // Destroys the old sinks, and with them closes the old log file, before the new one is opened.
    // The raw pointers console_ and file_ point into this list and must be reset together with it.
    sinks_.clear();
    console_ = nullptr;
    file_ = nullptr;
    file_error_.clear();
    if (config.console) {
        auto console = std::make_unique<ConsoleSink>();
        console_ = console.get();
        sinks_.push_back(std::move(console));
    }
    std::string file_failure;
    if (!config.log_file.empty()) {
        auto sink = std::make_unique<FileSink>(config.log_file);
        if (sink->failed()) {
            file_failure = sink->take_failure();
        } else {
            file_ = sink.get();
            sinks_.push_back(std::move(sink));
        }
    }
    if (!file_failure.empty()) {
        report_file_failure_locked(std::move(file_failure), nullptr);
    }
    // Reached with an empty list only when the configuration asks for neither console nor file,
    // since a file that failed to open has already brought a console with it.
    if (sinks_.empty()) {
        auto console = std::make_unique<ConsoleSink>();
        console_ = console.get();
        sinks_.push_back(std::move(console));
    }
}

// Takes over ready-made sinks. console_ and file_ stay null even if the list holds sinks of those
// kinds, so Logger::write does not collect a file failure from them; the owner can pass one on
// through report_file_failure.
void Logger::configure(int level, std::vector<std::unique_ptr<LogSink>> sinks) {
    min_level_.store(level, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    sinks_ = std::move(sinks);
    std::erase(sinks_, nullptr);
    console_ = nullptr;
    file_ = nullptr;
    file_error_.clear();
    if (sinks_.empty()) {
        auto console = std::make_unique<ConsoleSink>();
        console_ = console.get();
        sinks_.push_back(std::move(console));
    }
}

void Logger::report_file_failure(std::string why) {
    std::lock_guard lock(mutex_);
    report_file_failure_locked(std::move(why), nullptr);
}

// The caller must hold mutex_. `lost` is the record whose file write failed, or null when no
// record was involved.
void Logger::report_file_failure_locked(std::string why, const LogRecord* lost) {
    file_error_ = std::move(why);
    // The console hears of it whatever the configuration says: a log that silently goes
    // nowhere is the one failure nobody would notice.
    if (console_ == nullptr) {
        auto console = std::make_unique<ConsoleSink>();
        console_ = console.get();
        sinks_.push_back(std::move(console));
        // Without a console until now, the record may have reached nobody, so it is printed ahead
        // of the notice. Where a console was already in the list it has shown the record, and a
        // second copy is avoided.
        if (lost != nullptr) {
            console_->write(*lost);
        }
    }
    // Written straight to the console sink: going through Logger::write would need the mutex
    // already held here, and would drop the notice if the minimum level were above Error.
    LogRecord notice;
    notice.level = to_int(LogLevel::Error);
    notice.category = "logging";
    notice.message = "file logging failed, " + file_error_;
    notice.timestamp = current_log_ticks();
    console_->write(notice);
}

std::string Logger::file_logging_error() const {
    std::lock_guard lock(mutex_);
    return file_error_;
}

void Logger::log(int level, std::string_view category, std::string_view message, std::string_view source_file,
                 int line, std::string_view function) {
    // Tested before the record is built, so a message below the level costs neither the string
    // work nor a look at the clock.
    if (level < min_level()) {
        return;
    }
    LogRecord record;
    record.level = level;
    record.category = category;
    record.message = message;
    record.source_file = source_path_in_tree(source_file);
    record.line = line;
    record.function = function;
    record.timestamp = current_log_ticks();
    write(record);
}

void Logger::log(int level, std::string_view category, std::string_view message, std::string_view source_file,
                 int line) {
    log(level, category, message, source_file, line, {});
}

void Logger::write(const LogRecord& record) {
    // Tested again because callers can hand over a finished record without passing through log().
    if (record.level < min_level()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (sinks_.empty()) {
        auto console = std::make_unique<ConsoleSink>();
        console_ = console.get();
        sinks_.push_back(std::move(console));
    }
    for (const auto& sink : sinks_) {
        sink->write(record);
    }
    // Must stay after the loop: reporting may append a console to sinks_, which would invalidate
    // the iteration above.
    if (file_ != nullptr) {
        if (std::string why = file_->take_failure(); !why.empty()) {
            report_file_failure_locked(std::move(why), &record);
        }
    }
}

std::size_t Logger::sink_count() const {
    std::lock_guard lock(mutex_);
    return sinks_.size();
}

// Optional parts are left out when empty, so a report with only a reason of "abort" reads "[CRASH]
// reason=abort". The reason itself is always present, as "unknown" if need be.
std::string format_crash_message(const CrashReport& report) {
    std::string message = "[CRASH] reason=";
    message += report.reason.empty() ? std::string_view("unknown") : std::string_view(report.reason);
    if (!report.source.empty()) {
        message += " source=";
        message += report.source;
    }
    if (!report.detail.empty()) {
        message += " detail=";
        message += report.detail;
    }
    return message;
}

bool write_crash_report(const std::string& crash_log_utf8_path, const CrashReport& report) noexcept {
    if (crash_log_utf8_path.empty()) {
        return false;
    }
    // Its own mutex, apart from the logger's, keeps the lines of two crashing threads from mixing
    // and lets a report be written even while a thread holds the logger's lock.
    static std::mutex crash_log_mutex;
    std::lock_guard lock(crash_log_mutex);
    const auto path = path_from_utf8(crash_log_utf8_path);
    create_parent_folder(path);
    std::ofstream stream(path, std::ios::out | std::ios::app);
    if (!stream.is_open()) {
        return false;
    }
    LogRecord record;
    record.level = to_int(LogLevel::Error);
    record.category = "crash";
    record.message = format_crash_message(report);
    record.source_file = source_path_in_tree(report.file);
    record.line = report.line;
    record.timestamp = current_log_ticks();
    stream << format_log_line(record) << '\n';
    stream.flush();
    // Looked at after the flush, so true means the line was handed to the system and not merely
    // buffered.
    return stream.good();
}

}  // namespace tyx::foundation::logging
