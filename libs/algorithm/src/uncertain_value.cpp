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

std::vector<std::string> UncertainValue::term_keys(const UncertainValue& x, const UncertainValue& y) {
    std::vector<std::string> keys;
    keys.reserve(x.terms_.size() + y.terms_.size());
    auto a = x.terms_.begin();
    auto b = y.terms_.begin();
    while (a != x.terms_.end() || b != y.terms_.end()) {
        if (b == y.terms_.end() || (a != x.terms_.end() && a->first < b->first)) {
            keys.push_back((a++)->first);
        } else if (a == x.terms_.end() || b->first < a->first) {
            keys.push_back((b++)->first);
        } else {
            keys.push_back(a->first);
            ++a;
            ++b;
        }
    }
    return keys;
}

UncertainValue UncertainValue::linear_combination(double a, const UncertainValue& x, double b,
                                                  const UncertainValue& y) {
    UncertainValue result(a * x.value + b * y.value);
    for (const std::string& key : term_keys(x, y)) {
        result.set_term(key, a * x.term(key) + b * y.term(key));
    }
    return result;
}

UncertainValue UncertainValue::quotient(const UncertainValue& x, const UncertainValue& y) {
    UncertainValue result(x.value / y.value);
    if (!std::isfinite(result.value)) {
        return result;
    }
    const double y2 = y.value * y.value;
    for (const std::string& key : term_keys(x, y)) {
        result.set_term(key, x.term(key) / y.value - x.value * y.term(key) / y2);
    }
    return result;
}

UncertainValue operator+(const UncertainValue& x, const UncertainValue& y) {
    return UncertainValue::linear_combination(1.0, x, 1.0, y);
}

UncertainValue operator/(const UncertainValue& x, const UncertainValue& y) {
    return UncertainValue::quotient(x, y);
}

}  // namespace tyx::algorithm
