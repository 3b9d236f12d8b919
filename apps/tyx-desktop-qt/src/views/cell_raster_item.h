#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tyx::desktop {

// Draws one image of cells, rasterised in C++, over an optional background colour. Painting runs
// as with a Canvas: `requestPaint()` asks for one `paintRequested()` in the next frame (several
// requests coalesce), whose handler calls one of the `show...` functions; `painted()` follows.
class CellRasterItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(CellRaster)
    // True while the item is in a window and can paint.
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit CellRasterItem(QQuickItem* parent = nullptr);

    bool available() const { return window() != nullptr; }

    Q_INVOKABLE void requestPaint();
    // Nothing but `background` (transparent when not given).
    Q_INVOKABLE void clear(const QColor& background = QColor());
    // Grey cells of `rows` (see raster::greyCells) smoothly stretched over `target`.
    Q_INVOKABLE void showGreyCells(const QVariantList& rows, int columns, int paintedRows, int sourceWidth,
                                   const QRectF& target);
    // A heat map of `values` (the bytes of a Float64Array) laid out as `gridWidth` x
    // `gridHeight`, pooled into `outWidth` x `outHeight` cells over `rect`. False when nothing
    // could be drawn.
    Q_INVOKABLE bool showPooledMap(const QByteArray& values, int gridWidth, int gridHeight, const QRectF& rect,
                                   int outWidth, int outHeight, double lo, double hi, const QColor& colour);
    // A composite of `layers`, each a map of "values" (Float64Array bytes), "width", "height",
    // "min", "max", "sum" and "colour". False when no cell is lit: the item then shows nothing.
    Q_INVOKABLE bool showComposite(const QVariantList& layers, const QRectF& rect, int outWidth, int outHeight);

    void paint(QPainter* painter) override;

signals:
    void availableChanged();
    void paintRequested();
    void painted();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void show(QImage image, const QRectF& target, bool smooth);

    QColor background_;
    QImage image_;
    QRectF target_;
    bool smooth_ = false;
    bool paintPending_ = false;
};

}  // namespace tyx::desktop
