/*
 * Checks ToolsActionHandler, which screens its input and passes the real work to hooks supplied
 * from outside. ScriptedHook stands in for those: it records the arguments of each call and
 * returns a preset answer, so a test can see both what got through and what came back. The
 * settings tests follow a map from save or reset into settingsSnapshot and count the change signal
 * on the way. The folder chooser is covered twice, without and with a display, and any one run
 * skips one of the two.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include "actions/tools_action_handler.h"
#include "actions_test_support.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

using testing::ScriptedHook;

// Only the page size varies, so two maps compare equal exactly when their sizes match; the other
// categories are there to show that a reset leaves them alone.
QVariantMap settingsMap(const QString& pageSize) {
    return {{QStringLiteral("display"), QVariantMap{{QStringLiteral("theme"), QStringLiteral("light")}}},
            {QStringLiteral("storage"), QVariantMap{{QStringLiteral("exportDirectory"), QStringLiteral("/data")}}},
            {QStringLiteral("report"), QVariantMap{{QStringLiteral("pageSize"), pageSize}}}};
}

class ToolsHandlerTest : public ::testing::Test {
protected:
    // Starts with no hooks at all, and gtest builds a new fixture for each test, so every test
    // installs just what it needs.
    ToolsActionHandler handler{{}};
};

TEST_F(ToolsHandlerTest, SaveTrimsTheIdAndRefreshesTheMapFromTheLoader) {
    EXPECT_FALSE(handler.reloadSettings());
    EXPECT_TRUE(handler.settingsSnapshot().isEmpty());
    EXPECT_FALSE(handler.saveCategory(QStringLiteral("display"), {})) << "no save hook";

    ScriptedHook<bool> save;
    save.answer = true;
    handler.setSaveCategoryHandler(save.hook<QString, QVariantMap>());
    EXPECT_TRUE(handler.saveCategory(QStringLiteral("display"), {})) << "saved, map left alone without a loader";
    EXPECT_TRUE(handler.settingsSnapshot().isEmpty());

    QVariantMap stored = settingsMap(QStringLiteral("A4"));
    // The lambda captures by reference, so assigning to stored later changes what the next load
    // returns.
    handler.setSettingsLoader([&] { return stored; });
    handler.setSettingsSnapshot(stored);  // the controller already pushed it
    QSignalSpy changed(&handler, &ToolsActionHandler::settingsSnapshotChanged);

    EXPECT_FALSE(handler.saveCategory(QStringLiteral("   "), {}));
    // The one recorded call is the save made before the loader was set.
    EXPECT_EQ(save.calls.size(), 1u) << "a blank id never reaches the hook";

    const QVariantMap draft{{QStringLiteral("theme"), QStringLiteral("dark")}};
    EXPECT_TRUE(handler.saveCategory(QStringLiteral(" display "), draft));
    EXPECT_EQ(testing::text(save.calls.at(1).at(0)), "display");
    EXPECT_EQ(save.calls.at(1).at(1).toMap(), draft);
    EXPECT_EQ(changed.count(), 0) << "the loader's map equals the pushed one";

    // The loader's map is changed before the refused save, so a reload made in spite of the
    // refusal would show up as a signal.
    stored = settingsMap(QStringLiteral("A3"));
    save.answer = false;
    EXPECT_FALSE(handler.saveCategory(QStringLiteral("report"), {}));
    EXPECT_EQ(changed.count(), 0) << "a refused save leaves the map";
    save.answer = true;
    EXPECT_TRUE(handler.saveCategory(QStringLiteral("report"), {}));
    // Page size A3 now differs from the A4 map held so far, so the reload after the save emits
    // once.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(handler.settingsSnapshot(), stored);

    // The answer says that a loader ran, not that anything changed: the map is equal, so the count
    // stays at 1.
    EXPECT_TRUE(handler.reloadSettings());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ToolsHandlerTest, ResetReplacesOnlyThatCategory) {
    EXPECT_TRUE(handler.resetCategory(QStringLiteral("display")).isEmpty()) << "no reset hook";
    handler.setSettingsSnapshot(settingsMap(QStringLiteral("A4")));
    ScriptedHook<QVariantMap> reset;
    handler.setResetCategoryHandler(reset.hook<QString>());
    QSignalSpy changed(&handler, &ToolsActionHandler::settingsSnapshotChanged);

    // The hook's answer is still an empty map, which the handler treats as a refusal and does not
    // store. The call itself was made, and it is the only one counted below, since the empty id is
    // stopped earlier.
    EXPECT_TRUE(handler.resetCategory(QStringLiteral(" storage ")).isEmpty()) << "the hook refused";
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(handler.resetCategory(QString()).isEmpty());
    EXPECT_EQ(reset.calls.size(), 1u);

    // Two keys make this map non-empty, which is what sets it apart from the refusal above.
    reset.answer = {{QStringLiteral("exportDirectory"), QString()}, {QStringLiteral("cacheDirectory"), QString()}};
    EXPECT_EQ(handler.resetCategory(QStringLiteral(" storage")), reset.answer);
    EXPECT_EQ(testing::text(reset.calls.back().at(0)), "storage");
    EXPECT_EQ(changed.count(), 1);
    QVariantMap expected = settingsMap(QStringLiteral("A4"));
    // The answer replaces the whole category and is not merged into it; display and report stay as
    // they were.
    expected.insert(QStringLiteral("storage"), reset.answer);
    EXPECT_EQ(handler.settingsSnapshot(), expected);
}

TEST_F(ToolsHandlerTest, FitsNeedSamplesAndAHook) {
    const QVariantList samples{QVariantMap{{QStringLiteral("channel"), 100}, {QStringLiteral("energy"), 1.0}}};
    EXPECT_TRUE(handler.fitCalibration(1, samples).isEmpty());
    EXPECT_TRUE(handler.fitResolution(samples).isEmpty());
    EXPECT_TRUE(handler.fitDeadTime(QStringLiteral("paralyzable"), samples).isEmpty());

    ScriptedHook<QVariantMap> calibration, resolution, deadTime;
    // Each answer is non-empty, so an empty result below can only come from the handler's own
    // check and not from the hook.
    calibration.answer = {{QStringLiteral("degree"), 2}};
    resolution.answer = {{QStringLiteral("fanoFactor"), 0.114}};
    deadTime.answer = {{QStringLiteral("deadTimeUs"), 1.5}};
    ToolsActionHandler::Handlers bundle;
    bundle.fitCalibration = calibration.hook<int, QVariantList>();
    bundle.fitResolution = resolution.hook<QVariantList>();
    bundle.fitDeadTime = deadTime.hook<QString, QVariantList>();
    // Here the hooks go in through the constructor. They record into the three objects above,
    // which are declared first and so outlive the handler.
    ToolsActionHandler withHooks(std::move(bundle));

    for (const int degree : {1, 2, 3}) {
        EXPECT_TRUE(withHooks.fitCalibration(degree, {}).isEmpty());
    }
    EXPECT_TRUE(withHooks.fitResolution({}).isEmpty());
    EXPECT_TRUE(withHooks.fitDeadTime(QStringLiteral("paralyzable"), {}).isEmpty());
    // An empty sample list is stopped before the hook for all three fits, so a hook can count on
    // at least one sample.
    EXPECT_TRUE(calibration.calls.empty() && resolution.calls.empty() && deadTime.calls.empty());

    EXPECT_EQ(withHooks.fitCalibration(2, samples), calibration.answer);
    EXPECT_EQ(calibration.calls.at(0).at(0).toInt(), 2);
    EXPECT_EQ(calibration.calls.at(0).at(1).toList(), samples);
    EXPECT_EQ(withHooks.fitResolution(samples), resolution.answer);
    EXPECT_EQ(withHooks.fitDeadTime(QStringLiteral("non-paralyzable"), samples), deadTime.answer);
    EXPECT_EQ(testing::text(deadTime.calls.at(0).at(0)), "non-paralyzable");
}

TEST_F(ToolsHandlerTest, HeadlessDirectoryChooserAnswersEmpty) {
    if (testing::onDisplay()) {
        GTEST_SKIP() << "the headless branch runs on the offscreen platform";
    }
    EXPECT_TRUE(handler.browseForDirectory().isEmpty());
    EXPECT_TRUE(handler.browseForDirectory(QStringLiteral("/tmp")).isEmpty());
}

class ToolsDialogOnDisplay : public ToolsHandlerTest {
protected:
    // A skip raised in SetUp also keeps the test body from running, so no dialog is opened without
    // a display.
    void SetUp() override {
        if (!testing::onDisplay()) {
            GTEST_SKIP() << "needs a display; run on the virtual X display";
        }
    }
};

TEST_F(ToolsDialogOnDisplay, ChooserStartsAtHomeAndAnswersTheChosenFolder) {
    tyx::testing::TempDir folder("tools-dialog");
    const QString chosen = QString::fromStdString((folder / "exports").string());
    // The folder has to exist before the dialog can select it, and the second half of the test
    // starts from it again.
    QDir().mkpath(chosen);
    QString title, start;
    bool dirsOnly = false;
    // The answer is arranged before browseForDirectory is called, because that call returns only
    // after the dialog has been closed.
    testing::answerNextFileDialog([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        start = dialog->directory().absolutePath();
        dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        dialog->selectFile(chosen);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
    });
    // Both sides go through QDir so that differences in how the path is written do not matter.
    EXPECT_EQ(QDir(handler.browseForDirectory()).absolutePath(), QDir(chosen).absolutePath());
    EXPECT_EQ(title, QStringLiteral("选择导出/缓存目录"));
    EXPECT_EQ(start, QDir::home().absolutePath());
    EXPECT_TRUE(dirsOnly);

    testing::answerNextFileDialog([&](QFileDialog* dialog) {
        start = dialog->directory().absolutePath();
        dialog->reject();
    });
    // A cancelled dialog gives an empty string, not the start folder passed in, so callers can
    // tell a cancel from a choice.
    EXPECT_TRUE(handler.browseForDirectory(chosen).isEmpty());
    EXPECT_EQ(start, QDir(chosen).absolutePath());
}

}  // namespace
}  // namespace tyx::desktop
