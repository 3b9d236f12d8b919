import QtQml

// Stands in for ReportActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name) and `record`. Everything else must exist on the real class (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        return answers[name] !== undefined ? answers[name] : fallback
    }

    property var reportContentSnapshot: ({})
    property var formatOptions: ({})
    property var availableTemplates: []
    property string selectedTemplateId: "point-analysis-html"
    property var reportOperationStatus: ({})

    function openReportCenter() { return record("openReportCenter", [], false) }
    function exportReport(request) { return record("exportReport", [request], false) }
    function previewLayout(request) { return record("previewLayout", [request], ({})) }
    function updateFormatOptions(patch) { return record("updateFormatOptions", [patch], false) }
    function selectTemplate(templateId) { return record("selectTemplate", [templateId], false) }
    function batchExportReport(request) { return record("batchExportReport", [request], false) }
    function shareReport() { return record("shareReport", [], false) }
    function addTemplate(template) { return record("addTemplate", [template], false) }
    function removeTemplate(templateId) { return record("removeTemplate", [templateId], false) }
    function renameTemplate(templateId, displayName) { return record("renameTemplate", [templateId, displayName], false) }
}
