#include "actions/roi_overlay.h"

#include <QDateTime>
#include <QLatin1String>

namespace tyx::desktop {

namespace {

const QString kShape = QStringLiteral("shape");
const QString kGeometry = QStringLiteral("geometry");
const QString kKind = QStringLiteral("kind");

struct ShapeWords {
    QString geometryShape;
    QString defaultType;
    QString scanKind;
};

ShapeWords wordsFor(const QString& overlayShape) {
    if (overlayShape == QLatin1String("point")) {
        return {QStringLiteral("point"), QStringLiteral("点"), QStringLiteral("Spot")};
    }
    if (overlayShape == QLatin1String("line")) {
        return {QStringLiteral("line"), QStringLiteral("线"), QStringLiteral("Line")};
    }
    return {QStringLiteral("rectangle"), QStringLiteral("矩形"), QStringLiteral("Map")};
}

QString pointLineOrBox(const QString& word) {
    if (word == QLatin1String("point") || word == QLatin1String("line")) {
        return word;
    }
    return QStringLiteral("box");
}

}  // namespace

QString overlayIdOf(const QVariantMap& overlay) {
    const QString roiId = overlay.value(QStringLiteral("roiId")).toString();
    return roiId.isEmpty() ? overlay.value(QStringLiteral("id")).toString() : roiId;
}

QString overlayShapeOf(const QVariantMap& overlay) {
    const QString shape = overlay.value(kShape).toString();
    if (!shape.isEmpty()) {
        return pointLineOrBox(shape);
    }
    return pointLineOrBox(overlay.value(kGeometry).toMap().value(kShape).toString());
}

QVariantMap normalizeRoiOverlay(QVariantMap overlay) {
    QString id = overlayIdOf(overlay);
    if (id.isEmpty()) {
        id = QStringLiteral("roi-%1-%2")
                 .arg(overlayShapeOf(overlay))
                 .arg(QDateTime::currentMSecsSinceEpoch());
    }
    overlay.insert(QStringLiteral("roiId"), id);
    overlay.insert(QStringLiteral("id"), id);

    if (!overlay.contains(kKind)) {
        overlay.insert(kKind, QStringLiteral("roi"));
    }
    const QString kind = overlay.value(kKind).toString();

    const QString shape = overlayShapeOf(overlay);
    const ShapeWords words = wordsFor(shape);
    overlay.insert(kShape, shape);
    if (!overlay.contains(QStringLiteral("type"))) {
        overlay.insert(QStringLiteral("type"), words.defaultType);
    }
    if (kind == QLatin1String("roi")) {
        overlay.insert(QStringLiteral("scanKind"), words.scanKind);
    }

    QVariantMap geometry = overlay.value(kGeometry).toMap();
    geometry.insert(kShape, words.geometryShape);
    for (const char* key : {"x1", "y1", "x2", "y2"}) {
        const QString name = QLatin1String(key);
        if (!geometry.contains(name)) {
            geometry.insert(name, overlay.value(name));  // invalid when the top level lacks it too
        }
    }
    for (const char* key : {"stepX", "stepY"}) {
        const QString name = QLatin1String(key);
        if (!geometry.contains(name)) {
            geometry.insert(name, overlay.contains(name) ? overlay.value(name) : QVariant(1));
        }
    }
    if (!geometry.contains(QStringLiteral("valid"))) {
        geometry.insert(QStringLiteral("valid"), true);
    }
    if (!geometry.contains(QStringLiteral("source"))) {
        geometry.insert(QStringLiteral("source"), QStringLiteral("image-page"));
    }
    overlay.insert(kGeometry, geometry);
    return overlay;
}

}  // namespace tyx::desktop
