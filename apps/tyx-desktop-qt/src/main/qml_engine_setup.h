#pragma once

#include <QUrl>

class QObject;
class QQmlEngine;

namespace tyx::desktop {

// Where the main window lives inside the QML module's resources. Qt 6.4 cannot load a type from
// a module by name, so the window is loaded by this URL.
QUrl mainQmlUrl();

// The one set-up of an engine that shows the window: the module's import path and the context
// property "shellBridge". Start-up and the application-level tests both use it.
void setUpQmlEngine(QQmlEngine& engine, QObject* shellBridge);

}  // namespace tyx::desktop
