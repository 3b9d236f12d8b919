/*
 * Runs the report page: it keeps the format options, the template list and the selection, and
 * starts exports, previews, batch exports and sharing. The report itself is produced by handlers
 * set from outside; this class settles the path and options, calls the handler and turns its
 * result into reportOperationStatus_, which the page reads. A successful export or batch stores
 * lastExportFolder_, which later dialogs start from and shareReport opens. The selected template
 * is held twice, in selectedTemplateId_ and under "templateId" in formatOptions_, and
 * selectTemplate brings both into line.
 */
#include "actions/report_action_handler.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "actions/headless.h"
#include "actions/shell_bridge.h"
#include "actions/user_messages.h"

namespace tyx::desktop {

namespace {

const QString kAccepted = QStringLiteral("accepted");
const QString kError = QStringLiteral("error");
const QString kOutputPath = QStringLiteral("outputPath");
const QString kBatch = QStringLiteral("batch");
const QString kShare = QStringLiteral("share");
const QString kTemplateId = QStringLiteral("templateId");
const QString kId = QStringLiteral("id");
const QString kDisplayName = QStringLiteral("displayName");
const QString kBuiltin = QStringLiteral("builtin");

enum class ReportFormat { Pdf, Word, Html };

// Case does not matter, and anything unknown, even an empty text, counts as HTML. "DOCX" gives
// Word, "odt" gives Html.
ReportFormat reportFormat(const QString& format) {
    const QString lower = format.toLower();
    if (lower == QLatin1String("pdf")) {
        return ReportFormat::Pdf;
    }
    if (lower == QLatin1String("word") || lower == QLatin1String("doc") || lower == QLatin1String("docx")) {
        return ReportFormat::Word;
    }
    return ReportFormat::Html;
}

}  // namespace

// The template id here has to match the one the constructor puts in selectedTemplateId_, or a new
// handler would start with two different selections.
QVariantMap ReportActionHandler::defaultFormatOptions() {
    return {
        {QStringLiteral("format"), QStringLiteral("pdf")},
        {kTemplateId, QStringLiteral("point-analysis-html")},
        {QStringLiteral("pageSize"), QStringLiteral("A4")},
        {QStringLiteral("marginPreset"), QStringLiteral("standard")},
        {QStringLiteral("fontFamily"), QStringLiteral("Microsoft YaHei")},
        {QStringLiteral("imageDpi"), 300},
        {QStringLiteral("tableStyle"), QStringLiteral("light-grid")},
        {QStringLiteral("titleColorHex"), QStringLiteral("#123EAE")},
        {QStringLiteral("showWatermark"), false},
        {QStringLiteral("watermarkText"), QString()},
        {QStringLiteral("showHeaderFooter"), true},
        {QStringLiteral("headerText"), QStringLiteral("TYX 能谱分析报告")},
        {QStringLiteral("footerText"), QStringLiteral("第 {page} 页 / 共 {total} 页")},
    };
}

// All Word spellings share one extension: "word", "doc" and "docx" each give "doc". The batch
// export has its own table of the same pairs, so change both together.
QString ReportActionHandler::extensionForFormat(const QString& format) {
    switch (reportFormat(format)) {
        case ReportFormat::Pdf:
            return QStringLiteral("pdf");
        case ReportFormat::Word:
            return QStringLiteral("doc");
        case ReportFormat::Html:
            break;
    }
    return QStringLiteral("html");
}

// Goes through the same mapping as extensionForFormat, so the dialog's filter agrees with the
// suffix of the suggested name.
QString ReportActionHandler::saveDialogFilterForFormat(const QString& format) {
    switch (reportFormat(format)) {
        case ReportFormat::Pdf:
            return QStringLiteral("PDF 文档 (*.pdf)");
        case ReportFormat::Word:
            return QStringLiteral("Word 文档 (*.doc)");
        case ReportFormat::Html:
            break;
    }
    return QStringLiteral("HTML 网页 (*.html)");
}

// The time goes down to milliseconds, so exports made shortly after one another get different
// names.
QString ReportActionHandler::defaultReportFileName(const QString& format) {
    return QStringLiteral("TYX报告_%1.%2")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")), extensionForFormat(format));
}

// The shell may be null: openReportCenter checks it before use and then answers false.
ReportActionHandler::ReportActionHandler(ShellBridge* shell, QObject* parent)
    : QObject(parent),
      shell_(shell),
      formatOptions_(defaultFormatOptions()),
      selectedTemplateId_(QStringLiteral("point-analysis-html")) {}

ReportActionHandler::~ReportActionHandler() = default;

// An equal snapshot is dropped without a signal, so bindings are not evaluated again for nothing.
void ReportActionHandler::setReportContentSnapshot(QVariantMap snapshot) {
    if (snapshot == reportContentSnapshot_) {
        return;
    }
    reportContentSnapshot_ = std::move(snapshot);
    emit reportContentSnapshotChanged();
}

// Adds and overwrites but does not remove: options missing from the patch keep their values. No
// signal is sent from here; the caller emits it when the answer is true, once for the whole patch.
bool ReportActionHandler::mergeFormatOptions(const QVariantMap& patch) {
    bool changed = false;
    for (auto it = patch.cbegin(); it != patch.cend(); ++it) {
        // An absent key reads as an invalid value, so it differs from any real one.
        if (formatOptions_.value(it.key()) != it.value()) {
            formatOptions_.insert(it.key(), it.value());
            changed = true;
        }
    }
    return changed;
}

// Changes the selection alone and leaves "templateId" in the format options as it is. Callers have
// merged that map beforehand; use selectTemplate to change both.
void ReportActionHandler::setSelectedTemplateId(const QString& id) {
    if (id == selectedTemplateId_) {
        return;
    }
    selectedTemplateId_ = id;
    emit selectedTemplateIdChanged();
}

// Despite the name this merges, so options that are not passed survive. Unlike updateFormatOptions
// it does not call formatOptionsChangedHandler_, so whoever sets options this way gets no call
// back.
void ReportActionHandler::setFormatOptions(QVariantMap options) {
    const bool changed = mergeFormatOptions(options);
    // Read from the merged map and not from the argument, so a call without a template id still
    // brings the selection back in line with the stored option. An empty id leaves the selection
    // alone.
    const QString templateId = formatOptions_.value(kTemplateId).toString();
    if (!templateId.isEmpty()) {
        setSelectedTemplateId(templateId);
    }
    if (changed) {
        emit formatOptionsChanged();
    }
}

void ReportActionHandler::setAvailableTemplates(QVariantList templates) {
    // The list is this method's own copy, so entries can be changed in place. One without
    // "builtin" is marked as built in, which makes removeTemplate refuse it.
    for (QVariant& entry : templates) {
        QVariantMap map = entry.toMap();
        if (!map.contains(kBuiltin)) {
            map.insert(kBuiltin, true);
            entry = map;
        }
    }
    // Compared after the flags are filled in. Before that, passing the same unflagged list again
    // would look like a change.
    if (templates == availableTemplates_) {
        return;
    }
    availableTemplates_ = std::move(templates);
    emit availableTemplatesChanged();
}

// Replaces the whole status, so keys of an earlier operation do not linger. The signal is sent
// even for an equal status, which lets the page notice the same refusal twice in a row.
void ReportActionHandler::setReportOperationStatus(QVariantMap status) {
    // The code stays for callers that decide by it; the page shows the words.
    if (const QString error = status.value(kError).toString(); !error.isEmpty()) {
        status.insert(QStringLiteral("errorText"), reasonInWords(error));
    }
    reportOperationStatus_ = std::move(status);
    emit reportOperationStatusChanged();
}

// Empty without a provider or when the root is only blanks; exportReport takes that as no open
// project.
QString ReportActionHandler::projectRoot() const {
    return projectRootProvider_ ? projectRootProvider_().trimmed() : QString();
}

// Exact comparison; the first match wins and -1 means not found.
qsizetype ReportActionHandler::templateIndex(const QString& id) const {
    for (qsizetype i = 0; i < availableTemplates_.size(); ++i) {
        if (availableTemplates_.at(i).toMap().value(kId).toString() == id) {
            return i;
        }
    }
    return -1;
}

// Keys of the outcome win over those of the request, so an "accepted" the page sent cannot survive
// a refusal. The constant false lets exportReport refuse in a single return statement.
bool ReportActionHandler::refuseExport(QVariantMap request, const QVariantMap& outcome) {
    for (auto it = outcome.cbegin(); it != outcome.cend(); ++it) {
        request.insert(it.key(), it.value());
    }
    setReportOperationStatus(std::move(request));
    return false;
}

bool ReportActionHandler::openReportCenter() {
    // The gate is asked before any navigation and can veto it; without a gate the way is open.
    if (openGate_ && !openGate_()) {
        return false;
    }
    return shell_ != nullptr && shell_->navigateTo(QStringLiteral("reportCenter"));
}

// A request that brings "outputPath" skips the project check and the dialog and goes straight to
// the handler. Otherwise the path is a generated name in the project root, or the user's choice
// when "chooseOutputPath" is set.
bool ReportActionHandler::exportReport(QVariantMap request) {
    QString outputPath = request.value(kOutputPath).toString();
    if (outputPath.isEmpty()) {
        const QString format = request.contains(QStringLiteral("format"))
                                   ? request.value(QStringLiteral("format")).toString()
                                   : QStringLiteral("pdf");
        const QString root = projectRoot();
        // Needed even if the dialog would open in the last export folder: without a project there
        // is no export to a generated or chosen path.
        if (root.isEmpty()) {
            return refuseExport(request, {{kAccepted, false}, {kError, QStringLiteral("no-active-project")}});
        }
        QString suggested = QDir(root).absoluteFilePath(defaultReportFileName(format));
        if (request.value(QStringLiteral("chooseOutputPath")).toBool()) {
            // The dialog goes on in the folder of the last export while it exists.
            if (!lastExportFolder_.isEmpty() && QDir(lastExportFolder_).exists()) {
                suggested = QDir(lastExportFolder_).absoluteFilePath(defaultReportFileName(format));
            }
            // No dialog can be answered on a headless platform. The request is refused as pending
            // with the path the dialog would have proposed, which a caller can send back as
            // "outputPath".
            if (isHeadlessPlatform()) {
                return refuseExport(request, {{kAccepted, false},
                                              {QStringLiteral("pending"), true},
                                              {QStringLiteral("suggestedPath"), suggested}});
            }
            const QString chosen = QFileDialog::getSaveFileName(nullptr, QStringLiteral("导出报告"), suggested,
                                                                saveDialogFilterForFormat(format));
            if (chosen.isEmpty()) {
                return refuseExport(request, {{kAccepted, false}, {QStringLiteral("cancelled"), true}});
            }
            outputPath = chosen;
        } else {
            outputPath = suggested;
        }
    }
    if (!exportHandler_) {
        return refuseExport(request, {{kAccepted, false}, {kError, QStringLiteral("export-handler-missing")}});
    }
    // The handler gets the request with the settled path; the request itself stays unchanged.
    QVariantMap exportRequest = request;
    exportRequest.insert(kOutputPath, outputPath);
    QVariantMap result = exportHandler_(exportRequest);
    const bool success = result.value(QStringLiteral("success")).toBool();
    // From here the status is the handler's result, not the request. "accepted" is derived from
    // "success", and a missing "success" reads as false.
    result.insert(kAccepted, success);
    if (success) {
        // Stored only after success, so a failed export does not move the next dialog. For
        // "/p/out/r.pdf" this keeps "/p/out".
        lastExportFolder_ = QFileInfo(outputPath).absolutePath();
    }
    setReportOperationStatus(std::move(result));
    return success;
}

QVariantMap ReportActionHandler::previewLayout(QVariantMap request) {
    if (!layoutHandler_) {
        return {};
    }
    // The format options the page did not send are the handler's, as an export's are.
    for (auto it = formatOptions_.cbegin(); it != formatOptions_.cend(); ++it) {
        if (!request.contains(it.key())) {
            request.insert(it.key(), it.value());
        }
    }
    // Set after the merge so that it overrides both the request and the stored options: the
    // preview is always laid out as PDF, even while the page has Word selected.
    request.insert(QStringLiteral("format"), QStringLiteral("pdf"));
    // The result goes straight back to the caller; a preview does not touch the operation status.
    return layoutHandler_(request);
}

// Answers whether the option map changed. The selection is handled on its own, so it can move and
// signal while the answer is false, namely when the map already held the id but
// selectedTemplateId_ did not.
bool ReportActionHandler::updateFormatOptions(QVariantMap patch) {
    const bool changed = mergeFormatOptions(patch);
    if (patch.contains(kTemplateId)) {
        // Also an empty id becomes the selection here.
        setSelectedTemplateId(patch.value(kTemplateId).toString());
    }
    if (!changed) {
        return false;
    }
    emit formatOptionsChanged();
    // Called last, once the map, the selection and their signals are done, so the handler reads
    // the final state.
    if (formatOptionsChangedHandler_) {
        formatOptionsChangedHandler_();
    }
    return true;
}

// The two copies of the id are compared separately, so a call also repairs them when just one is
// out of step. If the selection is already "a" but the option says "b", selecting "a" updates only
// the option and still answers true. The id is not checked against the available templates.
bool ReportActionHandler::selectTemplate(QString template_id) {
    bool changed = false;
    if (template_id != selectedTemplateId_) {
        selectedTemplateId_ = template_id;
        emit selectedTemplateIdChanged();
        changed = true;
    }
    if (formatOptions_.value(kTemplateId).toString() != template_id) {
        formatOptions_.insert(kTemplateId, template_id);
        emit formatOptionsChanged();
        changed = true;
    }
    if (!changed) {
        return false;
    }
    // One call for the whole change, even when both copies were updated.
    if (formatOptionsChangedHandler_) {
        formatOptionsChangedHandler_();
    }
    return true;
}

// Writes the report once in each of three formats into one folder, taken from "outputDir" or
// chosen by the user. On a headless platform a missing folder is answered as pending, because the
// folder dialog cannot be used.
bool ReportActionHandler::batchExportReport(QVariantMap request) {
    QString folder = request.value(QStringLiteral("outputDir")).toString();
    if (folder.isEmpty()) {
        if (isHeadlessPlatform()) {
            setReportOperationStatus({{kAccepted, false}, {QStringLiteral("pending"), true}, {kBatch, true}});
            return false;
        }
        // The dialog starts in the last export folder while it exists, then in the project root,
        // then in the home folder. Unlike exportReport, a batch does not need an open project.
        QString start = !lastExportFolder_.isEmpty() && QDir(lastExportFolder_).exists() ? lastExportFolder_
                                                                                        : projectRoot();
        if (start.isEmpty()) {
            start = QDir::homePath();
        }
        const QString chosen = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("选择批量导出目录"), start,
                                                                 QFileDialog::ShowDirsOnly);
        if (chosen.isEmpty()) {
            setReportOperationStatus({{kAccepted, false}, {QStringLiteral("cancelled"), true}, {kBatch, true}});
            return false;
        }
        folder = chosen;
    }
    if (!exportHandler_) {
        setReportOperationStatus(
            {{kAccepted, false}, {kError, QStringLiteral("export-handler-missing")}, {kBatch, true}});
        return false;
    }

