// The envelope Cholesky factor of parts' normal matrices: it solves the system, and a factor
// refactored from that of another list of parts gives the factor formed anew to the last bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "../src/envelope_cholesky.h"

namespace tyx::algorithm {
namespace {

// The normal matrix of twelve parts, each meeting the parts within two of it (a band, as parts
// in the order of their energies), and two meeting a far one (a family's second line): rows
// that begin with zeros, and zeros inside the envelope.
struct Normal {
    static constexpr std::size_t kParts = 12;
    Normal() : a(kParts * kParts, 0.0) {
        for (std::size_t i = 0; i < kParts; ++i) {
            for (std::size_t k = 0; k < kParts; ++k) {
                const std::size_t apart = i > k ? i - k : k - i;
                if (apart == 0) {
                    a[i * kParts + k] = 4.0 + 0.1 * static_cast<double>(i);
                } else if (apart <= 2) {
                    a[i * kParts + k] = 1.0 / (1.0 + static_cast<double>(i + k));
                }
            }
        }
        for (const auto& [i, k] : {std::pair<std::size_t, std::size_t>{1, 9}, {3, 11}}) {
            a[i * kParts + k] = a[k * kParts + i] = 0.3;
        }
    }
    double operator()(std::size_t i, std::size_t k) const { return a[i * kParts + k]; }
    std::vector<double> a;
};

// The solution of the parts' system for a right side made of their numbers.
std::vector<double> solved(EnvelopeCholesky& factor, const std::vector<std::size_t>& parts) {
    std::vector<double> b;
    for (const std::size_t i : parts) {
        b.push_back(1.0 + static_cast<double>(i));
    }
    factor.solve(b);
    return b;
}

TEST(EnvelopeCholesky, SolvesTheSystemAndRefactorsAnotherListToTheLastBit) {
    const Normal normal;
    const auto refactor = [&](EnvelopeCholesky& factor, const std::vector<std::size_t>& was,
                              const std::vector<std::size_t>& parts) {
        return factor.refactor(was, parts, [&](std::size_t p, std::size_t q) { return normal(parts[p], parts[q]); });
    };
    // From the list before to the one after: a part held, a part freed, both in front, a
    // refit's (parts left out, others added at the end), one grown beyond the first's size.
    struct Case {
        std::vector<std::size_t> before;
        std::vector<std::size_t> after;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 5, 6, 7, 8, 9}},
        {{0, 1, 2, 3, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{1, 2, 3, 4, 5, 6, 7}, {0, 2, 3, 4, 5, 6, 7}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 9}, {0, 1, 2, 4, 5, 7, 9, 11, 8}},
        {{2, 3, 4}, {2, 3, 4, 0, 1, 5, 6, 7, 8, 9, 10, 11}},
        {{0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        EnvelopeCholesky reused;
        ASSERT_TRUE(refactor(reused, {}, cases[c].before)) << c;
        ASSERT_TRUE(refactor(reused, cases[c].before, cases[c].after)) << c;
        EnvelopeCholesky anew;
        ASSERT_TRUE(refactor(anew, {}, cases[c].after)) << c;
        const std::vector<double> x = solved(reused, cases[c].after);
        EXPECT_EQ(x, solved(anew, cases[c].after)) << c;
        EXPECT_EQ(reused.inverse(), anew.inverse()) << c;
        // The system itself holds.
        const std::vector<std::size_t>& parts = cases[c].after;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            double ax = 0.0;
            for (std::size_t q = 0; q < parts.size(); ++q) {
                ax += normal(parts[p], parts[q]) * x[q];
            }
            EXPECT_NEAR(ax, 1.0 + static_cast<double>(parts[p]), 1e-12) << c << ", part " << parts[p];
        }
    }
}

// A pivot that is not positive refuses the factor, and the next refactor starts anew.
TEST(EnvelopeCholesky, ADependentListIsRefusedAndTheNextFactoredAnew) {
    const Normal normal;
    // Part 12 is a copy of part 5.
    const auto entry_of = [&](const std::vector<std::size_t>& parts) {
        return [&normal, parts](std::size_t p, std::size_t q) {
            return normal(parts[p] == 12 ? 5 : parts[p], parts[q] == 12 ? 5 : parts[q]);
        };
    };
    const std::vector<std::size_t> first = {3, 4, 5, 6};
    const std::vector<std::size_t> dependent = {3, 4, 5, 6, 12};
    const std::vector<std::size_t> last = {3, 4, 6, 12};
    EnvelopeCholesky factor;
    ASSERT_TRUE(factor.refactor({}, first, entry_of(first)));
    EXPECT_FALSE(factor.refactor(first, dependent, entry_of(dependent)));
    ASSERT_TRUE(factor.refactor(dependent, last, entry_of(last)));
    EnvelopeCholesky anew;
    ASSERT_TRUE(anew.refactor({}, last, entry_of(last)));
    EXPECT_EQ(solved(factor, last), solved(anew, last));
}

}  // namespace
}  // namespace tyx::algorithm
