/*
 * Checks the text of log and crash lines, then the process-wide logger's choice of sinks, streams
 * and levels. Formatting tests compare returned strings, while sink tests read back a log file or
 * swap the buffers of clog and cerr. configure takes the lowest level to write, the console switch
 * and the file path. The logger outlives each test, so tests that pointed it at a file end by
 * configuring it with an empty path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tyx/foundation/logging/crash_report.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/testing/temp_dir.h"

namespace logging = tyx::foundation::logging;

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The time part is local time; strip it so expectations are zone-independent.
std::string without_time(const std::string& line) { return line.substr(23); }

}  // namespace

TEST(LogLineFormat, PiecesAndOptionalSuffix) {
    struct Case {
        int level;
        std::string category, file;
        int line;
        std::string expected;
    };
    const Case cases[] = {
        {2, "app", "main.cpp", 12, " [INFO] [app] hello (main.cpp:12)"},
        {3, "", "", 5, " [WARN] [default] hello"},
        {4, "crash", "x.cpp", 0, " [ERROR] [crash] hello (x.cpp)"},
        {7, "qt", "", 0, " [UNKNOWN] [qt] hello"},
        {-1, "qt", "", 0, " [UNKNOWN] [qt] hello"},
    };
    for (const auto& c : cases) {
        logging::LogRecord record;
        record.level = c.level;
        record.category = c.category;
        record.message = "hello";
        record.source_file = c.file;
        record.line = c.line;
        EXPECT_EQ(without_time(logging::format_log_line(record)), c.expected);
    }
}

TEST(LogLineFormat, MillisecondsHaveThreeDigits) {
    // The timestamp counts 100 ns ticks, 10,000,000 to a second, so 70,000 ticks are 7 ms and must
    // be padded to .007, while 1,200,000 ticks are 120 ms.
    const std::int64_t whole_seconds = 1'700'000'000LL * 10'000'000LL;
    const auto text = logging::format_log_timestamp(whole_seconds + 70'000);
    // Date, space, time and milliseconds take 10 + 1 + 8 + 4 = 23 characters, the same length that
    // without_time cuts off.
    ASSERT_EQ(text.size(), 23u);
    EXPECT_EQ(text.substr(19), ".007");
    EXPECT_EQ(logging::format_log_timestamp(whole_seconds + 1'200'000).substr(19), ".120");
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[13], ':');
}

// The initialisers give reason, detail, source, file and line, but the message prints source
// before detail. File and line stay out of the message; the log line's suffix carries them.
TEST(CrashMessage, OptionalSourceAndDetailInThatOrder) {
    EXPECT_EQ(logging::format_crash_message({}), "[CRASH] reason=unknown");
    EXPECT_EQ(logging::format_crash_message({"qt-fatal", "boom", "qt-message-handler", "f.cpp", 3}),
              "[CRASH] reason=qt-fatal source=qt-message-handler detail=boom");
    EXPECT_EQ(logging::format_crash_message({"r", "", "s", "", 0}), "[CRASH] reason=r source=s");
    EXPECT_EQ(logging::format_crash_message({"r", "d", "", "", 0}), "[CRASH] reason=r detail=d");
}

TEST(CrashReport, CreatesFolderAndAppends) {
    const tyx::testing::TempDir temp("foundation");
    const auto dir = temp / "crash";
    // Neither crash nor nested exists yet, so the first report has to create both.
    const auto path = dir / "nested" / "crash.log";
    ASSERT_TRUE(logging::write_crash_report(path.string(), {"first", "", "", "", 0}));
    ASSERT_TRUE(logging::write_crash_report(path.string(), {"second", "d", "src", "file.cpp", 9}));
    const auto text = read_all(path);
    EXPECT_NE(text.find("[ERROR] [crash] [CRASH] reason=first\n"), std::string::npos);
    EXPECT_NE(text.find("[ERROR] [crash] [CRASH] reason=second source=src detail=d (file.cpp:9)\n"),
              std::string::npos);
    EXPECT_FALSE(logging::write_crash_report("", {"x", "", "", "", 0}));
}

// The logger is process-wide; these tests run in one binary, so each configures it afresh.
TEST(Logger, SinkFallbackRules) {
    auto& logger = logging::Logger::instance();
    const tyx::testing::TempDir temp("foundation");
    const auto dir = temp / "sinks";

    // No folder can be created under /proc, not even by root, so this file cannot be opened.
    logger.configure({2, false, "/proc/forbidden-folder/x/app.log"});
    EXPECT_EQ(logger.sink_count(), 1u) << "console off and no usable file still leaves a console sink";

    logger.configure({2, true, (dir / "logs" / "app.log").string()});
    EXPECT_EQ(logger.sink_count(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "app.log")) << "the file sink creates its folder";

    logger.configure({2, false, ""});
    EXPECT_EQ(logger.sink_count(), 1u);
}

namespace {

// Captures what the console sink writes to both of its streams.
class ConsoleCapture {
public:
    ConsoleCapture() : old_log_(std::clog.rdbuf(log_.rdbuf())), old_error_(std::cerr.rdbuf(error_.rdbuf())) {}
    // Puts the old buffers back before log_ and error_ are destroyed; otherwise clog and cerr
    // would keep pointers to dead buffers.
    ~ConsoleCapture() {
        std::clog.rdbuf(old_log_);
        std::cerr.rdbuf(old_error_);
    }
    std::string log() const { return log_.str(); }
    std::string error() const { return error_.str(); }

private:
    // These two must stay declared before the saved pointers: members are initialised in
    // declaration order, and the initialisers of old_log_ and old_error_ already use these
    // streams' buffers.
    std::ostringstream log_;
    std::ostringstream error_;
    std::streambuf* old_log_;
    std::streambuf* old_error_;
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

// A log file that cannot be opened or written is told once on the console, with the reason;
// with the console switched off, the console takes over so that no line is lost.
TEST(Logger, FileFailuresAreToldOnceOnTheConsole) {
    auto& logger = logging::Logger::instance();
    const tyx::testing::TempDir temp("file-failures");
    const auto& dir = temp.path();
    // A plain file in the folder's place makes the open fail for every user, without relying on
    // permissions.
    std::ofstream(dir / "logs") << "a file where the log folder should be";
    const std::string blocked = (dir / "logs" / "app.log").string();
    {
        // Capturing starts before configure, so that a failure told while opening is caught as
        // well.
        ConsoleCapture console;
        logger.configure({2, true, blocked});
        TYX_LOG_INFO("app", "after-open-failure");
        TYX_LOG_INFO("app", "second-line");
        EXPECT_EQ(logger.file_logging_error(), "cannot open " + blocked + ": Not a directory");
        EXPECT_EQ(count_of(console.error(), "[ERROR] [logging] file logging failed, cannot open " + blocked +
                                                 ": Not a directory\n"),
                  1u)
            << console.error();
        // The shorter text would also find a second report with another reason.
        EXPECT_EQ(count_of(console.error(), "file logging failed"), 1u);
        EXPECT_NE(console.log().find("after-open-failure"), std::string::npos);
        EXPECT_EQ(logger.sink_count(), 1u);
    }
    // /dev/full opens normally but fails writes with no space left, so the error is still empty
    // after configure and appears with the first line.
    if (std::filesystem::exists("/dev/full")) {
        ConsoleCapture console;
        logger.configure({2, false, "/dev/full"});
        EXPECT_EQ(logger.file_logging_error(), "");
        TYX_LOG_INFO("app", "first-line");
        TYX_LOG_WARN("app", "later-line");
        EXPECT_EQ(logger.file_logging_error(), "cannot write /dev/full: No space left on device");
        EXPECT_EQ(count_of(console.error(), "file logging failed, cannot write /dev/full: No space left on device\n"),
                  1u)
            << console.error();
        // The INFO line that the file lost has to show up on clog although the console is off; the
        // WARN line after it goes to cerr.
        EXPECT_NE(console.log().find("[INFO] [app] first-line"), std::string::npos) << "the line the file lost";
        EXPECT_NE(console.error().find("[WARN] [app] later-line"), std::string::npos);
    }
    {
        // A working file with the console off keeps the WARN line off cerr, and configure has
        // cleared the earlier write error. The file is read while the logger is still set to it,
        // so the line must already be flushed.
        ConsoleCapture console;
        logger.configure({2, false, (dir / "fine.log").string()});
        TYX_LOG_WARN("app", "into-the-file");
        EXPECT_EQ(logger.file_logging_error(), "");
        EXPECT_EQ(console.error(), "");
        EXPECT_NE(read_all(dir / "fine.log").find("into-the-file"), std::string::npos);
    }
    logger.configure({2, true, ""});
}

TEST(Logger, LevelFilterAndMacroSkipsMessageBuilding) {
    auto& logger = logging::Logger::instance();
    const tyx::testing::TempDir temp("foundation");
    const auto dir = temp / "levels";
    const auto path = dir / "app.log";
    logger.configure({3, false, path.string()});

    int built = 0;
    auto build = [&built](const char* text) {
        ++built;
        return std::string(text);
    };
    // built counts how often a message argument is evaluated. At level 3 the INFO macro must not
    // evaluate it, so only the WARN call raises the count to 1.
    TYX_LOG_INFO("app", build("suppressed"));
    TYX_LOG_WARN("app", build("kept"));
    // Calls the logger without the macro, so its own filter has to drop level 1.
    logger.log(1, "app", "debug line", "", 0, "");
    EXPECT_EQ(built, 1);

    const auto text = read_all(path);
    EXPECT_EQ(text.find("suppressed"), std::string::npos);
    EXPECT_EQ(text.find("debug line"), std::string::npos);
    // The call site is named by its place in the source tree, not by the build machine's folders.
    EXPECT_NE(text.find("[WARN] [app] kept (libs/foundation/tests/logger_test.cpp:"), std::string::npos) << text;
    logger.configure({2, true, ""});
}

TEST(Logger, SourcePathsOutsideTheTreeStayAsGiven) {
    for (const std::string_view file : {"/usr/include/x86_64-linux-gnu/qt6/QtCore/qlogging.h",
                                        "qrc:/qt/qml/TyxDesktop/src/qml/Main.qml", "main.cpp", ""}) {
        EXPECT_EQ(logging::source_path_in_tree(file), file);
    }
}

TEST(Logger, ConcurrentWritersProduceWholeLines) {
    auto& logger = logging::Logger::instance();
    const tyx::testing::TempDir temp("foundation");
    const auto dir = temp / "threads";
    const auto path = dir / "app.log";
    logger.configure({2, false, path.string()});

    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread repeats one letter of its own 64 times, so two lines written into each
            // other would show as a payload of mixed letters.
            const std::string payload(64, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                TYX_LOG_INFO("threads", payload);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    logger.configure({2, true, ""});

    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // The mark [threads] with its space is 10 characters long, so start is the first payload
        // letter.
        const auto start = line.find("[threads] ") + 10;
        const auto payload = line.substr(start, 64);
        EXPECT_EQ(payload, std::string(64, payload[0])) << line;
    }
    // 4 threads with 200 lines each must leave 800; a lost or split line changes the count.
    EXPECT_EQ(count, kThreads * kLines);
}

// Levels below WARN go to the standard log stream, WARN and above (also unknown high levels) to
// the standard error stream; a negative level counts as below WARN.
TEST(Logger, ConsoleSinkChoosesStreamByLevel) {
    auto& logger = logging::Logger::instance();
    // A threshold of -5 lets level -1 through the filter, so that its stream can be checked.
    logger.configure({-5, true, ""});
    std::ostringstream log_stream;
    std::ostringstream error_stream;
    std::streambuf* const old_log = std::clog.rdbuf(log_stream.rdbuf());
    std::streambuf* const old_error = std::cerr.rdbuf(error_stream.rdbuf());
    logger.log(2, "app", "info-line", "", 0, "");
    logger.log(-1, "app", "negative-line", "", 0, "");
    logger.log(3, "app", "warn-line", "", 0, "");
    // Levels 7 and -1 both print as UNKNOWN yet go to different streams: the number decides, not
    // the name.
    logger.log(7, "app", "odd-line", "", 0, "");
    // The old buffers go back while the local streams still exist, and before a check can end up
    // writing to them.
    std::clog.rdbuf(old_log);
    std::cerr.rdbuf(old_error);
    logger.configure({2, true, ""});

    const std::string log_text = log_stream.str();
    const std::string error_text = error_stream.str();
    EXPECT_NE(log_text.find("[INFO] [app] info-line\n"), std::string::npos);
    EXPECT_NE(log_text.find("[UNKNOWN] [app] negative-line\n"), std::string::npos);
    EXPECT_NE(error_text.find("[WARN] [app] warn-line\n"), std::string::npos);
    EXPECT_NE(error_text.find("[UNKNOWN] [app] odd-line\n"), std::string::npos);
    EXPECT_EQ(log_text.find("warn-line"), std::string::npos);
    EXPECT_EQ(error_text.find("info-line"), std::string::npos);
}