    struct BatchFormat {
        QString format;
        QString extension;
    };
    const BatchFormat formats[] = {
        {QStringLiteral("pdf"), QStringLiteral("pdf")},
        {QStringLiteral("word"), QStringLiteral("doc")},
        {QStringLiteral("html"), QStringLiteral("html")},
    };
    const QDir target(folder);
    QStringList exportedPaths;
    QStringList failedFormats;
    QString lastError;
    // A failed format does not stop the others. The file names are fixed, so another batch into
    // the same folder uses the same three paths.
    for (const BatchFormat& entry : formats) {
        QVariantMap exportRequest = request;
        // The handler sees an ordinary export of one file: the folder key is taken out, and format
        // and path are set for this round.
        exportRequest.remove(QStringLiteral("outputDir"));
        exportRequest.insert(QStringLiteral("format"), entry.format);
        const QString path = target.absoluteFilePath(QStringLiteral("TYX能谱分析报告.") + entry.extension);
        exportRequest.insert(kOutputPath, path);
        const QVariantMap result = exportHandler_(exportRequest);
        if (result.value(QStringLiteral("success")).toBool()) {
            exportedPaths.append(path);
        } else {
            failedFormats.append(entry.format);
            // Overwritten by each failure, so the last one counts. If PDF fails with a code and
            // HTML then fails without one, this ends up empty and the status falls back to
            // "export-failed".
            lastError = result.value(kError).toString();
        }
    }

