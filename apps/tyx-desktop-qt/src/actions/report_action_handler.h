#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace tyx::desktop {

class ShellBridge;

// The report centre's QObject: the report content of the open project, the format options, the
// templates with the selected one and the outcome of the last export. Exports are rendered and
// written by the export hook, synchronously inside the call; this handler chooses the output
// path (the project folder under a time-stamped name, a save dialog, or a folder for a batch of
// three formats) and publishes the outcome. On the "offscreen" platform no dialog opens: the
// export answers "pending". Writes no log line.
class ReportActionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap reportContentSnapshot READ reportContentSnapshot NOTIFY reportContentSnapshotChanged)
    Q_PROPERTY(QVariantMap formatOptions READ formatOptions NOTIFY formatOptionsChanged)
    Q_PROPERTY(QVariantList availableTemplates READ availableTemplates NOTIFY availableTemplatesChanged)
    Q_PROPERTY(QString selectedTemplateId READ selectedTemplateId NOTIFY selectedTemplateIdChanged)
    Q_PROPERTY(QVariantMap reportOperationStatus READ reportOperationStatus NOTIFY reportOperationStatusChanged)

public:
    using OpenGate = std::function<bool()>;
    using ExportHandler = std::function<QVariantMap(const QVariantMap& request)>;
    using LayoutHandler = std::function<QVariantMap(const QVariantMap& request)>;
    using ProjectRootProvider = std::function<QString()>;
    using FormatOptionsChangedHandler = std::function<void()>;

    // The format options a fresh handler starts with.
    static QVariantMap defaultFormatOptions();
    // "pdf", "doc" or "html" for a format text ("word", "doc" and "docx" are Word).
    static QString extensionForFormat(const QString& format);
    static QString saveDialogFilterForFormat(const QString& format);
    // "TYX报告_<local yyyyMMdd_HHmmss_zzz>.<extension>".
    static QString defaultReportFileName(const QString& format);

    explicit ReportActionHandler(ShellBridge* shell, QObject* parent = nullptr);
    ~ReportActionHandler() override;

    QVariantMap reportContentSnapshot() const { return reportContentSnapshot_; }
    QVariantMap formatOptions() const { return formatOptions_; }
    QVariantList availableTemplates() const { return availableTemplates_; }
    QString selectedTemplateId() const { return selectedTemplateId_; }
    QVariantMap reportOperationStatus() const { return reportOperationStatus_; }

    // No installer in the assembled application: an empty gate lets openReportCenter navigate.
    void setOpenGateHandler(OpenGate gate) { openGate_ = std::move(gate); }
    void setExportHandler(ExportHandler handler) { exportHandler_ = std::move(handler); }
    void setLayoutHandler(LayoutHandler handler) { layoutHandler_ = std::move(handler); }
    void setProjectRootProvider(ProjectRootProvider provider) { projectRootProvider_ = std::move(provider); }
    void setFormatOptionsChangedHandler(FormatOptionsChangedHandler handler) {
        formatOptionsChangedHandler_ = std::move(handler);
    }

    void setReportContentSnapshot(QVariantMap snapshot);
    // Merges the map over the options; takes a non-empty "templateId" as the selection. Never
    // calls the format-options hook.
    void setFormatOptions(QVariantMap options);
    // Entries without "builtin" are built-ins.
    void setAvailableTemplates(QVariantList templates);
    // Emits on every call, equal or not. An "error" code gains its "errorText" in words.
    void setReportOperationStatus(QVariantMap status);

    Q_INVOKABLE bool openReportCenter();
    Q_INVOKABLE bool exportReport(QVariantMap request);
    // The pages the exported PDF of this request would have ("pageCount", and "parts": the page
    // each part starts on), so that the preview pages as the file does; empty without the hook
    // or a project.
    Q_INVOKABLE QVariantMap previewLayout(QVariantMap request);
    Q_INVOKABLE bool updateFormatOptions(QVariantMap patch);
    Q_INVOKABLE bool selectTemplate(QString template_id);
    Q_INVOKABLE bool batchExportReport(QVariantMap request);
    Q_INVOKABLE bool shareReport();
    Q_INVOKABLE bool addTemplate(QVariantMap tmpl);
    Q_INVOKABLE bool removeTemplate(QString template_id);
    Q_INVOKABLE bool renameTemplate(QString template_id, QString display_name);

signals:
    void reportContentSnapshotChanged();
    void formatOptionsChanged();
    void availableTemplatesChanged();
    void selectedTemplateIdChanged();
    void reportOperationStatusChanged();

private:
    // Stores every value of the patch that differs; answers whether one did.
    bool mergeFormatOptions(const QVariantMap& patch);
    void setSelectedTemplateId(const QString& id);
    // The project-root provider's answer trimmed; empty without the provider.
    QString projectRoot() const;
    // The index of the first template with this id, or -1.
    qsizetype templateIndex(const QString& id) const;
    // Publishes the request with the outcome keys laid over it and answers false.
    bool refuseExport(QVariantMap request, const QVariantMap& outcome);

    ShellBridge* shell_;
    OpenGate openGate_;
    ExportHandler exportHandler_;
    LayoutHandler layoutHandler_;
    ProjectRootProvider projectRootProvider_;
    FormatOptionsChangedHandler formatOptionsChangedHandler_;
    QVariantMap reportContentSnapshot_;
    QVariantMap formatOptions_;
    QVariantList availableTemplates_;
    QString selectedTemplateId_;
    QVariantMap reportOperationStatus_;
    QString lastExportFolder_;  // the last export's folder; the dialogs open there while it exists
};

}  // namespace tyx::desktop
