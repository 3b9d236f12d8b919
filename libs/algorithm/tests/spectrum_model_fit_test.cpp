#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tyx/algorithm/spectrum_model.h"
#include "ten_ev_channels.h"

namespace tyx::algorithm {
namespace {

ModelAxis axis_of(std::size_t channels) {
    return ModelAxis(test::ten_ev_channels(), channels, 0.2, 9.0);
}

ModelComponent line_at(const ModelAxis& axis, double energy_kev) {
    ModelComponent c;
    c.kind = ComponentKind::Element;
    c.curve.add_gaussian(axis, energy_kev, axis.sigma_kev(energy_kev), 1.0);
    return c;
}

// Stretches added to a curve stay sorted and apart: one that meets or touches others joins them
// into one, summed where they overlap; one that meets none stands alone in its place.
TEST(SpectrumModelCurve, AddedStretchesJoinWhereTheyMeetOrTouch) {
    using Stretch = std::pair<std::size_t, std::vector<double>>;
    const auto stretches = [](const ModelCurve& curve) {
        std::vector<Stretch> out;
        for (const CurveSegment& s : curve.segments()) {
            out.emplace_back(s.start, s.values);
        }
        return out;
    };
    ModelCurve curve;
    curve.add(10, {1.0, 2.0});
    curve.add(20, {5.0});
    curve.add(2, {7.0});  // before both
    curve.add(15, {3.0});  // between them
    EXPECT_EQ(stretches(curve), (std::vector<Stretch>{{2, {7.0}}, {10, {1.0, 2.0}}, {15, {3.0}}, {20, {5.0}}}));
    curve.add(11, {0.5});  // inside one: summed in place
    EXPECT_EQ(stretches(curve), (std::vector<Stretch>{{2, {7.0}}, {10, {1.0, 2.5}}, {15, {3.0}}, {20, {5.0}}}));
    curve.add(12, {1.0, 1.0, 1.0});  // touches the one before, meets the next: all three one
    EXPECT_EQ(stretches(curve), (std::vector<Stretch>{{2, {7.0}}, {10, {1.0, 2.5, 1.0, 1.0, 1.0, 3.0}}, {20, {5.0}}}));
    curve.add(0, {1.0, 1.0, 1.0});  // reaches past the first one, which it holds
    curve.add(16, {0.0, 0.0, 0.0, 0.0, 4.0, 4.0});  // over a gap to the last one and beyond it
    EXPECT_EQ(stretches(curve),
              (std::vector<Stretch>{{0, {1.0, 1.0, 8.0}},
                                    {10, {1.0, 2.5, 1.0, 1.0, 1.0, 3.0, 0.0, 0.0, 0.0, 0.0, 9.0, 4.0}}}));
    curve.add(21, {1.0, 2.0});  // reaches past the last one's top alone
    EXPECT_EQ(stretches(curve),
              (std::vector<Stretch>{{0, {1.0, 1.0, 8.0}},
                                    {10, {1.0, 2.5, 1.0, 1.0, 1.0, 3.0, 0.0, 0.0, 0.0, 0.0, 9.0, 5.0, 2.0}}}));
}

// Each channel of a drawn line holds the normal distribution's mass between the channel's edges
// (the calibration's energies at k -+ 1/2), on an even and on a quadratic calibration, for a line
// a few channels wide, one narrower than a channel (its edges beyond the tabulated reach) and one
// cut by the axis' end.
TEST(SpectrumModelCurve, AGaussianHoldsTheDistributionsMassBetweenEachChannelsEdges) {
    ProcessingStageConfig quadratic;  // the default, measured calibration
    const struct {
        ProcessingStageConfig config;
        double energy_kev;
        double sigma_kev;
        double area;
    } cases[] = {
        {test::ten_ev_channels(), 1.740, 0.030, 1.0},   {test::ten_ev_channels(), 6.4031, 0.055, 250.0},
        {test::ten_ev_channels(), 3.3, 0.0011, 2.0},    {test::ten_ev_channels(), 8.99, 0.060, 1.0},
        {quadratic, 1.4866, 0.030, 1.0},                {quadratic, 8.0478, 0.065, 3e4},
        {quadratic, 2.0, 0.002, 1.0},
    };
    for (const auto& c : cases) {
        const ModelAxis axis(c.config, 1024, 0.2, 9.0);
        ModelCurve curve;
        curve.add_gaussian(axis, c.energy_kev, c.sigma_kev, c.area);
        ASSERT_EQ(curve.segments().size(), 1u) << c.energy_kev;
        const CurveSegment& drawn = curve.segments().front();
        const auto mass_below = [&](double channel) {
            return 0.5 * std::erfc(-(axis.energy(channel) - c.energy_kev) / c.sigma_kev / std::sqrt(2.0));
        };
        for (std::size_t i = 0; i < drawn.values.size(); ++i) {
            const auto k = static_cast<double>(drawn.start + i);
            EXPECT_NEAR(drawn.values[i], c.area * (mass_below(k + 0.5) - mass_below(k - 0.5)), 1e-9 * c.area)
                << c.energy_kev << " keV, channel " << k;
        }
        // Four widths either side, within the axis.
        const double lo = std::max(axis.channel(c.energy_kev - 4.0 * c.sigma_kev), static_cast<double>(axis.first()));
        const double hi = std::min(axis.channel(c.energy_kev + 4.0 * c.sigma_kev), static_cast<double>(axis.end() - 1));
        EXPECT_EQ(drawn.start, static_cast<std::size_t>(std::floor(lo))) << c.energy_kev;
        EXPECT_EQ(drawn.start + drawn.values.size() - 1, static_cast<std::size_t>(std::ceil(hi))) << c.energy_kev;
    }
}

// A line whose unbounded amplitude is negative (a dip beside a peak) is held at its bound, and the
// others come out as a fit without it gives them: the direct solve lets go of no bound the
// misfit's gradient keeps, and takes none it does not need.
TEST(SpectrumModelFit, AnAmplitudeBeyondItsBoundIsHeldThereAndTheOthersFitAsWithoutIt) {
    const ModelAxis axis = axis_of(1024);
    ModelComponent flat;
    flat.curve.add(axis.first(), std::vector<double>(axis.end() - axis.first(), 1.0));
    const std::vector<ModelComponent> with_dip = {flat, line_at(axis, 1.50), line_at(axis, 1.60)};
    std::vector<double> counts(1024, 0.0);
    for (std::size_t k = axis.first(); k < axis.end(); ++k) {
        counts[k] = std::max(40.0 + 2e4 * with_dip[1].curve.at(k) - 3e3 * with_dip[2].curve.at(k), 0.0);
    }
    const ModelFit fit = fit_spectrum_model(counts, axis, with_dip);
    const ModelFit without = fit_spectrum_model(counts, axis, {flat, with_dip[1]});
    ASSERT_TRUE(fit.ok && without.ok);
    EXPECT_EQ(fit.amplitudes[2], 0.0);
    EXPECT_NEAR(fit.amplitudes[0] / without.amplitudes[0], 1.0, 1e-9);
    EXPECT_NEAR(fit.amplitudes[1] / without.amplitudes[1], 1.0, 1e-9);
    EXPECT_NEAR(fit.misfit / without.misfit, 1.0, 1e-9);
}

// The lines fitted above a continuum held as a whole fit found it are the whole fit's where the
// continuum has nothing to take up (counts the model holds exactly): the same amplitudes, and a
// model and variance of the whole spectrum, the continuum's counts in them.
TEST(SpectrumModelFit, LinesAboveAHeldContinuumFitAsTheWholeModelDoes) {
    const ModelAxis axis = axis_of(1024);
    ModelComponent flat;
    flat.kind = ComponentKind::Continuum;
    flat.curve.add(axis.first(), std::vector<double>(axis.end() - axis.first(), 1.0));
    const std::vector<ModelComponent> lines = {line_at(axis, 1.74), line_at(axis, 1.84)};
    std::vector<double> counts(1024, 0.0);
    for (std::size_t k = axis.first(); k < axis.end(); ++k) {
        counts[k] = 40.0 + 2e4 * lines[0].curve.at(k) + 3e3 * lines[1].curve.at(k);
    }
    const ModelFit whole = fit_spectrum_model(counts, axis, {flat, lines[0], lines[1]});
    ASSERT_TRUE(whole.ok);
    const std::vector<double> held(whole.model.size(), whole.amplitudes[0]);
    const ModelFit above = fit_spectrum_model(counts, axis, lines, {}, whole.variance, held);
    ASSERT_TRUE(above.ok);
    EXPECT_NEAR(above.amplitudes[0] / whole.amplitudes[1], 1.0, 1e-9);
    EXPECT_NEAR(above.amplitudes[1] / whole.amplitudes[2], 1.0, 1e-9);
    ASSERT_EQ(above.model.size(), whole.model.size());
    double worst = 0.0;  // relative, of the model and the variance
    for (std::size_t k = 0; k < whole.model.size(); ++k) {
        worst = std::max({worst, std::abs(above.model[k] / whole.model[k] - 1.0),
                          std::abs(above.variance[k] / whole.variance[k] - 1.0)});
    }
    EXPECT_LT(worst, 1e-6);
}

// Counts that end before the axis does: the curves' channels beyond them are left out, not read
// or written past the counts.
TEST(SpectrumModelFit, CountsShorterThanTheAxisFitWhatTheyHold) {
    const ModelAxis axis = axis_of(1024);
    const std::vector<ModelComponent> components = {line_at(axis, 1.74), line_at(axis, 6.40)};
    std::vector<double> counts(300, 5.0);  // up to 2.99 keV
    for (std::size_t k = axis.first(); k < counts.size(); ++k) {
        counts[k] += 1e4 * components[0].curve.at(k);
    }
    const ModelFit fit = fit_spectrum_model(counts, axis, components);
    ASSERT_TRUE(fit.ok);
    EXPECT_EQ(fit.model.size(), counts.size() - axis.first());
    EXPECT_NEAR(fit.amplitudes[0], 1e4, 1e3);
    EXPECT_EQ(fit.amplitudes[1], 0.0);  // its line lies beyond the counts
    EXPECT_TRUE(std::isfinite(fit.misfit));
}

// The continuum's splines reach the axis' first and last channels whatever the calibration: the
// inverse of a quadratic one put the clamped ends a hair beyond them, and the first channel of a
// measured spectrum (19,135 counts) had no continuum to fit.
TEST(SpectrumModelFit, TheContinuumReachesTheAxisEndChannels) {
    for (const double c2 : {0.0, -1.0367e-6, 1e-7, 3e-8}) {
        for (const double lowest : {0.1, 0.13, 0.2, 0.2711, 0.5}) {
            ProcessingStageConfig config;
            config.c0 = -0.41145;
            config.c1 = 0.01;
            config.c2 = c2;
            const ModelAxis axis(config, 4096, lowest, 10.0);
            const std::vector<double> shape(axis.end() - axis.first(), 1.0);
            double at_first = 0.0;
            double at_last = 0.0;
            for (const ModelComponent& part : continuum_components(axis, 10.0, shape)) {
                at_first += part.curve.at(axis.first());
                at_last += part.curve.at(axis.end() - 1);
            }
            EXPECT_GT(at_first, 0.0) << "c2 " << c2 << ", from " << lowest << " keV";
            EXPECT_GT(at_last, 0.0) << "c2 " << c2 << ", from " << lowest << " keV";
        }
    }
}

}  // namespace
}  // namespace tyx::algorithm
