/*
 * Works out the log level, the log files and the diagnostic switches by layering sources: built-in
 * defaults, then the INI file, then environment variables, each overriding the one before.
 * resolveLoggingConfig drives this: it fixes the log directory, takes the first config file that
 * exists and passes each setting through a parse helper. The level and switch parsers get the
 * value already in force and return it for an unknown word, so a typing error changes nothing. The
 * crash log path follows from the log directory alone; neither the INI file nor the environment
 * variables move it.
 */
#include "logging_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

namespace tyx::desktop {

namespace {

constexpr auto kConfigFileName = "tyx-desktop.ini";

QString cleaned(const QString& path) { return QDir::cleanPath(path); }

// An environment variable counts only when set to something other than blanks.
QString environmentValue(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) {
        return {};
    }
    return QString::fromLocal8Bit(qgetenv(name)).trimmed();
}

// QSettings turns an unquoted value with a comma into a list and drops the original text;
// a log path such as "logs/a,b.log" must stay one path, so such a value is re-read raw.
QString rawIniValue(const QString& filePath, const QString& section, const QString& key) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QTextStream in(&file);
    QString currentSection;
    QString found;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            currentSection = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const auto equals = line.indexOf(u'=');
        // Skips lines without "=" or with nothing before it. The section is compared in any letter
        // case, the key below exactly, so a commented line such as ";file=x" does not match
        // "file".
        if (equals <= 0 || currentSection.compare(section, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (line.left(equals).trimmed() == key) {
            // The loop goes on after a match, so the last of several equal keys wins.
            found = line.mid(equals + 1).trimmed();
            // The size check keeps a single quote character from counting as both the opening and
            // the closing one.
            if (found.size() >= 2 && found.startsWith(u'"') && found.endsWith(u'"')) {
                found = found.mid(1, found.size() - 2);
            }
        }
    }
    return found;
}

QString iniText(QSettings& settings, const QString& filePath, const QString& key) {
    const QVariant value = settings.value(key);
    // For "logging/file" with the value logs/a,b.log, QSettings answers the list "logs/a",
    // "b.log". The key is split at its slash into section "logging" and key "file" for the raw
    // read.
    if (value.metaType().id() == QMetaType::QStringList) {
        const auto slash = key.indexOf(u'/');
        return rawIniValue(filePath, key.left(slash), key.mid(slash + 1));
    }
    return value.toString();
}

}  // namespace

// "config" gives ".tyx/config" under the home folder; without a home folder it is "config" in the
// current directory, with no ".tyx".
QString homeFallbackPath(const QString& name) {
    const QString home = QDir::homePath();
    if (home.isEmpty()) {
        return QDir::current().filePath(name);
    }
    return QDir(home).filePath(QStringLiteral(".tyx/") + name);
}

QStringList defaultLoggingConfigCandidates() {
    QString configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (configDir.isEmpty()) {
        configDir = homeFallbackPath(QStringLiteral("config"));
    }
    const QString fileName = QString::fromLatin1(kConfigFileName);
    QStringList candidates{cleaned(QDir(configDir).filePath(fileName))};

    const QString home = cleaned(QDir(homeFallbackPath(QStringLiteral("config"))).filePath(fileName));
    // The paths are compared after cleaning, so a folder reached by two of the rules is searched
    // and traced once.
    if (home != candidates.front()) {
        candidates.append(home);
    }
    const QString current = cleaned(QDir::current().filePath(fileName));
    if (!candidates.contains(current)) {
        candidates.append(current);
    }
    return candidates;
}

QString configSearchTraceLine(const QString& sourceTag, const QString& path, const QString& status) {
    return QStringLiteral("[TYX_CONFIG_SEARCH] source=") + sourceTag + QStringLiteral(" path=\"") + cleaned(path) +
           QStringLiteral("\" status=") + status;
}

// Only words count: " Warning " gives 3, while the text "3" is unknown and keeps the previous
// level.
int parseLogLevel(const QString& text, int previous) {
    const QString word = text.trimmed().toLower();
    if (word == u"trace") return 0;
    if (word == u"debug") return 1;
    if (word == u"info") return 2;
    if (word == u"warn" || word == u"warning") return 3;
    if (word == u"error") return 4;
    return previous;
}

bool parseLoggingBool(const QString& text, bool previous) {
    const QString word = text.trimmed().toLower();
    if (word == u"1" || word == u"true" || word == u"yes" || word == u"on") return true;
    if (word == u"0" || word == u"false" || word == u"no" || word == u"off") return false;
    return previous;
}

// Empty text counts as disabled, so an INI line "file=" switches file logging off. A blank
// environment variable does not, since resolveLoggingConfig skips it before calling the resolver.
bool isFileLoggingDisabledValue(const QString& text) {
    const QString word = text.trimmed().toLower();
    return word.isEmpty() || word == u"0" || word == u"false" || word == u"off" || word == u"none" ||
           word == u"disabled";
}

