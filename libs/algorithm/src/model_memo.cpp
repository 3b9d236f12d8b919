/*
 * Remembers results by axis, beam, input, energy or label, so that a repeated request returns the
 * kept value and runs form() only on a miss. Whole vectors are looked up by linear search through
 * recalled, values per energy in a hash table per axis through on_axis, and detector values per
 * energy in ByEnergy. Whatever depends on the element database first passes detector_values, which
 * empties those stores when another database is asked about. Memos nest on a thread as a stack,
 * each restoring the one before it when it ends.
 */
#include "model_memo.h"

#include <algorithm>
#include <cstring>


namespace tyx::algorithm {

namespace {

thread_local ModelMemo* t_current = nullptr;

// Compares bits, not numbers: 0.0 and -0.0 differ, while a NaN matches a NaN of the same bits, so
// a hit means the very same input.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    // An empty vector's data() may be null, which memcmp must not see.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

ModelMemo::ModelMemo() : outer_(t_current) { t_current = this; }

// Memos on one thread must end in the reverse order of their making, or current() would be left
// pointing at one already gone.
ModelMemo::~ModelMemo() { t_current = outer_; }

ModelMemo* ModelMemo::current() { return t_current; }

template <typename Value, typename Form>
Value ModelMemo::recalled(std::vector<Entry<Value>>& kept, const ModelAxis& axis, double beam_kev,
                          const std::vector<double>& input, const Form& form, SameAxis same) {
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const Entry<Value>& e) {
        return e.beam_kev == beam_kev && (e.axis.*same)(axis) && same_bits(e.input, input);
    });
    if (it != kept.end()) {
        return it->value;
    }
    Value value = form();
    // Nothing is evicted: the first 64 inputs stay, and a 65th is formed anew at each request.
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

// The size stays a power of two, as get's mask and shift need. With 8192 slots and 4096 values
// held, the next get, even for a kept energy, moves them to 32768 slots; get therefore cannot call
// grow again while they are re-entered.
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

// Call this before touching materials_ or any store tied to the database. Spreads, continua, line
// tails and sum peaks survive a change, since their requests name no database.
ModelMemo::ByEnergy& ModelMemo::detector_values(const ElementDatabase& database, ByEnergy& values) {
    if (database_ != &database) {
        database_ = &database;
        materials_.emplace(database);
        efficiencies_.clear();
        escape_fractions_.clear();
        detected_lines_.clear();
        kramers_.clear();
    }
    return values;
}

std::vector<double> ModelMemo::kramers(const ElementDatabase& database, const ModelAxis& axis, double beam_kev,
                                       const std::function<std::vector<double>()>& form) {
    // Called only for its check of the database; the table it returns is not used here.
    detector_values(database, efficiencies_);
    return recalled(kramers_, axis, beam_kev, {}, form, &ModelAxis::same_channels);
}

double ModelMemo::efficiency(const ElementDatabase& database, double energy_kev) {
    ByEnergy& values = detector_values(database, efficiencies_);
    return values.get(energy_kev, [&] { return materials_->efficiency(energy_kev); });
}

double ModelMemo::escape_fraction(const ElementDatabase& database, double energy_kev,
                                  const std::function<double()>& form) {
    // form runs while get holds a reference to its slot, so it must not itself ask for an escape
    // fraction.
    return detector_values(database, escape_fractions_).get(energy_kev, form);
}

// The limit of 64 counts axes, not energies within one. form must not bring a new axis into the
// same store, because growing the vector would invalidate the iterator still in use.
template <typename Value, typename Form>
Value ModelMemo::on_axis(std::vector<ByAxis<Value>>& kept, const ModelAxis& axis, double energy_kev, const Form& form) {
    auto on = std::find_if(kept.begin(), kept.end(), [&](const ByAxis<Value>& k) { return k.axis == axis; });
    if (on == kept.end()) {
        if (kept.size() >= kMostKept) {
            return form();
        }
        kept.push_back({axis, {}});
        on = kept.end() - 1;
    }
    const auto key = std::bit_cast<std::uint64_t>(energy_kev);
    const auto it = on->values.find(key);
    if (it != on->values.end()) {
        return it->second;
    }
    return on->values.emplace(key, form()).first->second;
}

std::shared_ptr<const DetectedLine> ModelMemo::detected_line(const ElementDatabase& database, const ModelAxis& axis,
                                                             double energy_kev,
                                                             const std::function<DetectedLine()>& form) {
    detector_values(database, efficiencies_);
    // A hit copies just the pointer, and a caller's line outlives both a change of database and
    // the memo.
    return on_axis(detected_lines_, axis, energy_kev, [&] { return std::make_shared<const DetectedLine>(form()); });
}

LineTail ModelMemo::line_tail(const ModelAxis& axis, double energy_kev, const std::function<LineTail()>& form) {
    return on_axis(line_tails_, axis, energy_kev, form);
}

Part ModelMemo::sum_peak(const ModelAxis& axis, const std::string& label, const std::array<double, 3>& input,
                         const std::function<Part()>& form) {
    auto on = std::find_if(sum_peaks_.begin(), sum_peaks_.end(), [&](const auto& kept) { return kept.first == axis; });
    if (on == sum_peaks_.end()) {
        if (sum_peaks_.size() >= kMostKept) {
            return form();
        }
        on = sum_peaks_.insert(sum_peaks_.end(), {axis, {}});
    }
    SumPeakKey key{label, {}};
    for (std::size_t i = 0; i < input.size(); ++i) {
        // As integers the inputs have a total order, which the map's keys need and doubles lack
        // once a NaN occurs.
        key.input[i] = std::bit_cast<std::uint64_t>(input[i]);
    }
    const auto it = on->second.find(key);
    if (it != on->second.end()) {
        return it->second;
    }
    return on->second.emplace(std::move(key), form()).first->second;
}

}  // namespace tyx::algorithm
