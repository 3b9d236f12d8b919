#pragma once

#include <string>

#include "tyx/models/project_snapshot.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/reporting/report_model.h"

namespace tyx::reporting::testing {

// A project with three regions of interest (a quantified point "roi-1", a line "roi-2" with a
// line distribution, a map "roi-3" with an element map) and an overlay of another purpose.
models::ProjectSnapshot fixture_project();
SpectrumResultMap fixture_results();
// The fixture's request with fixed data URIs, as the desktop exporter would fill it.
ReportRequest fixture_request();

// Compares text with tests/data/<name>; TYX_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_matches_golden(const std::string& text, const std::string& name);

}  // namespace tyx::reporting::testing
