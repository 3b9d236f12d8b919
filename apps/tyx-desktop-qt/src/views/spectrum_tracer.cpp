#include "views/spectrum_tracer.h"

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
            {QStringLiteral("join"), dense ? QStringLiteral("bevel") : QStringLiteral("round")}};
}

}  // namespace tyx::desktop
