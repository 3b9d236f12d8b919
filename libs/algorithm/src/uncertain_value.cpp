#include "tyx/algorithm/uncertain_value.h"

#include <cmath>

namespace tyx::algorithm {

double UncertainValue::term(std::string_view name) const {
    const auto it = terms_.find(name);
    return it == terms_.end() ? 0.0 : it->second;
}

void UncertainValue::set_term(std::string_view name, double v) {
    const double magnitude = std::fabs(v);
    if (magnitude > 0.0) {
        terms_.insert_or_assign(std::string(name), magnitude);
    } else {
        const auto it = terms_.find(name);
        if (it != terms_.end()) {
            terms_.erase(it);
        }
    }
}

template <typename Visit>
void UncertainValue::for_each_term(const UncertainValue& x, const UncertainValue& y, Visit visit) {
    auto a = x.terms_.begin();
    auto b = y.terms_.begin();
    while (a != x.terms_.end() || b != y.terms_.end()) {
        if (b == y.terms_.end() || (a != x.terms_.end() && a->first < b->first)) {
            visit(a->first, a->second, 0.0);
            ++a;
        } else if (a == x.terms_.end() || b->first < a->first) {
            visit(b->first, 0.0, b->second);
            ++b;
        } else {
            visit(a->first, a->second, b->second);
            ++a;
            ++b;
        }
    }
}

void UncertainValue::append_term(const std::string& name, double v) {
    const double magnitude = std::fabs(v);
    if (magnitude > 0.0) {
        terms_.emplace_hint(terms_.end(), name, magnitude);
    }
}

std::vector<std::string> UncertainValue::term_keys(const UncertainValue& x, const UncertainValue& y) {
    std::vector<std::string> keys;
    keys.reserve(x.terms_.size() + y.terms_.size());
    for_each_term(x, y, [&](const std::string& name, double, double) { keys.push_back(name); });
    return keys;
}

UncertainValue UncertainValue::linear_combination(double a, const UncertainValue& x, double b,
                                                  const UncertainValue& y) {
    UncertainValue result(a * x.value + b * y.value);
    for_each_term(x, y, [&](const std::string& name, double xt, double yt) { result.append_term(name, a * xt + b * yt); });
    return result;
}

UncertainValue UncertainValue::quotient(const UncertainValue& x, const UncertainValue& y) {
    UncertainValue result(x.value / y.value);
    if (!std::isfinite(result.value)) {
        return result;
    }
    const double y2 = y.value * y.value;
    for_each_term(x, y, [&](const std::string& name, double xt, double yt) {
        result.append_term(name, xt / y.value - x.value * yt / y2);
    });
    return result;
}

UncertainValue operator+(const UncertainValue& x, const UncertainValue& y) {
    return UncertainValue::linear_combination(1.0, x, 1.0, y);
}

UncertainValue operator/(const UncertainValue& x, const UncertainValue& y) {
    return UncertainValue::quotient(x, y);
}

}  // namespace tyx::algorithm
