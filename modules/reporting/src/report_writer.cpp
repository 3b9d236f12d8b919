#include "tyx/reporting/report_writer.h"

#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/platform.h"
#include "tyx/reporting/html_fragments.h"
#include "tyx/reporting/report_html.h"
#include "tyx/reporting/report_templates.h"

namespace tyx::reporting {

namespace {

std::string_view page_margin(std::string_view preset) {
    if (preset == "narrow") return "1.27cm";
    if (preset == "wide") return "3.18cm";
    return "2.54cm";
}

// Word takes a section's page set-up, and the footer it prints on every page, from a named page
// rule that the section's block names.
constexpr std::string_view kWordSection = "WordSection1";
constexpr std::string_view kWordFooterId = "f1";

void write_word_section_rule(std::ostream& out, std::string_view pageSize, std::string_view margin) {
    out << "@page " << kWordSection << "{size:" << pageSize << ";margin:" << margin << ";mso-footer:" << kWordFooterId
        << ";}div." << kWordSection << "{page:" << kWordSection << ";}";
}

// The footer text with {page} and {total} as Word's own PAGE and NUMPAGES fields, which Word fills
// when it lays out the pages.
std::string word_footer_paragraph(std::string_view footerText) {
    static constexpr std::pair<std::string_view, std::string_view> kFields[] = {
        {"{page}", "<span style='mso-field-code:\" PAGE \"'></span>"},
        {"{total}", "<span style='mso-field-code:\" NUMPAGES \"'></span>"},
    };
    // Escaping leaves the braces alone, so the placeholders are still found afterwards.
    std::string html = escape_html(footerText);
    for (const auto& [placeholder, field] : kFields) {
        for (auto at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at + field.size())) {
            html.replace(at, placeholder.size(), field);
        }
    }
    return html;
}

// The footer block is the section's footer for Word; the table around it sits far right of the
// page so that the block does not print a second time in the body.
void write_word_footer(std::ostream& out, std::string_view footerText) {
    out << "<table style=\"margin-left:50in;\"><tr><td><div style=\"mso-element:footer\" id=\"" << kWordFooterId
        << "\"><p class=\"MsoFooter\" style=\"text-align:center;font-size:9pt;color:#94A3B8;\">"
        << word_footer_paragraph(footerText) << "</p></div></td></tr></table>\n";
}

}  // namespace

std::string render_word_document(const ReportRequest& request) {
    const auto& options = request.options;
    const std::string pageSize = page_size_or_default(style_token_or_default(options.pageSize, "A4"));
    const std::string_view margin = page_margin(options.marginPreset);
    const bool footer = options.showHeaderFooter && !options.footerText.empty();
    std::ostringstream out;
    out << "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\" xmlns:w=\"urn:schemas-microsoft-com:office:word\" "
           "xmlns=\"http://www.w3.org/TR/REC-html40\">\n"
           "<head><meta charset=\"utf-8\">\n"
           "<!--[if gte mso 9]><xml><w:WordDocument><w:View>Print</w:View><w:Zoom>100</w:Zoom></w:WordDocument></xml>"
           "<![endif]-->\n"
           "<style>@page{size:"
        << pageSize << ";margin:" << margin << ";}" << report_style_css(options);
    if (footer) write_word_section_rule(out, pageSize, margin);
    out << "</style>\n</head>\n<body>\n";
    if (footer) out << "<div class=\"" << kWordSection << "\">\n";
    render_report_body(out, request, find_report_template(options.templateId));
    if (footer) {
        write_word_footer(out, options.footerText);
        out << "</div>\n";
    }
    out << "</body>\n</html>\n";
    return std::move(out).str();
}

ReportExportResult write_report_file(const ReportRequest& request, const std::string& outputPath) {
    if (outputPath.empty()) return make_failure_result("missing-output-path");
    if (request.options.formatCode == 1) return make_failure_result("pdf-render-handled-by-app-layer");

    const std::filesystem::path target = foundation::path_from_utf8(outputPath);
    // The user acts on the system's reason (a full disk, a read-only folder), not on our code.
    const auto file_failure = [&outputPath](const char* code, const std::error_code& reason) {
        return make_file_failure_result(code, outputPath, reason);
    };
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return file_failure("cannot-create-output-directory", ec);
    }
    // A folder at the path can never be opened as the report file.
    if (std::filesystem::is_directory(target, ec)) {
        return file_failure("cannot-open-output", std::make_error_code(std::errc::is_a_directory));
    }

    const std::string bytes =
        request.options.formatCode == 2 ? render_word_document(request) : render_report_html(request);
    const auto written = foundation::write_file_atomically(target, bytes);
    if (!written) {
        return file_failure(
            written.failed_step == foundation::FileWriteStep::create ? "cannot-open-output" : "cannot-write-output",
            written.system_error);
    }
    ReportExportResult result;
    result.success = true;
    result.outputPath = outputPath;
    result.message = request.options.templateId + " -> " + request.model.project.projectId;
    return result;
}

}  // namespace tyx::reporting
