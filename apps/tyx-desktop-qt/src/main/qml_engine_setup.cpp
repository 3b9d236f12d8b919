/*
 * Prepares a QML engine for the main window; setUpQmlEngine belongs before loading mainQmlUrl(),
 * so that imports and shellBridge resolve.
 */
#include "qml_engine_setup.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace tyx::desktop {

QUrl mainQmlUrl() {
    return QUrl(QStringLiteral("qrc:/qt/qml/TyxDesktop/src/qml/Main.qml"));
}

void setUpQmlEngine(QQmlEngine& engine, QObject* shellBridge) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("shellBridge"), shellBridge);
}

}  // namespace tyx::desktop
