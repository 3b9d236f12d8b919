#pragma once

#include <QObject>

namespace tyx::desktop {

// The object QML sees as "shellBridge": page navigation, build identity and device state.
class ShellBridge : public QObject {
    Q_OBJECT

public:
    explicit ShellBridge(QObject* parent = nullptr);
};

}  // namespace tyx::desktop
