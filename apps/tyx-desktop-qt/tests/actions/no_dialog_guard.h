#pragma once

// For tests that expect no dialog at all: while the guard lives, any modal dialog that opens is
// rejected at once (so that a faulty handler cannot hang the test) and noted. Unlike a pending
// answer to a dialog, the guard is gone with its test and cannot answer a later test's dialog.

#include <QApplication>
#include <QDialog>
#include <QTimer>

namespace tyx::desktop::testing {

class NoDialogGuard {
public:
    NoDialogGuard() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                opened_ = true;
                dialog->reject();
            }
        });
        timer_.start();
    }
    bool dialogOpened() const { return opened_; }

private:
    QTimer timer_;
    bool opened_ = false;
};

}  // namespace tyx::desktop::testing
