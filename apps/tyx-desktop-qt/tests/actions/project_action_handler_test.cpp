/*
 * Drives ProjectActionHandler with scripted hooks in place of the real project operations and
 * checks three things: what the hook receives, what the caller gets back, and which page the shell
 * shows afterwards. The hook's answer decides the result, and only creating, opening and deleting
 * may move the shell to the projects page. Further tests cover refused empty arguments, change
 * signals and the lifetime of the creation error.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "actions/project_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions_test_support.h"

namespace tyx::desktop {
namespace {

using testing::ScriptedHook;

// The shell is declared before the handler because the handler is built with its address and must
// be destroyed first.
class ProjectHandlerTest : public ::testing::Test {
protected:
    // Starting on a page other than "projects" makes both a navigation and its absence visible.
    ProjectHandlerTest() : handler(&shell) { shell.navigateTo(QStringLiteral("images")); }

    ShellBridge shell;
    ProjectActionHandler handler;
};

TEST_F(ProjectHandlerTest, CreateOpenAndDeleteShowProjectsOnlyWhenTheHookSucceeds) {
    // install and call are separate so that a row can be called once before its hook exists. The
    // "short" rows use the default argument and expect the hook to receive an empty string.
    struct Case {
        const char* name;
        std::function<void(ProjectActionHandler&, ScriptedHook<bool>&)> install;
        std::function<bool(ProjectActionHandler&)> call;
        const char* argument;
    };
    const Case cases[] = {
        {"create", [](auto& h, auto& hook) { h.setCreateProjectHandler(hook.template hook<QString>()); },
         [](auto& h) { return h.createProject(QStringLiteral("{\"displayName\":\"A\"}")); }, "{\"displayName\":\"A\"}"},
        {"create short", [](auto& h, auto& hook) { h.setCreateProjectHandler(hook.template hook<QString>()); },
         [](auto& h) { return h.createProject(); }, ""},
        {"open", [](auto& h, auto& hook) { h.setOpenProjectHandler(hook.template hook<QString>()); },
         [](auto& h) { return h.openProject(QStringLiteral("/p/a")); }, "/p/a"},
        {"open short", [](auto& h, auto& hook) { h.setOpenProjectHandler(hook.template hook<QString>()); },
         [](auto& h) { return h.openProject(); }, ""},
        {"delete", [](auto& h, auto& hook) { h.setDeleteProjectHandler(hook.template hook<QString>()); },
         [](auto& h) { return h.deleteProject(QStringLiteral("/p/a")); }, "/p/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool answer : {false, true}) {
            // A new bridge and handler for each answer keep a navigation or hook from an earlier
            // round out of this one.
            ShellBridge bridge;
            bridge.navigateTo(QStringLiteral("images"));
            ProjectActionHandler h(&bridge);
            EXPECT_FALSE(c.call(h)) << "no hook";
            ScriptedHook<bool> hook;
            hook.answer = answer;
            c.install(h, hook);
            EXPECT_EQ(c.call(h), answer);
            ASSERT_EQ(hook.calls.size(), 1u);
            EXPECT_EQ(testing::text(hook.calls[0][0]), c.argument);
            // Each round starts on "images": an answer of false must leave that page, true must
            // replace it with "projects".
            EXPECT_EQ(bridge.currentPage(), answer ? QStringLiteral("projects") : QStringLiteral("images"));
        }
    }
}

TEST_F(ProjectHandlerTest, EditsRefuseAnEmptyArgumentWithoutCallingTheHook) {
    ScriptedHook<bool> geometry, metadata, sample;
    // The hooks would accept, so a false below can come only from the handler's own check of the
    // argument.
    geometry.answer = metadata.answer = sample.answer = true;
    EXPECT_FALSE(handler.removeGeometry(QStringLiteral("g-1"))) << "no hook";
    handler.setRemoveGeometryHandler(geometry.hook<QString>());
    handler.setUpdateProjectMetadataHandler(metadata.hook<QString>());
    handler.setUpdateSampleProfileHandler(sample.hook<QString>());

    // Unlike createProject and openProject, which pass an empty string on, these three turn it
    // away before the hook.
    EXPECT_FALSE(handler.removeGeometry(QString()));
    EXPECT_FALSE(handler.updateProjectMetadata(QString()));
    EXPECT_FALSE(handler.updateSampleProfile(QString()));
    EXPECT_TRUE(geometry.calls.empty() && metadata.calls.empty() && sample.calls.empty());

    EXPECT_TRUE(handler.removeGeometry(QStringLiteral("g-1")));
    EXPECT_TRUE(handler.updateProjectMetadata(QStringLiteral("{\"description\":\"x\"}")));
    // With a valid argument the hook is reached and its refusal is returned as it is.
    sample.answer = false;
    EXPECT_FALSE(handler.updateSampleProfile(QStringLiteral("{\"sampleId\":\"s\"}")));
    EXPECT_EQ(testing::text(geometry.calls.at(0).at(0)), "g-1");
    EXPECT_EQ(testing::text(metadata.calls.at(0).at(0)), "{\"description\":\"x\"}");
    EXPECT_EQ(sample.calls.size(), 1u);
    EXPECT_EQ(shell.currentPage(), QStringLiteral("images")) << "edits never navigate";
}

// Without a loader the preview is an empty map rather than an error, so a caller has to test for
// emptiness.
TEST_F(ProjectHandlerTest, ImportAndPreviewWithoutHooksAnswerNothing) {
    EXPECT_FALSE(handler.importData());
    EXPECT_TRUE(handler.loadProjectOverviewPreview(QStringLiteral("/p")).isEmpty());

    ScriptedHook<QVariantMap> preview;
    preview.answer = {{QStringLiteral("hasProject"), true}};
    handler.setOverviewPreviewLoader(preview.hook<QString>());
    EXPECT_EQ(handler.loadProjectOverviewPreview(QString()), preview.answer);
    EXPECT_EQ(preview.calls.size(), 1u) << "the path is passed on unchecked";
}

TEST_F(ProjectHandlerTest, StateSettersEmitOnlyOnChange) {
    QSignalSpy overview(&handler, &ProjectActionHandler::projectOverviewSnapshotChanged);
    QSignalSpy dirty(&handler, &ProjectActionHandler::isDirtyChanged);
    // An empty map and false are the initial values, so setting them again counts as no change.
    handler.setProjectOverviewSnapshot({});
    handler.setIsDirty(false);
    EXPECT_EQ(overview.count() + dirty.count(), 0);

    const QVariantMap map{{QStringLiteral("hasProject"), true}, {QStringLiteral("projectRoot"), QStringLiteral("/p")}};
    handler.setProjectOverviewSnapshot(map);
    // A separate map object with equal content must not emit: the comparison is by value.
    handler.setProjectOverviewSnapshot(QVariantMap(map));
    handler.setIsDirty(true);
    handler.setIsDirty(true);
    EXPECT_EQ(overview.count(), 1);
    EXPECT_EQ(dirty.count(), 1);
    EXPECT_EQ(handler.projectOverviewSnapshot(), map);
    EXPECT_TRUE(handler.isDirty());
}

// The reason the hook leaves stays for the form until the next attempt starts.
TEST_F(ProjectHandlerTest, ACreationRefusalStaysUntilTheNextAttempt) {
    QSignalSpy changed(&handler, &ProjectActionHandler::createProjectErrorChanged);
    // The error is set while createProject is still running, so the handler has to clear the old
    // one before the hook, not after it.
    handler.setCreateProjectHandler([this](const QString&) {
        handler.setCreateProjectError(QStringLiteral("请输入项目名称"));
        return false;
    });
    EXPECT_FALSE(handler.createProject(QStringLiteral("{}")));
    EXPECT_EQ(handler.createProjectError(), QStringLiteral("请输入项目名称"));
    handler.setCreateProjectHandler([](const QString&) { return true; });
    EXPECT_TRUE(handler.createProject(QStringLiteral("{}")));
    EXPECT_TRUE(handler.createProjectError().isEmpty());
    // One change sets the text and one clears it at the second attempt. The clearing at the first
    // attempt emits nothing, as the text was already empty.
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace tyx::desktop
