#pragma once

#include <vector>

// Small dense solvers of the spectrum analysis. None of them throws or reports an error:
// degenerate input yields zeros or the documented fallback.
namespace tyx::algorithm {

using Matrix = std::vector<std::vector<double>>;

// m rows, each a copy of row.
Matrix make_square_matrix(std::size_t rows, const std::vector<double>& row);

// Non-negative least-squares amplitudes of Gaussian columns exp(-0.5 ((i - centre) / sigma)^2)
// sampled at channels 0 .. y.size() - 1.
std::vector<double> solve_gaussian_amplitudes(const std::vector<double>& y,
                                              const std::vector<double>& centres,
                                              const std::vector<double>& sigmas);

// Non-negative least-squares coefficients of explicit columns (each y.size() values).
std::vector<double> solve_nonnegative_least_squares(const std::vector<double>& y,
                                                    const Matrix& columns);

// Projected Gauss-Seidel on A x = b with x >= 0 (at most 200 sweeps, stop below 1e-9 change).
// A malformed matrix (fewer than m rows of m values) gives m zeros.
std::vector<double> solve_normal_equations_nonnegative(const Matrix& a, const std::vector<double>& b);

// Gauss-Jordan elimination with partial pivoting; returns the first component of the solution
// (or the current b[0] once a pivot falls below 1e-12). An empty or malformed system gives 0.
double solve_first_coefficient(Matrix m, std::vector<double> b);

// Channel position whose calibrated energy c0 + c1 x + c2 x^2 equals energy_kev; the root that
// tends to the linear inverse as c2 goes to 0.
double channel_from_energy(double c0, double c1, double c2, double energy_kev);

}  // namespace tyx::algorithm
