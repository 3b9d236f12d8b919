#pragma once

// The element content table and the element distribution strips of one report object. Both write
// their own numbered heading and advance the caller's section number.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/reporting/report_model.h"

namespace tyx::reporting {

void render_element_table(std::ostream& out, const ReportObject* object,
                          const std::vector<models::ResultElementEntry>& rows, int& sectionNumber,
                          std::string_view headingColour);

// allPoints: every object of the report is a point, which explains why nothing is drawn.
void render_distribution_section(std::ostream& out, const ReportObject* object, bool allPoints, int& sectionNumber,
                                 std::string_view headingColour);

// At most 96 x 64 cells; each cell shows the largest value of its block.
void render_element_map_strip(std::ostream& out, const models::ElementMap& map);
// At most 96 cells, 14 px high.
void render_line_distribution_strip(std::ostream& out, const models::LineDistribution& line);

// The first of the three that is not empty, else "元素分布".
std::string distribution_title(std::string_view displayName, std::string_view selectorId, std::string_view element);

}  // namespace tyx::reporting
