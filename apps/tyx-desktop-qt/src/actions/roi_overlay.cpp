#include "actions/roi_overlay.h"

#include <QDateTime>
#include <QLatin1String>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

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


// ---- Values as the page's JavaScript reads them -------------------------------------------------

bool isNullish(const QVariant& v) {
    return !v.isValid() || v.metaType().id() == QMetaType::Nullptr;
}

bool isNumber(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// String(n): integers without a fraction, others in their shortest exact form, exponents from
// 1e21 and below 1e-6 as "1e+21" / "1e-7".
QString numberText(double n) {
    if (std::isnan(n)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(n)) {
        return n > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    if (n == 0) {
        return QStringLiteral("0");
    }
    const double magnitude = std::abs(n);
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        return QString::number(n, 'f', QLocale::FloatingPointShortest);
    }
    QString exponent = QString::number(n, 'e', QLocale::FloatingPointShortest);
    const qsizetype e = exponent.indexOf(u'e');
    while (exponent.size() > e + 3 && exponent.at(e + 2) == u'0') {
        exponent.remove(e + 2, 1);
    }
    return exponent;
}

// String(value); absent and null give "".
QString jsText(const QVariant& v) {
    if (isNullish(v)) {
        return {};
    }
    if (v.metaType().id() == QMetaType::Bool) {
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (isNumber(v)) {
        return numberText(v.toDouble());
    }
    if (v.metaType().id() == QMetaType::QVariantMap) {
        return QStringLiteral("[object Object]");
    }
    if (v.metaType().id() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& item : v.toList()) {
            parts.append(jsText(item));
        }
        return parts.join(u',');
    }
    return v.toString();
}

// Number(value): absent is NaN, null and blank text 0, text is read as a decimal (or 0x hex).
double jsNumber(const QVariant& v) {
    if (!v.isValid()) {
        return std::nan("");
    }
    if (v.metaType().id() == QMetaType::Nullptr) {
        return 0;
    }
    if (v.metaType().id() == QMetaType::Bool) {
        return v.toBool() ? 1 : 0;
    }
    if (isNumber(v)) {
        return v.toDouble();
    }
    if (v.metaType().id() == QMetaType::QVariantMap) {
        return std::nan("");
    }
    const QString text = jsText(v).trimmed();
    if (text.isEmpty()) {
        return 0;
    }
    bool ok = false;
    double n = 0;
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))) {
        n = static_cast<double>(text.mid(2).toULongLong(&ok, 16));
    } else {
        n = QLocale::c().toDouble(text, &ok);
    }
    return ok ? n : std::nan("");
}

// A finite number, else 0.
double numberOrZero(const QVariant& v) {
    const double n = jsNumber(v);
    return std::isfinite(n) ? n : 0;
}

double clampTo(double v, double lo, double hi) {
    return std::min(hi, std::max(lo, v));
}

// Math.round: halves go up.
double roundHalfUp(double v) {
    if (!std::isfinite(v)) {
        return v;
    }
    if (v < 0.5 && v >= -0.5) {
        return 0;
    }
    return std::floor(v + 0.5);
}

// n.toFixed(digits).
QString fixedText(double n, int digits) {
    if (!std::isfinite(n) || std::abs(n) >= 1e21) {
        return numberText(n);
    }
    return QString::number(n == 0 ? 0.0 : n, 'f', digits);
}