    // One written file is enough. If only Word fails, the status has accepted true and count 2,
    // together with "failedFormats" holding "word" and an error.
    const bool accepted = !exportedPaths.isEmpty();
    QVariantMap status{
        {kAccepted, accepted},
        {kBatch, true},
        {QStringLiteral("count"), static_cast<int>(exportedPaths.size())},
        {kOutputPath, folder},
        {QStringLiteral("exportedPaths"), exportedPaths},
    };
    if (accepted) {
        lastExportFolder_ = folder;
    }
    // A batch with a failed format is not shown as done, even when the others were written.
    if (!failedFormats.isEmpty()) {
        status.insert(QStringLiteral("failedFormats"), failedFormats);
        status.insert(kError, lastError.isEmpty() ? QStringLiteral("export-failed") : lastError);
    }
    setReportOperationStatus(std::move(status));
    return accepted;
}

// Sharing means opening the export folder in the system's file manager.
bool ReportActionHandler::shareReport() {
    QString target = lastExportFolder_;
    // Without a remembered folder the last status may still name a path. It can be a folder, as a
    // batch reports it, or a file, whose parent folder is then used.
    if (target.isEmpty()) {
        const QString outputPath = reportOperationStatus_.value(kOutputPath).toString();
        if (!outputPath.isEmpty()) {
            const QFileInfo info(outputPath);
            target = info.isDir() ? outputPath : info.absolutePath();
        }
    }
    if (target.isEmpty()) {
        setReportOperationStatus({{kAccepted, false}, {kShare, true}, {kError, QStringLiteral("no-export-yet")}});
        return false;
    }
    // No window is opened here; the status still counts as accepted and names the folder, so the
    // caller can use it.
    if (isHeadlessPlatform()) {
        setReportOperationStatus({{kAccepted, true}, {kShare, true}, {kOutputPath, target}});
        return true;
    }
    // The answer tells whether the system took the request to open the folder; false becomes
    // "open-folder-failed".
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(target));
    QVariantMap status{{kAccepted, opened}, {kShare, true}, {kOutputPath, target}};
    if (!opened) {
        status.insert(kError, QStringLiteral("open-folder-failed"));
    }
    setReportOperationStatus(std::move(status));
    return opened;
}

