#include <gtest/gtest.h>

#include <QApplication>

// The adapter shows widgets (dialogs, message boxes), so the tests need a QApplication; it lives
// on main's stack so that it outlives every test and is gone before static destructors run.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");  // test discovery runs without the test environment
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
