#pragma once

#include <QString>
#include <QVariantMap>

namespace tyx::desktop {

// A region of interest drawn on an SEM image travels as a QVariantMap, the overlay record. The
// image handler normalises every record before it keeps one, so that each stored overlay has an
// id ("roiId" and "id"), a kind, a shape word of {"point", "line", "box"}, a display type, a scan
// kind when it is a region of interest, and a geometry sub-map with every coordinate key. Keys the
// rules do not name pass through unchanged; a normalised record normalises to itself.

// "roiId" as text, else "id" as text.
QString overlayIdOf(const QVariantMap& overlay);
// "point", "line" or "box": the record's "shape", else the geometry's; "rectangle" and unknown
// words are boxes.
QString overlayShapeOf(const QVariantMap& overlay);
// An id-less record gets "roi-<shape>-<milliseconds since the epoch>".
QVariantMap normalizeRoiOverlay(QVariantMap overlay);

// The images page's row for an overlay or a drawn region: the record above as the page lists it,
// its coordinates clamped to the image and its display texts written. Values are read as the
// page's JavaScript reads them (absent and null alike, numbers from text). `page` holds
// "imageWidth" and "imageHeight" (the clamp and the default image size), "image" (the selected
// image map: asset and node ids), "defaults" (the acquisition parameters: dwell times and sample
// counts) and "coordinateSpace". The id is "roiId", else "id", else "overlayId"; a record with
// none comes back with empty ids and the default colour of that, for the page to name it from
// its own counter and ask again. The kind is "annotation", "measurement" or "roi".
QVariantMap roiPageRecord(const QVariantMap& source, const QVariantMap& page);

}  // namespace tyx::desktop
