#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <utility>

#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

struct LoggingOptions {
    QString configFilePath;  // replaces the default search; source tag "option:config_file_path"
    QString logDirectory;    // replaces the default log directory
};

// The first three fields are what the logger is configured with.
struct ResolvedLoggingConfig {
    foundation::logging::LoggerConfig logger;
    QString configFilePath;  // the file loaded, or the first candidate searched
    QString logFilePath;     // empty when file logging is switched off
    QString crashLogPath;
    QStringList configSearchTrace;
    bool configLoaded = false;
    bool protocolTrace = false;
};

using LoggingConfigCandidate = std::pair<QString, QString>;  // source tag, path

// Reads the environment, standard locations and the INI file; creates and writes nothing.
ResolvedLoggingConfig resolveLoggingConfig(const LoggingOptions& options);

QStringList defaultLoggingConfigCandidates();
QString homeFallbackPath(const QString& name);
QString configSearchTraceLine(const QString& sourceTag, const QString& path, const QString& status);
int parseLogLevel(const QString& text, int previous);
bool parseLoggingBool(const QString& text, bool previous);
bool isFileLoggingDisabledValue(const QString& text);
QString resolveLogFilePath(const QString& value, const QString& configFilePath, const QString& logDirectory);

}  // namespace tyx::desktop
