#pragma once

// The arithmetic of one repaint, apart from the scene graph so it can be checked directly:
// which samples are queried, each channel's visible range, and the vertices of grid, axes and
// traces in item coordinates.

#include <QColor>
#include <QHash>
#include <QPointF>
#include <QSet>
#include <QVariantList>
#include <QVector>
#include <cstdint>
#include <utility>
#include <vector>

#include "osc_waveform_quick_item.h"
#include "tyx/oscilloscopy/waveform_repository.h"

namespace tyx::desktop {

struct WaveformRenderState {
    std::uint64_t version = 0;
    WaveformRepositoryPtr repository;
    double viewMin = 0.0;
    double viewMax = 1.0;
    double zoom = 1.0;
    QHash<std::uint32_t, std::pair<double, double>> fixedRanges;
    QSet<std::uint32_t> hidden;
    QVector<QColor> colours;
    QVector<std::uint32_t> order;
};

struct ChannelTrace {
    oscilloscopy::WaveformChannel channel;
    oscilloscopy::WaveformView view;
    QColor colour;
    double visibleMinimum = 0.0;
    double visibleMaximum = 0.0;
    bool constant = false;
    std::int64_t constantValue = 0;
};

enum class LineMode { Lines, LineStrip, Points };

struct TraceGeometry {
    std::vector<QPointF> vertices;
    LineMode mode = LineMode::Lines;
};

struct WaveformFrame {
    std::vector<QPointF> grid;  // line segments, two vertices each
    std::vector<QPointF> axes;
    std::vector<ChannelTrace> traces;  // drawing order
    std::vector<TraceGeometry> geometry;  // one per trace
    QVariantList channelRanges;
    double overallMinimum = 0.0;
    double overallMaximum = 0.0;
};

inline constexpr double kPlotLeft = 58.0;
inline constexpr double kPlotTop = 14.0;
inline constexpr double kPlotRight = 14.0;
inline constexpr double kPlotBottom = 34.0;
inline constexpr float kGridLineWidth = 1.0f;
inline constexpr float kTraceLineWidth = 1.4f;

const QColor& defaultChannelColour(std::size_t position);
QColor colourFromVariant(const QVariant& value);  // invalid when it names no colour

WaveformFrame computeWaveformFrame(const WaveformRenderState& state, double width, double height);

}  // namespace tyx::desktop
