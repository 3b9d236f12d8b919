/*
 * Checks the connection phases of a DeviceStateMonitor and the actions of a NativeMenuBar. The
 * monitor's mark methods move it between phases 0 (disconnected), 1 (reconnecting), 2 (connected)
 * and 3 (faulted); the phase signal goes out first, then the signals for the event. The fixture
 * writes these into one recorder, so the tests compare order as well as content. The menu test
 * triggers actions and watches the shell bridge for the requests they cause.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

#include "actions/device_state_monitor.h"
#include "actions/native_menu_bar.h"
#include "actions/shell_bridge.h"
#include "actions_test_support.h"

namespace tyx::desktop {
namespace {

using Names = std::vector<std::string>;

class MonitorTest : public ::testing::Test {
protected:
    // All signals go into the same name list in the order of emission, which separate spies could
    // not show. Signal arguments appear in the brackets, as in "faulted(again)".
    MonitorTest() {
        QObject::connect(&monitor, &DeviceStateMonitor::connectionPhaseChanged,
                         [this](DeviceConnectionPhase phase) {
                             // The listener already reads the new phase.
                             EXPECT_EQ(monitor.connectionPhase(), static_cast<int>(phase));
                             recorder.names.push_back("phase(" + std::to_string(static_cast<int>(phase)) + ")");
                         });
        recorder.record(&monitor, &DeviceStateMonitor::deviceConnected, "connected");
        recorder.record(&monitor, &DeviceStateMonitor::deviceDisconnected, "disconnected");
        recorder.record(&monitor, &DeviceStateMonitor::sessionLost, "sessionLost");
        recorder.record(&monitor, &DeviceStateMonitor::deviceFaulted, "faulted");
    }

    DeviceStateMonitor monitor;
    testing::SignalRecorder recorder;
};

TEST_F(MonitorTest, FollowsThePhaseTableWithThePhaseChangeFirst) {
    EXPECT_EQ(monitor.connectionPhase(), 0);
    EXPECT_FALSE(monitor.connected());

    monitor.markDisconnected(QStringLiteral("idle"));  // already disconnected
    // take() hands over the names and empties the list, so each check covers only the steps since
    // the one before.
    EXPECT_EQ(recorder.take(), Names{});

    monitor.markConnected();
    EXPECT_EQ(recorder.take(), (Names{"phase(2)", "connected"}));
    EXPECT_TRUE(monitor.connected());
    // Marking a connected monitor again is silent, unlike a repeated fault further down.
    monitor.markConnected();
    EXPECT_EQ(recorder.take(), Names{});

    monitor.markFaulted(QStringLiteral("profile switch failed"));
    EXPECT_EQ(recorder.take(), (Names{"phase(3)", "faulted(profile switch failed)"}));
    EXPECT_FALSE(monitor.connected());
    monitor.markFaulted(QStringLiteral("again"));  // no comparison: a second fault emits again
    EXPECT_EQ(recorder.take(), (Names{"phase(3)", "faulted(again)"}));

    monitor.markDisconnected(QStringLiteral("user disconnect"));  // leaving "faulted": no session lost
    EXPECT_EQ(recorder.take(), (Names{"phase(0)", "disconnected(user disconnect)"}));

    monitor.markFaulted(QStringLiteral("connection failed"));
    monitor.markConnected();  // faulted, then connected: no disconnect in between
    EXPECT_EQ(recorder.take(), (Names{"phase(3)", "faulted(connection failed)", "phase(2)", "connected"}));

    // A lost session is announced in addition to the disconnect and after it; the empty reason is
    // passed to both.
    monitor.markDisconnected(QString());  // leaving "connected": the session is lost, also without a reason
    EXPECT_EQ(recorder.take(), (Names{"phase(0)", "disconnected()", "sessionLost()"}));
    EXPECT_EQ(monitor.connectionPhase(), 0);

    // A link that goes down while the session retries: not connected, not lost; back, or lost
    // when the session gives up. Reconnecting is only ever entered from "connected".
    monitor.markReconnecting();
    EXPECT_EQ(recorder.take(), Names{});
    monitor.markConnected();
    (void)recorder.take();
    monitor.markReconnecting();
    EXPECT_EQ(recorder.take(), (Names{"phase(1)"}));
    EXPECT_FALSE(monitor.connected());
    monitor.markConnected();
    EXPECT_EQ(recorder.take(), (Names{"phase(2)", "connected"}));
    // Giving up while reconnecting counts as a lost session too, so sessionLost depends on the
    // phase being left: 1 or 2, but not 3.
    monitor.markReconnecting();
    monitor.markDisconnected(QStringLiteral("reconnect-exhausted"));
    EXPECT_EQ(recorder.take(),
              (Names{"phase(1)", "phase(0)", "disconnected(reconnect-exhausted)", "sessionLost(reconnect-exhausted)"}));
}

TEST_F(MonitorTest, PhaseArgumentReachesQtSignalSpyAndProperties) {
    QSignalSpy phases(&monitor, &DeviceStateMonitor::connectionPhaseChanged);
    // An invalid spy would record nothing, so this separates a failed connection from a signal
    // that was not sent.
    ASSERT_TRUE(phases.isValid());
    monitor.markConnected();
    ASSERT_EQ(phases.count(), 1);
    // The enum must survive the trip through QVariant; an unconvertible argument would give the
    // default value instead.
    EXPECT_EQ(phases.at(0).at(0).value<DeviceConnectionPhase>(), DevicePhaseConnected);
    EXPECT_EQ(monitor.property("connectionPhase").toInt(), 2);
    EXPECT_TRUE(monitor.property("connected").toBool());
}

// The actions do not open anything themselves: triggering one only makes the bridge emit a
// request.
TEST(NativeMenuBar, BuildsOneMenuWhoseActionsAskTheShell) {
    ShellBridge shell;
    NativeMenuBar menu(&shell);
    QMenuBar* bar = menu.menuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), QStringLiteral("menu-bar-native-application"));
    // No widget owns or shows the bar, so it must have no parent and stay invisible.
    EXPECT_EQ(bar->parent(), nullptr);
    EXPECT_FALSE(bar->isVisible());

    auto* application = bar->findChild<QMenu*>(QStringLiteral("menu-application"));
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->title(), QStringLiteral("分析"));
    const QList<QAction*> actions = application->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->objectName(), QStringLiteral("menu-action-about-us"));
    EXPECT_EQ(actions[0]->text(), QStringLiteral("关于我们"));
    EXPECT_EQ(actions[0]->menuRole(), QAction::AboutRole);
    EXPECT_EQ(actions[0]->parent(), application);
    EXPECT_EQ(actions[1]->objectName(), QStringLiteral("menu-action-element-selection"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("元素选择"));
    // Compared with a newly made action instead of a fixed role, so the check follows whatever Qt
    // uses as its default.
    EXPECT_EQ(actions[1]->menuRole(), QAction(nullptr).menuRole()) << "left at Qt's default";
    EXPECT_EQ(actions[1]->parent(), application);

    // Both signals are checked after each trigger, so actions wired to the wrong request, or to
    // both, would fail.
    QSignalSpy about(&shell, &ShellBridge::aboutDialogRequested);
    QSignalSpy panel(&shell, &ShellBridge::elementSelectionRequested);
    actions[0]->trigger();
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(panel.count(), 0);
    actions[1]->trigger();
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(panel.count(), 1);
}

}  // namespace
}  // namespace tyx::desktop