QString firstText(std::initializer_list<QVariant> candidates) {
    for (const QVariant& candidate : candidates) {
        QString text = jsText(candidate);
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

// ---- The page's words, colours and texts ---------------------------------------------------------

bool isAnnotation(const QString& kind) {
    return kind == QLatin1String("annotation");
}
bool isMeasurement(const QString& kind) {
    return kind == QLatin1String("measurement");
}

QString namePrefix(const QString& shape, const QString& kind) {
    if (isAnnotation(kind)) {
        return QStringLiteral("标注");
    }
    if (isMeasurement(kind)) {
        return QStringLiteral("测量");
    }
    return shape == QLatin1String("box") ? QStringLiteral("区域") : wordsFor(shape).defaultType;
}

QString typeText(const QString& shape, const QString& kind) {
    if (isAnnotation(kind) || isMeasurement(kind)) {
        return namePrefix(shape, kind);
    }
    return wordsFor(shape).defaultType;
}

// A stable colour of the shape's palette picked by a hash of the id; annotations and
// measurements have one colour each.
QString colourFromId(const QString& id, const QString& shape, const QString& kind) {
    if (isAnnotation(kind)) {
        return QStringLiteral("#38BDF8");
    }
    if (isMeasurement(kind)) {
        return QStringLiteral("#F97316");
    }
    static const char* const kPoint[] = {"#22C55E", "#16A34A", "#4ADE80", "#15803D", "#86EFAC", "#10B981"};
    static const char* const kLine[] = {"#A855F7", "#7C3AED", "#C084FC", "#6D28D9", "#D8B4FE", "#8B5CF6"};
    static const char* const kBox[] = {"#FACC15", "#EAB308", "#FDE047", "#CA8A04", "#FEF08A", "#F59E0B"};
    std::uint64_t h = 0;
    for (const QChar c : id) {
        h = (h * 31 + c.unicode()) % 4294967296ULL;
    }
    const char* const* palette = shape == QLatin1String("point") ? kPoint
                                 : shape == QLatin1String("line") ? kLine : kBox;
    return QLatin1String(palette[h % 6]);
}

QString detailText(const QString& shape, const QString& kind, double x1, double y1, double x2, double y2) {
    if (isAnnotation(kind) || shape == QLatin1String("point")) {
        return QStringLiteral("X: ") + numberText(roundHalfUp(x2)) + QStringLiteral(" px   Y: ")
               + numberText(roundHalfUp(y2)) + QStringLiteral(" px");
    }
    if (isMeasurement(kind) || shape == QLatin1String("line")) {
        const double length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
        return QStringLiteral("长度: ") + fixedText(length, 1) + QStringLiteral(" px");
    }
    return fixedText(std::abs(x2 - x1), 1) + QStringLiteral(" px × ") + fixedText(std::abs(y2 - y1), 1)
           + QStringLiteral(" px");
}

QString durationText(double us) {
    if (!(us > 0)) {
        return QStringLiteral("—");
    }
    if (us >= 1000) {
        return fixedText(us / 1000, 1) + QStringLiteral(" ms");
    }
    return numberText(roundHalfUp(us)) + QStringLiteral(" µs");
}

QString sampleText(double value, const QString& shape) {
    if (!(value > 0)) {
        return QStringLiteral("—");
    }
    const QString unit = shape == QLatin1String("line")    ? QStringLiteral(" s")
                         : shape == QLatin1String("point") ? QStringLiteral(" 计数")
                                                           : QStringLiteral(" 帧");
    return numberText(value) + unit;
}

// A scan-profile override: a given number of at least 0, else -1.
double overrideValue(const QVariant& v) {
    const bool blank = isNullish(v) || (v.metaType().id() == QMetaType::QString && v.toString().isEmpty());
    const double n = jsNumber(v);
    return !blank && std::isfinite(n) && n >= 0 ? n : -1;
}

bool isTrue(const QVariant& v) {
    return v.metaType().id() == QMetaType::Bool && v.toBool();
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

namespace {

// What the page reads of one record: the value at the top level, else the geometry's.
struct PageSource {
    const QVariantMap& top;
    QVariantMap geometry;

    QVariant pick(const QString& key) const {
        const QVariant own = top.value(key);
        return isNullish(own) ? geometry.value(key) : own;
    }
    QVariant operator[](const char* key) const { return top.value(QLatin1String(key)); }
};

struct PageImage {
    double width;
    double height;
};

double pickedStep(const PageSource& o, const QString& key) {
    const QVariant step = o.pick(key);
    return isNullish(step) ? 1 : numberOrZero(step);
}

double positionOr(const QVariant& v, double high, double fallback) {
    return isNullish(v) ? fallback : clampTo(numberOrZero(v), 0, high);
}

// The dwell, sample and scan-size texts and the per-region overrides of the scan profile.
void writeScanTexts(QVariantMap& roi, const PageSource& o, const QString& shape, const QVariantMap& defaults) {
    const bool point = shape == QLatin1String("point");
    const bool line = shape == QLatin1String("line");
    const char* dwellKey = point ? "pointDwellTimeUs" : line ? "linePixelDwellTimeUs" : "mapPixelDwellTimeUs";
    const char* sampleKey = point ? "maxPulseCount" : line ? "maxLiveTimeS" : "mapFrameCount";
    const double ownDwell = numberOrZero(o["dwellTimeUs"]);
    const double ownSamples = numberOrZero(o["sampleCount"]);
    const double dwell = ownDwell > 0 ? ownDwell : numberOrZero(defaults.value(QLatin1String(dwellKey)));
    const double samples = ownSamples > 0 ? ownSamples : numberOrZero(defaults.value(QLatin1String(sampleKey)));
    const double lineDelay = std::max(0.0, numberOrZero(o["lineDelayUs"]));
    const double scanW = numberOrZero(o["scanWidthPx"]);
    const double scanH = numberOrZero(o["scanHeightPx"]);

    roi.insert(QStringLiteral("dwellTimeText"), durationText(dwell));
    roi.insert(QStringLiteral("sampleCountText"), sampleText(samples, shape));
    roi.insert(QStringLiteral("lineDelayText"), durationText(lineDelay));
    roi.insert(QStringLiteral("effectiveDwellText"), durationText(dwell));
    roi.insert(QStringLiteral("effectiveSampleText"), sampleText(samples, shape));
    roi.insert(QStringLiteral("scanSizeText"),
               scanW > 0 && scanH > 0 && !point ? numberText(roundHalfUp(scanW)) + QStringLiteral(" × ")
                                                      + numberText(roundHalfUp(scanH)) + QStringLiteral(" px")
                                                : QString());
    const std::pair<const char*, const char*> overrides[] = {
        {"overrideDwellUs", "dwellTimeUs"}, {"overrideSampleCount", "sampleCount"},
        {"overrideLineDelayUs", "lineDelayUs"}, {"overrideScanWidthPx", "scanWidthPx"},
        {"overrideScanHeightPx", "scanHeightPx"}};
    for (const auto& [field, key] : overrides) {
        roi.insert(QLatin1String(field), overrideValue(o[key]));
    }
    roi.insert(QStringLiteral("hasScanProfileOverride"), isTrue(o["hasScanProfileOverride"]));
}

QVariantMap pageGeometry(const QVariantMap& roi, const QVariantMap& given, const QString& shape,
                         const QVariant& coordinateSpace) {
    QVariantMap geometry;
    geometry.insert(kShape, wordsFor(shape).geometryShape);
    for (const char* key : {"x1", "y1", "x2", "y2", "stepX", "stepY"}) {
        geometry.insert(QLatin1String(key), roi.value(QLatin1String(key)));
    }
    const QVariant valid = given.value(QStringLiteral("valid"));
    geometry.insert(QStringLiteral("valid"), valid.isValid() ? isTrue(valid) : true);
    const QString source = jsText(given.value(QStringLiteral("source")));
    geometry.insert(QStringLiteral("source"), source.isEmpty() ? QStringLiteral("image-page") : source);
    geometry.insert(QStringLiteral("coordinateSpace"), coordinateSpace);
    return geometry;
}

}  // namespace

QVariantMap roiPageRecord(const QVariantMap& source, const QVariantMap& page) {
    const QVariant givenGeometry = source.value(kGeometry);
    const PageSource o{source, givenGeometry.metaType().id() == QMetaType::QVariantMap ? givenGeometry.toMap()
                                                                                      : QVariantMap()};
    const PageImage size{numberOrZero(page.value(QStringLiteral("imageWidth"))),
                         numberOrZero(page.value(QStringLiteral("imageHeight")))};
    const QVariantMap image = page.value(QStringLiteral("image")).toMap();
    const QVariant coordinateSpace = page.value(QStringLiteral("coordinateSpace"));

    const QString givenKind = jsText(o["kind"]);
    const QString kind = isAnnotation(givenKind) || isMeasurement(givenKind) ? givenKind : QStringLiteral("roi");
    const QString shape = pointLineOrBox(firstText({o["shape"], o.geometry.value(kShape)}));
    const QString id = firstText({o["roiId"], o["id"], o["overlayId"]});
    const QString givenName = jsText(o["name"]);
    const QString givenLabel = jsText(o["label"]);
    const QString name = firstText({givenName, givenLabel, namePrefix(shape, kind)});
    const QString colour = firstText({o["color"], colourFromId(id, shape, kind)});

    QVariantMap roi;
    roi.insert(QStringLiteral("roiId"), id);
    roi.insert(QStringLiteral("id"), id);
    roi.insert(QStringLiteral("overlayId"), firstText({o["overlayId"], id}));
    roi.insert(kKind, kind);
    roi.insert(kShape, shape);
    roi.insert(QStringLiteral("type"), firstText({o["type"], typeText(shape, kind)}));
    roi.insert(QStringLiteral("name"), name);
    roi.insert(QStringLiteral("label"), firstText({givenLabel, givenName}));

    const double x1 = clampTo(numberOrZero(o.pick(QStringLiteral("x1"))), 0, size.width);
    const double y1 = clampTo(numberOrZero(o.pick(QStringLiteral("y1"))), 0, size.height);
    const double x2 = clampTo(numberOrZero(o.pick(QStringLiteral("x2"))), 0, size.width);
    const double y2 = clampTo(numberOrZero(o.pick(QStringLiteral("y2"))), 0, size.height);
    roi.insert(QStringLiteral("detail"), firstText({o["detail"], detailText(shape, kind, x1, y1, x2, y2)}));
    writeScanTexts(roi, o, shape, page.value(QStringLiteral("defaults")).toMap());
    roi.insert(QStringLiteral("x1"), x1);
    roi.insert(QStringLiteral("y1"), y1);
    roi.insert(QStringLiteral("x2"), x2);
    roi.insert(QStringLiteral("y2"), y2);
    roi.insert(QStringLiteral("x"), positionOr(o["x"], size.width, x2));
    roi.insert(QStringLiteral("y"), positionOr(o["y"], size.height, y2));
    roi.insert(QStringLiteral("stepX"), pickedStep(o, QStringLiteral("stepX")));
    roi.insert(QStringLiteral("stepY"), pickedStep(o, QStringLiteral("stepY")));

    roi.insert(QStringLiteral("color"), colour);
    roi.insert(QStringLiteral("dotColor"), firstText({o["dotColor"], colour}));
    roi.insert(QStringLiteral("imageAssetId"),
               firstText({o["imageAssetId"], image.value(QStringLiteral("imageAssetId")), image.value(QStringLiteral("id"))}));
    roi.insert(QStringLiteral("projectNodeId"), firstText({o["projectNodeId"], image.value(QStringLiteral("nodeId"))}));
    roi.insert(QStringLiteral("targetSlotNodeId"), jsText(o["targetSlotNodeId"]));
    roi.insert(QStringLiteral("imageWidth"), isNullish(o["imageWidth"]) ? size.width : numberOrZero(o["imageWidth"]));
    roi.insert(QStringLiteral("imageHeight"), isNullish(o["imageHeight"]) ? size.height : numberOrZero(o["imageHeight"]));
    roi.insert(QStringLiteral("scanKind"), kind == QLatin1String("roi") ? wordsFor(shape).scanKind : jsText(o["scanKind"]));
    roi.insert(QStringLiteral("lockedResult"), isTrue(o["lockedResult"]));
    roi.insert(QStringLiteral("coordinateSpace"), coordinateSpace);
    roi.insert(kGeometry, pageGeometry(roi, o.geometry, shape, coordinateSpace));
    if (isAnnotation(kind)) {
        roi.insert(QStringLiteral("text"), firstText({o["text"], name}));
    }
    return roi;
}

}  // namespace tyx::desktop
