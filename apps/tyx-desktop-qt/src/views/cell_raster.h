#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QRgb>
#include <QVariantList>
#include <cstddef>
#include <span>

// Rasterisation of cell grids (live SEM previews and element heat maps) into images, done in C++
// because writing image data one value at a time from JavaScript costs a repaint its frame budget.
namespace tyx::desktop::raster {

struct GridSize {
    int width = 0;
    int height = 0;
};

// An image placed at whole pixels of the item that draws it.
struct PlacedImage {
    QImage image;
    QPoint origin;
};

// One grey cell per output column and row of `rows` (lists of numbers): row r shows source row
// floor(r * rows / paintedRows), column c source column floor(c * rowWidth / columns) with the
// row width capped at `sourceWidth`. Values are clamped to 0..255 and rounded; anything that is
// not a positive number paints black. A null image for sizes below one.
QImage greyCells(const QVariantList& rows, int columns, int paintedRows, int sourceWidth);

// A single-element heat map: the `grid` of `values` (row-major) pooled by maximum into `out`
// cells spread over `rect`, each cell rounded up to whole pixels. Colours follow a 1024-step ramp
// from black over `colour` (at 0.75) to white between `lo` and `hi`; a cell that receives no value
// is black. A null image when `hi` is not above `lo` or a size is below one.
PlacedImage pooledRampMap(std::span<const double> values, GridSize grid, QRectF rect, GridSize out, double lo,
                          double hi, QRgb colour);

struct CompositeLayer {
    std::span<const double> values;
    GridSize grid;
    double min = 0;
    double max = 0;
    double sum = 0;
    QRgb colour = 0;
};

// Several elements over one dark backdrop: each channel of a cell keeps its brightest element. An
// element's contrast ((max - mean) / max) gates between its own range and a faint constant tint.
// A null image when no cell is lit.
PlacedImage compositeMap(std::span<const CompositeLayer> layers, QRectF rect, GridSize out);

}  // namespace tyx::desktop::raster
