#pragma once

// The trace of a spectrum chart: the area under the counts and the line over them.

#include <QBrush>
#include <QPen>
#include <QPointF>

#include <vector>

class QPainter;

namespace tyx::desktop {

// Fills the area between the polyline through `points` (x never decreasing) and `base`, closed
// at `left` and `right`, with `area`, then strokes the polyline with `pen`; the painter's clip,
// pen and brush are restored. For pens up to 4 px wide the pixels are those of painting the two
// paths in one piece. Points that Qt's paths skip (a coordinate not finite or beyond 1e128) are
// skipped; unlike one path, the trace then starts at the first usable point, not at the origin.
void paintSpectrumTrace(QPainter& painter, const std::vector<QPointF>& points, double left, double right, double base,
                        const QBrush& area, const QPen& pen);

}  // namespace tyx::desktop
