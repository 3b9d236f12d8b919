/*
 * Checks how a DeviceProfileActionHandler turns named actions into a single dispatch hook and
 * keeps a cached profile list, active id and last error. A successful dispatch clears the error
 * and reloads list and id from their providers; a failed one stores the provider's error text and
 * leaves the cache alone. The fixture's hooks read its fields at call time, so a test changes a
 * field and then dispatches or reloads to make the handler see it.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "actions/device_profile_action_handler.h"
#include "actions_test_support.h"

namespace tyx::desktop {
namespace {

// A null id leaves the "profileId" key out altogether, which the active-profile cases need; the
// name must not be null for a useful row.
QVariantMap profile(const char* id, const char* name) {
    QVariantMap map{{QStringLiteral("displayName"), QString::fromUtf8(name)}};
    if (id != nullptr) {
        map.insert(QStringLiteral("profileId"), QString::fromUtf8(id));
    }
    return map;
}

class DeviceProfileTest : public ::testing::Test {
protected:
    // The hooks capture this and read the fields on each call, so tests edit profiles, activeId,
    // error or answer without installing anything again.
    DeviceProfileTest() {
        handler.setProfilesProvider([this] { return profiles; });
        handler.setActiveProfileIdProvider([this] { return activeId; });
        handler.setLastErrorProvider([this] { return error; });
        handler.setDispatchHandler([this](const QString& action, const QString& payload) {
            dispatched.push_back((action + QStringLiteral("|") + payload).toStdString());
            return answer;
        });
    }

    DeviceProfileActionHandler handler;
    QVariantList profiles{profile("p1", "one"), profile("p2", "two")};
    QString activeId = QStringLiteral("p2");
    QString error = QStringLiteral("设备档案操作未完成");
    bool answer = true;
    std::vector<std::string> dispatched;
};

// Each method sends its own name as the action and its argument as the payload, joined here with
// "|". Even the empty id for deleteProfile goes through, and dispatch without a payload sends an
// empty one.
TEST_F(DeviceProfileTest, NamedActionsDispatchTheirIdWithTheArgumentUnchecked) {
    EXPECT_TRUE(handler.createProfile(QStringLiteral("{\"displayName\":\"A\"}")));
    EXPECT_TRUE(handler.updateProfile(QStringLiteral("{}")));
    EXPECT_TRUE(handler.deleteProfile(QString()));
    EXPECT_TRUE(handler.setActiveProfile(QStringLiteral("p1")));
    EXPECT_TRUE(handler.testConnection(QStringLiteral("p2")));
    EXPECT_TRUE(handler.updateSampleParam(QStringLiteral("{\"coarseGainIndex\":3}")));
    EXPECT_TRUE(handler.applySampleParam(QStringLiteral("{}")));
    EXPECT_TRUE(handler.dispatch(QStringLiteral("custom")));
    EXPECT_EQ(dispatched, (std::vector<std::string>{"createProfile|{\"displayName\":\"A\"}", "updateProfile|{}",
                                                    "deleteProfile|", "setActiveProfile|p1", "testConnection|p2",
                                                    "updateSampleParam|{\"coarseGainIndex\":3}", "applySampleParam|{}",
                                                    "custom|"}));
}

TEST_F(DeviceProfileTest, LastErrorIsSetByFailuresAndClearedBySuccesses) {
    QSignalSpy errorChanged(&handler, &DeviceProfileActionHandler::lastActionErrorChanged);
    QSignalSpy profilesChanged(&handler, &DeviceProfileActionHandler::profilesChanged);

    EXPECT_TRUE(handler.dispatch(QStringLiteral("a")));
    EXPECT_TRUE(handler.dispatch(QStringLiteral("b")));
    EXPECT_EQ(errorChanged.count(), 0) << "two successes";
    // The first success loads two profiles into an empty cache and signals; the second finds
    // nothing new.
    EXPECT_EQ(profilesChanged.count(), 1) << "the second reload found the same list and id";

    answer = false;
    // The provider now holds three profiles, so the cached size of 2 shows that no reload took
    // place.
    profiles.append(profile("p3", "three"));
    EXPECT_FALSE(handler.dispatch(QStringLiteral("c")));
    EXPECT_FALSE(handler.dispatch(QStringLiteral("d")));
    EXPECT_EQ(handler.lastActionError(), error);
    EXPECT_EQ(errorChanged.count(), 1) << "the same error twice";
    EXPECT_EQ(handler.profiles().size(), 2) << "a failure does not reload";

    // This reload does pick up the third profile, yet the error from the failed dispatch must
    // survive it.
    handler.reloadProfiles();
    handler.previewSampleParam(QStringLiteral("{}"));
    EXPECT_EQ(handler.lastActionError(), error) << "only dispatch writes it";

    answer = true;
    EXPECT_TRUE(handler.dispatch(QStringLiteral("e")));
    EXPECT_TRUE(handler.lastActionError().isEmpty());
    EXPECT_EQ(errorChanged.count(), 2);

    // Without a dispatch hook the action fails, but with no error text. The error was already
    // empty, so the count stays at 2.
    handler.setDispatchHandler({});
    handler.setLastErrorProvider({});
    EXPECT_FALSE(handler.dispatch(QStringLiteral("f")));
    EXPECT_TRUE(handler.lastActionError().isEmpty()) << "no error provider: empty text";
    EXPECT_EQ(errorChanged.count(), 2);
}

TEST_F(DeviceProfileTest, ActiveProfileIsDerivedOnEveryRead) {
    // Nothing is cached before the first reload, even though the providers are set.
    EXPECT_TRUE(handler.activeProfile().isEmpty());
    handler.reloadProfiles();
    EXPECT_EQ(handler.activeProfile(), profile("p2", "two"));

    struct Case {
        QVariantList list;
        QString active;
        QVariantMap expected;
    };
    // An id that matches no row falls back to the first one. An empty id matches a row without
    // "profileId", so the second row wins in the second case, and falls back to the first when
    // there is no such row. An empty list gives an empty map.
    const Case cases[] = {
        {{profile("p1", "one"), profile("p2", "two")}, QStringLiteral("missing"), profile("p1", "one")},
        {{profile("p1", "one"), profile(nullptr, "anonymous")}, QString(), profile(nullptr, "anonymous")},
        {{profile("p1", "one"), profile("p2", "two")}, QString(), profile("p1", "one")},
        {{}, QStringLiteral("p1"), {}},
    };
    for (const Case& c : cases) {
        profiles = c.list;
        activeId = c.active;
        handler.reloadProfiles();
        EXPECT_EQ(handler.activeProfile(), c.expected) << c.active.toStdString();
        EXPECT_EQ(handler.property("activeProfile").toMap(), c.expected);
    }
}

TEST_F(DeviceProfileTest, WithoutHooksEverythingIsEmpty) {
    DeviceProfileActionHandler bare;
    QSignalSpy profilesChanged(&bare, &DeviceProfileActionHandler::profilesChanged);
    bare.reloadProfiles();
    // The cache was empty before and after, so no change is announced.
    EXPECT_EQ(profilesChanged.count(), 0);
    EXPECT_TRUE(bare.previewSampleParam(QStringLiteral("{}")).isEmpty());
    EXPECT_FALSE(bare.setActiveProfile(QStringLiteral("p1")));

    // A provider that goes away empties what it gave.
    handler.reloadProfiles();
    // Removing the provider changes nothing until the next reload, which then empties the list.
    // The id provider is still set, so the active id stays "p2".
    handler.setProfilesProvider({});
    QSignalSpy emptied(&handler, &DeviceProfileActionHandler::profilesChanged);
    handler.reloadProfiles();
    EXPECT_EQ(emptied.count(), 1);
    EXPECT_TRUE(handler.profiles().isEmpty());
    EXPECT_EQ(handler.activeProfileId(), QStringLiteral("p2"));
}

}  // namespace
}  // namespace tyx::desktop
