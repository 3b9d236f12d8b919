/*
 * Starts the application as a child process in a throwaway home folder and checks its exit code,
 * its console output and the files it leaves there. A test first lays out the folder, then
 * runProbe sets the environment, waits for the end and returns the result, from which the helpers
 * pick the log lines to compare. The temporary folder belongs to the test and is deleted with it,
 * so log files and permissions have to be read before the test returns. The translation test is
 * the exception: it starts no child and loads the catalogues into its own process.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

#include <sys/stat.h>

#include "main/qt_translations.h"
#include "private_home.h"

namespace {

// What is left of a finished run. The root is only a path: the files under it last as long as the
// test's QTemporaryDir.
struct ProbeRun {
    int exitCode = 0;
    QString console;
    QString root;
};

// Has to agree with the XDG_DATA_HOME that runProbe sets, or the child would not find these
// settings.
std::filesystem::path settingsFile(const QTemporaryDir& dir) {
    return std::filesystem::path(dir.filePath(QStringLiteral("data/TYX/TYX/settings.xml")).toStdString());
}

// None leaves the home exactly as the test laid it out.
enum class Settings { ClosedPort, None };

// Runs the real main() (without the QML module, so loading "Main" fails) in a private home. Its
// settings, unless the test wrote its own or wants none, point the device profile at a port that
// refuses connections: the start-up reads the same whatever listens on the default port.
ProbeRun runProbe(const QTemporaryDir& dir, const QStringList& extraEnvironment,
                  Settings settings = Settings::ClosedPort) {
    // A settings file that the test wrote before the call is kept.
    if (settings == Settings::ClosedPort && !std::filesystem::exists(settingsFile(dir))) {
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(tyx::desktop::test::writeClosedPortSettings(settingsFile(dir)));
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values from the developer's shell would change the log lines under test. They are removed
    // before the extra pairs go in, so that a test can still set one of them.
    for (const char* name : {"TYX_LOG_CONFIG", "TYX_LOG_LEVEL", "TYX_LOG_CONSOLE", "TYX_LOG_FILE", "XDG_RUNTIME_DIR"}) {
        env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString& pair : extraEnvironment) {
        // Splits at the first equals sign only, so a value may contain more of them:
        // "TYX_LOG_LEVEL=warn" gives the name TYX_LOG_LEVEL and the value warn.
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    // Standard output and standard error arrive as one text, so the tests do not depend on which
    // of them a line went to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TYX_STARTUP_PROBE), {});
    // Also false when the program could not be started at all, not just after the 60 seconds.
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAll()), dir.path()};
}

// Reduces log text to the bare messages of the app category, in order. A line ending in "] [app]
// protocol trace: disabled (x)" becomes "protocol trace: disabled", while lines of other
// categories, such as logging, are dropped.
QStringList messages(const QString& text) {
    QStringList result;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.contains(QStringLiteral("] [app] "))) {
            QString message = line.section(QStringLiteral("] [app] "), 1);
            // Cuts at the last " (", so earlier parentheses in the message survive. Without one
            // the index is -1, and left(-1) returns the whole text.
            result.append(message.left(message.lastIndexOf(QStringLiteral(" ("))));
        }
    }
    return result;
}

QString logPath(const QString& root) { return root + QStringLiteral("/data/TYX/TYX/logs/tyx-desktop.log"); }

// Looks at the path itself and does not follow a link. A failed lstat yields 07777, which cannot
// pass for the 0700 a test expects.
unsigned permissions(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777u : 07777u;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
int linesContaining(const QString& text, const QString& part) {
    int count = 0;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        count += line.contains(part) ? 1 : 0;
    }
    return count;
}

}  // namespace

TEST(Startup, DefaultStartupRecordThenExitMinusOneWhenMainFails) {
    QTemporaryDir dir;
    const ProbeRun run = runProbe(dir, {});
    // An exit status keeps the low eight bits, so -1 is seen as 255.
    EXPECT_EQ(run.exitCode, 255) << run.console.toStdString();

    QFile log(logPath(run.root));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << run.console.toStdString();
    const QStringList lines = messages(QString::fromUtf8(log.readAll()));
    const QString firstCandidate = run.root + QStringLiteral("/config/TYX/TYX/tyx-desktop.ini");
    const QStringList expected = {
        QStringLiteral("TYX desktop bootstrap start"),
        QStringLiteral("[TYX_CONFIG_SEARCH] source=default:0 path=\"") + firstCandidate + QStringLiteral("\" status=missing"),
        QStringLiteral("[TYX_CONFIG_SEARCH] source=default:1 path=\"") + run.root +
            QStringLiteral("/.tyx/config/tyx-desktop.ini\" status=missing"),
        QStringLiteral("[TYX_CONFIG_SEARCH] source=default:2 path=\"") + run.root +
            QStringLiteral("/tyx-desktop.ini\" status=missing"),
        QStringLiteral("logging config not found, expected: ") + firstCandidate,
        QStringLiteral("logging file sink: ") + logPath(run.root),
        QStringLiteral("crash log file: ") + run.root + QStringLiteral("/data/TYX/TYX/logs/crash.log"),
        QStringLiteral("protocol trace: disabled"),
        QStringLiteral("Qt translations: qtbase_zh_CN, qtdeclarative_zh_CN"),
        // The auto-connect runs before the failed load ends the event loop; the profile's port
        // refuses.
        QStringLiteral("启动自动连接活动设备档案"),
        QStringLiteral("启动自动连接失败，等待用户手动连接设备"),
    };
    // Compares whole lists, so a missing, additional or reordered app line fails the test.
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(messages(run.console), expected) << "the console sink writes the same lines";
}

TEST(Startup, WarnLevelSuppressesStartupLinesEverywhere) {
    QTemporaryDir dir;
    const ProbeRun run = runProbe(dir, {QStringLiteral("TYX_LOG_LEVEL=warn")});
    EXPECT_EQ(run.exitCode, 255);
    // Only the failed auto-connect is a warning.
    const QStringList warnings{QStringLiteral("启动自动连接失败，等待用户手动连接设备")};
    EXPECT_EQ(messages(run.console), warnings) << run.console.toStdString();
    QFile log(logPath(run.root));
    // The file may be absent at this level; if it can be opened, it must hold the same single
    // warning as the console.
    if (log.open(QIODevice::ReadOnly)) {
        EXPECT_EQ(messages(QString::fromUtf8(log.readAll())), warnings);
    }
}

TEST(Startup, FileLoggingOffWritesNoFileAndNoSinkLine) {
    QTemporaryDir dir;
    const ProbeRun run = runProbe(dir, {QStringLiteral("TYX_LOG_FILE=off")});
    EXPECT_EQ(run.exitCode, 255);
    const QStringList lines = messages(run.console);
    // Shows that information lines still reach the console, so the missing sink line below is not
    // just the result of a silent log.
    EXPECT_TRUE(lines.contains(QStringLiteral("protocol trace: disabled"))) << run.console.toStdString();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("logging file sink: ")));
    }
    EXPECT_FALSE(QFile::exists(logPath(run.root)));
}

// The application's data folder and its logs folder hold device profiles, settings and logs:
// both are the user's alone, also when an older start left them open to others.
TEST(Startup, DataAndLogFoldersArePrivate) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data/TYX/TYX"));
    // Written before the chmod, which needs the data folder to exist. runProbe then finds the file
    // and leaves it alone.
    ASSERT_TRUE(tyx::desktop::test::writeClosedPortSettings(settingsFile(dir)));
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    const ProbeRun run = runProbe(dir, {});
    EXPECT_EQ(run.exitCode, 255) << run.console.toStdString();
    EXPECT_EQ(permissions(data), 0700u);
    EXPECT_EQ(permissions(data + QStringLiteral("/logs")), 0700u);
}

// A log file that cannot be written is told once on the console with the reason, and the
// start-up no longer names it as the file sink.
TEST(Startup, LogFileFailuresAreToldOnceOnTheConsole) {
    // This device can be opened, but each write to it fails for lack of space, which gives a
    // predictable error text. Systems without it skip the test.
    if (!QFile::exists(QStringLiteral("/dev/full"))) {
        GTEST_SKIP() << "no /dev/full";
    }
    QTemporaryDir dir;
    const ProbeRun run = runProbe(dir, {QStringLiteral("TYX_LOG_FILE=/dev/full")});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(linesContaining(run.console, QStringLiteral(
                                               "[ERROR] [logging] file logging failed, cannot write /dev/full: No space "
                                               "left on device")),
              1)
        << run.console.toStdString();
    // Together with the exact match above, this rules out a second report in other words.
    EXPECT_EQ(linesContaining(run.console, QStringLiteral("file logging failed")), 1);
    const QStringList lines = messages(run.console);
    EXPECT_TRUE(lines.contains(QStringLiteral("TYX desktop bootstrap start")));
    EXPECT_TRUE(lines.contains(QStringLiteral("protocol trace: disabled")));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("logging file sink: "))) << line.toStdString();
    }
}

TEST(Startup, ALogFolderThatIsAFileIsRefusedWithTheReason) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data/TYX/TYX"));
    ASSERT_TRUE(QDir().mkpath(data));
    // An empty file takes the name the logs folder would need, so the folder cannot be created.
    QFile blocker(data + QStringLiteral("/logs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ProbeRun run = runProbe(dir, {});
    // The same code as an ordinary run here: losing the log file does not end the start early.
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(linesContaining(run.console, QStringLiteral("[ERROR] [logging] file logging failed, not a folder: ") +
                                               data + QStringLiteral("/logs")),
              1)
        << run.console.toStdString();
    EXPECT_EQ(linesContaining(run.console, QStringLiteral("file logging failed")), 1);
    EXPECT_EQ(linesContaining(run.console, QStringLiteral("logging file sink: ")), 0);
}

TEST(Startup, ASymbolicLinkAsDataFolderStopsTheStartWithTheReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data/TYX"))));
    const QString data = dir.filePath(QStringLiteral("data/TYX/TYX"));
    // The link points to a real folder, so a check that followed it would find nothing unusual.
    // Its parent has to exist first, and the link's own name must still be free.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), data));
    // The start stops at the data folder, before settings or the device are reached.
    const ProbeRun run = runProbe(dir, {}, Settings::None);
    // 1 instead of 255 tells this early stop from the later failure to load Main.
    EXPECT_EQ(run.exitCode, 1) << run.console.toStdString();
    EXPECT_EQ(linesContaining(run.console,
                              QStringLiteral("[ERROR] [app] application data folder unusable, symbolic link refused "
                                             "as a private folder: ") +
                                  data),
              1)
        << run.console.toStdString();
    // That phrase opens the text of a standard library filesystem exception; the refusal must come
    // in the application's own words instead.
    EXPECT_EQ(linesContaining(run.console, QStringLiteral("filesystem error")), 0);
}

// Qt's own buttons and file dialogs follow the interface's language; a folder without the
// catalogues loads nothing and leaves them as they were.
TEST(Startup, QtTranslationsFollowTheInterfaceLanguage) {
    int argc = 1;
    // A writable array, because argv takes non-const pointers. The application keeps a reference
    // to argc, so both must outlive it.
    char name[] = "startup";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    using tyx::desktop::installQtTranslations;
    using tyx::desktop::interfaceLocale;

    QTemporaryDir empty;
    // The empty folder comes first: once the catalogues below are installed, "Cancel" would
    // already be translated and the untouched state could not be checked.
    EXPECT_TRUE(installQtTranslations(application, interfaceLocale(), empty.path()).isEmpty());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));

    EXPECT_EQ(installQtTranslations(application, interfaceLocale(), tyx::desktop::qtTranslationsFolder()),
              (QStringList{QStringLiteral("qtbase_zh_CN"), QStringLiteral("qtdeclarative_zh_CN")}));
    // A lookup needs both the context and the source text to match; without a match, translate
    // returns the source text, as in the check above.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
}
