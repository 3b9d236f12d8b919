// SIGTERM and SIGHUP reach the event loop as ordinary events, and the handlers go with their
// object.

#include "main/termination_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace tyx::desktop {
namespace {

TEST(TerminationSignals, RaisedSignalsRunTheCallbackInTheEventLoop) {
    int argc = 1;
    char name[] = "termination";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    std::vector<int> seen;
    QEventLoop loop;
    {
        const TerminationSignals handlers([&](int signal) {
            seen.push_back(signal);
            loop.quit();
        });
        ASSERT_TRUE(handlers.installed());
        for (const int signal : {SIGTERM, SIGHUP}) {
            ASSERT_EQ(std::raise(signal), 0);
            EXPECT_EQ(seen.size(), signal == SIGTERM ? 0u : 1u) << "nothing runs inside the handler";
            // A safety limit only: the callback ends the loop as soon as its event is handled.
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGHUP}));
        EXPECT_STREQ(terminationSignalName(SIGTERM), "SIGTERM");
        EXPECT_STREQ(terminationSignalName(SIGHUP), "SIGHUP");
    }
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace tyx::desktop
