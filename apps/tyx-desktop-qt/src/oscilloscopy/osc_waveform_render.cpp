#include "osc_waveform_render.h"

#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QSGNode>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace tyx::desktop {

namespace {

const QColor kGridColour(QStringLiteral("#E2E8F0"));
const QColor kAxisColour(QStringLiteral("#94A3B8"));
constexpr double kValuePadding = 0.06;
constexpr double kMinimumSpan = 1e-9;

void addSegment(std::vector<QPointF>& out, double x0, double y0, double x1, double y1) {
    out.emplace_back(x0, y0);
    out.emplace_back(x1, y1);
}

void addVerticalGridLines(std::vector<QPointF>& grid, double plotWidth, double y0, double y1) {
    for (int i = 0; i <= 5; ++i) {
        const double x = kPlotLeft + plotWidth * i / 5.0;
        addSegment(grid, x, y0, x, y1);
    }
}

// Integer midpoint without overflow, rounded towards minus infinity.
std::int64_t midpoint(std::int64_t low, std::int64_t high) {
    if (high < low) {
        std::swap(low, high);
    }
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + span / 2);
}

void computeVisibleRange(ChannelTrace& trace, const WaveformRenderState& state) {
    const auto& points = trace.view.points;
    double lo = -1.0;
    double hi = 1.0;
    if (!points.empty()) {
        std::int64_t minValue = points.front().min_value;
        std::int64_t maxValue = points.front().max_value;
        for (const auto& point : points) {
            minValue = std::min(minValue, point.min_value);
            maxValue = std::max(maxValue, point.max_value);
        }
        lo = static_cast<double>(minValue);
        hi = static_cast<double>(maxValue);
        trace.constant = lo == hi;
        trace.constantValue = points.front().min_value;
    }
    if (lo == hi) {
        lo -= 1.0;
        hi += 1.0;
    }
    const double pad = (hi - lo) * kValuePadding;
    lo -= pad;
    hi += pad;
    double scale = state.zoom;
    if (const auto fixed = state.fixedRanges.constFind(trace.channel.bit); fixed != state.fixedRanges.cend()) {
        lo = fixed->first;
        hi = fixed->second;
        scale = 1.0;
    }
    const double centre = (hi + lo) * 0.5;
    const double half = (hi - lo) * scale * 0.5;
    trace.visibleMinimum = centre - half;
    trace.visibleMaximum = centre + half;
}

TraceGeometry traceGeometry(const ChannelTrace& trace, double plotWidth, double laneHeight, std::size_t lane) {
    const double bottom = kPlotTop + laneHeight * static_cast<double>(lane + 1);
    const double span = std::max(trace.visibleMaximum - trace.visibleMinimum, kMinimumSpan);
    const auto y = [&](std::int64_t value) {
        return bottom - laneHeight * std::clamp((static_cast<double>(value) - trace.visibleMinimum) / span, 0.0, 1.0);
    };
    const double offset = static_cast<double>(trace.view.sample_offset);
    const double denominator = std::max(static_cast<double>(trace.view.sample_count) - 1.0, 1.0);

    TraceGeometry geometry;
    if (trace.view.from_envelope) {
        geometry.mode = LineMode::Lines;
        geometry.vertices.reserve(trace.view.points.size() * 4);
        QPointF previousMid;
        bool first = true;
        for (const auto& point : trace.view.points) {
            const double centreSample =
                static_cast<double>(point.first_sample) + (static_cast<double>(point.sample_count) - 1.0) * 0.5;
            const double x = kPlotLeft + plotWidth * (centreSample - offset) / denominator;
            addSegment(geometry.vertices, x, y(point.min_value), x, y(point.max_value));
            const QPointF mid(x, y(midpoint(point.min_value, point.max_value)));
            if (!first) {
                geometry.vertices.push_back(previousMid);
                geometry.vertices.push_back(mid);
            }
            previousMid = mid;
            first = false;
        }
    } else {
        geometry.vertices.reserve(trace.view.points.size());
        for (const auto& point : trace.view.points) {
            const double x = kPlotLeft + plotWidth * (static_cast<double>(point.first_sample) - offset) / denominator;
            geometry.vertices.emplace_back(x, y(point.min_value));
        }
        geometry.mode = geometry.vertices.size() >= 2 ? LineMode::LineStrip : LineMode::Points;
    }
    return geometry;
}

}  // namespace

