#include "views/cell_raster.h"

#include <QColor>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tyx::desktop::raster {

namespace {

// Clamped into [0, 1] with NaN kept, so that callers decide what an undefined value paints.
double clamp01(double v) {
    if (std::isnan(v)) {
        return v;
    }
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Halves round up, as the views' own rounding does.
int roundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// A value as a number, 0 when it is none; the common types are read without the general
// conversion, which costs more than the rest of the rasterisation.
double numberOf(const QVariant& v) {
    const QMetaType type = v.metaType();
    if (type == QMetaType::fromType<double>()) {
        return *static_cast<const double*>(v.constData());
    }
    if (type == QMetaType::fromType<int>()) {
        return *static_cast<const int*>(v.constData());
    }
    bool ok = false;
    const double value = v.toDouble(&ok);
    return ok ? value : 0;
}

bool usable(GridSize size) { return size.width >= 1 && size.height >= 1; }

// Black at 0, the colour at 0.75, white at 1.
std::array<double, 3> ramp(double t, QRgb colour) {
    const std::array<double, 3> rgb = {double(qRed(colour)), double(qGreen(colour)), double(qBlue(colour))};
    std::array<double, 3> c{};
    if (t < 0.75) {
        const double s = t / 0.75;
        for (std::size_t i = 0; i < 3; ++i) {
            c[i] = rgb[i] * s;
        }
    } else {
        const double s = (t - 0.75) / 0.25;
        for (std::size_t i = 0; i < 3; ++i) {
            c[i] = rgb[i] + (255 - rgb[i]) * s;
        }
    }
    return c;
}

int channel(double v) { return std::clamp(roundHalfUp(v), 0, 255); }

// The pixel extent of every output cell over `rect`, each rounded up to whole pixels; later cells
// overwrite the overlap. `colourAt(cell)` gives the cell's colour, or nothing for a cell left clear.
template <typename ColourAt>
PlacedImage fillCells(QRectF rect, GridSize out, ColourAt colourAt) {
    const int x0 = static_cast<int>(std::floor(rect.x()));
    const int y0 = static_cast<int>(std::floor(rect.y()));
    const int iw = std::max(1, static_cast<int>(std::ceil(rect.x() + rect.width())) - x0);
    const int ih = std::max(1, static_cast<int>(std::ceil(rect.y() + rect.height())) - y0);
    QImage image(iw, ih, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return {};
    }
    image.fill(Qt::transparent);
    const double cw = rect.width() / out.width;
    const double ch = rect.height() / out.height;
    std::vector<int> colStart(static_cast<std::size_t>(out.width));
    std::vector<int> colEnd(static_cast<std::size_t>(out.width));
    for (int cx = 0; cx < out.width; ++cx) {
        const int left = static_cast<int>(std::floor(rect.x() + cx * cw)) - x0;
        colStart[static_cast<std::size_t>(cx)] = std::max(0, left);
        colEnd[static_cast<std::size_t>(cx)] = std::min(iw, left + static_cast<int>(std::ceil(cw)));
    }
    for (int cy = 0; cy < out.height; ++cy) {
        const int top = static_cast<int>(std::floor(rect.y() + cy * ch)) - y0;
        const int rowStart = std::max(0, top);
        const int rowEnd = std::min(ih, top + static_cast<int>(std::ceil(ch)));
        for (int cx = 0; cx < out.width; ++cx) {
            QRgb colour = 0;
            if (!colourAt(static_cast<std::size_t>(cy) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(cx),
                          colour)) {
                continue;
            }
            const auto c = static_cast<std::size_t>(cx);
            for (int py = rowStart; py < rowEnd; ++py) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
                std::fill(line + colStart[c], line + std::max(colStart[c], colEnd[c]), colour);
            }
        }
    }
    return {image, QPoint(x0, y0)};
}

bool validPlacement(QRectF rect, GridSize out) {
    return usable(out) && std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
           std::isfinite(rect.height()) && rect.width() > 0 && rect.height() > 0 && rect.width() < 1e5 &&
           rect.height() < 1e5 && out.width <= 1e5 && out.height <= 1e5;
}

// The output cell of every source column of `grid` pooled into `out`.
std::vector<std::size_t> outputColumns(GridSize grid, GridSize out) {
    std::vector<std::size_t> columns(static_cast<std::size_t>(grid.width));
    for (int gx = 0; gx < grid.width; ++gx) {
        columns[static_cast<std::size_t>(gx)] = static_cast<std::size_t>(
            std::min<long long>(out.width - 1, static_cast<long long>(gx) * out.width / grid.width));
    }
    return columns;
}

std::size_t outputRowStart(int gy, GridSize grid, GridSize out) {
    const long long row = std::min<long long>(out.height - 1, static_cast<long long>(gy) * out.height / grid.height);
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(out.width);
}

}  // namespace

