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
#include <functional>
#include <memory>
#include <vector>

#include "app/desktop_app_controller.h"
#include "main/interface_fonts.h"
#include "main/qml_engine_setup.h"
#include "oscilloscopy/osc_waveform_quick_item.h"
#include "fake_device_host.h"
#include "private_home.h"
#include "stored_spectrum_host.h"
#include "project_fixture.h"
#include "simulated_device_host.h"
#include "qml_test_support.h"

Q_IMPORT_QML_PLUGIN(TyxDesktopPlugin)

// "appTestControl": builds the application again on the same home, as a restart would; a window
// created afterwards sees the new controller's bridge.
class AppTestControl : public QObject {
    Q_OBJECT

public:
    AppTestControl(std::function<bool()> restart, QObject* parent) : QObject(parent), restart_(std::move(restart)) {}

    Q_INVOKABLE bool restartApplication() { return restart_(); }

private:
    std::function<bool()> restart_;
};

class AppTestSetup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        // One application per test file, in a fresh home; it goes with the file's engine.
        controller_.reset();
        retired_.clear();
        home_ = std::make_unique<tyx::desktop::test::PrivateHome>();
        if (!home_->valid()) {
            std::fprintf(stderr, "private home could not be prepared\n");
            return;
        }
        home_->exportEnvironment();
        controller_ = std::make_unique<tyx::desktop::DesktopAppController>(home_->settingsFile());
        tyx::desktop::installInterfaceFonts();
        tyx::desktop::registerOscWaveformQuickItem();
        tyx::desktop::setUpQmlEngine(*engine, controller_->shellBridge());
        auto* utils = new tyx::desktop::test::QmlTestUtils(QStringLiteral(TYX_UI_SHOTS_DIR), engine);
        engine->rootContext()->setContextProperty(QStringLiteral("qmlTestUtils"), utils);
        // The private home, where a test may keep the files it hands to the application.
        engine->rootContext()->setContextProperty(QStringLiteral("appTestHome"), home_->path());
        engine->rootContext()->setContextProperty(
            QStringLiteral("deviceTestHost"), new tyx::desktop::test::FakeDeviceHost(home_->settingsFile(), engine));
        engine->rootContext()->setContextProperty(
            QStringLiteral("storedSpectrumHost"),
            new tyx::desktop::test::StoredSpectrumHost(home_->path() + QStringLiteral("/writer-history.json"), engine));
        engine->rootContext()->setContextProperty(
            QStringLiteral("projectFixture"), new tyx::desktop::test::ProjectFixture(home_->settingsFile(), engine));
        engine->rootContext()->setContextProperty(
            QStringLiteral("appTestControl"), new AppTestControl([this, engine] { return restart(*engine); }, engine));
        engine->rootContext()->setContextProperty(QStringLiteral("simulatedDevice"),
                                                  new tyx::desktop::test::SimulatedDeviceHost(engine));
        QObject::connect(engine, &QObject::destroyed, this, [this] {
            controller_.reset();
            retired_.clear();
        });
    }

    void cleanupTestCase() {
        controller_.reset();
        retired_.clear();
        home_.reset();
    }

private:
    // The controller before a restart stays alive until the engine goes: a window of the test may
    // still hold its handlers until its deferred deletion.
    bool restart(QQmlEngine& engine) {
        if (!controller_ || !home_) {
            return false;
        }
        retired_.push_back(std::move(controller_));
        controller_ = std::make_unique<tyx::desktop::DesktopAppController>(home_->settingsFile());
        tyx::desktop::setUpQmlEngine(engine, controller_->shellBridge());
        return true;
    }

    std::unique_ptr<tyx::desktop::test::PrivateHome> home_;
    std::unique_ptr<tyx::desktop::DesktopAppController> controller_;
    std::vector<std::unique_ptr<tyx::desktop::DesktopAppController>> retired_;
};

int main(int argc, char** argv) {
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QApplication application(argc, argv);
    AppTestSetup setup;
    return quick_test_main_with_setup(argc, argv, "tyx_desktop_app", nullptr, &setup);
}

#include "app_test_main.moc"
