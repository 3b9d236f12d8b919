#include "views/spectrum_tracer.h"

#include <QStringList>
#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tyx::desktop {

namespace {

double number(const QVariantMap& map, const char* key, double fallback) {
    bool ok = false;
    const double v = map.value(QLatin1String(key)).toDouble(&ok);
    return ok ? v : fallback;
}

void appendPoint(QString& path, QChar command, double x, double y) {
    path += command;
    path += QString::number(x, 'f', 3);
    path += QLatin1Char(' ');
    path += QString::number(y, 'f', 3);
}

// SVG path data of points first..last ("M x y L x y ..."), the form the canvas context takes as
// its path in one call instead of one call per point. A point that is not finite breaks the line.
QString svgPath(const QVariantList& xs, const QVariantList& ys, qsizetype first, qsizetype last) {
    QString path;
    path.reserve(static_cast<qsizetype>((last - first + 1) * 20));
    bool drawing = false;
    for (qsizetype i = first; i <= last; ++i) {
        const double x = xs.at(i).toDouble();
        const double y = ys.at(i).toDouble();
        if (!std::isfinite(x) || !std::isfinite(y)) {
            drawing = false;
            continue;
        }
        appendPoint(path, drawing ? QLatin1Char('L') : QLatin1Char('M'), x, y);
        drawing = true;
    }
    return path;
}

// The outline for stroking in runs of 16 segments: the raster engine's cost for one wide stroke
// grows faster than its length. Each run after the first starts a twentieth of a pixel back along
// the previous segment, so that the join at its first point is drawn as in one stroke.
QStringList strokeRuns(const QVariantList& xs, const QVariantList& ys) {
    constexpr qsizetype run = 16;
    QStringList runs;
    const qsizetype n = xs.size();
    for (qsizetype start = 0; start == 0 || start < n - 1; start += run) {
        const qsizetype end = std::min(n - 1, start + run);
        if (start == 0) {
            runs.append(svgPath(xs, ys, 0, end));
        } else {
            const double x0 = xs.at(start - 1).toDouble();
            const double y0 = ys.at(start - 1).toDouble();
            const double x1 = xs.at(start).toDouble();
            const double y1 = ys.at(start).toDouble();
            const double length = std::hypot(x1 - x0, y1 - y0);
            QString path;
            if (std::isfinite(length)) {
                const double back = length > 0.05 ? 0.05 / length : 1;
                appendPoint(path, QLatin1Char('M'), x1 + (x0 - x1) * back, y1 + (y0 - y1) * back);
                path += QLatin1Char(' ');
                const QString rest = svgPath(xs, ys, start, end);
                if (!rest.isEmpty()) {
                    path += QLatin1Char('L');
                    path += QStringView(rest).mid(1);
                }
            } else {
                path = svgPath(xs, ys, start, end);
            }
            runs.append(path);
        }
        if (end >= n - 1) {
            break;
        }
    }
    return runs;
}

}  // namespace

void SpectrumTracer::setMapping(const QVariantMap& mapping) {
    left_ = number(mapping, "left", 0);
    dMin_ = number(mapping, "dMin", 0);
    scale_ = number(mapping, "scale", 1);
    c0_ = number(mapping, "c0", 0);
    c1_ = number(mapping, "c1", 1);
    c2_ = number(mapping, "c2", 0);
    energy_ = mapping.value(QStringLiteral("energy")).toBool();
    top_ = number(mapping, "top", 0);
    h_ = number(mapping, "h", 1);
    yScale_ = number(mapping, "yScale", 1);
    w_ = number(mapping, "w", 1);
}

void SpectrumTracer::setBase(const QList<double>& base) { base_ = base; }

double SpectrumTracer::x(double ch) const {
    return energy_ ? left_ + (c0_ + c1_ * ch + c2_ * ch * ch - dMin_) * scale_ : left_ + (ch - dMin_) * scale_;
}

QVariantMap SpectrumTracer::polyline(const QList<double>& values, bool withBase, int lo, int hi) const {
    QVariantList xs;
    QVariantList ys;
    lo = std::max(lo, 0);
    hi = std::min<qsizetype>(hi, values.size() - 1);
    const qsizetype baseLength = withBase ? base_.size() : 0;
    const auto yOf = [this](double v) {
        double f = v * yScale_;
        f = f < 0 ? 0 : (f > 1 ? 1 : f);
        return top_ + h_ - f * h_;
    };
    int ch = lo;
    double nextX = ch <= hi ? x(ch) : 0;
    while (ch <= hi) {
        const double firstX = nextX;
        const double col = std::floor(firstX);
        double first = 0;
        double last = 0;
        double lastX = firstX;
        double mn = std::numeric_limits<double>::infinity();
        double mx = -std::numeric_limits<double>::infinity();
        int minAt = 0;
        int maxAt = 0;
        int n = 0;
        double cx = firstX;
        // The first channel of a column always joins it, so that a position that is not a
        // number cannot stall the walk.
        while (ch <= hi && (n == 0 || std::floor(cx) == col)) {
            double v = values.at(ch);
            if (ch < baseLength) {
                v += base_.at(ch);
            }
            const double y = yOf(v);
            if (n == 0) {
                first = y;
            }
            if (y < mn) {
                mn = y;
                minAt = n;
            }
            if (y > mx) {
                mx = y;
                maxAt = n;
            }
            last = y;
            lastX = cx;
            ++n;
            ++ch;
            if (ch <= hi) {
                cx = x(ch);
            }
        }
        nextX = cx;
        if (n > 2 && mx - mn < 0.25) {
            // A flat column: one point, its spread below what a pixel shows.
            xs.append(col + 0.5);
            ys.append((mn + mx) / 2);
        } else if (n > 2) {
            xs.append(col + 0.5);
            xs.append(col + 0.5);
            ys.append(minAt <= maxAt ? mn : mx);
            ys.append(minAt <= maxAt ? mx : mn);
        } else {
            xs.append(firstX);
            ys.append(first);
            if (n > 1) {
                xs.append(lastX);
                ys.append(last);
            }
        }
    }
    // Round joins show only where segments are longer than a pixel.
    const bool dense = (hi - lo + 1) > w_;
    return {{QStringLiteral("x"), xs},
            {QStringLiteral("y"), ys},
            {QStringLiteral("path"), svgPath(xs, ys, 0, xs.size() - 1)},
            {QStringLiteral("runs"), strokeRuns(xs, ys)},
            {QStringLiteral("join"), dense ? QStringLiteral("bevel") : QStringLiteral("round")}};
}

}  // namespace tyx::desktop
