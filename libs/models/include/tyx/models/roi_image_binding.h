#pragma once

// A region of interest drawn on an image, bound to the project area and image it belongs to.
// The desktop layer fills it from an overlay; the project workspace records it as a geometry
// (there it goes by the name RoiOverlay, with RoiOverlayGeometry for its geometry).

#include <cstdint>
#include <string>

namespace tyx::models {

// Any other stored value counts as a rectangle.
enum class OverlayShapeKind : std::int32_t { Rectangle = 0, Point = 1, Line = 2, Grid = 3 };

struct RoiGeometry {
    OverlayShapeKind shape = OverlayShapeKind::Rectangle;
    // Image pixels: the first and second corner, or the start and end of a line.
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
    std::string coordinateSpace = "image-pixel";
    std::int32_t stepX = 1;  // sampling steps
    std::int32_t stepY = 1;
    bool valid = false;
    std::string source;  // who resolved the geometry ("image-page")

    bool operator==(const RoiGeometry&) const = default;
};

struct RoiImageBinding {
    std::string roiId;
    std::string name;
    std::string imageAssetId;      // the image the region was drawn on
    std::string projectNodeId;
    std::string targetSlotNodeId;  // the result slot that receives the region's results
    std::int32_t scanKind = 0;     // 0 spot, 1 line, 2 map, 3 image; other values are kept
    bool lockedResult = false;
    RoiGeometry geometry;
    std::int32_t imageWidth = 0;  // pixels; 0 when the size is not known
    std::int32_t imageHeight = 0;

    bool operator==(const RoiImageBinding&) const = default;
};

}  // namespace tyx::models
