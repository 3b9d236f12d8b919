/*
 * Builds the native application menu and turns its two commands into calls on the shell bridge.
 * The constructor assembles the whole object tree at once, and a triggered action goes through its
 * lambda straight to the shell, doing nothing when no shell was given.
 */
#include "actions/native_menu_bar.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "actions/shell_bridge.h"

namespace tyx::desktop {

NativeMenuBar::NativeMenuBar(ShellBridge* shell) : shell_(shell) {
    menuBar_ = new QMenuBar();
    menuBar_->setObjectName(QStringLiteral("menu-bar-native-application"));
    menuBar_->setNativeMenuBar(true);

    applicationMenu_ = menuBar_->addMenu(QStringLiteral("分析"));
    applicationMenu_->setObjectName(QStringLiteral("menu-application"));

    aboutAction_ = new QAction(QStringLiteral("关于我们"), applicationMenu_);
    aboutAction_->setObjectName(QStringLiteral("menu-action-about-us"));
    aboutAction_->setMenuRole(QAction::AboutRole);
    applicationMenu_->addAction(aboutAction_);
    aboutAction_->setParent(applicationMenu_);
    // The action is also the connection's context object, so the connection ends when the action
    // is destroyed and the captured this is not used after that.
    QObject::connect(aboutAction_, &QAction::triggered, aboutAction_, [this] {
        if (shell_ != nullptr) {
            shell_->showAboutDialog();
        }
    });

    elementSelectionAction_ = new QAction(QStringLiteral("元素选择"), applicationMenu_);
    elementSelectionAction_->setObjectName(QStringLiteral("menu-action-element-selection"));
    applicationMenu_->addAction(elementSelectionAction_);
    elementSelectionAction_->setParent(applicationMenu_);
    QObject::connect(elementSelectionAction_, &QAction::triggered, elementSelectionAction_, [this] {
        if (shell_ != nullptr) {
            shell_->showElementSelectionPanel();
        }
    });
}

// The menu bar has no parent, so it must be deleted here; the menu and both actions go with it as
// its descendants.
NativeMenuBar::~NativeMenuBar() { delete menuBar_; }

}  // namespace tyx::desktop
