#pragma once

// Writes a report request as plain HTML or as Word-compatible HTML. PDF needs the toolkit's
// printing and is produced by the desktop exporter; it is refused here.

#include <string>

#include "tyx/reporting/report_model.h"

namespace tyx::reporting {

// The file is built in memory and replaces the target atomically, so a failure leaves any earlier
// file whole. Codes: "missing-output-path", "pdf-render-handled-by-app-layer",
// "cannot-create-output-directory", "cannot-open-output", "cannot-write-output".
ReportExportResult write_report_file(const ReportRequest& request, const std::string& outputPath);

// The Word-compatible file's bytes. With the header and footer shown, the footer text becomes the
// section's page footer, its {page} and {total} Word's PAGE and NUMPAGES fields.
std::string render_word_document(const ReportRequest& request);

}  // namespace tyx::reporting
