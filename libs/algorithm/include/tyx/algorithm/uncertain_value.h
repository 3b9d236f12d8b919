#pragma once

// A number with its absolute uncertainty split by source. Terms under one source name are
// fully correlated and combine linearly; different names stay apart so a caller can later
// sum one kind of source in quadrature.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::algorithm {

class UncertainValue {
public:
    using Terms = std::map<std::string, double, std::less<>>;

    UncertainValue() = default;
    explicit UncertainValue(double v) : value(v) {}

    // 0 when no term is stored under the name.
    double term(std::string_view name) const;
    // Stores |v| when it is above 0; removes the name for 0, -0 and NaN.
    void set_term(std::string_view name, double v);
    const Terms& terms() const { return terms_; }

    // Sorted union of both values' source names.
    static std::vector<std::string> term_keys(const UncertainValue& x, const UncertainValue& y);
    static UncertainValue linear_combination(double a, const UncertainValue& x, double b,
                                             const UncertainValue& y);
    // x / y with first-order propagation; no terms when the quotient is not finite.
    static UncertainValue quotient(const UncertainValue& x, const UncertainValue& y);

    double value = 0.0;

private:
    // visit(name, x's term, y's term) for each name of either value in order, 0 for a term the
    // value lacks.
    template <typename Visit>
    static void for_each_term(const UncertainValue& x, const UncertainValue& y, Visit visit);
    // set_term for a name after every name already stored.
    void append_term(const std::string& name, double v);

    Terms terms_;
};

UncertainValue operator+(const UncertainValue& x, const UncertainValue& y);
UncertainValue operator/(const UncertainValue& x, const UncertainValue& y);

}  // namespace tyx::algorithm