QImage greyCells(const QVariantList& rows, int columns, int paintedRows, int sourceWidth) {
    if (columns < 1 || paintedRows < 1 || rows.isEmpty() || columns > 1 << 14 || paintedRows > 1 << 14) {
        return {};
    }
    QImage image(columns, paintedRows, QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    const qsizetype sourceRows = rows.size();
    const int widthCap = std::max(1, sourceWidth);
    std::vector<qsizetype> sourceColumns(static_cast<std::size_t>(columns));
    qsizetype mappedWidth = -1;
    for (int r = 0; r < paintedRows; ++r) {
        const qsizetype index = std::min(sourceRows - 1, static_cast<qsizetype>(r) * sourceRows / paintedRows);
        const QVariant& entry = rows.at(index);
        const QVariantList row = entry.metaType() == QMetaType::fromType<QVariantList>() ? entry.toList() : QVariantList();
        const qsizetype length = row.size();
        const qsizetype rowWidth = std::max<qsizetype>(1, std::min<qsizetype>(widthCap, length));
        if (rowWidth != mappedWidth) {
            // Rows of a scan share their width: the columns are mapped once.
            mappedWidth = rowWidth;
            for (int c = 0; c < columns; ++c) {
                sourceColumns[static_cast<std::size_t>(c)] = std::min(rowWidth - 1, static_cast<qsizetype>(c) * rowWidth / columns);
            }
        }
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
        for (int c = 0; c < columns; ++c) {
            const double value = length > 0 ? numberOf(row.at(sourceColumns[static_cast<std::size_t>(c)])) : 0;
            // NaN and non-numbers paint black.
            const int grey = value > 0 ? (value < 255 ? roundHalfUp(value) : 255) : 0;
            line[c] = qRgb(grey, grey, grey);
        }
    }
    return image;
}

PlacedImage pooledRampMap(std::span<const double> values, GridSize grid, QRectF rect, GridSize out, double lo,
                          double hi, QRgb colour) {
    if (!(hi > lo) || !usable(grid) || !validPlacement(rect, out)) {
        return {};
    }
    const std::size_t cells = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    std::vector<double> pooled(cells, std::numeric_limits<double>::quiet_NaN());
    const std::size_t n = std::min(values.size(), static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height));
    const std::vector<std::size_t> columnOf = outputColumns(grid, out);
    for (int gy = 0; gy < grid.height; ++gy) {
        const std::size_t rowStart = static_cast<std::size_t>(gy) * static_cast<std::size_t>(grid.width);
        if (rowStart >= n) {
            break;
        }
        const std::size_t oy = outputRowStart(gy, grid, out);
        const std::size_t end = std::min(n, rowStart + static_cast<std::size_t>(grid.width));
        for (std::size_t i = rowStart; i < end; ++i) {
            const double v = values[i];
            double& p = pooled[oy + columnOf[i - rowStart]];
            // A NaN cell wins its pool as it would on the page: nothing is made up for it.
            if (!(p >= v)) {
                p = v;
            }
        }
    }
    // One colour per level of a 1024-step ramp, computed once.
    constexpr int levels = 1024;
    std::vector<QRgb> table(levels + 1);
    for (int i = 0; i <= levels; ++i) {
        const auto c = ramp(static_cast<double>(i) / levels, colour);
        table[static_cast<std::size_t>(i)] = qRgb(channel(c[0]), channel(c[1]), channel(c[2]));
    }
    const double span = hi - lo;
    return fillCells(rect, out, [&](std::size_t o, QRgb& rgb) {
        const double v = pooled[o];
        const double t = std::isnan(v) ? 0.0 : clamp01((v - lo) / span);
        if (std::isnan(t)) {
            return false;
        }
        rgb = table[static_cast<std::size_t>(roundHalfUp(t * levels))];
        return true;
    });
}

PlacedImage compositeMap(std::span<const CompositeLayer> layers, QRectF rect, GridSize out) {
    if (layers.empty() || !validPlacement(rect, out)) {
        return {};
    }
    const std::size_t cells = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    std::vector<std::array<double, 3>> acc(cells, {0, 0, 0});
    for (const CompositeLayer& layer : layers) {
        if (!(layer.max > 0) || !usable(layer.grid) || layer.values.empty()) {
            continue;
        }
        const double mean = layer.sum / static_cast<double>(layer.values.size());
        const double contrast = (layer.max - mean) / layer.max;
        const double gate = clamp01((contrast - 0.15) / 0.30);
        const std::array<double, 3> rgb = {double(qRed(layer.colour)), double(qGreen(layer.colour)),
                                           double(qBlue(layer.colour))};
        const double divisor = layer.max > layer.min ? layer.max - layer.min : 1;
        const GridSize grid = layer.grid;
        const std::size_t n =
            std::min(layer.values.size(), static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height));
        const std::vector<std::size_t> columnOf = outputColumns(grid, out);
        const auto width = static_cast<std::size_t>(grid.width);
        for (int gy = 0; gy < grid.height; ++gy) {
            const std::size_t rowStart = static_cast<std::size_t>(gy) * width;
            if (rowStart >= n) {
                break;
            }
            const std::size_t oy = outputRowStart(gy, grid, out);
            const std::size_t end = std::min(n, rowStart + width);
            for (std::size_t i = rowStart; i < end; ++i) {
                const double v = layer.values[i];
                if (!(v > 0)) {
                    continue;
                }
                const double localised = clamp01((v - layer.min) / divisor);
                const double t = gate * localised + (1 - gate) * 0.16;
                if (!(t > 0)) {
                    continue;
                }
                std::array<double, 3>& cell = acc[oy + columnOf[i - rowStart]];
                for (std::size_t c = 0; c < 3; ++c) {
                    cell[c] = std::max(cell[c], rgb[c] * t);
                }
            }
        }
    }
    const bool lit = std::any_of(acc.begin(), acc.end(), [](const std::array<double, 3>& a) {
        return roundHalfUp(a[0]) + roundHalfUp(a[1]) + roundHalfUp(a[2]) > 0;
    });
    if (!lit) {
        return {};
    }
    const QRgb backdrop = qRgb(0x0B, 0x12, 0x20);
    return fillCells(rect, out, [&](std::size_t o, QRgb& rgb) {
        const int r = std::min(255, roundHalfUp(acc[o][0]));
        const int g = std::min(255, roundHalfUp(acc[o][1]));
        const int b = std::min(255, roundHalfUp(acc[o][2]));
        rgb = r + g + b > 0 ? qRgb(r, g, b) : backdrop;
        return true;
    });
}

}  // namespace tyx::desktop::raster