const QColor& defaultChannelColour(std::size_t position) {
    static const std::array<QColor, 16> palette = {
        QColor(QStringLiteral("#2563EB")), QColor(QStringLiteral("#16A34A")), QColor(QStringLiteral("#DC2626")),
        QColor(QStringLiteral("#D97706")), QColor(QStringLiteral("#7C3AED")), QColor(QStringLiteral("#0891B2")),
        QColor(QStringLiteral("#DB2777")), QColor(QStringLiteral("#65A30D")), QColor(QStringLiteral("#9333EA")),
        QColor(QStringLiteral("#0D9488")), QColor(QStringLiteral("#CA8A04")), QColor(QStringLiteral("#E11D48")),
        QColor(QStringLiteral("#4F46E5")), QColor(QStringLiteral("#059669")), QColor(QStringLiteral("#EA580C")),
        QColor(QStringLiteral("#6D28D9"))};
    return palette[position % palette.size()];
}

QColor colourFromVariant(const QVariant& value) {
    if (value.metaType().id() == QMetaType::QColor) {
        return value.value<QColor>();
    }
    QVariant converted = value;
    if (converted.convert(QMetaType::fromType<QColor>())) {
        const QColor colour = converted.value<QColor>();
        if (colour.isValid()) {
            return colour;
        }
    }
    return QColor(value.toString());
}

namespace {

// The plot's rectangle in item coordinates.
struct PlotArea {
    double width = 1.0;
    double height = 1.0;
    double left = kPlotLeft;
    double right = kPlotLeft + 1.0;
    double top = kPlotTop;
    double bottom = kPlotTop + 1.0;
};

PlotArea plotAreaOf(double width, double height) {
    PlotArea area;
    area.width = std::max(width - kPlotLeft - kPlotRight, 1.0);
    area.height = std::max(height - kPlotTop - kPlotBottom, 1.0);
    area.right = kPlotLeft + area.width;
    area.bottom = kPlotTop + area.height;
    return area;
}

// One trace per shown channel over the viewed share of the samples, one column per pixel; a
// channel whose query fails is left out.
std::vector<ChannelTrace> queryChannelTraces(const WaveformRenderState& state, double plotWidth) {
    std::vector<ChannelTrace> traces;
    const oscilloscopy::WaveformRepository* repository = state.repository.get();
    const std::uint64_t validSample = repository != nullptr ? repository->metadata().validSample : 0;
    if (validSample == 0) {
        return traces;
    }
    const double last = static_cast<double>(validSample - 1);
    const auto firstSample = static_cast<std::uint64_t>(std::floor(std::min(state.viewMin, state.viewMax) * last));
    const auto lastSample = static_cast<std::uint64_t>(std::ceil(std::max(state.viewMin, state.viewMax) * last));
    const std::uint64_t count = std::max<std::uint64_t>(lastSample - firstSample + 1, 1);
    const auto columns = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(plotWidth)), 1);

    const auto& channels = repository->metadata().channels;
    for (std::size_t j = 0; j < channels.size(); ++j) {
        const auto& channel = channels[j];
        if (state.hidden.contains(channel.bit)) {
            continue;
        }
        ChannelTrace trace;
        trace.channel = channel;
        trace.colour = state.colours.isEmpty() ? defaultChannelColour(j)
                                               : state.colours[static_cast<qsizetype>(j % state.colours.size())];
        try {
            trace.view = repository->query_view(channel.bit, firstSample, count, columns);
        } catch (const std::exception&) {
            continue;
        }
        traces.push_back(std::move(trace));
    }
    return traces;
}

// The channels named in `order` first, in that order; the rest after them as they were.
void orderTraces(std::vector<ChannelTrace>& traces, const QVector<std::uint32_t>& order) {
    if (order.isEmpty()) {
        return;
    }
    const auto rank = [&order](std::uint32_t bit) {
        const auto position = order.indexOf(bit);
        return position < 0 ? order.size() : position;
    };
    std::stable_sort(traces.begin(), traces.end(), [&rank](const ChannelTrace& a, const ChannelTrace& b) {
        return rank(a.channel.bit) < rank(b.channel.bit);
    });
}

