// The built tyx-desktop on a virtual X display, in a private home with no device: it maps a
// top-level window titled "TYX", logs the failed auto-connect of start-up and writes no QML
// warning to its log file; then it is ended. Runs on a virtual X display
// (scripts/on-virtual-display.sh), which provides DISPLAY.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include "private_home.h"

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString xwininfo(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xwininfo"), arguments);
    return process.waitForFinished(10000) ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
}

bool topLevelWindowTitled(const QString& title) {
    return xwininfo({QStringLiteral("-root"), QStringLiteral("-tree")}).contains(QLatin1Char('"') + title + QLatin1Char('"'));
}

// Position and size of a window as xwininfo reports them (the root window with "-root").
QRect windowGeometry(const QStringList& which) {
    const QString info = xwininfo(which);
    const auto number = [&info](const char* label) {
        const QRegularExpression pattern(QLatin1String(label) + QStringLiteral(":\\s*(-?\\d+)"));
        return pattern.match(info).captured(1).toInt();
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

// A QML warning in the log: WARN or above, of category "qml" (console.*), or of category "qt"
// naming a QML location (binding, type and reference errors arrive uncategorised with the URL).
QStringList qmlWarnings(const QString& log) {
    static const QRegularExpression level(QStringLiteral("\\[(WARN|ERROR)\\] \\[(qml|qt)\\] (.*)"));
    QStringList found;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = level.match(line);
        if (!match.hasMatch()) {
            continue;
        }
        if (match.captured(2) == QLatin1String("qml") || match.captured(3).contains(QLatin1String(".qml"))) {
            found << line;
        }
    }
    return found;
}

TEST(DesktopOnVirtualDisplay, MapsTheWindowAndLogsTheFailedAutoConnect) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run on a virtual X display";
    const tyx::desktop::test::PrivateHome home;
    ASSERT_TRUE(home.valid());
    const QString logFile = home.path() + QStringLiteral("/tyx-desktop.log");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TYX_LOG_FILE"), logFile);
    environment.insert(QStringLiteral("TYX_LOG_LEVEL"), QStringLiteral("info"));

    QProcess desktop;
    desktop.setProcessEnvironment(environment);
    desktop.setProcessChannelMode(QProcess::MergedChannels);
    desktop.start(QStringLiteral(TYX_DESKTOP_EXECUTABLE), {});
    ASSERT_TRUE(desktop.waitForStarted(10000));

    // The window appears and start-up's auto-connect has failed.
    const QString autoConnectFailed = QStringLiteral("[WARN] [app] 启动自动连接失败，等待用户手动连接设备");
    QDeadlineTimer deadline(60000);
    bool mapped = false;
    bool failedLogged = false;
    while (!deadline.hasExpired() && desktop.state() == QProcess::Running && !(mapped && failedLogged)) {
        mapped = mapped || topLevelWindowTitled(QStringLiteral("TYX"));
        failedLogged = failedLogged || readAll(logFile).contains(autoConnectFailed);
        if (!(mapped && failedLogged)) {
            desktop.waitForReadyRead(200);
        }
    }
    const bool stillRunning = desktop.state() == QProcess::Running;
    // The first window lies inside the screen, whatever its size (the designed 1536 × 1000 on a
    // desktop, the screen itself on a 1280 × 800 laptop).
    const QRect screen = windowGeometry({QStringLiteral("-root")});
    const QRect window = windowGeometry({QStringLiteral("-name"), QStringLiteral("TYX")});
    desktop.terminate();
    if (!desktop.waitForFinished(10000)) {
        desktop.kill();
        desktop.waitForFinished(10000);
    }
    const QString output = QString::fromUtf8(desktop.readAll());
    const QString log = readAll(logFile);

    EXPECT_TRUE(stillRunning) << output.toStdString();
    EXPECT_TRUE(mapped) << "no top-level window titled TYX";
    ASSERT_FALSE(screen.isEmpty());
    EXPECT_FALSE(window.isEmpty());
    EXPECT_TRUE(screen.contains(window)) << "window " << window.width() << "x" << window.height() << "+" << window.x()
                                         << "+" << window.y() << " on a " << screen.width() << "x" << screen.height()
                                         << " screen";
    if (screen.width() >= 1536 && screen.height() >= 1000) {
        EXPECT_EQ(window.size(), QSize(1536, 1000));
    }
    EXPECT_TRUE(failedLogged) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("TYX desktop bootstrap start")));
    // The run used the private settings (the profile on the closed port), not fresh defaults.
    EXPECT_TRUE(readAll(QString::fromStdString(home.settingsFile().string())).contains(QStringLiteral("closed-port")));
    const QStringList warnings = qmlWarnings(log);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// The warning filter itself, on lines as the logger writes them.
TEST(DesktopOnVirtualDisplay, QmlWarningFilter) {
    const QString log = QStringLiteral(
        "2026-01-01 10:00:00.000 [WARN] [qml] console warning (Main.qml:3)\n"
        "2026-01-01 10:00:00.000 [WARN] [qt] qrc:/qt/qml/TyxDesktop/src/qml/Main.qml:12: ReferenceError: x is not "
        "defined (unknown:0)\n"
        "2026-01-01 10:00:00.000 [WARN] [qt] QStandardPaths: XDG_RUNTIME_DIR not set (unknown:0)\n"
        "2026-01-01 10:00:00.000 [INFO] [qml] console log (Main.qml:4)\n"
        "2026-01-01 10:00:00.000 [WARN] [app] 启动自动连接失败，等待用户手动连接设备 (x.cpp:1)\n");
    EXPECT_EQ(qmlWarnings(log).size(), 2);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