QString resolveLogFilePath(const QString& value, const QString& configFilePath, const QString& logDirectory) {
    const QString trimmed = value.trimmed();
    if (isFileLoggingDisabledValue(trimmed)) {
        return {};
    }
    if (QDir::isAbsolutePath(trimmed)) {
        return cleaned(trimmed);
    }
    const QString configPath = configFilePath.trimmed();
    if (!configPath.isEmpty()) {
        const QDir configFolder = QFileInfo(configPath).absoluteDir();
        // A relative path is anchored to the config file's folder: "logs/a.log" beside
        // "/etc/tyx/tyx-desktop.ini" gives "/etc/tyx/logs/a.log". The config path may name a file
        // that was searched for but not found, so the folder must exist; otherwise the log
        // directory is the base.
        if (configFolder.exists()) {
            return cleaned(configFolder.filePath(trimmed));
        }
    }
    return cleaned(QDir(logDirectory).filePath(trimmed));
}

ResolvedLoggingConfig resolveLoggingConfig(const LoggingOptions& options) {
    ResolvedLoggingConfig resolved;

    QString logDirectory = options.logDirectory.trimmed();
    if (logDirectory.isEmpty()) {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        logDirectory = appData.isEmpty() ? homeFallbackPath(QStringLiteral("logs"))
                                         : QDir(appData).filePath(QStringLiteral("logs"));
    }
    logDirectory = cleaned(logDirectory);
    resolved.logFilePath = cleaned(QDir(logDirectory).filePath(QStringLiteral("tyx-desktop.log")));
    resolved.crashLogPath = cleaned(QDir(logDirectory).filePath(QStringLiteral("crash.log")));

    QVector<LoggingConfigCandidate> candidates;
    const QString envConfig = environmentValue("TYX_LOG_CONFIG");
    const QString optionConfig = options.configFilePath.trimmed();
    // A path named by the environment or the options replaces the whole search: if that file is
    // missing, no default location is tried.
    if (!envConfig.isEmpty()) {
        candidates.append({QStringLiteral("env:TYX_LOG_CONFIG"), envConfig});
    } else if (!optionConfig.isEmpty()) {
        candidates.append({QStringLiteral("option:config_file_path"), optionConfig});
    } else {
        const QStringList defaults = defaultLoggingConfigCandidates();
        for (qsizetype i = 0; i < defaults.size(); ++i) {
            candidates.append({QStringLiteral("default:%1").arg(i), defaults[i]});
        }
    }

    for (const auto& [tag, rawPath] : candidates) {
        const QString path = cleaned(rawPath);
        // A folder with the config file's name counts as missing.
        if (QFileInfo(path).isFile()) {
            resolved.configSearchTrace.append(configSearchTraceLine(tag, path, QStringLiteral("loaded")));
            resolved.configFilePath = path;
            resolved.configLoaded = true;
            break;
        }
        resolved.configSearchTrace.append(configSearchTraceLine(tag, path, QStringLiteral("missing")));
        // Keeps the first path that missed, so that start-up can name the expected place. A later
        // hit overwrites it.
        if (resolved.configFilePath.isEmpty()) {
            resolved.configFilePath = path;
        }
    }

    if (resolved.configLoaded) {
        QSettings ini(resolved.configFilePath, QSettings::IniFormat);
        const QString levelKey = QStringLiteral("logging/level");
        const QString consoleKey = QStringLiteral("logging/console");
        const QString fileKey = QStringLiteral("logging/file");
        const QString traceKey = QStringLiteral("diagnostics/protocolTrace");
        if (ini.contains(levelKey)) {
            resolved.logger.level =
                parseLogLevel(iniText(ini, resolved.configFilePath, levelKey), resolved.logger.level);
        }
        if (ini.contains(consoleKey)) {
            resolved.logger.console =
                parseLoggingBool(iniText(ini, resolved.configFilePath, consoleKey), resolved.logger.console);
        }
        // An absent key would read as empty text, which switches file logging off, so contains()
        // is what keeps the default path.
        if (ini.contains(fileKey)) {
            resolved.logFilePath =
                resolveLogFilePath(iniText(ini, resolved.configFilePath, fileKey), resolved.configFilePath, logDirectory);
        }
        if (ini.contains(traceKey)) {
            resolved.protocolTrace =
                parseLoggingBool(iniText(ini, resolved.configFilePath, traceKey), resolved.protocolTrace);
        }
    }

    // Applied after the INI file so that the environment wins: "debug" over an INI level of
    // "error" gives 1, while an unknown word leaves 4.
    if (const QString level = environmentValue("TYX_LOG_LEVEL"); !level.isEmpty()) {
        resolved.logger.level = parseLogLevel(level, resolved.logger.level);
    }
    if (const QString console = environmentValue("TYX_LOG_CONSOLE"); !console.isEmpty()) {
        resolved.logger.console = parseLoggingBool(console, resolved.logger.console);
    }
    if (const QString file = environmentValue("TYX_LOG_FILE"); !file.isEmpty()) {
        resolved.logFilePath = resolveLogFilePath(file, resolved.configFilePath, logDirectory);
    }

    // Copied after the last override, so that the logger and logFilePath name the same file; empty
    // means no log file.
    resolved.logger.log_file = resolved.logFilePath.toStdString();
    return resolved;
}

}  // namespace tyx::desktop
