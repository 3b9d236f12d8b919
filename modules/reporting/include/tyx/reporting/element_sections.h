#pragma once

// The element content table and the element distribution strips of one report object. Both write
// their own numbered heading and advance the caller's section number.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/reporting/report_model.h"

namespace tyx::reporting {

void render_element_table(std::ostream& out, const ReportObject* object,
                          const std::vector<models::ResultElementEntry>& rows, int& sectionNumber,
                          std::string_view headingColour);

// allPoints: every object of the report is a point, which explains why nothing is drawn. A point
// object gets no section: it has no spatial distribution. Every element map and line
// distribution of the object is drawn, one per element, as the application shows them.
void render_distribution_section(std::ostream& out, const ReportObject* object, bool allPoints, int& sectionNumber,
                                 std::string_view headingColour);

// What the page and the report say of a fit that did not describe the counts, with its reduced
// chi-square and the share of the counts it misplaced.
std::string unreliable_fit_note(double reducedChiSquare, double unexplainedCountFraction);

// "Live Time 44 s · 实际时间 50.2 s" and, for a run that ended early, how far it got; empty for an
// object without a measurement.
std::string measurement_caption(const ReportObject& object);

// An element map as the report draws it: at most 96 x 64 cells of one square block size, so that
// the map keeps its aspect ratio, each cell the colour ("#RRGGBB") of its block's largest value,
// cellPx pixels a side and at most 640 x 640 px in all, which a page holds whole.
struct ElementMapRaster {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t cellPx = 0;
    std::vector<std::string> colours;  // row by row
    double lo = 0.0;                   // the colour scale
    double hi = 0.0;
};

// Nothing for a map without values.
std::optional<ElementMapRaster> element_map_raster(const models::ElementMap& map);

// The raster as a table of cells, or as the picture at pictureUri, a painting of the raster: a
// printed rich-text document splits a table across pages and gives its rows a text line's height.
// Kept whole on one page.
void render_element_map_strip(std::ostream& out, const models::ElementMap& map, std::string_view pictureUri = {});
// At most 96 cells, 14 px high.
void render_line_distribution_strip(std::ostream& out, const models::LineDistribution& line);

// The first of the three that is not empty, else "元素分布".
std::string distribution_title(std::string_view displayName, std::string_view selectorId, std::string_view element);

}  // namespace tyx::reporting
