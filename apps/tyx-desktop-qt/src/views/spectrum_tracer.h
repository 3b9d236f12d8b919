#pragma once

#include <QList>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tyx::desktop {

// The per-channel part of the spectrum chart's painting: a curve of thousands of channels traced
// into the few points per pixel column that the chart strokes. The JavaScript loop it replaces
// cost the chart most of its frame on long spectra.
class SpectrumTracer : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    // The mapping of one painting: x = left + (c0 + c1 ch + c2 ch^2 - dMin) * scale in energy
    // mode ("energy" true), else left + (ch - dMin) * scale; y = top + h - clamp(v * yScale, 0,
    // 1) * h; "w" is the plot width in pixels.
    Q_INVOKABLE void setMapping(const QVariantMap& mapping);
    // The counts added under curves traced with `withBase`.
    Q_INVOKABLE void setBase(const QList<double>& base);

    // The polyline of `values` (plus the base where asked) through the channel centres lo..hi:
    // {"x": [...], "y": [...], "join": "bevel" | "round"}. Where several channels share a pixel
    // column, only the first and last of them are kept if there are two, else the column's
    // extremes in the order they came (a single point when they lie within a quarter pixel).
    Q_INVOKABLE QVariantMap polyline(const QList<double>& values, bool withBase, int lo, int hi) const;

private:
    double x(double ch) const;

    double left_ = 0;
    double dMin_ = 0;
    double scale_ = 1;
    double c0_ = 0;
    double c1_ = 1;
    double c2_ = 0;
    bool energy_ = false;
    double top_ = 0;
    double h_ = 1;
    double yScale_ = 1;
    double w_ = 1;
    QList<double> base_;
};

}  // namespace tyx::desktop
