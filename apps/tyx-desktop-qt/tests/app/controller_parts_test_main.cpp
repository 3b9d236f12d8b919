#include <gtest/gtest.h>

#include <QCoreApplication>

// The worker queue posts its results through the event loop of the thread that owns it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