// Each trace's visible range, listed for QML, and the range over all of them.
void computeChannelRanges(WaveformFrame& frame, const WaveformRenderState& state) {
    bool firstTrace = true;
    for (auto& trace : frame.traces) {
        computeVisibleRange(trace, state);
        QVariantMap range{{QStringLiteral("bit"), static_cast<uint>(trace.channel.bit)},
                          {QStringLiteral("minimum"), trace.visibleMinimum},
                          {QStringLiteral("maximum"), trace.visibleMaximum},
                          {QStringLiteral("constant"), trace.constant}};
        if (trace.constant) {
            range.insert(QStringLiteral("constantValue"), static_cast<qlonglong>(trace.constantValue));
        }
        frame.channelRanges.append(range);
        frame.overallMinimum = firstTrace ? trace.visibleMinimum : std::min(frame.overallMinimum, trace.visibleMinimum);
        frame.overallMaximum = firstTrace ? trace.visibleMaximum : std::max(frame.overallMaximum, trace.visibleMaximum);
        firstTrace = false;
    }
}

// Without traces: four equal rows.
void addEmptyGrid(std::vector<QPointF>& grid, const PlotArea& area) {
    for (int i = 0; i <= 4; ++i) {
        const double y = kPlotTop + area.height * 0.25 * i;
        addSegment(grid, area.left, y, area.right, y);
    }
    addVerticalGridLines(grid, area.width, area.top, area.bottom);
}

// One lane per trace: its borders and its middle line.
void addLaneGrid(std::vector<QPointF>& grid, const PlotArea& area, std::size_t lanes, double laneHeight) {
    for (std::size_t i = 0; i <= lanes; ++i) {
        const double y = kPlotTop + laneHeight * static_cast<double>(i);
        addSegment(grid, area.left, y, area.right, y);
    }
    for (std::size_t k = 0; k < lanes; ++k) {
        const double y = kPlotTop + laneHeight * (static_cast<double>(k) + 0.5);
        addSegment(grid, area.left, y, area.right, y);
    }
    addVerticalGridLines(grid, area.width, area.top, area.bottom);
}

}  // namespace

WaveformFrame computeWaveformFrame(const WaveformRenderState& state, double width, double height) {
    WaveformFrame frame;
    const PlotArea area = plotAreaOf(width, height);
    addSegment(frame.axes, area.left, area.top, area.left, area.bottom);
    addSegment(frame.axes, area.left, area.bottom, area.right, area.bottom);

    frame.traces = queryChannelTraces(state, area.width);
    orderTraces(frame.traces, state.order);
    if (frame.traces.empty()) {
        addEmptyGrid(frame.grid, area);
        return frame;
    }

    computeChannelRanges(frame, state);
    const std::size_t lanes = frame.traces.size();
    const double laneHeight = area.height / static_cast<double>(lanes);
    addLaneGrid(frame.grid, area, lanes, laneHeight);
    for (std::size_t k = 0; k < lanes; ++k) {
        frame.geometry.push_back(traceGeometry(frame.traces[k], area.width, laneHeight, k));
    }
    return frame;
}

namespace {

class WaveformRootNode : public QSGNode {
public:
    QSGGeometryNode* grid = nullptr;
    QSGGeometryNode* axes = nullptr;
    std::vector<std::pair<std::uint32_t, QSGGeometryNode*>> channels;
};

QSGGeometryNode* makeFlatLineNode() {
    auto* node = new QSGGeometryNode;
    auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), 0);
    geometry->setDrawingMode(QSGGeometry::DrawLines);
    node->setGeometry(geometry);
    node->setFlag(QSGNode::OwnsGeometry);
    node->setMaterial(new QSGFlatColorMaterial);
    node->setFlag(QSGNode::OwnsMaterial);
    return node;
}

void fillFlatLineNode(QSGGeometryNode* node, const std::vector<QPointF>& points, LineMode mode, const QColor& colour,
                      float lineWidth) {
    QSGGeometry* geometry = node->geometry();
    geometry->allocate(static_cast<int>(points.size()));
    QSGGeometry::Point2D* vertices = geometry->vertexDataAsPoint2D();
    for (std::size_t i = 0; i < points.size(); ++i) {
        vertices[i].set(static_cast<float>(points[i].x()), static_cast<float>(points[i].y()));
    }
    switch (mode) {
    case LineMode::Lines: geometry->setDrawingMode(QSGGeometry::DrawLines); break;
    case LineMode::LineStrip: geometry->setDrawingMode(QSGGeometry::DrawLineStrip); break;
    case LineMode::Points: geometry->setDrawingMode(QSGGeometry::DrawPoints); break;
    }
    geometry->setLineWidth(lineWidth);
    node->markDirty(QSGNode::DirtyGeometry);
    auto* material = static_cast<QSGFlatColorMaterial*>(node->material());
    if (material->color() != colour) {
        material->setColor(colour);
        node->markDirty(QSGNode::DirtyMaterial);
    }
}

