/*
 * Collects a project's scan regions as marks in the pixel frame of one image, and picks a round
 * length for a pixel scale bar. Marks are built in two passes: the first settles the image size
 * while gathering shapes, the second uses the final height to turn bottom-up y values into
 * top-down ones.
 */
#include "tyx/reporting/report_image.h"

#include <algorithm>
#include <cmath>

#include "tyx/foundation/numbers.h"
#include "tyx/workspace/geometry_names.h"

namespace tyx::reporting {

namespace {

std::string mark_kind(const std::string& kind) {
    if (kind == "point") return "point";
    if (kind == "line" || kind == "multiline") return "line";
    return "box";
}

}  // namespace

ReportImageMarks acquisition_image_marks(const models::ProjectSnapshot& project, std::string_view assetId) {
    ReportImageMarks out;
    for (const auto& asset : project.assetReferences) {
        if (asset.assetId == assetId && asset.widthPx && asset.heightPx) {
            out.widthPx = *asset.widthPx;
            out.heightPx = *asset.heightPx;
        }
    }
    const bool fromBottom = project.imageCoordinateSpace == "image-pixel-bottom-left";
    for (const auto& geometry : project.geometryReferences) {
        if (geometry.purpose != "scan-roi") continue;
        if (!geometry.sourceAssetId.empty() && geometry.sourceAssetId != assetId) continue;
        // The region's own record of the image size is what its positions were measured on.
        if (geometry.imageWidth && *geometry.imageWidth > 1 && geometry.imageHeight && *geometry.imageHeight > 1) {
            // A later region with a recorded size overrides an earlier one, so the height is not
            // final until this loop ends. Flipping y in here could mirror the first marks about
            // the wrong height.
            out.widthPx = *geometry.imageWidth;
            out.heightPx = *geometry.imageHeight;
        }
        ReportImageMark mark;
        mark.geometryId = geometry.geometryId;
        mark.name = workspace::geometryDisplayName(geometry);
        mark.kind = mark_kind(geometry.kind);
        if (mark.kind == "box" && geometry.rect) {
            const auto& r = *geometry.rect;
            mark.points = {{r.x, r.y}, {r.x + r.width, r.y + r.height}};
        } else {
            mark.points = geometry.points;
        }
        if (mark.points.empty()) continue;
        if (mark.kind == "point") mark.points.resize(1);
        out.marks.push_back(std::move(mark));
    }
    for (auto& mark : out.marks) {
        if (fromBottom && out.heightPx > 0.0) {
            for (auto& p : mark.points) p.y = out.heightPx - p.y;
        }
        if (mark.kind == "box") {
            // Flipping swaps top and bottom: with height 100, y values 10 and 30 become 90 and 70.
            // Sorting puts the smallest x and y first again.
            const auto [x0, x1] = std::minmax(mark.points[0].x, mark.points[1].x);
            const auto [y0, y1] = std::minmax(mark.points[0].y, mark.points[1].y);
            mark.points = {{x0, y0}, {x1, y1}};
        }
    }
    return out;
}

ReportScaleBar image_scale_bar(double imageWidthPx) {
    ReportScaleBar bar;
    bar.note = "物理尺寸未标定";
    // The negated comparison also rejects NaN, which a plain "< 1.0" would let through.
    if (!(imageWidthPx >= 1.0) || !std::isfinite(imageWidthPx)) return bar;
    const double target = std::max(imageWidthPx / 5.0, 1.0);
    const double decade = std::pow(10.0, std::floor(std::log10(target)));
    // The length is the largest of 1, 2 or 5 times a power of ten that fits a fifth of the width:
    // 1024 px gives target 204.8, decade 100 and length 200.
    double length = decade;
    for (const double step : {2.0, 5.0}) {
        if (decade * step <= target) length = decade * step;
    }
    bar.lengthPx = length;
    bar.label = foundation::format_fixed(length, 0) + " px";
    return bar;
}

}  // namespace tyx::reporting
