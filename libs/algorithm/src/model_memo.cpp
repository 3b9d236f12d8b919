#include "model_memo.h"

#include <algorithm>
#include <cstring>

namespace tyx::algorithm {

namespace {

thread_local ModelMemo* t_current = nullptr;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// The same curves, kinds and bounds: what a fit reads of its components.
bool same_fitted(const std::vector<ModelComponent>& a, const std::vector<ModelComponent>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t j = 0; j < a.size(); ++j) {
        const std::vector<CurveSegment>& sa = a[j].curve.segments();
        const std::vector<CurveSegment>& sb = b[j].curve.segments();
        if (a[j].kind != b[j].kind || !same_bits(a[j].lower, b[j].lower) || !same_bits(a[j].upper, b[j].upper) ||
            sa.size() != sb.size()) {
            return false;
        }
        for (std::size_t s = 0; s < sa.size(); ++s) {
            if (sa[s].start != sb[s].start || !same_bits(sa[s].values, sb[s].values)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

ModelMemo::ModelMemo() : outer_(t_current) { t_current = this; }

ModelMemo::~ModelMemo() { t_current = outer_; }

ModelMemo* ModelMemo::current() { return t_current; }

template <typename Value, typename Form>
Value ModelMemo::recalled(std::vector<Entry<Value>>& kept, const ModelAxis& axis, double beam_kev,
                          const std::vector<double>& input, const Form& form) {
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const Entry<Value>& e) {
        return e.beam_kev == beam_kev && e.axis == axis && same_bits(e.input, input);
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

void ModelMemo::ByEnergy::grow() {
    std::vector<Slot> kept = std::move(slots_);
    slots_.assign(std::max<std::size_t>(8192, 4 * kept.size()), Slot{});
    used_ = 0;
    for (const Slot& slot : kept) {
        if (slot.key != 0) {
            get(std::bit_cast<double>(slot.key), [&] { return slot.value; });
        }
    }
}

void ModelMemo::ByEnergy::clear() {
    slots_.clear();
    used_ = 0;
}

ModelMemo::ByEnergy& ModelMemo::detector_values(const ElementDatabase& database, ByEnergy& values) {
    if (database_ != &database) {
        database_ = &database;
        materials_.emplace(database);
        efficiencies_.clear();
        escape_fractions_.clear();
    }
    return values;
}

double ModelMemo::efficiency(const ElementDatabase& database, double energy_kev) {
    ByEnergy& values = detector_values(database, efficiencies_);
    return values.get(energy_kev, [&] { return materials_->efficiency(energy_kev); });
}

double ModelMemo::escape_fraction(const ElementDatabase& database, double energy_kev,
                                  const std::function<double()>& form) {
    return detector_values(database, escape_fractions_).get(energy_kev, form);
}

ModelFit ModelMemo::fit(const std::vector<double>& counts, const ModelAxis& axis,
                        const std::vector<ModelComponent>& components, const std::vector<double>& start,
                        const std::function<ModelFit()>& form) {
    const auto it = std::find_if(fits_.begin(), fits_.end(), [&](const KeptFit& kept) {
        const FitInput& in = kept.input;
        return in.axis == axis && same_bits(in.start, start) && same_bits(in.counts, counts) &&
               same_fitted(in.components, components);
    });
    if (it != fits_.end()) {
        return it->fit;
    }
    ModelFit fit = form();
    if (fits_.size() < kMostKept) {
        fits_.push_back({{axis, counts, components, start}, fit});
    }
    return fit;
}

}  // namespace tyx::algorithm
