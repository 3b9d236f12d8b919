#include <gtest/gtest.h>

#include <QSignalSpy>

#include "actions/session_hub_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions_test_support.h"

namespace tyx::desktop {
namespace {

using testing::ScriptedHook;

class SessionHubTest : public ::testing::Test {
protected:
    SessionHubTest() : hub(&shell, {}) {}

    ShellBridge shell;
    SessionHubActionHandler hub;
};

TEST_F(SessionHubTest, DispatchComparesIdsExactlyAndReloadsAfterSuccess) {
    ScriptedHook<bool> create, open;
    create.answer = true;
    int provided = 0;
    QVariantList recent{QVariantMap{{QStringLiteral("projectId"), QStringLiteral("alpha")}}};
    hub.setCreateProjectHandler(create.hook<QString>());
    hub.setOpenProjectHandler(open.hook<QString>());
    hub.setRecentProjectsProvider([&] {
        ++provided;
        return recent;
    });
    QSignalSpy recentChanged(&hub, &SessionHubActionHandler::recentProjectsChanged);

    for (const char* id : {"Project.create", " project.create", "project.create ", "", "project.delete"}) {
        EXPECT_FALSE(hub.dispatch(QString::fromUtf8(id), QStringLiteral("{}"))) << id;
    }
    EXPECT_TRUE(create.calls.empty());

    EXPECT_TRUE(hub.dispatch(QStringLiteral("project.create"), QStringLiteral("{\"displayName\":\"A\"}")));
    EXPECT_EQ(testing::text(create.calls.at(0).at(0)), "{\"displayName\":\"A\"}");
    EXPECT_EQ(recentChanged.count(), 1);
    EXPECT_EQ(hub.recentProjects(), recent);
    EXPECT_TRUE(hub.dispatch(QStringLiteral("project.create")));  // the same list again
    EXPECT_EQ(testing::text(create.calls.at(1).at(0)), "");
    EXPECT_EQ(recentChanged.count(), 1);

    // "project.open" and "project.openRecent" reach the same hook; a refusal does not reload.
    EXPECT_FALSE(hub.dispatch(QStringLiteral("project.open"), QStringLiteral("/p/a")));
    EXPECT_FALSE(hub.dispatch(QStringLiteral("project.openRecent"), QStringLiteral("/p/b")));
    ASSERT_EQ(open.calls.size(), 2u);
    EXPECT_EQ(testing::text(open.calls[1][0]), "/p/b");
    EXPECT_EQ(provided, 2);

    recent.append(QVariantMap{{QStringLiteral("projectId"), QStringLiteral("beta")}});
    open.answer = true;
    EXPECT_TRUE(hub.dispatch(QStringLiteral("project.openRecent"), QStringLiteral("/p/b")));
    EXPECT_EQ(recentChanged.count(), 2);
    EXPECT_EQ(hub.recentProjects().size(), 2);
}

TEST_F(SessionHubTest, RefreshReloadsOnlyOnSuccessAndMissingProviderEmptiesTheList) {
    EXPECT_FALSE(hub.dispatch(QStringLiteral("project.refresh")));
    QVariantList recent{QVariantMap{{QStringLiteral("projectId"), QStringLiteral("alpha")}}};
    hub.setRecentProjectsProvider([&] { return recent; });
    bool refreshed = false;
    hub.setRefreshProjectsHandler([&] { return refreshed; });
    EXPECT_FALSE(hub.dispatch(QStringLiteral("project.refresh"), QStringLiteral("ignored")));
    EXPECT_TRUE(hub.recentProjects().isEmpty());
    refreshed = true;
    EXPECT_TRUE(hub.refreshProjects());
    EXPECT_EQ(hub.recentProjects(), recent);

    hub.setRecentProjectsProvider({});
    QSignalSpy recentChanged(&hub, &SessionHubActionHandler::recentProjectsChanged);
    hub.reloadRecentProjects();
    EXPECT_TRUE(hub.recentProjects().isEmpty());
    EXPECT_EQ(recentChanged.count(), 1);
}

TEST_F(SessionHubTest, BrowseAndUploadEmitOnlyANonEmptyTrimmedText) {
    QSignalSpy location(&hub, &SessionHubActionHandler::projectLocationSelected);
    QSignalSpy image(&hub, &SessionHubActionHandler::sampleImageSelected);
    EXPECT_FALSE(hub.dispatch(QStringLiteral("project.browseLocation")));
    EXPECT_FALSE(hub.dispatch(QStringLiteral("sample.uploadImage"), QStringLiteral("/a.png")));

    QString folder = QStringLiteral("   ");
    hub.setBrowseProjectLocationHandler([&] { return folder; });
    EXPECT_FALSE(hub.browseProjectLocation());
    folder = QStringLiteral("  /data/projects \t");
    EXPECT_TRUE(hub.dispatch(QStringLiteral("project.browseLocation"), QStringLiteral("ignored")));
    ASSERT_EQ(location.count(), 1);
    EXPECT_EQ(location.at(0).at(0).toString(), QStringLiteral("/data/projects"));

    ScriptedHook<QString> upload;
    hub.setUploadSampleImageHandler(upload.hook<QString>());
    EXPECT_FALSE(hub.uploadSampleImage());
    upload.answer = QStringLiteral(" /img/sample.png ");
    EXPECT_TRUE(hub.dispatch(QStringLiteral("sample.uploadImage"), QStringLiteral(" /given.png")));
    EXPECT_EQ(testing::text(upload.calls.at(1).at(0)), " /given.png") << "the argument is passed untrimmed";
    ASSERT_EQ(image.count(), 1);
    EXPECT_EQ(image.at(0).at(0).toString(), QStringLiteral("/img/sample.png"));
}

TEST_F(SessionHubTest, ConnectDisconnectAndSettingsFallBackToTheShell) {
    QSignalSpy pages(&shell, &ShellBridge::currentPageChanged);
    EXPECT_TRUE(hub.dispatch(QStringLiteral("device.connect")));
    EXPECT_TRUE(shell.deviceConnected());
    EXPECT_TRUE(hub.dispatch(QStringLiteral("device.disconnect")));
    EXPECT_FALSE(shell.deviceConnected());
    EXPECT_TRUE(hub.dispatch(QStringLiteral("quick.settings")));
    EXPECT_EQ(shell.currentPage(), QStringLiteral("tools"));
    EXPECT_EQ(pages.count(), 1);
    for (const char* id : {"quick.point", "quick.map", "quick.lineScan", "quick.report"}) {
        EXPECT_FALSE(hub.dispatch(QString::fromUtf8(id))) << id;
    }

    // With hooks: connect leaves the bridge to the controller; disconnect always marks it.
    bool connectAnswer = false;
    hub.setConnectDeviceHandler([&] { return connectAnswer; });
    hub.setDisconnectDeviceHandler([] { return false; });
    EXPECT_FALSE(hub.connectDevice());
    EXPECT_FALSE(shell.deviceConnected());
    shell.setDeviceConnected(true);
    EXPECT_FALSE(hub.dispatch(QStringLiteral("device.disconnect")));
    EXPECT_FALSE(shell.deviceConnected());

    int settingsCalls = 0;
    hub.setOpenQuickSettingsHandler([&] { return ++settingsCalls > 1; });
    shell.navigateTo(QStringLiteral("projects"));
    EXPECT_FALSE(hub.dispatch(QStringLiteral("quick.settings")));
    EXPECT_EQ(shell.currentPage(), QStringLiteral("projects")) << "the hook decides, no fallback";
}

TEST_F(SessionHubTest, QuickActionsAnswerTheirOwnHooks) {
    std::vector<std::string> called;
    auto hookNamed = [&called](const char* name, bool answer) {
        return [&called, name, answer] {
            called.emplace_back(name);
            return answer;
        };
    };
    SessionHubActionHandler::Handlers handlers;
    handlers.startQuickPoint = hookNamed("point", true);
    handlers.startQuickMap = hookNamed("map", false);
    handlers.startQuickLineScan = hookNamed("line", true);
    handlers.openQuickReport = hookNamed("report", true);
    handlers.openQuickSettings = hookNamed("settings", true);
    SessionHubActionHandler withBundle(&shell, std::move(handlers));
    EXPECT_TRUE(withBundle.dispatch(QStringLiteral("quick.point")));
    EXPECT_FALSE(withBundle.dispatch(QStringLiteral("quick.map")));
    EXPECT_TRUE(withBundle.dispatch(QStringLiteral("quick.lineScan")));
    EXPECT_TRUE(withBundle.dispatch(QStringLiteral("quick.report")));
    EXPECT_TRUE(withBundle.dispatch(QStringLiteral("quick.settings")));
    EXPECT_EQ(called, (std::vector<std::string>{"point", "map", "line", "report", "settings"}));
    EXPECT_EQ(shell.currentPage(), QStringLiteral("projects"));
}

TEST_F(SessionHubTest, DeviceStatusSetterEmitsOnlyOnChange) {
    QSignalSpy status(&hub, &SessionHubActionHandler::deviceStatusChanged);
    const QVariantMap map{{QStringLiteral("connected"), true}, {QStringLiteral("state"), QStringLiteral("ready")}};
    hub.setDeviceStatus(map);
    hub.setDeviceStatus(QVariantMap(map));
    hub.setDeviceStatus({});
    EXPECT_EQ(status.count(), 2);
}

// The footer shows the device's last errors as the status carries them: in words, never the
// transport's English or a code.
TEST_F(SessionHubTest, DeviceStatusErrorsReachThePageInWords) {
    hub.setDeviceStatus({{QStringLiteral("lastError"), QStringLiteral("transport open failed: connection refused")},
                         {QStringLiteral("commandLogRecentError"), QStringLiteral("reconnect-exhausted")},
                         {QStringLiteral("state"), QStringLiteral("faulted")}});
    const QVariantMap shown = hub.deviceStatus();
    EXPECT_EQ(shown.value(QStringLiteral("lastError")).toString(), QStringLiteral("连接被拒绝"));
    EXPECT_EQ(shown.value(QStringLiteral("commandLogRecentError")).toString(),
              QStringLiteral("多次重连未成功，设备连接已断开"));
    EXPECT_EQ(shown.value(QStringLiteral("state")).toString(), QStringLiteral("faulted"));
}

}  // namespace
}  // namespace tyx::desktop
