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

}  // namespace tyx::desktop
