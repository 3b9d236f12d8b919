#include "model_memo.h"

#include <algorithm>
#include <cstring>

namespace tyx::algorithm {

namespace {

thread_local ModelMemo* t_current = nullptr;

}  // namespace

ModelMemo::ModelMemo() : outer_(t_current) { t_current = this; }

ModelMemo::~ModelMemo() { t_current = outer_; }

ModelMemo* ModelMemo::current() { return t_current; }

template <typename Value, typename Form>
Value ModelMemo::recalled(std::vector<Entry<Value>>& kept, const ModelAxis& axis, double beam_kev,
                          const std::vector<double>& input, const Form& form) {
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const Entry<Value>& e) {
        return e.beam_kev == beam_kev && e.axis == axis && e.input.size() == input.size() &&
               std::memcmp(e.input.data(), input.data(), input.size() * sizeof(double)) == 0;
    });
    if (it != kept.end()) {
        return it->value;
    }
    Value value = form();
    if (kept.size() < kMostKept) {
        kept.push_back({axis, beam_kev, input, value});
    }
    return value;
}

std::vector<double> ModelMemo::spread(const ModelAxis& axis, const std::vector<double>& raw,
                                      const std::function<std::vector<double>()>& form) {
    return recalled(spreads_, axis, 0.0, raw, form);
}

std::vector<ModelComponent> ModelMemo::continuum(const ModelAxis& axis, double beam_kev,
                                                 const std::vector<double>& shape,
                                                 const std::function<std::vector<ModelComponent>()>& form) {
    return recalled(continua_, axis, beam_kev, shape, form);
}

double ModelMemo::efficiency(const ElementDatabase& database, double energy_kev, const std::function<double()>& form) {
    if (database_ != &database) {
        database_ = &database;
        efficiencies_.clear();
    }
    const auto [it, inserted] = efficiencies_.try_emplace(energy_kev, 0.0);
    if (inserted) {
        it->second = form();
    }
    return it->second;
}

}  // namespace tyx::algorithm
