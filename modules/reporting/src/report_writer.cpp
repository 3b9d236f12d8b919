#include "tyx/reporting/report_writer.h"

#include <filesystem>
#include <sstream>
#include <system_error>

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

}  // namespace

std::string render_word_document(const ReportRequest& request) {
    const auto& options = request.options;
    std::ostringstream out;
    out << "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\" xmlns:w=\"urn:schemas-microsoft-com:office:word\" "
           "xmlns=\"http://www.w3.org/TR/REC-html40\">\n"
           "<head><meta charset=\"utf-8\">\n"
           "<!--[if gte mso 9]><xml><w:WordDocument><w:View>Print</w:View><w:Zoom>100</w:Zoom></w:WordDocument></xml>"
           "<![endif]-->\n"
           "<style>@page{size:"
        << page_size_or_default(style_token_or_default(options.pageSize, "A4")) << ";margin:"
        << page_margin(options.marginPreset) << ";}" << report_style_css(options)
        << "</style>\n</head>\n<body>\n";
    render_report_body(out, request, find_report_template(options.templateId));
    out << "</body>\n</html>\n";
    return std::move(out).str();
}

ReportExportResult write_report_file(const ReportRequest& request, const std::string& outputPath) {
    if (outputPath.empty()) return make_failure_result("missing-output-path");
    if (request.options.formatCode == 1) return make_failure_result("pdf-render-handled-by-app-layer");

    const std::filesystem::path target = foundation::path_from_utf8(outputPath);
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return make_failure_result("cannot-create-output-directory");
    }
    // A folder at the path can never be opened as the report file.
    if (std::filesystem::is_directory(target, ec)) return make_failure_result("cannot-open-output");

    const std::string bytes =
        request.options.formatCode == 2 ? render_word_document(request) : render_report_html(request);
    const auto written = foundation::write_file_atomically(target, bytes);
    if (!written) {
        return make_failure_result(written.failed_step == foundation::FileWriteStep::create ? "cannot-open-output"
                                                                                            : "cannot-write-output");
    }
    ReportExportResult result;
    result.success = true;
    result.outputPath = outputPath;
    result.message = request.options.templateId + " -> " + request.model.project.projectId;
    return result;
}

}  // namespace tyx::reporting
