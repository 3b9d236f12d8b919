#include "run_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QUrl>

#include "../app/desktop_app_controller.h"
#include "../oscilloscopy/osc_waveform_quick_item.h"
#include "crash_handlers.h"
#include "interface_fonts.h"
#include "logging_config.h"
#include "qml_engine_setup.h"
#include "qt_translations.h"
#include "termination_signals.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"

namespace tyx::desktop {

namespace {

// The console is UTF-8 here; Windows builds switch both console code pages to 65001.
void use_utf8_console() {}

}  // namespace

int run_app(int argc, char** argv) {
    use_utf8_console();
    foundation::keep_freed_memory_for_reuse();

    QCoreApplication::setApplicationName(QStringLiteral("TYX"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("TYX"));
    QCoreApplication::setOrganizationName(QStringLiteral("TYX"));

    const LoggingOptions options;
    const ResolvedLoggingConfig config = resolveLoggingConfig(options);
    // The log folder (always the crash log's) holds a lab instrument's logs: private to the
    // user like the trace folders. A log file in a refused folder is not written through.
    foundation::logging::LoggerConfig loggerConfig = config.logger;
    const QString logFolder = QFileInfo(config.crashLogPath).absolutePath();
    const foundation::PrivateDirResult privateLogFolder =
        foundation::ensure_private_dir(foundation::path_from_utf8(logFolder.toStdString()));
    const bool logFileRefused = !privateLogFolder && !config.logFilePath.isEmpty() &&
                                QFileInfo(config.logFilePath).absolutePath() == logFolder;
    if (logFileRefused) {
        loggerConfig.log_file.clear();
    }
    auto& logger = foundation::logging::Logger::instance();
    logger.configure(loggerConfig);
    if (logFileRefused) {
        logger.report_file_failure(privateLogFolder.error);
    }
    set_crash_log_path(config.crashLogPath.toStdString());

    install_terminate_handler();
    qInstallMessageHandler(&qt_message_handler);

    // Logged here rather than in a helper: the start-up lines name "run_app" as their function.
    TYX_LOG_INFO("app", "TYX desktop bootstrap start");
    for (const QString& line : config.configSearchTrace) {
        TYX_LOG_INFO("app", line.toStdString());
    }
    TYX_LOG_INFO("app", std::string(config.configLoaded ? "logging config loaded: " : "logging config not found, expected: ") +
                            config.configFilePath.toStdString());
    // Named only while the file takes the lines; a failure was told on the console instead.
    if (!config.logFilePath.isEmpty() && !logFileRefused && logger.file_logging_error().empty()) {
        TYX_LOG_INFO("app", "logging file sink: " + config.logFilePath.toStdString());
    }
    TYX_LOG_INFO("app", "crash log file: " + config.crashLogPath.toStdString());
    TYX_LOG_INFO("app", std::string("protocol trace: ") + (config.protocolTrace ? "enabled" : "disabled"));

    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");

    QApplication application(argc, argv);
    installInterfaceFonts();

    // Qt's own buttons and file dialogs speak the interface's language, not English.
    const QString translationsFolder = qtTranslationsFolder();
    const QStringList translations = installQtTranslations(application, interfaceLocale(), translationsFolder);
    if (translations.isEmpty()) {
        TYX_LOG_WARN("app", "Qt translations for " + interfaceLocale().name().toStdString() + " not found in " +
                                translationsFolder.toStdString() + "; Qt's own dialogs stay in English");
    } else {
        TYX_LOG_INFO("app", "Qt translations: " + translations.join(QStringLiteral(", ")).toStdString());
    }

    registerOscWaveformQuickItem();

    DesktopAppController controller = createDesktopAppController();
    controller.deviceConnection().setProtocolTraceEnabled(config.protocolTrace);
    // Gone before the controller: no signal reaches it while it is taken down.
    const TerminationSignals termination([&controller](int signal) {
        controller.terminationClose().close(QString::fromLatin1(terminationSignalName(signal)),
                                           [] { QCoreApplication::quit(); });
    });
    if (!termination.installed()) {
        TYX_LOG_WARN("app", "SIGTERM and SIGHUP keep their default action: their handlers could not be installed");
    }

    QQmlApplicationEngine engine;
    setUpQmlEngine(engine, controller.shellBridge());
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application,
        [](const QUrl&) { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
    engine.load(mainQmlUrl());

    // Locals go in reverse order of construction: engine, controller, application.
    const int result = QApplication::exec();
    return result;
}

}  // namespace tyx::desktop
