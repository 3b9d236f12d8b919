// The chart's trace painted in strips and its PNG encoder: both must give exactly the pixels of
// the plain way (one QPainterPath, a decoder reading the PNG back).

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdint>
#include <vector>

#include "adapter/png_encoder.h"
#include "adapter/spectrum_trace.h"

namespace {

using namespace tyx::desktop;

// The plot rectangle inside the 1280 by 360 canvas: 1216 pixels wide and 310 high. Y grows
// downwards, so the base line has the larger value.
constexpr double kLeft = 48.0;
constexpr double kRight = 1264.0;
constexpr double kTop = 16.0;
constexpr double kBase = 326.0;

// The fill is translucent, so a pixel that two strips both covered would come out darker than in
// the single path and show up as a difference.
const QColor kArea(37, 99, 235, 40);
const QPen kPen(QColor(0x25, 0x63, 0xEB), 1.8, Qt::SolidLine);

// Scales counts to the plot. The maximum starts at 1, so an all-zero spectrum divides by 1 and
// lies on the base line; a NaN never wins the comparison and leaves the maximum alone.
std::vector<QPointF> trace_of(const std::vector<double>& counts) {
    double max = 1.0;
    for (double c : counts) max = std::max(max, c);
    std::vector<QPointF> points;
    const double n = static_cast<double>(counts.size());
    for (std::size_t j = 0; j < counts.size(); ++j) {
        // Counts {5, 1} give (48, 16) and (656, 264); the last point stays one step short of
        // kRight. std::min passes a NaN first argument through, so a gap reaches the painter as a
        // NaN y.
        points.emplace_back(kLeft + static_cast<double>(j) * (kRight - kLeft) / n,
                            kBase - std::min(counts[j] / max, 1.0) * (kBase - kTop));
    }
    return points;
}

QImage canvas() {
    QImage image(1280, 360, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The reference picture. It needs at least one point, and fills before it strokes so that the line
// lies on top of the area.
QImage painted_in_one_piece(const std::vector<QPointF>& points) {
    QImage image = canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath trace;
    trace.moveTo(points.front());
    for (std::size_t j = 1; j < points.size(); ++j) trace.lineTo(points[j]);
    QPainterPath area = trace;
    area.lineTo(kRight, kBase);
    area.lineTo(kLeft, kBase);
    area.closeSubpath();
    painter.fillPath(area, kArea);
    painter.setPen(kPen);
    painter.drawPath(trace);
    return image;
}

QImage painted_by_trace(const std::vector<QPointF>& points) {
    QImage image = canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSpectrumTrace(painter, points, kLeft, kRight, kBase, kArea, kPen);
    return image;
}

// Both images must have the same size, since only the bounds of the first are used.
int differing_pixels(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    }
    return differing;
}

// A fixed pseudo-random sequence, so that a failure can be reproduced.
std::uint32_t next_random(std::uint32_t& state) {
    // The product wraps modulo 2^32 by unsigned arithmetic. Dropping the weak low eight bits
    // leaves a 24-bit value: state 29 becomes 1062175448 and yields 4149122.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// The points a QPainterPath keeps.
std::vector<QPointF> usable_points(const std::vector<QPointF>& points) {
    std::vector<QPointF> kept;
    for (const QPointF& p : points) {
        // QPainterPath ignores such points itself, but an ignored moveTo would leave the path
        // starting at the origin. Only y is tested because trace_of makes every x finite.
        if (std::isfinite(p.y()) && std::abs(p.y()) < 1e128) kept.push_back(p);
    }
    return kept;
}

TEST(SpectrumTrace, StripsPaintThePixelsOfOnePath) {
    std::uint32_t state = 29;
    // A falling background with a narrow peak at 0.32 of the width, near channel 1311 of 4096. The
    // calls share one random state, so adding or moving one changes the data of those after it.
    const auto spectrum = [&](int channels, double noise) {
        std::vector<double> counts(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            const double e = 20.0 * c / channels;
            counts[static_cast<std::size_t>(c)] = 200.0 * std::exp(-e / 4.0) +
                                                  5000.0 * std::exp(-std::pow((e - 6.4) / 0.06, 2)) +
                                                  noise * (next_random(state) % 1000) / 1000.0;
        }
        return counts;
    };
    std::vector<double> steps(4096, 0.0);
    for (std::size_t c = 1000; c < 1010; ++c) steps[c] = 100.0;  // a narrow block: vertical edges, sharp joins
    steps[2000] = 100.0;                                         // one channel alone
    std::vector<double> gaps = spectrum(4096, 20.0);  // points a path skips, some where a strip starts
    for (std::size_t c = 0; c < gaps.size(); c += 37) gaps[c] = std::nan("");
    // Finite, yet it maps to a y of about 6e198, beyond the limit in usable_points. 1500 is no
    // multiple of 37, so this is a gap of its own.
    gaps[1500] = -1e200;
    std::vector<double> leading = spectrum(4096, 20.0);
    leading[0] = std::nan("");
    const struct {
        const char* name;
        std::vector<double> counts;
    } cases[] = {
        {"4096 channels", spectrum(4096, 20.0)},
        {"noisy 2048 channels", spectrum(2048, 1500.0)},
        {"16384 channels", spectrum(16384, 50.0)},
        {"400 channels", spectrum(400, 20.0)},  // about 3 px apart: strips
        {"blocks", steps},
        {"all zero", std::vector<double>(4096, 0.0)},
        {"100 channels", spectrum(100, 20.0)},  // 12 px apart: one piece
        {"2 channels", {5.0, 1.0}},
        {"gaps", gaps},
        {"leading gap", leading},  // one path would start from the origin
    };
    for (const auto& c : cases) {
        const auto points = trace_of(c.counts);
        // Only the reference gets filtered points; paintSpectrumTrace has to cope with the raw
        // ones.
        EXPECT_EQ(differing_pixels(painted_by_trace(points), painted_in_one_piece(usable_points(points))), 0)
            << c.name;
    }
}

TEST(SpectrumTrace, LeavesThePainterAsItWas) {
    QImage image = canvas();
    QPainter painter(&image);
    painter.setPen(Qt::red);
    painter.setBrush(Qt::green);
    paintSpectrumTrace(painter, trace_of(std::vector<double>(1000, 1.0)), kLeft, kRight, kBase, kArea, kPen);
    paintSpectrumTrace(painter, {}, kLeft, kRight, kBase, kArea, kPen);  // nothing to draw
    // A clip left behind would cut off whatever the caller draws next.
    EXPECT_FALSE(painter.hasClipping());
    EXPECT_EQ(painter.pen().color(), QColor(Qt::red));
    EXPECT_EQ(painter.brush().color(), QColor(Qt::green));
}

TEST(OpaquePng, DecodesToTheSamePixels) {
    std::uint32_t state = 7;
    QImage noise(37, 5, QImage::Format_RGB32);  // every byte value, odd width
    for (int y = 0; y < noise.height(); ++y) {
        // The random value fills the 24 colour bits and the top byte stays opaque.
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, 0xFF000000u | next_random(state));
    }
    QImage translucent(3, 2, QImage::Format_ARGB32);
    translucent.fill(QColor(10, 200, 30, 128));
    const auto points = trace_of(std::vector<double>{1, 5, 2, 8, 3});

    const struct {
        const char* name;
        QImage image;
    } cases[] = {{"chart", painted_by_trace(points)}, {"noise", noise}, {"one pixel", noise.copy(3, 2, 1, 1)}};
    for (const auto& c : cases) {
        const QByteArray png = encodeOpaquePng(c.image);
        ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n")) << c.name;
        const QImage decoded = QImage::fromData(png, "PNG");
        ASSERT_EQ(decoded.size(), c.image.size()) << c.name;
        EXPECT_FALSE(decoded.hasAlphaChannel()) << c.name;
        // The decoder may choose another pixel format, and images of different formats do not
        // compare equal.
        EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), c.image) << c.name;
    }
    // Alpha is dropped, the colour kept.
    const QImage opaque = QImage::fromData(encodeOpaquePng(translucent), "PNG");
    // Red must remain 10: multiplied by the alpha of 128 it would be about 5.
    EXPECT_EQ(opaque.pixelColor(2, 1), QColor(10, 200, 30));
    EXPECT_TRUE(encodeOpaquePng(QImage()).isEmpty());
}

}  // namespace
