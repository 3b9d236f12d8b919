#include "tyx/algorithm/least_squares.h"

#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tyx::algorithm {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;

std::vector<double> gaussian_curve(std::size_t n, double amplitude, double centre, double sigma) {
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double z = (static_cast<double>(i) - centre) / sigma;
        y[i] = amplitude * std::exp(-0.5 * z * z);
    }
    return y;
}

TEST(MakeSquareMatrix, CopiesTheRowIntoEveryRow) {
    EXPECT_EQ(make_square_matrix(2, {1.0, 2.0}), (Matrix{{1.0, 2.0}, {1.0, 2.0}}));
    EXPECT_EQ(make_square_matrix(3, std::vector<double>(3, 0.0)), Matrix(3, std::vector<double>(3, 0.0)));
    EXPECT_TRUE(make_square_matrix(0, {}).empty());
}

// Data built exactly from the model, so the least-squares amplitudes are the generating ones.
TEST(SolveGaussianAmplitudes, RecoversOverlappingGaussians) {
    std::vector<double> y = gaussian_curve(200, 500.0, 90.0, 4.0);
    const std::vector<double> second = gaussian_curve(200, 120.0, 97.5, 3.0);
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] += second[i];
    }
    const std::vector<double> a = solve_gaussian_amplitudes(y, {90.0, 97.5}, {4.0, 3.0});
    EXPECT_THAT(a, ElementsAre(DoubleNear(500.0, 1e-4), DoubleNear(120.0, 1e-4)));
}

TEST(SolveGaussianAmplitudes, DegenerateInputs) {
    const std::vector<double> y = gaussian_curve(50, 10.0, 25.0, 2.0);
    EXPECT_TRUE(solve_gaussian_amplitudes(y, {}, {}).empty());
    EXPECT_THAT(solve_gaussian_amplitudes({}, {1.0, 2.0}, {1.0, 1.0}), ElementsAre(0.0, 0.0));
    EXPECT_THAT(solve_gaussian_amplitudes(y, {1.0, 2.0}, {1.0}), ElementsAre(0.0, 0.0));
    // A Gaussian with no weight on any channel keeps amplitude 0; the other is still fitted.
    EXPECT_THAT(solve_gaussian_amplitudes(y, {25.0, 1e6}, {2.0, 1.0}),
                ElementsAre(DoubleNear(10.0, 1e-9), 0.0));
    // A peak in data that has none would need a negative amplitude: held at 0.
    std::vector<double> dip(50, 0.0);
    const std::vector<double> a = solve_gaussian_amplitudes(dip, {25.0}, {2.0});
    EXPECT_THAT(a, ElementsAre(0.0));
}

TEST(SolveNonnegativeLeastSquares, IdenticalColumnsGoToTheLastOne) {
    // Hand iteration: A = [[2,2],[2,2]], b = [4,4]; start x = [2,2]; first sweep x0 = 0, x1 = 2;
    // the second sweep changes nothing.
    const std::vector<double> a = solve_nonnegative_least_squares({2.0, 2.0}, {{1.0, 1.0}, {1.0, 1.0}});
    EXPECT_THAT(a, ElementsAre(0.0, 2.0));
}

TEST(SolveNonnegativeLeastSquares, ExactCombinationAndMismatches) {
    // y = 3 c0 + 0.5 c1 with independent columns.
    const Matrix columns{{1.0, 2.0, 0.0, 1.0}, {0.0, 1.0, 4.0, 1.0}};
    std::vector<double> y(4);
    for (std::size_t i = 0; i < 4; ++i) {
        y[i] = 3.0 * columns[0][i] + 0.5 * columns[1][i];
    }
    EXPECT_THAT(solve_nonnegative_least_squares(y, columns),
                ElementsAre(DoubleNear(3.0, 1e-8), DoubleNear(0.5, 1e-8)));
    EXPECT_TRUE(solve_nonnegative_least_squares(y, {}).empty());
    EXPECT_THAT(solve_nonnegative_least_squares(y, {{1.0, 2.0}, {1.0, 2.0, 3.0, 4.0}}), ElementsAre(0.0, 0.0));
    EXPECT_THAT(solve_nonnegative_least_squares({}, {{}}), ElementsAre(0.0));
    EXPECT_THAT(solve_nonnegative_least_squares(y, {std::vector<double>(4, 0.0), columns[0]}),
                ElementsAre(0.0, ::testing::Gt(0.0)));
}

