// The real application without a device under Quick Test: each test file gets a real
// DesktopAppController in a private home, whose shell bridge the engine receives through the same
// set-up start-up uses. The controller makes widgets, so main creates a QApplication before the
// Quick Test runner (whose own application object would be a QGuiApplication).
#include <QApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>
#include <cstdio>
#include <memory>

#include "app/desktop_app_controller.h"
#include "main/qml_engine_setup.h"
#include "oscilloscopy/osc_waveform_quick_item.h"
#include "fake_device_host.h"
#include "private_home.h"
#include "simulated_device_host.h"
#include "qml_test_support.h"

Q_IMPORT_QML_PLUGIN(TyxDesktopPlugin)

class AppTestSetup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        // One application per test file, in a fresh home; it goes with the file's engine.
        controller_.reset();
        home_ = std::make_unique<tyx::desktop::test::PrivateHome>();
        if (!home_->valid()) {
            std::fprintf(stderr, "private home could not be prepared\n");
            return;
        }
        home_->exportEnvironment();
        controller_ = std::make_unique<tyx::desktop::DesktopAppController>(home_->settingsFile());
        tyx::desktop::registerOscWaveformQuickItem();
        tyx::desktop::setUpQmlEngine(*engine, controller_->shellBridge());
        auto* utils = new tyx::desktop::test::QmlTestUtils(QStringLiteral(TYX_UI_SHOTS_DIR), engine);
        engine->rootContext()->setContextProperty(QStringLiteral("qmlTestUtils"), utils);
        // The private home, where a test may keep the files it hands to the application.
        engine->rootContext()->setContextProperty(QStringLiteral("appTestHome"), home_->path());
        engine->rootContext()->setContextProperty(
            QStringLiteral("deviceTestHost"), new tyx::desktop::test::FakeDeviceHost(home_->settingsFile(), engine));
        engine->rootContext()->setContextProperty(QStringLiteral("simulatedDevice"),
                                                  new tyx::desktop::test::SimulatedDeviceHost(engine));
        QObject::connect(engine, &QObject::destroyed, this, [this] { controller_.reset(); });
    }

    void cleanupTestCase() {
        controller_.reset();
        home_.reset();
    }

private:
    std::unique_ptr<tyx::desktop::test::PrivateHome> home_;
    std::unique_ptr<tyx::desktop::DesktopAppController> controller_;
};

int main(int argc, char** argv) {
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QApplication application(argc, argv);
    AppTestSetup setup;
    return quick_test_main_with_setup(argc, argv, "tyx_desktop_app", nullptr, &setup);
}

#include "app_test_main.moc"
