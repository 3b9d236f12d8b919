#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <csignal>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "main/crash_handlers.h"
#include "tyx/foundation/logging/logger.h"

using namespace tyx::desktop;

namespace {

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class CrashHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        crashLog = dir.filePath(QStringLiteral("logs/crash.log"));
        logFile = dir.filePath(QStringLiteral("logs/app.log"));
        set_crash_log_path(crashLog.toStdString());
        tyx::foundation::logging::Logger::instance().configure({2, false, logFile.toStdString()});
    }
    void TearDown() override {
        set_crash_log_path({});
        tyx::foundation::logging::Logger::instance().configure({2, true, {}});
    }
    QTemporaryDir dir;
    QString crashLog, logFile;
};

struct CustomError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

TEST_F(CrashHandlersTest, EscapingExceptionsBecomeOneRecordAndExitCodeOne) {
    EXPECT_EQ(run_guarded([] { return 7; }), 7);
    EXPECT_EQ(run_guarded([]() -> int { throw CustomError("settings folder unusable"); }), 1);
    EXPECT_EQ(run_guarded([]() -> int { throw 42; }), 1);
    const QString text = readText(crashLog);
    EXPECT_TRUE(text.contains(QStringLiteral(
        "[ERROR] [crash] [CRASH] reason=unhandled-std-exception source=main-catch detail=(anonymous namespace)::CustomError: "
        "settings folder unusable\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(
        "[CRASH] reason=unhandled-non-std-exception source=main-catch detail=non-std exception escaped main\n")));
    EXPECT_EQ(text.count(u'\n'), 2);
}

TEST_F(CrashHandlersTest, NoPathMeansRecordsAreDropped) {
    set_crash_log_path({});
    write_crash_record("r", "d", "s", "", 0);
    EXPECT_FALSE(QFile::exists(crashLog));
}

TEST_F(CrashHandlersTest, QtWarningWithoutCategoryLogsUnderQtWithoutCrashRecord) {
    qInstallMessageHandler(&qt_message_handler);
    qWarning("a plain warning");
    qCritical("a critical one");
    qInstallMessageHandler(nullptr);
    const QString log = readText(logFile);
    EXPECT_TRUE(log.contains(QStringLiteral("[WARN] [qt] a plain warning (")));
    EXPECT_TRUE(log.contains(QStringLiteral("crash_handlers_test.cpp:")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] [qt] a critical one")));
    EXPECT_FALSE(QFile::exists(crashLog));
}

// Fatal paths end the process, so they run in a death-test child; the record stays on disk.
TEST_F(CrashHandlersTest, FatalQtMessageWritesRecordWithFileAndLine) {
    EXPECT_DEATH(
        {
            qInstallMessageHandler(&qt_message_handler);
            qFatal("renderer lost");
        },
        "");
    const QString text = readText(crashLog);
    EXPECT_TRUE(text.contains(QStringLiteral("[CRASH] reason=qt-fatal source=qt-message-handler detail=renderer lost (")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("crash_handlers_test.cpp:")));
    EXPECT_TRUE(readText(logFile).contains(QStringLiteral("[ERROR] [qt] renderer lost")));
}

TEST_F(CrashHandlersTest, TerminateHandlerDescribesTheActiveException) {
    EXPECT_DEATH(
        {
            install_terminate_handler();
            std::terminate();
        },
        "");
    EXPECT_DEATH(
        {
            install_terminate_handler();
            try {
                throw 5;
            } catch (...) {
                std::terminate();
            }
        },
        "");
    const QString text = readText(crashLog);
    EXPECT_TRUE(text.contains(
        QStringLiteral("[CRASH] reason=std::terminate source=terminate-handler detail=no active exception\n")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("[CRASH] reason=std::terminate source=terminate-handler detail=non-std exception\n")));
}

// Installing twice must not make the handler its own predecessor: that recursed, writing a
// record per level until the stack overflowed.
TEST_F(CrashHandlersTest, InstallingTwiceStillWritesOneRecordAndAborts) {
    EXPECT_EXIT(
        {
            install_terminate_handler();
            install_terminate_handler();
            std::terminate();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(readText(crashLog).count(QStringLiteral("[CRASH] reason=std::terminate")), 1);
}

// The crash log keeps working while the ordinary log file fails; when the crash log itself
// cannot be written, the record goes to the standard error stream instead of nowhere.
TEST_F(CrashHandlersTest, CrashRecordsOutliveAFailingLogFileAndFallBackToTheConsole) {
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    tyx::foundation::logging::Logger::instance().configure(
        {2, false, dir.filePath(QStringLiteral("blocked/app.log")).toStdString()});
    EXPECT_EQ(run_guarded([]() -> int { throw CustomError("first"); }), 1);
    EXPECT_TRUE(readText(crashLog).contains(QStringLiteral("detail=(anonymous namespace)::CustomError: first\n")));

    set_crash_log_path(dir.filePath(QStringLiteral("blocked/crash.log")).toStdString());
    std::ostringstream captured;
    std::streambuf* const old = std::cerr.rdbuf(captured.rdbuf());
    EXPECT_EQ(run_guarded([]() -> int { throw CustomError("second"); }), 1);
    std::cerr.rdbuf(old);
    EXPECT_NE(captured.str().find("[ERROR] [crash] [CRASH] reason=unhandled-std-exception source=main-catch "
                                  "detail=(anonymous namespace)::CustomError: second\n"),
              std::string::npos)
        << captured.str();
}
