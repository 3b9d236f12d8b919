#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "main/logging_config.h"

using namespace tyx::desktop;

namespace {

// Points every location the resolution looks at into one temporary folder, so no real
// configuration of the machine leaks in.
class LoggingConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        home = root.filePath(QStringLiteral("home"));
        work = root.filePath(QStringLiteral("work"));
        QDir().mkpath(home);
        QDir().mkpath(work);
        previousCwd = QDir::currentPath();
        QDir::setCurrent(work);
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit());
        for (const char* name : {"TYX_LOG_CONFIG", "TYX_LOG_LEVEL", "TYX_LOG_CONSOLE", "TYX_LOG_FILE"}) {
            qunsetenv(name);
        }
        QCoreApplication::setApplicationName(QStringLiteral("TYX"));
        QCoreApplication::setOrganizationName(QStringLiteral("TYX"));
    }
    void TearDown() override {
        QDir::setCurrent(previousCwd);
        for (const char* name : {"TYX_LOG_CONFIG", "TYX_LOG_LEVEL", "TYX_LOG_CONSOLE", "TYX_LOG_FILE"}) {
            qunsetenv(name);
        }
    }

    QString writeIni(const QString& folder, const QByteArray& text) {
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("tyx-desktop.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    QString appConfigDir() const { return root.filePath(QStringLiteral("config/TYX/TYX")); }
    QString logDir() const { return root.filePath(QStringLiteral("data/TYX/TYX/logs")); }

    QTemporaryDir root;
    QString home, work, previousCwd;
};

}  // namespace

TEST_F(LoggingConfigTest, NothingConfiguredGivesDefaultsAndThreeMissingCandidates) {
    const auto config = resolveLoggingConfig({});
    ASSERT_EQ(config.configSearchTrace.size(), 3);
    EXPECT_EQ(config.configSearchTrace[0], QStringLiteral("[TYX_CONFIG_SEARCH] source=default:0 path=\"") +
                                               appConfigDir() + QStringLiteral("/tyx-desktop.ini\" status=missing"));
    EXPECT_TRUE(config.configSearchTrace[1].contains(QStringLiteral("source=default:1 path=\"") + home +
                                                     QStringLiteral("/.tyx/config/tyx-desktop.ini\"")));
    EXPECT_TRUE(config.configSearchTrace[2].contains(QStringLiteral("source=default:2 path=\"") + work));
    EXPECT_FALSE(config.configLoaded);
    EXPECT_EQ(config.configFilePath, appConfigDir() + QStringLiteral("/tyx-desktop.ini"));
    EXPECT_EQ(config.logger.level, 2);
    EXPECT_TRUE(config.logger.console);
    EXPECT_EQ(config.logFilePath, logDir() + QStringLiteral("/tyx-desktop.log"));
    EXPECT_EQ(config.logger.log_file, config.logFilePath.toStdString());
    EXPECT_EQ(config.crashLogPath, logDir() + QStringLiteral("/crash.log"));
    EXPECT_FALSE(config.protocolTrace);
}

TEST_F(LoggingConfigTest, CurrentFolderIniIsLoadedAfterMissingCandidates) {
    writeIni(work, "[logging]\nlevel=  Warning \nfile=logs/app.log\n[diagnostics]\nprotocolTrace=yes\n");
    const auto config = resolveLoggingConfig({});
    ASSERT_EQ(config.configSearchTrace.size(), 3);
    EXPECT_TRUE(config.configSearchTrace[0].endsWith(QStringLiteral("status=missing")));
    EXPECT_TRUE(config.configSearchTrace[2].endsWith(QStringLiteral("status=loaded")));
    EXPECT_TRUE(config.configLoaded);
    EXPECT_EQ(config.logger.level, 3);
    EXPECT_EQ(config.logFilePath, work + QStringLiteral("/logs/app.log"));
    EXPECT_TRUE(config.protocolTrace);
}

