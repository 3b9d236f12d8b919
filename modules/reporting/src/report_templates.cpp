/*
 * Holds the fixed catalogue of report templates and looks descriptors up by id. The full list is
 * made by running each known id through the same lookup, so both routes give the same descriptors;
 * an unknown id yields no value.
 */
#include "tyx/reporting/report_templates.h"

namespace tyx::reporting {

namespace {

// The lookup below addresses these by position, so reordering them would pair ids with the wrong
// title and extension.
constexpr std::string_view kTemplateIds[] = {"point-analysis-html", "point-analysis-pdf", "structured-data-receipt"};

ReportTemplateDescriptor make_descriptor(std::string_view id, std::string title, std::string extension, bool rich) {
    return ReportTemplateDescriptor{std::string(id), "resources/templates/reporting/" + std::string(id) + ".tpl",
                                    std::move(title), std::move(extension), rich, "zh-CN"};
}

}  // namespace

std::optional<ReportTemplateDescriptor> find_report_template(std::string_view id) {
    if (id == kTemplateIds[0]) return make_descriptor(id, "点分析 HTML 报告", ".html", true);
    if (id == kTemplateIds[1]) return make_descriptor(id, "点分析 PDF 报告", ".pdf", true);
    if (id == kTemplateIds[2]) return make_descriptor(id, "结构化数据回执", ".txt", false);
    return std::nullopt;
}

std::vector<ReportTemplateDescriptor> builtin_report_templates() {
    std::vector<ReportTemplateDescriptor> all;
    for (const std::string_view id : kTemplateIds) {
        if (auto descriptor = find_report_template(id)) all.push_back(std::move(*descriptor));
    }
    return all;
}

}  // namespace tyx::reporting