void syncChannelNodes(WaveformRootNode* root, const std::vector<ChannelTrace>& traces) {
    bool same = root->channels.size() == traces.size();
    for (std::size_t i = 0; same && i < traces.size(); ++i) {
        same = root->channels[i].first == traces[i].channel.bit;
    }
    if (same) {
        return;
    }
    for (const auto& [bit, node] : root->channels) {
        root->removeChildNode(node);
    }
    std::vector<std::pair<std::uint32_t, QSGGeometryNode*>> rebuilt;
    rebuilt.reserve(traces.size());
    for (const auto& trace : traces) {
        const auto existing = std::find_if(root->channels.begin(), root->channels.end(),
                                           [&](const auto& entry) { return entry.first == trace.channel.bit; });
        if (existing != root->channels.end() && existing->second != nullptr) {
            rebuilt.emplace_back(trace.channel.bit, existing->second);
            existing->second = nullptr;
        } else {
            rebuilt.emplace_back(trace.channel.bit, makeFlatLineNode());
        }
    }
    for (const auto& [bit, node] : root->channels) {
        delete node;
    }
    root->channels = std::move(rebuilt);
    for (const auto& [bit, node] : root->channels) {
        root->appendChildNode(node);
    }
}


}  // namespace

QSGNode* OscWaveformQuickItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    WaveformRenderState state;
    {
        std::lock_guard lock(mutex_);
        state.version = repositoryVersion_;
        state.repository = repository_;
        state.viewMin = viewMinFrac_;
        state.viewMax = viewMaxFrac_;
        state.zoom = yZoomFactor_;
        for (auto it = channelYRanges_.cbegin(); it != channelYRanges_.cend(); ++it) {
            bool ok = false;
            const uint bit = it.key().toUInt(&ok);
            if (ok && !state.fixedRanges.contains(bit)) {
                const QVariantMap range = it.value().toMap();
                state.fixedRanges.insert(bit, {range.value(QStringLiteral("minimum")).toDouble(),
                                               range.value(QStringLiteral("maximum")).toDouble()});
            }
        }
        for (const QVariant& bit : hiddenBits_) {
            state.hidden.insert(bit.toUInt());
        }
        for (const QVariant& bit : channelOrder_) {
            state.order.append(bit.toUInt());
        }
        for (const QVariant& colour : channelColors_) {
            if (const QColor converted = colourFromVariant(colour); converted.isValid()) {
                state.colours.append(converted);
            }
        }
    }
    if (!state.repository && state.version != 0) {
        state.repository = findWaveformRepository(state.version);  // this repaint only
    }

    auto* root = static_cast<WaveformRootNode*>(oldNode);
    if (root == nullptr) {
        root = new WaveformRootNode;
        root->grid = makeFlatLineNode();
        root->axes = makeFlatLineNode();
        root->appendChildNode(root->grid);
        root->appendChildNode(root->axes);
    }

    const WaveformFrame frame = computeWaveformFrame(state, width(), height());
    fillFlatLineNode(root->axes, frame.axes, LineMode::Lines, kAxisColour, kGridLineWidth);
    fillFlatLineNode(root->grid, frame.grid, LineMode::Lines, kGridColour, kGridLineWidth);
    syncChannelNodes(root, frame.traces);

    if (frame.traces.empty()) {
        QMetaObject::invokeMethod(this, [this] { clearVisibleValueRanges(); }, Qt::QueuedConnection);
        return root;
    }
    for (std::size_t k = 0; k < frame.traces.size(); ++k) {
        fillFlatLineNode(root->channels[k].second, frame.geometry[k].vertices, frame.geometry[k].mode,
                         frame.traces[k].colour, kTraceLineWidth);
    }
    QMetaObject::invokeMethod(
        this,
        [this, minimum = frame.overallMinimum, maximum = frame.overallMaximum, ranges = frame.channelRanges] {
            setVisibleValueRange(minimum, maximum);
            setChannelValueRanges(ranges);
        },
        Qt::QueuedConnection);
    return root;
}

}  // namespace tyx::desktop
