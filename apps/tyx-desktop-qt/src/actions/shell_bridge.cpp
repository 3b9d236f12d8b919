#include "shell_bridge.h"

namespace tyx::desktop {

ShellBridge::ShellBridge(QObject* parent) : QObject(parent) {}

}  // namespace tyx::desktop
