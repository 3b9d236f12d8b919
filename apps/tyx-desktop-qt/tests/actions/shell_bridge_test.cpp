/*
 * Exercises ShellBridge through its C++ methods and, in the last test, through QML bindings. Each
 * test builds its own bridge, so no page, device flag or handler carries over from one test to the
 * next. A QSignalSpy is attached before the call it measures, because many checks are about how
 * often a signal fires and not just about the final value. Element data takes a longer path: a
 * store feeds an ElementSelectionActionHandler, and the bridge turns that handler's selection into
 * maps and relays its changes.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QRegularExpression>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <memory>

#include "actions/element_selection_action_handler.h"
#include "actions/report_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions_test_support.h"
#include "tyx/workspace/element_selection_store.h"

namespace tyx::desktop {
namespace {

using models::ElementSelectionEntry;
using models::ElementSystemState;
using models::ElementUserState;

TEST(ShellBridge, StartsOnTheProjectsPageDisconnected) {
    ShellBridge bridge;
    EXPECT_EQ(bridge.currentPage(), QStringLiteral("projects"));
    EXPECT_FALSE(bridge.deviceConnected());
    EXPECT_EQ(bridge.deviceState(), QStringLiteral("未连接"));
    EXPECT_EQ(bridge.softwareVersion(), QStringLiteral("6.0"));
    // Before a handler is set, the getter answers null while the entry list is simply empty, so a
    // reader of the list needs no null check.
    EXPECT_EQ(bridge.projectActions(), nullptr);
    EXPECT_TRUE(bridge.elementSelectionEntries().isEmpty());
}

// Spaces around an id are dropped but its case counts: "  images  " moves to images, while
// "Images" is refused and leaves the page alone.
TEST(ShellBridge, NavigationAcceptsOnlyTheTwelvePageIdsAfterTrimming) {
    struct Case {
        QString requested;
        bool answer;
        QString pageAfter;
        // Kept apart from the answer because the two can differ: asking a fresh bridge for
        // "projects" returns true yet emits nothing, since the page does not change.
        int emitted;
    };
    const Case cases[] = {
        {QStringLiteral("  images  "), true, QStringLiteral("images"), 1},
        {QStringLiteral("Images"), false, QStringLiteral("projects"), 0},
        {QStringLiteral("report"), false, QStringLiteral("projects"), 0},
        {QString(), false, QStringLiteral("projects"), 0},
        {QStringLiteral("   "), false, QStringLiteral("projects"), 0},
        {QStringLiteral("projects"), true, QStringLiteral("projects"), 0},  // the current page
        {QStringLiteral("sessionHub"), true, QStringLiteral("sessionHub"), 1},
        {QStringLiteral("projectCreate"), true, QStringLiteral("projectCreate"), 1},
        {QStringLiteral("tyxWorkspace"), true, QStringLiteral("tyxWorkspace"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested.toStdString());
        // A new bridge for each row puts every request at "projects", the page that the refused
        // rows expect to find unchanged.
        ShellBridge bridge;
        QSignalSpy changed(&bridge, &ShellBridge::currentPageChanged);
        EXPECT_EQ(bridge.navigateTo(c.requested), c.answer);
        EXPECT_EQ(bridge.currentPage(), c.pageAfter);
        EXPECT_EQ(changed.count(), c.emitted);
    }
    ShellBridge bridge;
    // One bridge walks the whole list, so each id after the first is reached from the page before
    // it and not from a fresh start.
    for (const QString& id : ShellBridge::pageIds()) {
        EXPECT_TRUE(bridge.navigateTo(id)) << id.toStdString();
        EXPECT_EQ(bridge.currentPage(), id);
    }
    EXPECT_EQ(ShellBridge::pageIds().size(), 12);
}

// Leaving a page with unsaved edits, or quitting, waits for that page's answer.
TEST(ShellBridge, UnsavedEditsHoldNavigationAndQuitUntilThePageAnswers) {
    ShellBridge bridge;
    // The signal carries two arguments, the page that holds the edits and the page asked for,
    // which the checks below compare as a pair.
    QSignalSpy asked(&bridge, &ShellBridge::leaveRequested);
    QSignalSpy quit(&bridge, &ShellBridge::quitApproved);
    ASSERT_TRUE(bridge.navigateTo(QStringLiteral("tools")));
    bridge.setPageUnsaved(QStringLiteral("tools"), true);
    bridge.setPageUnsaved(QStringLiteral("deviceProfiles"), true);
    // The list keeps the order in which the pages were marked, and a page can be marked without
    // being the current one.
    EXPECT_EQ(bridge.unsavedPages(), (QStringList{QStringLiteral("tools"), QStringLiteral("deviceProfiles")}));

    // Held, then dropped by "cancel": the page stays.
    EXPECT_FALSE(bridge.navigateTo(QStringLiteral("images")));
    EXPECT_EQ(bridge.currentPage(), QStringLiteral("tools"));
    ASSERT_EQ(asked.count(), 1);
    // takeFirst also removes the record, so the spy is empty again before the next request.
    EXPECT_EQ(asked.takeFirst(), (QVariantList{QStringLiteral("tools"), QStringLiteral("images")}));
    bridge.cancelLeave();
    bridge.resumeLeave();
    EXPECT_EQ(bridge.currentPage(), QStringLiteral("tools"));

    // Held, then released once the page saved or discarded.
    EXPECT_FALSE(bridge.navigateTo(QStringLiteral("images")));
    // The flag is cleared before the resume, so the held move to images can go through.
    // deviceProfiles still has edits at this point but does not block it: for navigation, only the
    // page being left counts.
    bridge.setPageUnsaved(QStringLiteral("tools"), false);
    bridge.resumeLeave();
    EXPECT_EQ(bridge.currentPage(), QStringLiteral("images"));
    // Drops the record of the second held navigation, so that the count of 1 below belongs to the
    // quit request alone.
    asked.clear();

    // Quitting shows each page that holds edits in turn, then approves.
    EXPECT_FALSE(bridge.requestQuitLeave());
    // Unlike navigation, a quit is held by edits on a page other than the current one: the bridge
    // moves from images to deviceProfiles so that page can ask.
    EXPECT_EQ(bridge.currentPage(), QStringLiteral("deviceProfiles"));
    ASSERT_EQ(asked.count(), 1);
    // The empty second argument tells a quit apart from a move, which names its target page.
    EXPECT_EQ(asked.takeFirst(), (QVariantList{QStringLiteral("deviceProfiles"), QString()}));
    EXPECT_EQ(quit.count(), 0);
    bridge.setPageUnsaved(QStringLiteral("deviceProfiles"), false);
    bridge.resumeLeave();
    EXPECT_EQ(quit.count(), 1);
    // With no edits left the request answers true at once, so a caller has to handle both this
    // direct approval and the later quitApproved signal.
    EXPECT_TRUE(bridge.requestQuitLeave());
}

// The state text is derived from the flag, and the signal fires on a change of the flag, not on
// each call: setting true, true, false gives counts of 1, 1 and 2.
TEST(ShellBridge, DeviceStateFollowsTheConnectedFlagWithOneSignal) {
    ShellBridge bridge;
    QSignalSpy changed(&bridge, &ShellBridge::deviceStateChanged);
    bridge.setDeviceConnected(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(bridge.deviceState(), QStringLiteral("就绪"));
    bridge.setDeviceConnected(true);
    EXPECT_EQ(changed.count(), 1);
    bridge.setDeviceConnected(false);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(bridge.deviceState(), QStringLiteral("未连接"));
}

TEST(ShellBridge, BuildIdentityIsBranchAtSevenDigitCommit) {
    ShellBridge bridge;
    const QString commit = bridge.sourceCommit();
    // A checkout gives seven hexadecimal digits; a build without git says "unknown".
    if (commit != QStringLiteral("unknown")) {
        EXPECT_EQ(commit.size(), 7);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{7}$")).match(commit).hasMatch());
    }
    EXPECT_FALSE(bridge.sourceBranch().isEmpty());
    // The revision has to agree with the two separate getters, whatever branch and commit this
    // build was made from.
    EXPECT_EQ(bridge.buildRevision(), bridge.sourceBranch() + QStringLiteral("@") + commit);

    // The helper trims first and tests for emptiness afterwards, so null, empty and blank text all
    // end as "unknown" and a revision keeps text on both sides of the "@".
    EXPECT_EQ(normalizedBuildText("  HEAD \n"), QStringLiteral("HEAD"));
    EXPECT_EQ(normalizedBuildText(""), QStringLiteral("unknown"));
    EXPECT_EQ(normalizedBuildText("   "), QStringLiteral("unknown"));
    EXPECT_EQ(normalizedBuildText(nullptr), QStringLiteral("unknown"));
    EXPECT_EQ(formatBuildRevision(QStringLiteral("HEAD"), QStringLiteral("1a2b3c4")), QStringLiteral("HEAD@1a2b3c4"));
    EXPECT_EQ(formatBuildRevision(normalizedBuildText(" "), QStringLiteral("1a2b3c4")),
              QStringLiteral("unknown@1a2b3c4"));
    // %-sequences in a branch name are not argument markers.
    EXPECT_EQ(formatBuildRevision(QStringLiteral("fix-%2"), QStringLiteral("abc")), QStringLiteral("fix-%2@abc"));
}

TEST(ShellBridge, ElementEntriesMapStateCodesToWords) {
    struct Case {
        int user;
        int system;
        const char* userText;
        const char* systemText;
    };
    // The codes are plain ints so that rows can hold values outside the known range. Such a code
    // falls back to the word for 0, on either side and for negatives too: {7, 9} and {-1, -4} both
    // read as include and detected.
    const Case cases[] = {
        {0, 0, "include", "detected"},
        {1, 2, "exclude", "unexpected_detected"},
        {2, 1, "unselected", "tentative_detected"},
        {0, 3, "include", "missing"},
        {7, 9, "include", "detected"},
        {-1, -4, "include", "detected"},
    };
    workspace::ElementSelectionStore store;
    models::ElementSelectionSnapshot selection;
    for (const Case& c : cases) {
        // All rows share the symbol Fe. The store has to keep them as separate entries in the
        // order given, since the loop below pairs entry i with row i.
        selection.entries.push_back({"Fe", 26, static_cast<ElementUserState>(c.user),
                                     static_cast<ElementSystemState>(c.system)});
    }
    store.load(selection);
    ElementSelectionActionHandler handler;
    ShellBridge bridge;
    bridge.setElementSelectionActions(&handler);
    EXPECT_TRUE(bridge.elementSelectionEntries().isEmpty()) << "a handler without a store has no selection";
    // The store arrives after the handler was given to the bridge, so the bridge must look the
    // selection up on each read and not copy it when the handler is set.
    handler.setStore(&store);

    const QVariantList entries = bridge.elementSelectionEntries();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QVariantMap entry = entries.at(static_cast<qsizetype>(i)).toMap();
        // The five keys are the ones read below; "state" carries the same word as "userState".
        EXPECT_EQ(entry.size(), 5);
        EXPECT_EQ(testing::text(entry.value(QStringLiteral("symbol"))), "Fe");
        EXPECT_EQ(entry.value(QStringLiteral("atomicNumber")).toInt(), 26);
        EXPECT_EQ(testing::text(entry.value(QStringLiteral("state"))), cases[i].userText);
        EXPECT_EQ(testing::text(entry.value(QStringLiteral("userState"))), cases[i].userText);
        EXPECT_EQ(testing::text(entry.value(QStringLiteral("systemState"))), cases[i].systemText);
    }
}

TEST(ShellBridge, RelaysEachSelectionChangeOnceHoweverOftenTheHandlerIsSet) {
    workspace::ElementSelectionStore store;
    ElementSelectionActionHandler handler;
    handler.setStore(&store);
    ShellBridge bridge;
    bridge.setElementSelectionActions(&handler);
    // Setting the same handler again must not add a second connection, or the single change below
    // would be relayed twice.
    bridge.setElementSelectionActions(&handler);
    QSignalSpy relayed(&bridge, &ShellBridge::elementSelectionChanged);

    EXPECT_TRUE(handler.setElementState(QStringLiteral("Fe"), QStringLiteral("exclude")));
    EXPECT_EQ(relayed.count(), 1);
    // Fe is already excluded, so the handler reports no change and the relay count stays at 1.
    EXPECT_FALSE(handler.setElementState(QStringLiteral("Fe"), QStringLiteral("exclude")));
    EXPECT_EQ(relayed.count(), 1);
    EXPECT_TRUE(handler.resetSelection());
    EXPECT_EQ(relayed.count(), 2);
    EXPECT_EQ(bridge.elementSelectionActions(), &handler);

    bridge.setElementSelectionActions(nullptr);  // a null handler is stored and relays nothing new
    EXPECT_TRUE(bridge.elementSelectionEntries().isEmpty());
}

// Requests are not merged: two calls for the panel give two signals, and neither counts towards
// the about dialog.
TEST(ShellBridge, AboutAndElementSelectionRequestsAreSignals) {
    ShellBridge bridge;
    QSignalSpy about(&bridge, &ShellBridge::aboutDialogRequested);
    QSignalSpy panel(&bridge, &ShellBridge::elementSelectionRequested);
    bridge.showAboutDialog();
    bridge.showElementSelectionPanel();
    bridge.showElementSelectionPanel();
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(panel.count(), 2);
}

TEST(ShellBridge, QmlReadsPagesNavigatesAndReachesHandlers) {
    ShellBridge bridge;
    ReportActionHandler report(&bridge);
    bridge.setReportActions(&report);

    // Locals are destroyed in reverse order, so the root object and the engine go before the
    // bridge and the report handler that their bindings read.
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("shellBridge"), &bridge);
    QQmlComponent component(&engine);
    // Component.onCompleted runs inside create(), after the bindings have their first values.
    // startPage therefore begins as projects and is updated by the move to images. The refused
    // binding asks for "Images", which moves nothing, so its place in the evaluation order does
    // not matter.
    component.setData(R"(
        import QtQuick
        QtObject {
            property string startPage: shellBridge.currentPage
            property bool navigated: false
            property string template: shellBridge.reportActions.selectedTemplateId
            property string revision: shellBridge.buildRevision
            property bool refused: shellBridge.navigateTo("Images")
            Component.onCompleted: navigated = shellBridge.navigateTo("images")
        })",
                      QUrl());
    // create() passes ownership to the caller and returns null on failure, hence the smart pointer
    // and the assertion before any property is read.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    EXPECT_EQ(root->property("startPage").toString(), QStringLiteral("images"))
        << "the binding follows currentPageChanged";
    EXPECT_TRUE(root->property("navigated").toBool());
    EXPECT_FALSE(root->property("refused").toBool());
    EXPECT_EQ(bridge.currentPage(), QStringLiteral("images"));
    // No template is selected in this test, so this is the handler's initial choice, read through
    // the bridge's reportActions property.
    EXPECT_EQ(root->property("template").toString(), QStringLiteral("point-analysis-html"));
    EXPECT_EQ(root->property("revision").toString(), bridge.buildRevision());
}

}  // namespace
}  // namespace tyx::desktop