TEST(SolveNormalEquationsNonnegative, ClampsAndSkipsDegenerateRows) {
    // Identity system with a negative right-hand side: that coefficient is held at 0.
    EXPECT_THAT(solve_normal_equations_nonnegative({{1.0, 0.0}, {0.0, 1.0}}, {1.0, -1.0}), ElementsAre(1.0, 0.0));
    EXPECT_THAT(solve_normal_equations_nonnegative({{0.0, 1.0}, {1.0, 0.0}}, {5.0, 5.0}), ElementsAre(0.0, 0.0));
    EXPECT_TRUE(solve_normal_equations_nonnegative({}, {}).empty());
    // Fewer rows than unknowns: zeros, not a read past the matrix.
    EXPECT_THAT(solve_normal_equations_nonnegative({{1.0, 0.0}}, {1.0, 1.0}), ElementsAre(0.0, 0.0));
    // Strongly coupled 2 x 2 (solution 1, 2) converges inside the sweep limit.
    EXPECT_THAT(solve_normal_equations_nonnegative({{2.0, 1.9}, {1.9, 2.0}}, {5.8, 5.9}),
                ElementsAre(DoubleNear(1.0, 1e-6), DoubleNear(2.0, 1e-6)));
}

TEST(SolveFirstCoefficient, Cases) {
    // 1 x 1 window system [n][s]: the mean.
    EXPECT_DOUBLE_EQ(solve_first_coefficient({{5.0}}, {20.0}), 4.0);
    // Needs a row swap (zero first pivot): x = (2, 3) solves [[0,1],[1,1]] x = [3, 5].
    EXPECT_DOUBLE_EQ(solve_first_coefficient({{0.0, 1.0}, {1.0, 1.0}}, {3.0, 5.0}), 2.0);
    // Textbook 3 x 3 with partial pivoting: x = (2, 3, -1).
    EXPECT_NEAR(solve_first_coefficient({{2.0, 1.0, -1.0}, {-3.0, -1.0, 2.0}, {-2.0, 1.0, 2.0}},
                                        {8.0, -11.0, -3.0}),
                2.0, 1e-12);
    // Singular at the first column: b[0] as it stands.
    EXPECT_DOUBLE_EQ(solve_first_coefficient({{0.0, 1.0}, {0.0, 2.0}}, {7.0, 1.0}), 7.0);
    EXPECT_DOUBLE_EQ(solve_first_coefficient({}, {}), 0.0);
    EXPECT_DOUBLE_EQ(solve_first_coefficient({{1.0}}, {1.0, 2.0}), 0.0);
}

struct InverseCase {
    double c0, c1, c2, energy, expected;
};

TEST(ChannelFromEnergy, Table) {
    const std::vector<InverseCase> cases{
        {0.0, 0.01, 0.0, 1.5, 150.0},                     // linear: (E - c0) / c1
        {-0.5, 0.02, 1e-16, 1.5, 100.0},                  // |c2| below 1e-15 counts as linear
        {1.0, 0.0, 0.0, 5.0, 0.0},                        // no gain
        {0.0, 0.01, -1e-5, 100.0, 100.0 / 0.01},          // negative discriminant: linear fallback
    };
    for (const InverseCase& c : cases) {
        EXPECT_NEAR(channel_from_energy(c.c0, c.c1, c.c2, c.energy), c.expected, 1e-9)
            << c.c0 << " " << c.c1 << " " << c.c2 << " " << c.energy;
    }
}

TEST(ChannelFromEnergy, InvertsTheQuadraticCalibration) {
    struct Calibration {
        double c0, c1, c2;
    };
    for (const Calibration& cal : {Calibration{-0.41145, 0.013906, -1.0367e-6}, Calibration{0.1, 0.01, 2e-6},
                                   Calibration{5.0, -0.01, 1e-6}}) {
        for (double x : {0.0, 10.0, 1000.0, 2047.5}) {
            const double energy = cal.c0 + cal.c1 * x + cal.c2 * x * x;
            EXPECT_NEAR(channel_from_energy(cal.c0, cal.c1, cal.c2, energy), x, 1e-7) << cal.c1 << " " << x;
        }
    }
}

}  // namespace
}  // namespace tyx::algorithm
