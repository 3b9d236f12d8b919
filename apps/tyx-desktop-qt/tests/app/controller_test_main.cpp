#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "tyx/foundation/platform.h"
#include "tyx/testing/temp_dir.h"

// The controller builds widgets (menu bar, dialogs) and QML-facing objects, so the tests need a
// QApplication living on main's stack. Application data go to Qt's test locations and the
// per-user temporary folder (oscilloscope captures) to a folder of this run.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");  // test discovery runs without the test environment
    }
    const tyx::testing::TempDir runtime("controller-runtime");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(tyx::foundation::path_to_utf8(runtime / "run")));
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
