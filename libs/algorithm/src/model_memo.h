#pragma once

// One identification draws the same model many times: the detector's response is refined twice,
// each time from the configured calibration and width, and each asks for the detector's efficiency
// at the same energies. (Its fits are not kept: the second refinement's trials fit the named
// elements as the specimen weighs their lines, never the first's models.) While a ModelMemo lives on a thread, what these
// pure computations give is kept by their whole input and given back for the same input, value
// for value, so nothing the model decides can change. A database is known by its address: those
// asked about must outlive the memo unchanged (an identification holds its tables throughout).

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/spectrum_model.h"
#include "candidate_lines.h"
#include "detector_materials.h"
#include "filtered_parts.h"

namespace tyx::algorithm {

class ModelMemo {
public:
    ModelMemo();
    ~ModelMemo();
    ModelMemo(const ModelMemo&) = delete;
    ModelMemo& operator=(const ModelMemo&) = delete;

    // This thread's innermost memo; nullptr outside one.
    static ModelMemo* current();

    // What form() gives for this input, formed once (beyond kMostKept inputs of a kind, each time).
    std::vector<double> spread(const ModelAxis& axis, const std::vector<double>& raw,
                               const std::function<std::vector<double>()>& form);
    std::vector<ModelComponent> continuum(const ModelAxis& axis, double beam_kev, const std::vector<double>& shape,
                                          const std::function<std::vector<ModelComponent>()>& form);
    // Kramers' shape through the detector over the axis' channels: it depends on their energies and
    // the beam alone, so the refinements and a selection on a width of their own share it.
    std::vector<double> kramers(const ElementDatabase& database, const ModelAxis& axis, double beam_kev,
                                const std::function<std::vector<double>()>& form);
    // The detector's efficiency and Si escape fraction at a positive energy.
    double efficiency(const ElementDatabase& database, double energy_kev);
    double escape_fraction(const ElementDatabase& database, double energy_kev, const std::function<double()>& form);
    // A line at this energy through the detector on the axis, and its incomplete-charge tail before
    // it is scaled to the line's weight: the candidates' lines are drawn for the strongest
    // elements' search and for each selection, the same lines on the same axis as a rule.
    std::shared_ptr<const DetectedLine> detected_line(const ElementDatabase& database, const ModelAxis& axis,
                                                      double energy_kev, const std::function<DetectedLine()>& form);
    LineTail line_tail(const ModelAxis& axis, double energy_kev, const std::function<LineTail()>& form);
    // A sum peak's part (its curve drawn and filtered) by its label and input (its energy, width and
    // its softer photon's energy) on the axis, its key left to the caller: the selections on one
    // axis meet the same pairs of strongest lines.
    Part sum_peak(const ModelAxis& axis, const std::string& label, const std::array<double, 3>& input,
                  const std::function<Part()>& form);

private:
    template <typename Value>
    struct Entry {
        ModelAxis axis;
        double beam_kev;
        std::vector<double> input;
        Value value;
    };
    // The value kept for the axis (by same: the whole axis, or its channels alone), the beam and
    // the input, else formed and kept.
    using SameAxis = bool (ModelAxis::*)(const ModelAxis&) const;
    template <typename Value, typename Form>
    static Value recalled(std::vector<Entry<Value>>& kept, const ModelAxis& axis, double beam_kev,
                          const std::vector<double>& input, const Form& form,
                          SameAxis same = &ModelAxis::operator==);

    // Values by positive energy in one flat table: they are asked for channel by channel, some
    // ten thousand of them in an identification.
    class ByEnergy {
    public:
        template <typename Form>
        double get(double energy_kev, const Form& form) {
            if (2 * (used_ + 1) > slots_.size()) {
                grow();
            }
            const auto key = std::bit_cast<std::uint64_t>(energy_kev);
            const std::size_t mask = slots_.size() - 1;
            // The product's top bits, which every bit of the key moves: the low bits of a round
            // calibration's energies (10 eV channels from 0) take a few dozen values, and slots
            // picked by them pile up into runs of a hundred.
            const int bits = std::countr_zero(slots_.size());
            for (std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> (64 - bits);; i = (i + 1) & mask) {
                Slot& slot = slots_[i];
                if (slot.key == key) {
                    return slot.value;
                }
                if (slot.key == 0) {
                    slot.key = key;
                    slot.value = form();
                    ++used_;
                    return slot.value;
                }
            }
        }
        void clear();

    private:
        void grow();

        struct Slot {
            std::uint64_t key = 0;  // the energy's bits; 0 (the energy 0) marks an empty slot
            double value = 0.0;
        };
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };
    ByEnergy& detector_values(const ElementDatabase& database, ByEnergy& values);

    static constexpr std::size_t kMostKept = 64;

    std::vector<Entry<std::vector<double>>> spreads_;
    std::vector<Entry<std::vector<ModelComponent>>> continua_;
    std::vector<Entry<std::vector<double>>> kramers_;  // of database_, by the axis' channels
    // Per axis (a few at most: the configuration's and the refined responses'), by energy.
    template <typename Value>
    struct ByAxis {
        ModelAxis axis;
        std::unordered_map<std::uint64_t, Value> values;
    };
    template <typename Value, typename Form>
    static Value on_axis(std::vector<ByAxis<Value>>& kept, const ModelAxis& axis, double energy_kev, const Form& form);
    std::vector<ByAxis<std::shared_ptr<const DetectedLine>>> detected_lines_;  // of database_
    std::vector<ByAxis<LineTail>> line_tails_;
    struct SumPeakKey {
        std::string label;
        std::array<std::uint64_t, 3> input;  // the bits of each
        auto operator<=>(const SumPeakKey&) const = default;
    };
    std::vector<std::pair<ModelAxis, std::map<SumPeakKey, Part>>> sum_peaks_;
    const ElementDatabase* database_ = nullptr;  // whose detector values these are
    std::optional<DetectorMaterials> materials_;  // of database_
    ByEnergy efficiencies_;
    ByEnergy escape_fractions_;
    ModelMemo* outer_ = nullptr;
};

}  // namespace tyx::algorithm
