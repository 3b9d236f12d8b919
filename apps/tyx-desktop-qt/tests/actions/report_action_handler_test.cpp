/*
 * Exercises ReportActionHandler: exporting one report or a batch, sharing, templates, format
 * options and opening the report centre. An export request is checked, given an output path and
 * passed to the export hook, and the outcome is published as a status map that the tests read
 * back. The handler also remembers the folder last exported to, which sharing and later dialogs
 * use. Tests of dialogs come in two kinds, one for the offscreen platform and one for a display,
 * and each skips itself on the other.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include "actions/report_action_handler.h"
#include "actions/shell_bridge.h"
#include "actions_test_support.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

using testing::ScriptedHook;

// fromStdString reads the bytes as UTF-8, so the path's narrow form has to be UTF-8 as well.
QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The entries leave out "builtin", which the handler fills in. The order matters: the first id is
// also the default selection and the one fallen back to when a selected template is removed.
QVariantList builtInTemplates() {
    return {
        QVariantMap{{QStringLiteral("id"), QStringLiteral("point-analysis-html")},
                    {QStringLiteral("displayName"), QStringLiteral("点分析")},
                    {QStringLiteral("extension"), QStringLiteral(".html")}},
        QVariantMap{{QStringLiteral("id"), QStringLiteral("pdf")},
                    {QStringLiteral("displayName"), QStringLiteral("PDF")},
                    {QStringLiteral("extension"), QStringLiteral(".pdf")}},
        QVariantMap{{QStringLiteral("id"), QStringLiteral("text")},
                    {QStringLiteral("displayName"), QStringLiteral("文本")},
                    {QStringLiteral("extension"), QStringLiteral(".txt")}},
    };
}

// Keeps the handler's order, which the template tests rely on. An entry without an id would give
// an empty string rather than be dropped.
QStringList templateIds(const ReportActionHandler& handler) {
    QStringList ids;
    for (const QVariant& entry : handler.availableTemplates()) {
        ids.append(entry.toMap().value(QStringLiteral("id")).toString());
    }
    return ids;
}

// Hooks installed by the tests refer to exportHook and, in exportSucceedsFor, to the fixture
// itself, so they are meant to run only while the test lives. exportHook.calls is the shared
// record of requests that reached the hook.
class ReportHandlerTest : public ::testing::Test {
protected:
    ReportHandlerTest() : folder("report-handler"), handler(&shell) {
        exportHook.answer = {{QStringLiteral("success"), true}, {QStringLiteral("error"), QString()}};
    }

    // The export hook answers success for the formats listed, failure with "<format>-failed"
    // for the others.
    void exportSucceedsFor(QStringList formats) {
        // The format list is captured by value, since the parameter is gone when the hook runs.
        // The hook records each request itself, so exportRequest works with it too, and calls pile
        // up across repeated installs within a test.
        handler.setExportHandler([this, formats](const QVariantMap& request) {
            exportHook.calls.push_back({request});
            const QString format = request.value(QStringLiteral("format")).toString();
            const bool ok = formats.contains(format);
            return QVariantMap{{QStringLiteral("success"), ok},
                               {QStringLiteral("error"), ok ? QString() : format + QStringLiteral("-failed")},
                               {QStringLiteral("outputPath"), request.value(QStringLiteral("outputPath"))}};
        });
    }
    // Both at() calls throw on an index that was never recorded, which fails the test instead of
    // reading past the end.
    QVariantMap exportRequest(int call) const { return exportHook.calls.at(static_cast<std::size_t>(call)).at(0).toMap(); }

    tyx::testing::TempDir folder;
    ShellBridge shell;
    ReportActionHandler handler;
    ScriptedHook<QVariantMap> exportHook;
};

TEST_F(ReportHandlerTest, StartsWithTheDefaultFormatOptions) {
    const QVariantMap options = handler.formatOptions();
    // The exact count makes the test fail when an option is added or dropped, even one that is not
    // checked by name below.
    EXPECT_EQ(options.size(), 13);
    EXPECT_EQ(options.value(QStringLiteral("format")).toString(), QStringLiteral("pdf"));
    EXPECT_EQ(options.value(QStringLiteral("imageDpi")).toInt(), 300);
    EXPECT_EQ(options.value(QStringLiteral("showHeaderFooter")).toBool(), true);
    EXPECT_EQ(options.value(QStringLiteral("footerText")).toString(), QStringLiteral("第 {page} 页 / 共 {total} 页"));
    // A template is selected before any list has been set, so a selected id need not occur in
    // availableTemplates.
    EXPECT_EQ(handler.selectedTemplateId(), QStringLiteral("point-analysis-html"));
    EXPECT_TRUE(handler.availableTemplates().isEmpty());
    EXPECT_TRUE(handler.reportOperationStatus().isEmpty());
}

TEST_F(ReportHandlerTest, FileNamesAndFiltersFollowTheLowerCasedFormat) {
    // Digit groups of eight, six and three follow the prefix. The anchors make sure nothing else
    // stands before or after the name.
    const QRegularExpression stamp(QStringLiteral("^TYX报告_\\d{8}_\\d{6}_\\d{3}\\.(pdf|doc|html)$"));
    struct Case {
        const char* format;
        const char* extension;
        const char* filter;
    };
    // "word", "doc" and "docx" in any case map to doc, and whatever is not recognized falls to
    // html. Case is ignored but blanks are not: "PDF" gives pdf, while "pdf " with its trailing
    // blank is unknown and gives html, as does the empty string.
    const Case cases[] = {
        {"pdf", "pdf", "PDF 文档 (*.pdf)"},     {"PDF", "pdf", "PDF 文档 (*.pdf)"},
        {"Word", "doc", "Word 文档 (*.doc)"},   {"doc", "doc", "Word 文档 (*.doc)"},
        {"DOCX", "doc", "Word 文档 (*.doc)"},   {"html", "html", "HTML 网页 (*.html)"},
        {"", "html", "HTML 网页 (*.html)"},     {"pdf ", "html", "HTML 网页 (*.html)"},
    };
    for (const Case& c : cases) {
        const QString format = QString::fromUtf8(c.format);
        EXPECT_EQ(ReportActionHandler::extensionForFormat(format).toStdString(), c.extension) << c.format;
        EXPECT_EQ(ReportActionHandler::saveDialogFilterForFormat(format).toStdString(), c.filter) << c.format;
        const QString name = ReportActionHandler::defaultReportFileName(format);
        EXPECT_TRUE(stamp.match(name).hasMatch()) << name.toStdString();
        // The pattern accepts any of the three extensions; this checks that the name has the one
        // belonging to the format.
        EXPECT_TRUE(name.endsWith(QStringLiteral(".") + QString::fromUtf8(c.extension)));
    }
}

TEST_F(ReportHandlerTest, ExportWithoutPathOrProjectIsRefusedWithTheRequestKeys) {
    const QVariantMap request{{QStringLiteral("format"), QStringLiteral("pdf")},
                              {QStringLiteral("sections"), QStringList{QStringLiteral("cover")}}};
    // The first round has neither hook nor project, the second has a hook but a blank project
    // root. Both must report the missing project, so that check comes before the one for a missing
    // hook.
    for (const bool withHook : {false, true}) {
        SCOPED_TRACE(withHook);
        if (withHook) {
            handler.setExportHandler(exportHook.hook<QVariantMap>());
            handler.setProjectRootProvider([] { return QStringLiteral("   "); });  // blank: no project
        }
        // A new spy for each round, so the count of one belongs to this call alone.
        QSignalSpy status(&handler, &ReportActionHandler::reportOperationStatusChanged);
        EXPECT_FALSE(handler.exportReport(request));
        EXPECT_EQ(status.count(), 1);
        const QVariantMap published = handler.reportOperationStatus();
        EXPECT_EQ(published.value(QStringLiteral("accepted")), QVariant(false));
        EXPECT_EQ(published.value(QStringLiteral("error")).toString(), QStringLiteral("no-active-project"));
        // A refused request is published with its own keys beside the error, so the page can still
        // tell which export was meant.
        EXPECT_EQ(published.value(QStringLiteral("sections")), request.value(QStringLiteral("sections")));
        EXPECT_EQ(published.value(QStringLiteral("format")).toString(), QStringLiteral("pdf"));
    }
    EXPECT_TRUE(exportHook.calls.empty());
}

TEST_F(ReportHandlerTest, ExportIntoTheProjectFolderUnderTheDefaultName) {
    const QString root = qpath(folder.path());
    // The blanks around the root must be trimmed; otherwise the output folder compared below would
    // differ from the real one.
    handler.setProjectRootProvider([root] { return QStringLiteral(" ") + root + QStringLiteral(" "); });
    handler.setExportHandler(exportHook.hook<QVariantMap>());
    // Deliberately not the path sent to the hook, so the status check below shows which of the two
    // is published.
    exportHook.answer.insert(QStringLiteral("outputPath"), QStringLiteral("written"));

    EXPECT_TRUE(handler.exportReport({{QStringLiteral("format"), QStringLiteral("Word")},
                                      {QStringLiteral("objectId"), QStringLiteral("g-1")}}));
    ASSERT_EQ(exportHook.calls.size(), 1u);
    const QVariantMap sent = exportRequest(0);
    const QFileInfo output(sent.value(QStringLiteral("outputPath")).toString());
    // absolutePath() is the folder part. Comparing it and the file name apart avoids having to
    // know the generated digits.
    EXPECT_EQ(output.absolutePath(), QDir(root).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^TYX报告_\\d{8}_\\d{6}_\\d{3}\\.doc$"))
                    .match(output.fileName())
                    .hasMatch())
        << output.fileName().toStdString();
    // Keys the handler does not use itself still reach the hook.
    EXPECT_EQ(sent.value(QStringLiteral("objectId")).toString(), QStringLiteral("g-1"));

    // The status is the hook's result with "accepted"; a missing format means pdf.
    const QVariantMap published = handler.reportOperationStatus();
    EXPECT_EQ(published.value(QStringLiteral("accepted")), QVariant(true));
    EXPECT_EQ(published.value(QStringLiteral("success")), QVariant(true));
    EXPECT_EQ(published.value(QStringLiteral("outputPath")).toString(), QStringLiteral("written"));
    // Once the hook has run, the status is built from its result; request keys are no longer
    // copied in as they are on a refusal.
    EXPECT_FALSE(published.contains(QStringLiteral("objectId")));

    // A missing format differs from an empty one: without the key the export is a pdf, while
    // extensionForFormat turns an empty string into html.
    EXPECT_TRUE(handler.exportReport({}));
    EXPECT_TRUE(exportRequest(1).value(QStringLiteral("outputPath")).toString().endsWith(QStringLiteral(".pdf")));
}

TEST_F(ReportHandlerTest, HeadlessDialogRequestIsPendingWithASuggestedPath) {
    // On a display this request would open a real dialog and wait for an answer that nobody gives.
    if (testing::onDisplay()) {
        GTEST_SKIP() << "the headless branch runs on the offscreen platform";
    }
    const QString root = qpath(folder.path());
    handler.setProjectRootProvider([root] { return root; });
    handler.setExportHandler(exportHook.hook<QVariantMap>());
    EXPECT_FALSE(handler.exportReport({{QStringLiteral("format"), QStringLiteral("html")},
                                       {QStringLiteral("chooseOutputPath"), true}}));
    // Nothing is exported yet. "pending" with "suggestedPath" hands the choice of file back to the
    // caller, who can ask again with an explicit "outputPath".
    EXPECT_TRUE(exportHook.calls.empty());
    const QVariantMap published = handler.reportOperationStatus();
    EXPECT_EQ(published.value(QStringLiteral("accepted")), QVariant(false));
    EXPECT_EQ(published.value(QStringLiteral("pending")), QVariant(true));
    EXPECT_EQ(published.value(QStringLiteral("chooseOutputPath")), QVariant(true));
    const QString suggested = published.value(QStringLiteral("suggestedPath")).toString();
    // The suggestion combines the project folder with a default name for the requested format,
    // here one ending in .html.
    EXPECT_EQ(QFileInfo(suggested).absolutePath(), QDir(root).absolutePath());
    EXPECT_TRUE(suggested.endsWith(QStringLiteral(".html")));
}

TEST_F(ReportHandlerTest, ExplicitPathNeedsNoProjectAndPublishesTheHookError) {
    const QString target = qpath(folder / "out" / "r.pdf");
    // No project root provider is set, yet the error is the missing hook and not the missing
    // project: an explicit path skips the project check.
    EXPECT_FALSE(handler.exportReport({{QStringLiteral("outputPath"), target}}));
    EXPECT_EQ(handler.reportOperationStatus().value(QStringLiteral("error")).toString(),
              QStringLiteral("export-handler-missing"));
    EXPECT_EQ(handler.reportOperationStatus().value(QStringLiteral("outputPath")).toString(), target);

    // The shape is a code, the path and the system's text, joined by colons. The part after the
    // path is what the readable text has to be derived from.
    const QString full = QStringLiteral("cannot-write-output: ") + target + QStringLiteral(": No space left on device");
    exportHook.answer = {{QStringLiteral("success"), false}, {QStringLiteral("error"), full}};
    handler.setExportHandler(exportHook.hook<QVariantMap>());
    EXPECT_FALSE(handler.exportReport({{QStringLiteral("outputPath"), target}}));
    // The explicit path reaches the hook unchanged, with no default name or extension put in its
    // place.
    EXPECT_EQ(exportRequest(0).value(QStringLiteral("outputPath")).toString(), target);
    const QVariantMap published = handler.reportOperationStatus();
    EXPECT_EQ(published.value(QStringLiteral("accepted")), QVariant(false));
    EXPECT_EQ(published.value(QStringLiteral("error")).toString(), full);
    // The page reads why in words; the code, path and system's text stay in "error".
    EXPECT_EQ(published.value(QStringLiteral("errorText")).toString(), QStringLiteral("磁盘空间不足"));

}

// Sharing works on a folder: the one last exported to, or else the one found through the status's
// "outputPath". With neither it is refused.
TEST_F(ReportHandlerTest, ShareNeedsAnExportAndOpensNothingHeadless) {
    if (testing::onDisplay()) {
        GTEST_SKIP() << "the headless branch runs on the offscreen platform";
    }
    EXPECT_FALSE(handler.shareReport());
    QVariantMap published = handler.reportOperationStatus();
    EXPECT_EQ(published.value(QStringLiteral("error")).toString(), QStringLiteral("no-export-yet"));
    // Marks the status as coming from a share, so that the page can tell it from a failed export.
    EXPECT_EQ(published.value(QStringLiteral("share")), QVariant(true));

    handler.setExportHandler(exportHook.hook<QVariantMap>());
    const QString target = qpath(folder / "sub" / "report.html");
    // ASSERT, because the sharing checks below mean nothing unless this export has set the last
    // folder.
    ASSERT_TRUE(handler.exportReport({{QStringLiteral("outputPath"), target}}));
    handler.setReportOperationStatus({});  // the last export folder is kept by the handler
    EXPECT_TRUE(handler.shareReport());
    published = handler.reportOperationStatus();
    EXPECT_EQ(published.value(QStringLiteral("accepted")), QVariant(true));
    // The folder is published, not the file: for sub/report.html it is the path of sub.
    EXPECT_EQ(published.value(QStringLiteral("outputPath")).toString(), QFileInfo(target).absolutePath());

    // Without an export of its own the handler takes the status's output path: a file's folder,
    // or a folder as it is.
    ReportActionHandler afterFailure(&shell);
    // A separate handler has no export folder of its own, so only the status can supply the path
    // here.
    afterFailure.setReportOperationStatus({{QStringLiteral("outputPath"), target}});
    EXPECT_TRUE(afterFailure.shareReport());
    EXPECT_EQ(afterFailure.reportOperationStatus().value(QStringLiteral("outputPath")).toString(),
              QFileInfo(target).absolutePath());
    ReportActionHandler fresh(&shell);
    // This path is an existing folder and must come back as it is; taking its parent would open
    // one level too high.
    fresh.setReportOperationStatus({{QStringLiteral("outputPath"), qpath(folder.path())}});
    EXPECT_TRUE(fresh.shareReport());
    EXPECT_EQ(fresh.reportOperationStatus().value(QStringLiteral("outputPath")).toString(), qpath(folder.path()));
}

// One request becomes three hook calls, with "outputDir" replaced by a separate "outputPath" for
// each format. The batch counts as accepted as soon as one format is written.
TEST_F(ReportHandlerTest, BatchWritesThreeFormatsIntoTheFolderAndKeepsGoingAfterFailures) {
    const QString out = qpath(folder / "batch");
    EXPECT_FALSE(handler.batchExportReport({{QStringLiteral("outputDir"), out}}));
    // The whole map is compared, so an extra key fails too. "batch" marks the status as that of a
    // batch.
    EXPECT_EQ(handler.reportOperationStatus(),
              (QVariantMap{{QStringLiteral("accepted"), false},
                           {QStringLiteral("error"), QStringLiteral("export-handler-missing")},
                           {QStringLiteral("errorText"), QStringLiteral("导出功能不可用")},
                           {QStringLiteral("batch"), true}}));

    // The two formats tried first fail, which shows that a failure does not stop the loop before
    // html.
    exportSucceedsFor({QStringLiteral("html")});
    const QVariantMap request{{QStringLiteral("outputDir"), out}, {QStringLiteral("pageSize"), QStringLiteral("A3")}};
    EXPECT_TRUE(handler.batchExportReport(request));
    ASSERT_EQ(exportHook.calls.size(), 3u);
    // The order matters beyond the paths: it decides which failure is the last and so which error
    // is published.
    const char* formats[] = {"pdf", "word", "html"};
    // Batch names are fixed and carry no digits, so a second batch into the same folder goes to
    // the same three paths.
    const char* names[] = {"TYX能谱分析报告.pdf", "TYX能谱分析报告.doc", "TYX能谱分析报告.html"};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap sent = exportRequest(i);
        EXPECT_FALSE(sent.contains(QStringLiteral("outputDir")));
        EXPECT_EQ(testing::text(sent.value(QStringLiteral("format"))), formats[i]);
        EXPECT_EQ(sent.value(QStringLiteral("outputPath")).toString(), QDir(out).absoluteFilePath(QString::fromUtf8(names[i])));
        // Options in the batch request apply to each of the three exports.
        EXPECT_EQ(sent.value(QStringLiteral("pageSize")).toString(), QStringLiteral("A3"));
    }
    QVariantMap published = handler.reportOperationStatus();
    EXPECT_EQ(published.value(QStringLiteral("accepted")), QVariant(true));
    // Counts the formats written, not those tried: one here, although the hook was called three
    // times.
    EXPECT_EQ(published.value(QStringLiteral("count")).toInt(), 1);
    EXPECT_EQ(published.value(QStringLiteral("exportedPaths")).toStringList(),
              QStringList{QDir(out).absoluteFilePath(QStringLiteral("TYX能谱分析报告.html"))});
    // For a batch this is the folder; the single files are in "exportedPaths".
    EXPECT_EQ(published.value(QStringLiteral("outputPath")).toString(), out);
    // Two of three written is not shown as done: the failed formats and why.
    EXPECT_EQ(published.value(QStringLiteral("failedFormats")).toStringList(),
              (QStringList{QStringLiteral("pdf"), QStringLiteral("word")}));
    // pdf fails first with "pdf-failed", word then replaces that with "word-failed", and the
    // success of html does not clear it.
    EXPECT_EQ(published.value(QStringLiteral("error")).toString(), QStringLiteral("word-failed"));

    // A full success after a partial one must leave neither failure key behind from the earlier
    // status.
    exportSucceedsFor({QStringLiteral("pdf"), QStringLiteral("word"), QStringLiteral("html")});
    EXPECT_TRUE(handler.batchExportReport(request));
    EXPECT_FALSE(handler.reportOperationStatus().contains(QStringLiteral("error")));
    EXPECT_FALSE(handler.reportOperationStatus().contains(QStringLiteral("failedFormats")));

    exportSucceedsFor({});
    // With nothing written the batch itself is refused; the count is then 0, and html, tried last,
    // supplies the error.
    EXPECT_FALSE(handler.batchExportReport(request));
    published = handler.reportOperationStatus();
    EXPECT_EQ(published.value(QStringLiteral("count")).toInt(), 0);
    EXPECT_EQ(published.value(QStringLiteral("error")).toString(), QStringLiteral("html-failed"))
        << "the last failing format's error";
}

TEST_F(ReportHandlerTest, HeadlessBatchWithoutFolderIsPending) {
    if (testing::onDisplay()) {
        GTEST_SKIP() << "the headless branch runs on the offscreen platform";
    }
    handler.setExportHandler(exportHook.hook<QVariantMap>());
    // With no folder given and no display to ask on, the request waits for the caller. Unlike a
    // single export, the status holds no suggested path.
    EXPECT_FALSE(handler.batchExportReport({}));
    EXPECT_EQ(handler.reportOperationStatus(), (QVariantMap{{QStringLiteral("accepted"), false},
                                                            {QStringLiteral("pending"), true},
                                                            {QStringLiteral("batch"), true}}));
    EXPECT_TRUE(exportHook.calls.empty());
}

TEST_F(ReportHandlerTest, FormatOptionsPatchAndSelection) {
    int hookCalls = 0;
    // The hook and the signal are counted apart, because updateFormatOptions and selectTemplate
    // call the hook while setFormatOptions does not.
    handler.setFormatOptionsChangedHandler([&] { ++hookCalls; });
    QSignalSpy options(&handler, &ReportActionHandler::formatOptionsChanged);
    QSignalSpy selected(&handler, &ReportActionHandler::selectedTemplateIdChanged);

    // Patching with the current values changes nothing: the result is false and neither the hook
    // nor a signal fires.
    EXPECT_FALSE(handler.updateFormatOptions(handler.formatOptions()));
    EXPECT_EQ(options.count() + selected.count() + hookCalls, 0);

    // A patch names only the keys to change; the others keep their values.
    EXPECT_TRUE(handler.updateFormatOptions({{QStringLiteral("pageSize"), QStringLiteral("A3")}}));
    EXPECT_EQ(options.count(), 1);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(handler.formatOptions().value(QStringLiteral("pageSize")).toString(), QStringLiteral("A3"));

    // An empty "templateId" in a patch still becomes the selection.
    EXPECT_TRUE(handler.updateFormatOptions({{QStringLiteral("templateId"), QString()}}));
    EXPECT_EQ(handler.selectedTemplateId(), QString());
    EXPECT_EQ(selected.count(), 1);

    // The id is not checked against the template list. This is the third hook call, after the page
    // size and the empty template id.
    EXPECT_TRUE(handler.selectTemplate(QStringLiteral("no-such-template")));
    EXPECT_EQ(hookCalls, 3);
    // Selecting the same id again is no change, so the result is false and the hook count stays at
    // three.
    EXPECT_FALSE(handler.selectTemplate(QStringLiteral("no-such-template")));
    EXPECT_EQ(hookCalls, 3);

    // The controller's variant merges without the hook and ignores an empty id.
    handler.setFormatOptions({{QStringLiteral("templateId"), QString()}, {QStringLiteral("extra"), 1}});
    EXPECT_EQ(handler.selectedTemplateId(), QStringLiteral("no-such-template"));
    handler.setFormatOptions({{QStringLiteral("templateId"), QStringLiteral("pdf")}});
    EXPECT_EQ(handler.selectedTemplateId(), QStringLiteral("pdf"));
    // "extra" was not in the second map, so its survival shows that setFormatOptions merges rather
    // than replaces.
    EXPECT_EQ(handler.formatOptions().value(QStringLiteral("extra")).toInt(), 1);
    EXPECT_EQ(hookCalls, 3);
    // The merges above have added signals, so the count is taken here and only the difference is
    // tested: merging a value already held adds none.
    const int optionSignals = options.count();
    handler.setFormatOptions({{QStringLiteral("extra"), 1}});
    EXPECT_EQ(options.count(), optionSignals);
}

TEST_F(ReportHandlerTest, TemplatesAddRemoveAndRename) {
    QVariantList listed = builtInTemplates();
    // An entry that is not a map shows how the list is normalized; it is kept, not skipped.
    listed.append(QStringLiteral("not a map"));
    handler.setAvailableTemplates(listed);
    QSignalSpy templates(&handler, &ReportActionHandler::availableTemplatesChanged);
    // The stored list already has "builtin" filled in and the argument does not, so the comparison
    // has to come after the filling in. Comparing the raw list would signal a change each time.
    handler.setAvailableTemplates(listed);
    EXPECT_EQ(templates.count(), 0) << "equal after filling in \"builtin\"";
    ASSERT_EQ(handler.availableTemplates().size(), 4);
    EXPECT_EQ(handler.availableTemplates().at(0).toMap().value(QStringLiteral("builtin")), QVariant(true));
    // A string converts to an empty map, so after the filling in "builtin" is all that is left.
    EXPECT_EQ(handler.availableTemplates().at(3).toMap(), (QVariantMap{{QStringLiteral("builtin"), true}}));
    // Back to three entries, which the generated ids below depend on.
    handler.setAvailableTemplates(builtInTemplates());

    // A display name is required; an id alone is refused.
    EXPECT_FALSE(handler.addTemplate({{QStringLiteral("id"), QStringLiteral("x")}}));
    EXPECT_TRUE(handler.addTemplate({{QStringLiteral("displayName"), QStringLiteral(" Mine ")}}));
    // The id comes from the list size plus one: three built-in templates give session-4. Adding a
    // template also selects it.
    EXPECT_EQ(templateIds(handler).last(), QStringLiteral("session-4"));
    EXPECT_EQ(handler.selectedTemplateId(), QStringLiteral("session-4"));
    const QVariantMap added = handler.availableTemplates().last().toMap();
    EXPECT_EQ(added.value(QStringLiteral("displayName")).toString(), QStringLiteral(" Mine ")) << "never trimmed";
    // The default for a template added without an extension; it has no leading dot, unlike the
    // built-in entries.
    EXPECT_EQ(added.value(QStringLiteral("extension")).toString(), QStringLiteral("html"));
    EXPECT_EQ(added.value(QStringLiteral("builtin")), QVariant(false));

    EXPECT_TRUE(handler.addTemplate({{QStringLiteral("displayName"), QStringLiteral("Second")},
                                     {QStringLiteral("extension"), QStringLiteral("pdf")}}));
    EXPECT_EQ(templateIds(handler).last(), QStringLiteral("session-5"));

    // Both a built-in template and an unknown id are refused, leaving the list as it was.
    EXPECT_FALSE(handler.removeTemplate(QStringLiteral("pdf"))) << "built in";
    EXPECT_FALSE(handler.removeTemplate(QStringLiteral("unknown")));
    EXPECT_TRUE(handler.removeTemplate(QStringLiteral("session-4")));
    EXPECT_EQ(handler.selectedTemplateId(), QStringLiteral("session-5")) << "removing an unselected one";
    // The count is 4 again: the generated id names the remaining user template, which is renamed.
    EXPECT_TRUE(handler.addTemplate({{QStringLiteral("displayName"), QStringLiteral("Third")}}));
    // Three built-in templates and session-5 make four, so the next id is session-5 once more. The
    // existing entry is replaced, and the list stays at four instead of holding the same id twice.
    EXPECT_EQ(templateIds(handler),
              (QStringList{QStringLiteral("point-analysis-html"), QStringLiteral("pdf"), QStringLiteral("text"),
                           QStringLiteral("session-5")}));
    EXPECT_EQ(handler.availableTemplates().last().toMap().value(QStringLiteral("displayName")).toString(),
              QStringLiteral("Third"));

    // session-5 is the selected one here, so its removal must move the selection to an entry that
    // still exists.
    EXPECT_TRUE(handler.removeTemplate(QStringLiteral("session-5")));
    EXPECT_EQ(handler.selectedTemplateId(), QStringLiteral("point-analysis-html")) << "the first template";

    // The current name and an empty name are both refused. A built-in template can be renamed,
    // though it cannot be removed.
    EXPECT_FALSE(handler.renameTemplate(QStringLiteral("pdf"), QStringLiteral("PDF")));
    EXPECT_FALSE(handler.renameTemplate(QStringLiteral("pdf"), QString()));
    EXPECT_TRUE(handler.renameTemplate(QStringLiteral("pdf"), QStringLiteral("便携文档")));
}

TEST_F(ReportHandlerTest, StatusSetterAlwaysEmitsContentSetterOnlyOnChange) {
    QSignalSpy status(&handler, &ReportActionHandler::reportOperationStatusChanged);
    QSignalSpy content(&handler, &ReportActionHandler::reportContentSnapshotChanged);
    // The status is already empty, and still both calls must emit: a page waiting for an answer
    // hears of a second identical outcome too.
    handler.setReportOperationStatus({});
    handler.setReportOperationStatus({});
    const QVariantMap snapshot{{QStringLiteral("objects"), QVariantList{}}};
    handler.setReportContentSnapshot(snapshot);
    // Equal content is no change, so this second call adds nothing to the count.
    handler.setReportContentSnapshot(snapshot);
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(content.count(), 1);
}

TEST_F(ReportHandlerTest, ReportCentreOpensUnlessTheGateSaysNo) {
    // With no gate installed the page opens.
    EXPECT_TRUE(handler.openReportCenter());
    EXPECT_EQ(shell.currentPage(), QStringLiteral("reportCenter"));
    shell.navigateTo(QStringLiteral("projects"));
    // The gate is asked before navigating, so a refusal leaves the shell on the page it was on.
    handler.setOpenGateHandler([] { return false; });
    EXPECT_FALSE(handler.openReportCenter());
    EXPECT_EQ(shell.currentPage(), QStringLiteral("projects"));
}

// The dialog branches, on a real (virtual) display.
class ReportDialogOnDisplay : public ReportHandlerTest {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests of this class need no
    // check of their own. GTEST_SKIP returns at once, and the folder and hooks below are then not
    // set up.
    void SetUp() override {
        if (!testing::onDisplay()) {
            GTEST_SKIP() << "needs a display; run on the virtual X display";
        }
        root = qpath(folder / "project");
        // The folder has to exist, because a file dialog cannot start in a missing one.
        QDir().mkpath(root);
        // The provider captures this and reads root at each call, not a copy taken now.
        handler.setProjectRootProvider([this] { return root; });
        handler.setExportHandler(exportHook.hook<QVariantMap>());
    }
    QString root;
};

TEST_F(ReportDialogOnDisplay, SaveDialogOffersTheDefaultPathAndTakesTheChosenFile) {
    const QString chosen = QDir(root).absoluteFilePath(QStringLiteral("chosen.doc"));
    QString title, offered, filter;
    // The answer has to be arranged before exportReport, which does not return until its dialog is
    // closed. The callback runs during that call, so capturing the locals by reference holds.
    testing::answerNextFileDialog([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        // value(0) gives an empty string when nothing is selected, where indexing would fail.
        offered = dialog->selectedFiles().value(0);
        filter = dialog->selectedNameFilter();
        dialog->selectFile(chosen);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
    });
    EXPECT_TRUE(handler.exportReport({{QStringLiteral("format"), QStringLiteral("docx")},
                                      {QStringLiteral("chooseOutputPath"), true}}));
    EXPECT_EQ(title, QStringLiteral("导出报告"));
    EXPECT_EQ(QFileInfo(offered).absolutePath(), QDir(root).absolutePath());
    EXPECT_TRUE(QFileInfo(offered).fileName().startsWith(QStringLiteral("TYX报告_")));
    // "docx" leads to the Word filter through the same mapping as the file names.
    EXPECT_EQ(filter, QStringLiteral("Word 文档 (*.doc)"));
    ASSERT_EQ(exportHook.calls.size(), 1u);
    // The hook must receive the file picked in the dialog, not the default one offered.
    EXPECT_EQ(exportRequest(0).value(QStringLiteral("outputPath")).toString(), chosen);
}

// Cancelling has its own key, "cancelled", so the page can tell it from a failure. The hook must
// not run.
TEST_F(ReportDialogOnDisplay, CancelledSaveDialogPublishesCancelled) {
    testing::answerNextFileDialog([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_FALSE(handler.exportReport({{QStringLiteral("chooseOutputPath"), true}}));
    const QVariantMap published = handler.reportOperationStatus();
    EXPECT_EQ(published.value(QStringLiteral("cancelled")), QVariant(true));
    EXPECT_EQ(published.value(QStringLiteral("accepted")), QVariant(false));
    EXPECT_TRUE(exportHook.calls.empty());
}

TEST_F(ReportDialogOnDisplay, FolderDialogsStartInTheProjectFolderThenInTheLastUsed) {
    const QString chosen = qpath(folder / "chosen");
    // Created beforehand, as choosing a folder needs one that exists.
    QDir().mkpath(chosen);
    QString title, start;
    testing::answerNextFileDialog([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        // Read before selectFile, which can itself move the dialog to another folder.
        start = dialog->directory().absolutePath();
        dialog->selectFile(chosen);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
    });
    EXPECT_TRUE(handler.batchExportReport({}));
    EXPECT_EQ(title, QStringLiteral("选择批量导出目录"));
    EXPECT_EQ(start, QDir(root).absolutePath());
    // One dialog serves the whole batch: a single chosen folder, three exports.
    ASSERT_EQ(exportHook.calls.size(), 3u);
    EXPECT_EQ(QFileInfo(exportRequest(2).value(QStringLiteral("outputPath")).toString()).absolutePath(),
              QDir(chosen).absolutePath());

    // The next dialogs go on in the folder last exported to.
    QString offered;
    // A second batch that is cancelled: the start folder is recorded first, then the dialog is
    // rejected.
    testing::answerNextFileDialog([&](QFileDialog* dialog) {
        start = dialog->directory().absolutePath();
        dialog->reject();
    });
    EXPECT_FALSE(handler.batchExportReport({}));
    EXPECT_EQ(start, QDir(chosen).absolutePath());
    // The cancelled batch publishes these three keys and nothing from the successful batch before
    // it.
    EXPECT_EQ(handler.reportOperationStatus(), (QVariantMap{{QStringLiteral("accepted"), false},
                                                            {QStringLiteral("cancelled"), true},
                                                            {QStringLiteral("batch"), true}}));
    testing::answerNextFileDialog([&](QFileDialog* dialog) {
        offered = dialog->selectedFiles().value(0);
        dialog->reject();
    });
    EXPECT_FALSE(handler.exportReport({{QStringLiteral("chooseOutputPath"), true}}));
    // The dialog for a single file offers a path in the folder chosen for the batch, so both kinds
    // share one remembered folder, and the cancelled batch in between has not reset it to the
    // project folder.
    EXPECT_EQ(QFileInfo(offered).absolutePath(), QDir(chosen).absolutePath());
}

}  // namespace
}  // namespace tyx::desktop