// Adds a user template and selects it. An id that is already in the list turns the call into a
// rename, which does not select the entry and answers false when the name is unchanged. A display
// name is required.
bool ReportActionHandler::addTemplate(QVariantMap tmpl) {
    QString id = tmpl.value(kId).toString();
    const QString displayName = tmpl.value(kDisplayName).toString();
    if (displayName.isEmpty()) {
        return false;
    }
    // With two built-in entries the first additions become "session-3" and "session-4". Once
    // "session-3" is removed, three entries are left and the next id is "session-4" again.
    if (id.isEmpty()) {
        // Counts can repeat after removals: the id may then name an existing entry, which is
        // renamed below instead of duplicated.
        id = QStringLiteral("session-%1").arg(availableTemplates_.size() + 1);
    }
    if (templateIndex(id) >= 0) {
        return renameTemplate(id, displayName);
    }
    const QString extension = tmpl.contains(QStringLiteral("extension"))
                                  ? tmpl.value(QStringLiteral("extension")).toString()
                                  : QStringLiteral("html");
    // "builtin" false is what later allows removeTemplate to take this entry out.
    availableTemplates_.append(QVariantMap{
        {kId, id},
        {kDisplayName, displayName},
        {QStringLiteral("extension"), extension},
        {kBuiltin, false},
    });
    // Sent before the selection changes, so the new entry is already in the page's list when
    // selectedTemplateIdChanged arrives.
    emit availableTemplatesChanged();
    selectTemplate(id);
    return true;
}

