#pragma once

class QAction;
class QMenu;
class QMenuBar;

namespace tyx::desktop {

class ShellBridge;

// The native application menu bar: one menu "分析" with "关于我们" (the platform's About role)
// and "元素选择", which ask the shell bridge for the about dialog and the element-selection
// panel. Never attached to a window: showing it is the platform's native menu bar's business.
class NativeMenuBar {
public:
    explicit NativeMenuBar(ShellBridge* shell);
    ~NativeMenuBar();

    NativeMenuBar(const NativeMenuBar&) = delete;
    NativeMenuBar& operator=(const NativeMenuBar&) = delete;

    QMenuBar* menuBar() const { return menuBar_; }
    QMenu* applicationMenu() const { return applicationMenu_; }
    QAction* aboutAction() const { return aboutAction_; }
    QAction* elementSelectionAction() const { return elementSelectionAction_; }

private:
    ShellBridge* shell_;
    QMenuBar* menuBar_ = nullptr;  // owned; the menu and the actions are its descendants
    QMenu* applicationMenu_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* elementSelectionAction_ = nullptr;
};

}  // namespace tyx::desktop
