// The normal equations of the spectrum model, formed stretch by stretch of channels that hold the
// same curves, are the channel-by-channel sums to the last bit, and the model is their combination.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../src/model_least_squares.h"

namespace tyx::algorithm {
namespace {

ModelComponent component(ComponentKind kind, std::vector<CurveSegment> segments) {
    ModelComponent c;
    c.kind = kind;
    for (CurveSegment& s : segments) {
        c.curve.add(s.start, std::move(s.values));
    }
    return c;
}

std::vector<double> values(std::size_t n, double scale) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = scale * (1.0 + 0.37 * static_cast<double>(i % 5)) / 3.0;
    }
    return out;
}

// Curves overlapping in every way the model draws them: stretches of one to nine curves (more than
// a stretch is unrolled for), a curve in two pieces, one reaching beyond the channels fitted, and
// channels that no curve reaches.
std::vector<ModelComponent> overlapping_curves() {
    std::vector<ModelComponent> out;
    for (std::size_t j = 0; j < 9; ++j) {
        out.push_back(component(ComponentKind::Element, {{20 + 3 * j, values(40 - 2 * j, 1.0 + 0.1 * j)}}));
    }
    out.push_back(component(ComponentKind::Continuum, {{0, values(15, 7.0)}, {70, values(40, 5.0)}}));
    out.push_back(component(ComponentKind::Continuum, {{95, values(30, 2.0)}}));
    return out;
}

TEST(CurvesByChannel, FormsTheChannelByChannelNormalEquationsAndModelToTheBit) {
    const std::vector<ModelComponent> components = overlapping_curves();
    const std::size_t first = 5;
    const std::size_t n = 110;  // the last curve runs beyond
    const std::size_t m = components.size();
    std::vector<double> y(n);
    std::vector<double> weights(n);
    for (std::size_t k = 0; k < n; ++k) {
        y[k] = 10.0 + static_cast<double>((k * 7) % 13);
        weights[k] = 1.0 / (1.0 + static_cast<double>(k % 11));
    }
    // Each sum over the channels in ascending order, the products as the fit forms them.
    std::vector<double> gram(m * m, 0.0);
    std::vector<double> b(m, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t i = 0; i < m; ++i) {
            const double vi = components[i].curve.at(first + k);
            if (vi == 0.0) {
                continue;
            }
            b[i] += vi * y[k] * weights[k];
            for (std::size_t j = i; j < m; ++j) {
                const double vj = components[j].curve.at(first + k);
                if (vj != 0.0) {
                    gram[i * m + j] += vi * vj * weights[k];
                }
            }
        }
    }
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            gram[j * m + i] = gram[i * m + j];
        }
    }
    const CurvesByChannel by_channel(components, first, n);
    std::vector<double> formed_gram(m * m, -1.0);
    std::vector<double> formed_b(m, -1.0);
    by_channel.normal_equations(y, weights, formed_gram, formed_b);
    EXPECT_EQ(std::memcmp(formed_gram.data(), gram.data(), gram.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(formed_b.data(), b.data(), b.size() * sizeof(double)), 0);

    std::vector<double> a(m);
    std::vector<char> is_line(m);
    for (std::size_t j = 0; j < m; ++j) {
        a[j] = 0.5 + static_cast<double>(j);
        is_line[j] = components[j].kind == ComponentKind::Element;
    }
    std::vector<double> model(n, -1.0);
    std::vector<double> lines(n, -1.0);
    by_channel.combine(a, is_line, model, lines);
    for (std::size_t k = 0; k < n; ++k) {
        double in_model = 0.0;
        double in_lines = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double v = a[j] * components[j].curve.at(first + k);
            in_model += v;
            in_lines += is_line[j] ? v : 0.0;
        }
        EXPECT_DOUBLE_EQ(model[k], in_model) << k;
        EXPECT_DOUBLE_EQ(lines[k], in_lines) << k;
    }
}

}  // namespace
}  // namespace tyx::algorithm
