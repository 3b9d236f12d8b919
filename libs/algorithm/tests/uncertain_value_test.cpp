#include "tyx/algorithm/uncertain_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tyx::algorithm {
namespace {

TEST(UncertainValueTest, SetTermStoresMagnitudesOnly) {
    UncertainValue v(1.0);
    v.set_term("a", -0.3);
    EXPECT_DOUBLE_EQ(v.term("a"), 0.3);
    v.set_term("b", 0.2);
    v.set_term("a", -0.0);
    v.set_term("b", 0.0);
    v.set_term("c", std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(v.terms().empty());
    EXPECT_EQ(v.term("missing"), 0.0);
}

TEST(UncertainValueTest, SharedSourcesAddLinearly) {
    UncertainValue x(1.0);
    x.set_term("s", 0.1);
    x.set_term("a", 0.05);
    UncertainValue y(2.0);
    y.set_term("s", 0.2);
    y.set_term("t", 0.4);
    const UncertainValue sum = x + y;
    EXPECT_DOUBLE_EQ(sum.value, 3.0);
    EXPECT_NEAR(sum.term("s"), 0.3, 1e-15);
    EXPECT_DOUBLE_EQ(sum.term("t"), 0.4);
    EXPECT_EQ(UncertainValue::term_keys(x, y), (std::vector<std::string>{"a", "s", "t"}));
    // a x - b y: the partial derivative's sign is applied before the magnitude is taken.
    const UncertainValue diff = UncertainValue::linear_combination(1.0, x, -0.5, y);
    EXPECT_DOUBLE_EQ(diff.value, 0.0);
    EXPECT_EQ(diff.terms().count("s"), 0u);  // 0.1 - 0.5 * 0.2 = 0
    EXPECT_DOUBLE_EQ(diff.term("t"), 0.2);
}

TEST(UncertainValueTest, QuotientPropagatesCorrelatedTerms) {
    UncertainValue x(0.5);
    x.set_term("s", 0.1);
    UncertainValue y(1.0);
    y.set_term("s", 0.1);
    y.set_term("t", 0.2);
    const UncertainValue q = x / y;
    EXPECT_DOUBLE_EQ(q.value, 0.5);
    EXPECT_NEAR(q.term("s"), 0.05, 1e-15);  // |0.1 - 0.5 * 0.1|
    EXPECT_NEAR(q.term("t"), 0.1, 1e-15);   // |0 - 0.5 * 0.2|

    const UncertainValue by_zero = x / UncertainValue(0.0);
    EXPECT_FALSE(std::isfinite(by_zero.value));
    EXPECT_TRUE(by_zero.terms().empty());
    const UncertainValue nan = UncertainValue(0.0) / UncertainValue(0.0);
    EXPECT_TRUE(std::isnan(nan.value));
    EXPECT_TRUE(nan.terms().empty());
}

}  // namespace
}  // namespace tyx::algorithm
