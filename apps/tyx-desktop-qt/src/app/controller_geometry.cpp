/*
 * Translates between the loosely keyed overlay maps the pages work with and the typed region,
 * project and object records. An overlay holds its corners twice, at the top level and in a nested
 * "geometry" map; the functions that read corners prefer the nested copy and the ones that write
 * them fill both. Shape text becomes a shape number first, and the typed region, scan kind and
 * result slot follow from such numbers. Nothing here keeps state between calls, so results depend
 * on the arguments alone, and the pointers returned by the tree and area searches point into the
 * project that was passed in. The last functions prepare calibration, time and pixel data of a
 * scan.
 */
#include "app/controller_geometry.h"

#include <QDateTime>
#include <QVariant>
#include <algorithm>
#include <limits>

#include "tyx/scan/scan_plan.h"
#include "tyx/settings/calibration_fits.h"

namespace tyx::desktop {

namespace {

// QString::fromStdString decodes the bytes as UTF-8, so stored names in any script survive.
QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Latin-1 is enough here because the key names passed in are plain ASCII; stored text goes through
// fromUtf8 instead.
QString key(const char* text) { return QString::fromLatin1(text); }

// The top-level "shape" wins and the nested one is only a fallback, the reverse of the precedence
// resolveOverlayGeometry uses for corners. An empty string counts as absent, so the result is
// empty only when neither place names a shape.
QString overlayShapeText(const QVariantMap& overlay) {
    QString shape = overlay.value(QStringLiteral("shape")).toString();
    if (shape.isEmpty()) {
        shape = overlay.value(QStringLiteral("geometry")).toMap().value(QStringLiteral("shape")).toString();
    }
    return shape;
}

// A missing value gives empty text even when a unit is set, while a present zero is still shown.
// For example 20.0 with "kV" gives "20 kV", and without a unit just "20".
QString quantityText(const std::optional<double>& value, const std::string& unit) {
    if (!value) {
        return {};
    }
    QString text = trimTrailingZeros(*value);
    if (!unit.empty()) {
        text += QLatin1Char(' ') + fromUtf8(unit);
    }
    return text;
}

// Works on the enumerator's number, so renumbering the enum would change the names without a
// compile error. Numbers outside 1 and 2 read as "UNKNOWN".
QString coatingStateName(models::CoatingState state) {
    switch (static_cast<int>(state)) {
        case 1: return QStringLiteral("NO");
        case 2: return QStringLiteral("YES");
        default: return QStringLiteral("UNKNOWN");
    }
}

// Depends on the enum's numbers in the same way as coatingStateName.
QString surfaceFlatnessName(models::SurfaceFlatness flatness) {
    switch (static_cast<int>(flatness)) {
        case 1: return QStringLiteral("FLAT");
        case 2: return QStringLiteral("NOT_FLAT");
        default: return QStringLiteral("UNKNOWN");
    }
}

}  // namespace

QString objectPaletteColor(int index) {
    // The negative case is handled first because % keeps the sign in C++, and a negative slot cast
    // to size_t would index far outside the palette. Index 7 gives 7 % 6 = 1, the second colour.
    const int slot = index < 0 ? 0 : index % int(kObjectPalette.size());
    return QString::fromLatin1(kObjectPalette[std::size_t(slot)]);
}

// The match is case-sensitive, and "rectangle", unknown words and a missing shape all end at 0.
// The numbers have to agree with models::OverlayShapeKind, because resolveOverlayGeometry casts
// them straight to it.
int resolveOverlayShapeKind(const QVariantMap& overlay) {
    const QString shape = overlayShapeText(overlay);
    if (shape == QStringLiteral("point")) {
        return 1;
    }
    if (shape == QStringLiteral("line")) {
        return 2;
    }
    if (shape == QStringLiteral("grid")) {
        return 3;
    }
    return 0;
}

// Shape numbers and scan numbers are two different scales: a point is shape 1 but scan 0, and a
// line is shape 2 but scan 1.
int overlayScanKind(const QVariantMap& overlay) {
    const QString kind = overlay.value(QStringLiteral("kind")).toString();
    // Regions are decided by shape alone, and their "scanKind" text is not consulted here. Grids
    // (3) and rectangles (0) both fall to the default, a map.
    if (kind.isEmpty() || kind == QStringLiteral("roi")) {
        switch (resolveOverlayShapeKind(overlay)) {
            case 1: return 0;
            case 2: return 1;
            default: return 2;
        }
    }
    const QString scanKind = overlay.value(QStringLiteral("scanKind")).toString();
    if (scanKind == QStringLiteral("Line")) {
        return 1;
    }
    if (scanKind == QStringLiteral("Map")) {
        return 2;
    }
    if (scanKind == QStringLiteral("Image")) {
        return 3;
    }
    // "Spot", an unknown word and a missing "scanKind" all end here.
    return 0;
}

// Produces whole-pixel corners: fractions held in the map do not survive the conversion to int,
// and a corner found in neither place reads as 0.
models::RoiGeometry resolveOverlayGeometry(const QVariantMap& overlay) {
    const QVariantMap geometryMap = overlay.value(QStringLiteral("geometry")).toMap();
    // The choice is made per key and by presence, not by value: a nested x1 of 0 beats a top-level
    // x1 of 40, while a nested map without x1 lets the 40 through.
    const auto read = [&](const char* name) {
        const QString k = key(name);
        return geometryMap.contains(k) ? geometryMap.value(k).toInt() : overlay.value(k).toInt();
    };
    models::RoiGeometry geometry;
    geometry.shape = static_cast<models::OverlayShapeKind>(resolveOverlayShapeKind(overlay));
    geometry.x1 = read("x1");
    geometry.y1 = read("y1");
    geometry.x2 = read("x2");
    geometry.y2 = read("y2");
    const QString spaceKey = QStringLiteral("coordinateSpace");
    const QString space =
        geometryMap.contains(spaceKey) ? geometryMap.value(spaceKey).toString() : overlay.value(spaceKey).toString();
    // An overlay that names no coordinate space, such as one fresh from overlayToScanTarget, is
    // taken to be in image pixels.
    geometry.coordinateSpace = space.isEmpty() ? std::string("image-pixel") : space.toStdString();
    geometry.stepX = 1;
    geometry.stepY = 1;
    geometry.valid = true;
    geometry.source = "image-page";
    // This has to come after the corners are read: it overwrites whatever second corner the
    // overlay held, so a point always has zero extent.
    if (geometry.shape == models::OverlayShapeKind::Point) {
        geometry.x2 = geometry.x1;
        geometry.y2 = geometry.y1;
    }
    return geometry;
}

// Both copies of the corners must change together. If only the top level were written, the next
// resolveOverlayGeometry would still return the old nested corners. The shape, steps and source of
// the geometry are not written back.
void applyRoiGeometryToOverlay(QVariantMap& overlay, const models::RoiGeometry& geometry) {
    overlay.insert(QStringLiteral("x1"), geometry.x1);
    overlay.insert(QStringLiteral("y1"), geometry.y1);
    overlay.insert(QStringLiteral("x2"), geometry.x2);
    overlay.insert(QStringLiteral("y2"), geometry.y2);
    overlay.insert(QStringLiteral("x"), geometry.x2);
    overlay.insert(QStringLiteral("y"), geometry.y2);
    const QString space = fromUtf8(geometry.coordinateSpace);
    // toMap returns a copy, so the edits below reach the overlay only through the final insert of
    // "geometry". Starting from the existing map keeps keys such as "shape".
    QVariantMap geometryMap = overlay.value(QStringLiteral("geometry")).toMap();
    geometryMap.insert(QStringLiteral("x1"), geometry.x1);
    geometryMap.insert(QStringLiteral("y1"), geometry.y1);
    geometryMap.insert(QStringLiteral("x2"), geometry.x2);
    geometryMap.insert(QStringLiteral("y2"), geometry.y2);
    geometryMap.insert(QStringLiteral("valid"), geometry.valid);
    geometryMap.insert(QStringLiteral("coordinateSpace"), space);
    overlay.insert(QStringLiteral("coordinateSpace"), space);
    overlay.insert(QStringLiteral("geometry"), geometryMap);
}

scan::RoiGeometry toScanRoiGeometry(const models::RoiGeometry& geometry) {
    scan::RoiGeometry region;
    // The cast carries the number over unchanged, so the two OverlayShapeKind enums must keep the
    // same values. The source text has no counterpart in this copy.
    region.shape = static_cast<scan::OverlayShapeKind>(geometry.shape);
    region.x1 = geometry.x1;
    region.y1 = geometry.y1;
    region.x2 = geometry.x2;
    region.y2 = geometry.y2;
    region.coordinate_space = geometry.coordinateSpace;
    region.step_x = geometry.stepX;
    region.step_y = geometry.stepY;
    region.valid = geometry.valid;
    return region;
}

// Leaves the clamping rules to the scan module and takes back only the corners and the valid flag;
// shape, steps, coordinate space and source stay as given. Width and height are cast to unsigned,
// so they must not be negative. Callers need to check valid on the result, since clamping may
// change it.
models::RoiGeometry clampRoiGeometryToImage(const models::RoiGeometry& geometry, int width, int height,
                                            const std::string& imageAssetId) {
    // The factory is told only the width, so both visible sizes are set afterwards; otherwise an
    // image that is not square would not have its own height as the limit.
    scan::ImageScanGeometry image = scan::make_image_scan_geometry(static_cast<std::uint32_t>(width), imageAssetId);
    image.visible_width = static_cast<std::uint32_t>(width);
    image.visible_height = static_cast<std::uint32_t>(height);
    const scan::RoiGeometry clamped = scan::clamp_roi_to_image(image, toScanRoiGeometry(geometry));
    models::RoiGeometry result = geometry;
    result.x1 = clamped.x1;
    result.y1 = clamped.y1;
    result.x2 = clamped.x2;
    result.y2 = clamped.y2;
    result.valid = clamped.valid;
    return result;
}

// objectRow passes an object's kind through here as a number, so the cases depend on the values of
// that enum.
QString analysisGeometryKindName(int kind) {
    switch (kind) {
        case 0: return QStringLiteral("point");
        case 1: return QStringLiteral("line");
        default: return QStringLiteral("area");
    }
}

const models::AreaRecord* findProjectImageNode(const models::ProjectSnapshot& project, std::string_view nodeId) {
    if (project.areas.empty()) {
        return nullptr;
    }
    // The root is compared on its own, so finding it does not depend on whether find_by_id looks
    // at the node it is called on.
    const models::ProjectTreeNode* node =
        project.rootNode.id == nodeId ? &project.rootNode : project.rootNode.find_by_id(nodeId);
    // Any kind of node may lead to an area as long as it carries an area id, so a result node with
    // one resolves as well as the area node itself.
    if (node != nullptr && node->areaId) {
        for (const models::AreaRecord& area : project.areas) {
            if (area.areaId == *node->areaId) {
                return &area;
            }
        }
    }
    // Reached when the node is unknown, carries no area id, or names an area that is not in the
    // list. The caller cannot tell this fallback from a real match. The pointer refers into
    // project.areas and lasts only as long as that vector is left unchanged.
    return &project.areas.front();
}

const models::ProjectTreeNode* findAreaTreeNode(const models::ProjectTreeNode& node, std::string_view areaId) {
    // The kind is checked because other nodes can carry an area id too. Empty ids are skipped, so
    // searching for an empty id finds nothing instead of the first unassigned area.
    if (node.kind == models::ProjectNodeKind::Area && node.areaId && !node.areaId->empty() && *node.areaId == areaId) {
        return &node;
    }
    // A node is tested before its children and the search stops at the first hit, so with
    // duplicate area ids the one met first in tree order wins.
    for (const models::ProjectTreeNode& child : node.children) {
        if (const models::ProjectTreeNode* found = findAreaTreeNode(child, areaId)) {
            return found;
        }
    }
    return nullptr;
}

std::string targetSlotNodeIdForGeometry(const models::ProjectSnapshot& project, std::string_view nodeId,
                                        int shapeKind) {
    // The id is tried as a tree node id first and as an area id only after that fails, so a node
    // id wins where both would match.
    const models::ProjectTreeNode* node =
        project.rootNode.id == nodeId ? &project.rootNode : project.rootNode.find_by_id(nodeId);
    if (node == nullptr) {
        node = findAreaTreeNode(project.rootNode, nodeId);
    }
    if (node == nullptr) {
        return {};
    }
    // Every area carries one slot per result kind; grids and areas share the surface slot.
    models::ProjectNodeKind wanted = models::ProjectNodeKind::SurfaceResults;
    // Only points and lines leave the surface slot; shape numbers 0 and 3 keep it.
    if (shapeKind == static_cast<int>(models::OverlayShapeKind::Point)) {
        wanted = models::ProjectNodeKind::PointResults;
    } else if (shapeKind == static_cast<int>(models::OverlayShapeKind::Line)) {
        wanted = models::ProjectNodeKind::LineResults;
    }
    // Only direct children are looked at, so the id has to name the node that holds the slots. An
    // id of a slot itself gives an empty result unless that slot has a matching child.
    for (const models::ProjectTreeNode& child : node->children) {
        if (child.kind == wanted) {
            return child.id;
        }
    }
    return {};
}

// Builds the overlay in the form the other functions here read back: "kind" is "roi", so
// overlayScanKind goes by its shape, and the corners are stored at both levels.
QVariantMap overlayToScanTarget(const models::GeometryReference& geometry, int index, const QString& defaultName) {
    QVariantMap overlay;
    const QString id = fromUtf8(geometry.geometryId);
    overlay.insert(QStringLiteral("id"), id);
    overlay.insert(QStringLiteral("roiId"), id);
    overlay.insert(QStringLiteral("kind"), QStringLiteral("roi"));
    const QString label = fromUtf8(geometry.label);
    // A label equal to the id counts as no label. The overlay then gets defaultName as its "name"
    // and no "label" key at all.
    if (!label.isEmpty() && label != id) {
        overlay.insert(QStringLiteral("name"), label);
        overlay.insert(QStringLiteral("label"), label);
    } else {
        overlay.insert(QStringLiteral("name"), defaultName);
    }
    overlay.insert(QStringLiteral("imageAssetId"), fromUtf8(geometry.sourceAssetId));
    overlay.insert(QStringLiteral("projectNodeId"), fromUtf8(geometry.areaId));
    overlay.insert(QStringLiteral("targetSlotNodeId"), fromUtf8(geometry.linkedTaskId));
    // A region counts as locked as soon as a result payload is linked to it.
    overlay.insert(QStringLiteral("lockedResult"), !geometry.linkedPayloadId.empty());
    overlay.insert(QStringLiteral("color"), objectPaletteColor(index));

    QString shape = QStringLiteral("rectangle");
    // A multiline is reduced to a plain line, and any kind not listed here stays a rectangle.
    if (geometry.kind == "point") {
        shape = QStringLiteral("point");
    } else if (geometry.kind == "line" || geometry.kind == "multiline") {
        shape = QStringLiteral("line");
    } else if (geometry.kind == "grid") {
        shape = QStringLiteral("grid");
    }
    overlay.insert(QStringLiteral("shape"), shape);
    QString scanKind = QStringLiteral("Map");
    if (shape == QStringLiteral("point")) {
        scanKind = QStringLiteral("Spot");
    } else if (shape == QStringLiteral("line")) {
        // The style hint is reached only for rectangles and grids; a point or line carrying it
        // still becomes "Spot" or "Line".
        scanKind = QStringLiteral("Line");
    } else if (geometry.styleHint == "scan-kind:image") {
        scanKind = QStringLiteral("Image");
    }
    overlay.insert(QStringLiteral("scanKind"), scanKind);

    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    // A rectangle takes precedence over points and is turned from origin and size into two
    // corners: x 10 with width 5 gives x1 10 and x2 15. From a point list only the first and last
    // entries count, so a single point gives two equal corners and the bends of a multiline are
    // dropped. With neither, all corners stay 0.
    if (geometry.rect) {
        x1 = geometry.rect->x;
        y1 = geometry.rect->y;
        x2 = geometry.rect->x + geometry.rect->width;
        y2 = geometry.rect->y + geometry.rect->height;
    } else if (!geometry.points.empty()) {
        x1 = geometry.points.front().x;
        y1 = geometry.points.front().y;
        x2 = geometry.points.back().x;
        y2 = geometry.points.back().y;
    }
    overlay.insert(QStringLiteral("x1"), x1);
    overlay.insert(QStringLiteral("y1"), y1);
    overlay.insert(QStringLiteral("x2"), x2);
    overlay.insert(QStringLiteral("y2"), y2);
    overlay.insert(QStringLiteral("x"), x2);
    overlay.insert(QStringLiteral("y"), y2);
    // Sizes of 1 or less are treated as unknown and the key is left out, so readers must be ready
    // for it to be missing.
    if (geometry.imageWidth && *geometry.imageWidth > 1) {
        overlay.insert(QStringLiteral("imageWidth"), int(*geometry.imageWidth));
    }
    if (geometry.imageHeight && *geometry.imageHeight > 1) {
        overlay.insert(QStringLiteral("imageHeight"), int(*geometry.imageHeight));
    }
    overlay.insert(QStringLiteral("geometry"), QVariantMap{{QStringLiteral("shape"), shape},
                                                           {QStringLiteral("x1"), x1},
                                                           {QStringLiteral("y1"), y1},
                                                           {QStringLiteral("x2"), x2},
                                                           {QStringLiteral("y2"), y2},
                                                           {QStringLiteral("valid"), true}});
    return overlay;
}

QVariantMap findOverlayById(const QVariantList& overlays, const QString& id) {
    for (const QVariant& entry : overlays) {
        const QVariantMap overlay = entry.toMap();
        // "id" is consulted only when "roiId" is empty, so an overlay whose "roiId" differs is
        // passed over even if its "id" matches. The result is a copy; changing it does not change
        // the list.
        QString overlayId = overlay.value(QStringLiteral("roiId")).toString();
        if (overlayId.isEmpty()) {
            overlayId = overlay.value(QStringLiteral("id")).toString();
        }
        if (overlayId == id) {
            return overlay;
        }
    }
    return {};
}

QString imageAssetDisplayName(const QVariantList& assets, const QString& assetId) {
    for (const QVariant& entry : assets) {
        const QVariantMap asset = entry.toMap();
        // The first match ends the search even if it has no name, so empty text can mean either an
        // unnamed asset or an unknown one.
        if (asset.value(QStringLiteral("imageAssetId")).toString() == assetId ||
            asset.value(QStringLiteral("id")).toString() == assetId) {
            const QString displayName = asset.value(QStringLiteral("displayName")).toString();
            return displayName.isEmpty() ? asset.value(QStringLiteral("name")).toString() : displayName;
        }
    }
    return {};
}

// Identity, colour and acquisition state come from the record, position and scan kind from the
// overlay. With an empty overlay the row is still complete enough to list: the shape falls back to
// the object's type and x and y become 0.
QVariantMap objectRow(const AcquisitionObjectState& object, const QVariantMap& overlay, const QVariantList& assets) {
    const QString id = fromUtf8(object.id);
    const QString type = analysisGeometryKindName(static_cast<int>(object.kind));
    const QVariantMap geometry = overlay.value(QStringLiteral("geometry")).toMap();
    QString shape = overlayShapeText(overlay);
    if (shape.isEmpty()) {
        shape = type;
    }
    const QString imageAssetId = fromUtf8(object.imageAssetId);
    // "x" and "y" are the second corner, matching what applyRoiGeometryToOverlay writes. The
    // nested map is preferred here too, and by presence, so a nested 0 is kept.
    QVariantMap row{
        {QStringLiteral("id"), id},
        {QStringLiteral("roiId"), id},
        {QStringLiteral("name"), fromUtf8(object.name)},
        {QStringLiteral("type"), type},
        {QStringLiteral("shape"), shape},
        {QStringLiteral("color"), fromUtf8(object.color)},
        {QStringLiteral("imageAssetId"), imageAssetId},
        {QStringLiteral("imageAssetName"), imageAssetDisplayName(assets, imageAssetId)},
        {QStringLiteral("projectNodeId"), fromUtf8(object.projectNodeId)},
        {QStringLiteral("targetSlotNodeId"), fromUtf8(object.targetSlotNodeId)},
        {QStringLiteral("scanKind"), overlay.value(QStringLiteral("scanKind"))},
        {QStringLiteral("lockedResult"), overlay.value(QStringLiteral("lockedResult"))},
        {QStringLiteral("x"), geometry.contains(QStringLiteral("x2")) ? geometry.value(QStringLiteral("x2")).toDouble()
                                                                      : overlay.value(QStringLiteral("x")).toDouble()},
        {QStringLiteral("y"), geometry.contains(QStringLiteral("y2")) ? geometry.value(QStringLiteral("y2")).toDouble()
                                                                      : overlay.value(QStringLiteral("y")).toDouble()},
        {QStringLiteral("geometry"), geometry},
        // A spectrum held in memory only is not done, whatever its run reached.
        {QStringLiteral("status"), object.saveError.empty() ? objectStatusName(object.status) : QStringLiteral("unsaved")},
        {QStringLiteral("saveError"), fromUtf8(object.saveError)},
        {QStringLiteral("incomplete"), object.incomplete},
        {QStringLiteral("hasSpectrum"), object.hasSpectrum},
        {QStringLiteral("overlayId"), fromUtf8(object.overlayId)},
    };
    // These three keys appear together once there is any trace of an acquisition. Before that they
    // are absent rather than zero, so a reader must check for them.
    if (object.hasSpectrum || object.channelCount > 0 || !object.acquiredAt.empty()) {
        // Naming the type fixes what the variant holds, whatever integer type the record uses for
        // the count.
        row.insert(QStringLiteral("channelCount"), QVariant::fromValue<qulonglong>(object.channelCount));
        row.insert(QStringLiteral("liveTimeSeconds"), object.liveTimeSeconds);
        row.insert(QStringLiteral("acquiredAt"), fromUtf8(object.acquiredAt));
    }
    return row;
}

// The value is rounded to two decimals before anything is stripped, so 0.004 becomes "0.00" and
// then "0".
QString trimTrailingZeros(double value) {
    QString text = QString::number(value, 'f', 2);
    // The check for a point keeps zeros of the whole part out of reach: "10.00" loses its
    // decimals, the loop stops at the point, and "10" remains.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    return text;
}

QString sampleDimensionsText(const models::SampleDimensions& d) {
    if (!d.lengthValue || !d.widthValue || !d.thicknessValue) {
        return {};
    }
    QString text = trimTrailingZeros(*d.lengthValue) + QStringLiteral(" x ") + trimTrailingZeros(*d.widthValue) +
                   QStringLiteral(" x ") + trimTrailingZeros(*d.thicknessValue);
    // One unit is printed for all three values, the first one set in the order length, width,
    // thickness. Nothing is converted, so the three values are expected to share a unit.
    const std::string& unit =
        !d.lengthUnit.empty() ? d.lengthUnit : (!d.widthUnit.empty() ? d.widthUnit : d.thicknessUnit);
    if (!unit.empty()) {
        text += QLatin1Char(' ') + fromUtf8(unit);
    }
    return text;
}

QVariantMap sampleProfileToVariantMap(const models::ProjectSnapshot& project) {
    if (project.samples.empty()) {
        return {};
    }
    // Only the first sample is described; further samples have no effect on the map.
    const models::SampleRecord& sample = project.samples.front();
    const models::InstrumentDefaults& instrument = project.instrumentDefaults;
    const QString name = fromUtf8(sample.displayName);
    // A missing tilt is stored as an invalid QVariant, which keeps "not given" distinct from a
    // tilt of 0 degrees.
    QVariantMap map{
        {QStringLiteral("sampleId"), fromUtf8(sample.sampleId)},
        {QStringLiteral("sampleName"), name},
        {QStringLiteral("primarySampleName"), name},
        {QStringLiteral("sampleCode"), fromUtf8(sample.sampleCode)},
        {QStringLiteral("materialCategory"), fromUtf8(sample.materialCategory)},
        {QStringLiteral("sampleType"), fromUtf8(sample.sampleType)},
        {QStringLiteral("sampleStatus"), fromUtf8(sample.status)},
        {QStringLiteral("samplePreparationMethod"), fromUtf8(sample.preparationMethod)},
        {QStringLiteral("sampleSupplier"), fromUtf8(sample.supplier)},
        {QStringLiteral("sampleBatchNo"), fromUtf8(sample.batchNo)},
        {QStringLiteral("sampleNotes"), fromUtf8(sample.notes)},
        {QStringLiteral("coatingState"), coatingStateName(sample.coatingState)},
        {QStringLiteral("surfaceFlatness"), surfaceFlatnessName(sample.surfaceFlatness)},
        {QStringLiteral("sampleTiltDeg"), sample.sampleTiltDeg ? QVariant(*sample.sampleTiltDeg) : QVariant()},
        {QStringLiteral("sampleDimensions"), sampleDimensionsText(sample.dimensions)},
        {QStringLiteral("profileCompletionStatus"), fromUtf8(sample.profileCompletionStatus)},
    };
    const models::AreaRecord* primary = nullptr;
    for (const models::AreaRecord& area : project.areas) {
        // A set default area id is the only criterion, so if it matches no area there is no
        // "primaryAreaName" key. Only when it is empty does the first area belonging to the sample
        // count.
        if (sample.defaultAreaId.empty() ? area.sampleId == sample.sampleId : area.areaId == sample.defaultAreaId) {
            primary = &area;
            break;
        }
    }
    if (primary != nullptr) {
        map.insert(QStringLiteral("primaryAreaName"), fromUtf8(primary->displayName));
    }
    // "sampleImagePath" is added only if a reference matches, so its absence means no image was
    // found.
    for (const models::AssetReference& asset : project.assetReferences) {
        if (asset.assetId == sample.imageAssetId) {
            map.insert(QStringLiteral("sampleImagePath"), fromUtf8(asset.relativePath));
            break;
        }
    }
    const QString microscope = fromUtf8(instrument.microscopeModel);
    const QString detector = fromUtf8(instrument.detectorModel);
    // Gives "microscope / detector" when both are known, the one that is known otherwise, and
    // empty text when neither is, so no stray separator appears.
    QString summary = microscope;
    if (!microscope.isEmpty() && !detector.isEmpty()) {
        summary = microscope + QStringLiteral(" / ") + detector;
    } else if (microscope.isEmpty()) {
        summary = detector;
    }
    map.insert(QStringLiteral("deviceProfileSummary"), summary);
    map.insert(QStringLiteral("microscopeModel"), microscope);
    map.insert(QStringLiteral("detectorModel"), detector);
    map.insert(QStringLiteral("acceleratingVoltage"),
               quantityText(instrument.acceleratingVoltageValue, instrument.acceleratingVoltageUnit));
    map.insert(QStringLiteral("liveTime"), quantityText(instrument.liveTimeValue, instrument.liveTimeUnit));
    map.insert(QStringLiteral("beamCurrentMode"), fromUtf8(instrument.beamCurrentMode));
    map.insert(QStringLiteral("spectrumResolutionMode"), fromUtf8(instrument.spectrumResolutionMode));
    return map;
}

// Row order is kept and the figures are passed on unformatted, leaving rounding to whoever
// displays them.
QVariantList elementRowsToVariantList(const std::vector<models::ResultElementEntry>& rows) {
    QVariantList list;
    list.reserve(qsizetype(rows.size()));
    for (const models::ResultElementEntry& row : rows) {
        list.append(QVariantMap{{QStringLiteral("elementSymbol"), fromUtf8(row.elementSymbol)},
                                {QStringLiteral("line"), fromUtf8(row.line)},
                                {QStringLiteral("weightPercent"), row.weightPercent},
                                {QStringLiteral("sigma"), row.sigma},
                                {QStringLiteral("atomicPercent"), row.atomicPercent},
                                {QStringLiteral("lineEnergyKev"), row.lineEnergyKev}});
    }
    return list;
}

// The words can be read back with objectStatusFromName. The "unsaved" shown by objectRow is not
// one of them and would be read back as idle.
QString objectStatusName(ObjectAcquisitionStatus status) {
    switch (static_cast<int>(status)) {
        case 1: return QStringLiteral("queued");
        case 2: return QStringLiteral("scanning");
        case 3: return QStringLiteral("completed");
        case 4: return QStringLiteral("failed");
        default: return QStringLiteral("idle");
    }
}

ObjectAcquisitionStatus objectStatusFromName(const QString& word) {
    if (word == QStringLiteral("queued")) {
        return ObjectAcquisitionStatus::Queued;
    }
    // "running" is accepted but not produced by objectStatusName, so after a round trip it reads
    // "scanning".
    if (word == QStringLiteral("scanning") || word == QStringLiteral("running")) {
        return ObjectAcquisitionStatus::Scanning;
    }
    if (word == QStringLiteral("completed")) {
        return ObjectAcquisitionStatus::Completed;
    }
    if (word == QStringLiteral("failed")) {
        return ObjectAcquisitionStatus::Failed;
    }
    return ObjectAcquisitionStatus::Idle;
}

std::array<double, 3> inverseEnergyCalibration(double offset, double slope, double quadratic,
                                               std::int64_t channelCount) {
    // Written as a negated comparison so that a NaN slope is rejected along with zero and negative
    // ones; it also protects the divisions below.
    if (!(slope > 0.0)) {
        return {0.0, 0.0, 0.0};
    }
    // Solving E = offset + slope * ch for ch gives these terms: offset -0.2 and slope 0.01 yield
    // 20 and 100, so 0.8 keV maps to 20 + 80 = channel 100. Fewer than three channels cannot
    // determine a degree-2 fit, so the quadratic term is then ignored.
    if (quadratic == 0.0 || channelCount < 3) {
        return {-offset / slope, 1.0 / slope, 0.0};
    }
    std::vector<double> energies;
    std::vector<double> channels;
    energies.reserve(std::size_t(channelCount));
    channels.reserve(std::size_t(channelCount));
    // Each channel is sampled once, and the axes are swapped on purpose for the fit: energy is the
    // input and channel the output, which makes the fitted polynomial the inverse.
    for (std::int64_t ch = 0; ch < channelCount; ++ch) {
        const double c = static_cast<double>(ch);
        energies.push_back(offset + slope * c + quadratic * c * c);
        channels.push_back(c);
    }
    const std::vector<double> fit = settings::fit_polynomial_least_squares(energies, channels, 2);
    std::array<double, 3> inverse{};
    // Bounded by both sizes, so a fit with fewer coefficients leaves the remaining ones at 0.
    for (std::size_t i = 0; i < fit.size() && i < inverse.size(); ++i) {
        inverse[i] = fit[i];
    }
    return inverse;
}

bool isImageScanComplete(const QVariantMap& semImage, const QVariantMap& status) {
    const int resolution = status.value(QStringLiteral("imageResolution")).toInt();
    const int received = status.value(QStringLiteral("imageReceivedRows")).toInt();
    // Missing status keys read as 0 and so count as not complete.
    if (resolution <= 0 || received < resolution) {
        return false;
    }
    if (semImage.isEmpty()) {
        return true;
    }
    const int height = semImage.value(QStringLiteral("height")).toInt();
    // A height below 1 means the image does not state one, and the status alone decides. With 512
    // of 512 rows received, an image of height 256 is still not complete.
    return height < 1 || height == resolution;
}

// Only the punctuation changes and no time zone is converted, so the input should already be UTC
// ending in Z. Fractions run on after the seconds: "T13:05:09.250Z" becomes "-130509250".
std::string compactTimestamp(const QString& isoUtc) {
    QString text = isoUtc;
    text.remove(QLatin1Char('-'));
    text.remove(QLatin1Char(':'));
    text.remove(QLatin1Char('.'));
    text.remove(QLatin1Char('Z'));
    text.replace(QLatin1Char('T'), QLatin1Char('-'));
    return text.toStdString();
}

// Works in three steps: find the widest row, decide how many output rows the data should fill,
// then copy each output row from its source row.
ScanImagePixels scanImagePixels(const QVariantMap& semImage, const QVariantMap& status) {
    const QVariantList rows = semImage.value(QStringLiteral("rows")).toList();
    ScanImagePixels image;
    if (rows.isEmpty()) {
        return image;
    }
    std::vector<QVariantList> input;
    input.reserve(std::size_t(rows.size()));
    std::int64_t w = 0;
    for (const QVariant& row : rows) {
        input.push_back(row.toList());
        // The longest row sets the width; shorter ones keep the zero fill at their right end.
        w = std::max<std::int64_t>(w, input.back().size());
    }
    const std::int64_t n = std::int64_t(input.size());
    const std::int64_t received = semImage.value(QStringLiteral("receivedRows")).toInt();
    const QString resolutionKey = QStringLiteral("resolution");
    // The image's own resolution is used whenever the key is there, even if it is 0; the status
    // value is only for images without the key.
    const std::int64_t full = semImage.contains(resolutionKey)
                                  ? semImage.value(resolutionKey).toInt()
                                  : status.value(QStringLiteral("imageResolution")).toInt();
    // An unknown resolution or row count makes this false, and the rows are then copied one to
    // one.
    const bool partial = full > 0 && received > 0 && received < full;
    const std::int64_t height = partial ? w : n;
    std::int64_t out = n;
    if (partial) {
        // Multiplying before dividing keeps the fraction: 128 of 512 rows at width 256 give 128 *
        // 256 / 512 = 64 filled rows in a 256 x 256 square. The lower bound of 1 keeps out usable
        // as a divisor below, and the inner max keeps the clamp bounds in order when the width is
        // 0.
        out = std::clamp<std::int64_t>(received * w / full, 1, std::max<std::int64_t>(w, 1));
    }
    if (w <= 0 || height <= 0) {
        return image;
    }
    image.width = static_cast<std::int32_t>(w);
    image.height = static_cast<std::int32_t>(height);
    // The zero fill is what shows in the part of the square not yet scanned and after short rows,
    // so the loops below write only where there is data.
    image.pixels.assign(std::size_t(w * height), 0);
    for (std::int64_t k = 0; k < out && k < height; ++k) {
        // Spreads the n input rows over the out output rows: with n 128 and out 64, output row 5
        // takes input row 10. For a full image out equals n and each row maps to itself.
        const QVariantList& source = input[std::size_t(std::min(k * n / out, n - 1))];
        const std::int64_t columns = std::min<std::int64_t>(w, source.size());
        std::uint8_t* target = image.pixels.data() + k * w;
        for (std::int64_t i = 0; i < columns; ++i) {
            // Clamping before the narrowing cast stops values from wrapping; 300 becomes 255 and
            // not 44.
            target[i] = static_cast<std::uint8_t>(std::clamp(source[qsizetype(i)].toInt(), 0, 255));
        }
    }
    return image;
}

}  // namespace tyx::desktop