TEST_F(LoggingConfigTest, IniValuesAndEnvironmentOverrides) {
    struct Case {
        const char* ini;
        const char* envLevel;
        const char* envFile;
        int level;
        QString logFile;  // relative to the ini folder unless absolute; "" means off
    };
    const QString absolute = root.filePath(QStringLiteral("elsewhere/x.log"));
    const Case cases[] = {
        {"[logging]\nlevel=verbose\n", nullptr, nullptr, 2, QStringLiteral("<default>")},
        {"[logging]\nlevel=error\n", "debug", nullptr, 1, QStringLiteral("<default>")},
        {"[logging]\nfile=off\n", nullptr, nullptr, 2, QString()},
        {"[logging]\nfile=None\n", nullptr, nullptr, 2, QString()},
        {"[logging]\nfile=\n", nullptr, nullptr, 2, QString()},
        {"[logging]\nfile=no\n", nullptr, nullptr, 2, QStringLiteral("no")},
        {"[logging]\nfile=logs/a,b.log\n", nullptr, nullptr, 2, QStringLiteral("logs/a,b.log")},
        {"[logging]\nfile=a.log\n", nullptr, "off", 2, QString()},
        {"[logging]\nfile=a.log\n", nullptr, "   ", 2, QStringLiteral("a.log")},
    };
    const QString iniFolder = root.filePath(QStringLiteral("ini"));
    const QString ini = writeIni(iniFolder, "");
    for (const auto& c : cases) {
        writeIni(iniFolder, c.ini);
        qputenv("TYX_LOG_CONFIG", ini.toLocal8Bit());
        c.envLevel ? qputenv("TYX_LOG_LEVEL", c.envLevel) : qunsetenv("TYX_LOG_LEVEL");
        c.envFile ? qputenv("TYX_LOG_FILE", c.envFile) : qunsetenv("TYX_LOG_FILE");
        const auto config = resolveLoggingConfig({});
        SCOPED_TRACE(c.ini);
        EXPECT_EQ(config.logger.level, c.level);
        QString expected = c.logFile;
        if (expected == QStringLiteral("<default>")) {
            expected = logDir() + QStringLiteral("/tyx-desktop.log");
        } else if (!expected.isEmpty()) {
            expected = iniFolder + u'/' + expected;
        }
        EXPECT_EQ(config.logFilePath, expected);
        EXPECT_EQ(config.crashLogPath, logDir() + QStringLiteral("/crash.log"));
    }

    qputenv("TYX_LOG_FILE", absolute.toLocal8Bit());
    EXPECT_EQ(resolveLoggingConfig({}).logFilePath, absolute);
}

TEST_F(LoggingConfigTest, ExplicitConfigReplacesTheSearch) {
    qputenv("TYX_LOG_CONFIG", root.filePath(QStringLiteral("missing.ini")).toLocal8Bit());
    auto config = resolveLoggingConfig({});
    ASSERT_EQ(config.configSearchTrace.size(), 1);
    EXPECT_TRUE(config.configSearchTrace[0].startsWith(QStringLiteral("[TYX_CONFIG_SEARCH] source=env:TYX_LOG_CONFIG")));
    EXPECT_TRUE(config.configSearchTrace[0].endsWith(QStringLiteral("status=missing")));

    qputenv("TYX_LOG_CONFIG", "   ");
    EXPECT_EQ(resolveLoggingConfig({}).configSearchTrace.size(), 3) << "blanks count as unset";

    qunsetenv("TYX_LOG_CONFIG");
    LoggingOptions options;
    options.configFilePath = root.filePath(QStringLiteral("opt.ini"));
    config = resolveLoggingConfig(options);
    ASSERT_EQ(config.configSearchTrace.size(), 1);
    EXPECT_TRUE(config.configSearchTrace[0].contains(QStringLiteral("source=option:config_file_path")));

    QDir().mkpath(root.filePath(QStringLiteral("dir.ini")));
    qputenv("TYX_LOG_CONFIG", root.filePath(QStringLiteral("dir.ini")).toLocal8Bit());
    EXPECT_FALSE(resolveLoggingConfig({}).configLoaded) << "a folder is not a configuration file";
}

TEST_F(LoggingConfigTest, SameConfigFolderGivesTwoCandidates) {
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.tyx/config-root")).toLocal8Bit());
    EXPECT_EQ(defaultLoggingConfigCandidates().size(), 3);
    // Qt derives the configuration location from XDG_CONFIG_HOME + organisation + application.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.tyx")).toLocal8Bit());
    EXPECT_EQ(defaultLoggingConfigCandidates().size(), 2);
}

TEST(LoggingWords, LevelBoolAndFileOffLists) {
    EXPECT_EQ(parseLogLevel(QStringLiteral(" TRACE "), 2), 0);
    EXPECT_EQ(parseLogLevel(QStringLiteral("warn"), 2), 3);
    EXPECT_EQ(parseLogLevel(QStringLiteral("fatal"), 4), 4);
    EXPECT_TRUE(parseLoggingBool(QStringLiteral("On"), false));
    EXPECT_FALSE(parseLoggingBool(QStringLiteral("no"), true));
    EXPECT_TRUE(parseLoggingBool(QStringLiteral("none"), true)) << "none is not a boolean word";
    EXPECT_TRUE(isFileLoggingDisabledValue(QStringLiteral(" Disabled ")));
    EXPECT_FALSE(isFileLoggingDisabledValue(QStringLiteral("no")));
}
