#include "adapter/spectrum_trace.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace tyx::desktop {

namespace {

// Qt's antialiasing rasteriser slows down far more than linearly with the number of edges in
// one outline: a 4096-channel trace stroked as one path took about 30 ms, the same trace in
// 16-pixel strips about 5 ms (a jagged low-count trace 2 s and 0.3 s). A pixel's coverage
// depends only on the outline near it, so each strip is painted clipped to itself with just the
// points whose segments reach into it, and the pixels stay the same.
constexpr int kStripWidthPx = 16;
// How far outside its strip a point must lie to leave the strip untouched: the corner of a
// square cap lies width / sqrt(2) from its end point, so this holds for pens up to 4 px.
constexpr double kStripReachPx = 3.0;
// Traces with points farther apart have few edges and are cheaper in one piece: in strips each
// long segment would be rasterised once for every strip it crosses.
constexpr double kMaxStripSpacingPx = 8.0;

void paint_range(QPainter& painter, const std::vector<QPointF>& points, std::size_t first, std::size_t last,
                 double left, double right, double base, const QBrush& area, const QPen& pen) {
    QPainterPath trace;
    trace.moveTo(points[first]);
    for (std::size_t j = first + 1; j <= last; ++j) trace.lineTo(points[j]);
    // Inside the range the area is closed as the whole trace is; at a cut it drops straight to
    // the base line outside the strip.
    QPainterPath fill = trace;
    fill.lineTo(last + 1 == points.size() ? right : points[last].x(), base);
    fill.lineTo(first == 0 ? left : points[first].x(), base);
    fill.closeSubpath();
    painter.fillPath(fill, area);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trace);
}

// Qt's paths skip a point with a coordinate that is not finite or not below 1e128 in size.
bool usable(const QPointF& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::abs(p.x()) < 1e128 && std::abs(p.y()) < 1e128;
}

void paint_strips(QPainter& painter, const std::vector<QPointF>& points, double left, double right, double base,
                  const QBrush& area, const QPen& pen) {
    if (points.empty()) return;
    painter.save();
    const std::size_t lastIndex = points.size() - 1;
    const double spacing =
        lastIndex == 0 ? 0.0 : (points.back().x() - points.front().x()) / static_cast<double>(lastIndex);
    if (points.size() < 3 || !(spacing <= kMaxStripSpacingPx)) {
        paint_range(painter, points, 0, lastIndex, left, right, base, area, pen);
        painter.restore();
        return;
    }

    const int height = painter.device()->height();
    const double begin = std::floor(std::min(left, points.front().x()) - kStripReachPx);
    const double end = std::max(right, points.back().x()) + kStripReachPx;
    const auto x_less = [](double x, const QPointF& p) { return x < p.x(); };
    for (double x0 = begin; x0 < end; x0 += kStripWidthPx) {
        const double low = x0 - kStripReachPx;
        const double high = x0 + kStripWidthPx + kStripReachPx;
        // The last point at or left of `low` and the first at or right of `high`.
        const auto afterLow = std::upper_bound(points.begin(), points.end(), low, x_less);
        std::size_t first = afterLow == points.begin() ? 0 : static_cast<std::size_t>(afterLow - points.begin()) - 1;
        const auto atHigh = std::lower_bound(points.begin(), points.end(), high,
                                             [](const QPointF& p, double x) { return p.x() < x; });
        std::size_t last = atHigh == points.end() ? lastIndex : static_cast<std::size_t>(atHigh - points.begin());
        // A path of one segment goes to Qt's line rasteriser, whose edge pixels differ slightly
        // from the stroker's: every strip gets at least two segments.
        while (last - first < 2) {
            if (first > 0) {
                --first;
            } else {
                ++last;
            }
        }
        painter.setClipRect(QRect(static_cast<int>(x0), 0, kStripWidthPx, height));
        paint_range(painter, points, first, last, left, right, base, area, pen);
    }
    painter.restore();
}

}  // namespace

void paintSpectrumTrace(QPainter& painter, const std::vector<QPointF>& points, double left, double right, double base,
                        const QBrush& area, const QPen& pen) {
    if (std::all_of(points.begin(), points.end(), usable)) {
        paint_strips(painter, points, left, right, base, area, pen);
        return;
    }
    // Left out here as Qt would skip them, so that no strip starts at one.
    std::vector<QPointF> kept;
    kept.reserve(points.size());
    std::copy_if(points.begin(), points.end(), std::back_inserter(kept), usable);
    paint_strips(painter, kept, left, right, base, area, pen);
}

}  // namespace tyx::desktop
