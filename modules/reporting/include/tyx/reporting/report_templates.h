#pragma once

// The report templates offered out of the box. A fixed table: nothing is read from disk and the
// document does not change with the template chosen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::reporting {

struct ReportTemplateDescriptor {
    std::string id;
    std::string template_path;  // informational; nothing opens it
    std::string title;
    std::string extension;  // with its leading dot
    bool rich_output = false;
    std::string locale;
};

// Exact, case-sensitive match on the id.
std::optional<ReportTemplateDescriptor> find_report_template(std::string_view id);
// The three built-in templates, HTML report first, the receipt last.
std::vector<ReportTemplateDescriptor> builtin_report_templates();

}  // namespace tyx::reporting
