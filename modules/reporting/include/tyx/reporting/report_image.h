#pragma once

// What the report draws on its acquisition image: each scan region marked on that image with its
// name, in the image's own pixels counted from its top-left corner (as the image is shown), and
// a scale bar. Plain records; the desktop exporter and the report preview paint them.

#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/project_snapshot.h"

namespace tyx::reporting {

struct ReportImageMark {
    std::string geometryId;
    std::string name;  // as the pages name the region
    std::string kind;  // "point", "line" or "box"
    // A point: one; a line: its vertices; a box: its top-left and bottom-right corners.
    std::vector<models::GeometryPoint> points;
};

struct ReportImageMarks {
    // The image size the positions refer to; 0 when the project does not record it.
    double widthPx = 0.0;
    double heightPx = 0.0;
    std::vector<ReportImageMark> marks;
};

// The scan regions ("scan-roi") drawn on the image asset, in document order; a region that names
// no image counts as drawn on it. Positions stored from the bottom (the project's
// "image-pixel-bottom-left" space) are turned to count from the top.
ReportImageMarks acquisition_image_marks(const models::ProjectSnapshot& project, std::string_view assetId);

struct ReportScaleBar {
    double lengthPx = 0.0;  // in the image's own pixels
    std::string label;      // "100 px"
    std::string note;       // why the bar is not in micrometres
};

// About a fifth of the image's width, rounded down to 1, 2 or 5 times a power of ten. An image
// carries no field of view here, so the bar is in pixels and says the size is not calibrated.
ReportScaleBar image_scale_bar(double imageWidthPx);

}  // namespace tyx::reporting