// False for an unknown id and for a built-in template; the list stays as it was in both cases.
bool ReportActionHandler::removeTemplate(QString template_id) {
    const qsizetype index = templateIndex(template_id);
    if (index < 0) {
        return false;
    }
    const QVariantMap entry = availableTemplates_.at(index).toMap();
    // Only user templates (added with "builtin" false) can go.
    if (!entry.contains(kBuiltin) || entry.value(kBuiltin).toBool()) {
        return false;
    }
    availableTemplates_.removeAt(index);
    emit availableTemplatesChanged();
    // Only removing the selected template moves the selection, to the first entry left.
    // selectTemplate also updates the format options and calls their handler.
    if (selectedTemplateId_ == template_id && !availableTemplates_.isEmpty()) {
        selectTemplate(availableTemplates_.constFirst().toMap().value(kId).toString());
    }
    return true;
}

// False covers an empty name, an unknown id and a name that is already set, so true means the list
// really changed. Built-in templates can be renamed too.
bool ReportActionHandler::renameTemplate(QString template_id, QString display_name) {
    if (display_name.isEmpty()) {
        return false;
    }
    const qsizetype index = templateIndex(template_id);
    if (index < 0) {
        return false;
    }
    // toMap gives a copy, so the changed entry has to be written back into the list below.
    QVariantMap entry = availableTemplates_.at(index).toMap();
    if (entry.value(kDisplayName).toString() == display_name) {
        return false;
    }
    entry.insert(kDisplayName, display_name);
    availableTemplates_[index] = entry;
    emit availableTemplatesChanged();
    return true;
}

}  // namespace tyx::desktop
