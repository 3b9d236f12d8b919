// The Quick Test runner of the component tests: the static module TyxDesktop, the waveform item
// and "qmlTestUtils"; no controller.
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "main/interface_fonts.h"
#include "oscilloscopy/osc_waveform_quick_item.h"
#include "qml_test_support.h"
#include "waveform_fixture.h"

// A static plugin has to be imported by name, or its types are not registered at run time.
Q_IMPORT_QML_PLUGIN(TyxDesktopPlugin)

class ComponentTestSetup : public QObject {
    Q_OBJECT

public slots:
    // Quick Test finds this slot by its name and calls it before the test files load, so what is
    // registered here is already there for their imports and bindings.
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        tyx::desktop::installInterfaceFonts();
        tyx::desktop::registerOscWaveformQuickItem();
        // The engine is the parent of both helpers, so they live as long as the context that
        // refers to them.
        auto* utils = new tyx::desktop::test::QmlTestUtils(QStringLiteral(TYX_QML_SHOTS_DIR), engine);
        engine->rootContext()->setContextProperty(QStringLiteral("qmlTestUtils"), utils);
        engine->rootContext()->setContextProperty(QStringLiteral("waveformFixture"),
                                                  new tyx::desktop::test::WaveformFixture(engine));
    }
};

// Expands to main(), which creates the setup object.
QUICK_TEST_MAIN_WITH_SETUP(tyx_desktop_qml, ComponentTestSetup)

#include "qml_test_main.moc"
