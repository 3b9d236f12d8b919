#pragma once

// The report as one self-contained HTML document: images travel inside as data URIs. The same
// text is saved as HTML, wrapped into the word-processor file, or printed to PDF.

#include <optional>
#include <ostream>
#include <string>

#include "tyx/reporting/report_model.h"
#include "tyx/reporting/report_templates.h"

namespace tyx::reporting {

std::string render_report_html(const ReportRequest& request);
// The body's content; the template does not change it.
void render_report_body(std::ostream& out, const ReportRequest& request,
                        const std::optional<ReportTemplateDescriptor>& reportTemplate);
// The request's spectrumCounts as an inline polyline, with the energy range beneath.
void render_spectrum_svg(std::ostream& out, const ReportRequest& request);

}  // namespace tyx::reporting
