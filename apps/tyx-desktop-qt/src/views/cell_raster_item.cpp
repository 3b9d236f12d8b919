#include "views/cell_raster_item.h"

#include <QPainter>
#include <QVariantMap>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "views/cell_raster.h"

namespace tyx::desktop {

namespace {

// The doubles of a Float64Array's bytes, read in place when they are aligned (they normally are),
// else from `copy`; a trailing partial value is ignored.
std::span<const double> doublesOf(const QByteArray& bytes, std::vector<double>& copy) {
    const std::size_t count = static_cast<std::size_t>(bytes.size()) / sizeof(double);
    if (count == 0) {
        return {};
    }
    const void* data = bytes.constData();
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(double) == 0) {
        return {static_cast<const double*>(data), count};
    }
    copy.resize(count);
    std::memcpy(copy.data(), data, count * sizeof(double));
    return copy;
}

raster::GridSize gridOf(const QVariant& width, const QVariant& height) {
    bool wOk = false;
    bool hOk = false;
    const int w = width.toInt(&wOk);
    const int h = height.toInt(&hOk);
    return wOk && hOk ? raster::GridSize{w, h} : raster::GridSize{};
}

}  // namespace

CellRasterItem::CellRasterItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void CellRasterItem::requestPaint() {
    paintPending_ = true;
    polish();
}

void CellRasterItem::updatePolish() {
    if (!paintPending_) {
        return;
    }
    paintPending_ = false;
    emit paintRequested();
    update();
    emit painted();
}

void CellRasterItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        emit availableChanged();
        if (paintPending_ && window() != nullptr) {
            polish();
        }
    }
}

void CellRasterItem::clear(const QColor& background) {
    background_ = background;
    image_ = QImage();
}

void CellRasterItem::show(QImage image, const QRectF& target, bool smooth) {
    image_ = std::move(image);
    target_ = target;
    smooth_ = smooth;
}

void CellRasterItem::showGreyCells(const QVariantList& rows, int columns, int paintedRows, int sourceWidth,
                                   const QRectF& target) {
    show(raster::greyCells(rows, columns, paintedRows, sourceWidth), target, true);
}

bool CellRasterItem::showPooledMap(const QByteArray& values, int gridWidth, int gridHeight, const QRectF& rect,
                                   int outWidth, int outHeight, double lo, double hi, const QColor& colour) {
    std::vector<double> copy;
    const std::span<const double> cells = doublesOf(values, copy);
    raster::PlacedImage placed = raster::pooledRampMap(cells, {gridWidth, gridHeight}, rect, {outWidth, outHeight},
                                                       lo, hi, colour.rgb());
    const QRectF target(placed.origin, placed.image.size());
    show(std::move(placed.image), target, false);
    return !image_.isNull();
}

bool CellRasterItem::showComposite(const QVariantList& layers, const QRectF& rect, int outWidth, int outHeight) {
    // The bytes and any aligned copies stay alive until the composite is drawn.
    const auto count = static_cast<std::size_t>(layers.size());
    std::vector<QByteArray> bytes(count);
    std::vector<std::vector<double>> copies(count);
    std::vector<raster::CompositeLayer> parts;
    parts.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const QVariantMap layer = layers.at(static_cast<qsizetype>(k)).toMap();
        bytes[k] = layer.value(QStringLiteral("values")).toByteArray();
        raster::CompositeLayer part;
        part.values = doublesOf(bytes[k], copies[k]);
        part.grid = gridOf(layer.value(QStringLiteral("width")), layer.value(QStringLiteral("height")));
        part.min = layer.value(QStringLiteral("min")).toDouble();
        part.max = layer.value(QStringLiteral("max")).toDouble();
        part.sum = layer.value(QStringLiteral("sum")).toDouble();
        part.colour = QColor(layer.value(QStringLiteral("colour")).toString()).rgb();
        parts.push_back(part);
    }
    raster::PlacedImage placed = raster::compositeMap(parts, rect, {outWidth, outHeight});
    const QRectF target(placed.origin, placed.image.size());
    show(std::move(placed.image), target, false);
    return !image_.isNull();
}

void CellRasterItem::paint(QPainter* painter) {
    if (background_.isValid() && background_.alpha() > 0) {
        painter->fillRect(QRectF(0, 0, width(), height()), background_);
    }
    if (!image_.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth_);
        painter->drawImage(target_, image_);
    }
}

}  // namespace tyx::desktop
