#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct ProbeRun {
    int exitCode = 0;
    QString console;
    QString root;
};

// Runs the real main() (without the QML module, so loading "Main" fails) in a private home.
ProbeRun runProbe(const QTemporaryDir& dir, const QStringList& extraEnvironment) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TYX_LOG_CONFIG", "TYX_LOG_LEVEL", "TYX_LOG_CONSOLE", "TYX_LOG_FILE", "XDG_RUNTIME_DIR"}) {
        env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString& pair : extraEnvironment) {
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TYX_STARTUP_PROBE), {});
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAll()), dir.path()};
}

QStringList messages(const QString& text) {
    QStringList result;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.contains(QStringLiteral("] [app] "))) {
            QString message = line.section(QStringLiteral("] [app] "), 1);
            result.append(message.left(message.lastIndexOf(QStringLiteral(" ("))));
        }
    }
    return result;
}

QString logPath(const QString& root) { return root + QStringLiteral("/data/TYX/TYX/logs/tyx-desktop.log"); }

}  // namespace

TEST(Startup, DefaultStartupRecordThenExitMinusOneWhenMainFails) {
    QTemporaryDir dir;
    const ProbeRun run = runProbe(dir, {});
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
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(messages(run.console), expected) << "the console sink writes the same lines";
    EXPECT_TRUE(QFile::exists(run.root + QStringLiteral("/data/TYX/TYX")))
        << "the settings folder is created when missing";
}

TEST(Startup, WarnLevelSuppressesStartupLinesEverywhere) {
    QTemporaryDir dir;
    const ProbeRun run = runProbe(dir, {QStringLiteral("TYX_LOG_LEVEL=warn")});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(messages(run.console).isEmpty()) << run.console.toStdString();
    QFile log(logPath(run.root));
    if (log.open(QIODevice::ReadOnly)) {
        EXPECT_TRUE(messages(QString::fromUtf8(log.readAll())).isEmpty());
    }
}

TEST(Startup, FileLoggingOffWritesNoFileAndNoSinkLine) {
    QTemporaryDir dir;
    const ProbeRun run = runProbe(dir, {QStringLiteral("TYX_LOG_FILE=off")});
    EXPECT_EQ(run.exitCode, 255);
    const QStringList lines = messages(run.console);
    EXPECT_TRUE(lines.contains(QStringLiteral("protocol trace: disabled"))) << run.console.toStdString();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("logging file sink: ")));
    }
    EXPECT_FALSE(QFile::exists(logPath(run.root)));
}
