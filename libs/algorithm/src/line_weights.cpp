#include "tyx/algorithm/line_weights.h"

#include "tyx/algorithm/xpp_correction.h"
#include "tyx/foundation/numbers.h"
#include "xpp_model.h"

#include <cmath>
#include <numbers>
#include <optional>

namespace tyx::algorithm {
namespace {

bool usable_geometry(double e0_kev, double takeoff_deg) {
    return e0_kev > 0.0 && std::isfinite(e0_kev) && takeoff_deg > 0.0 && takeoff_deg < 90.0;
}

}  // namespace

LineSensitivities read_line_sensitivities(std::string_view text) {
    LineSensitivities table;
    for (const std::string& line : split_resource_lines(text)) {
        const std::vector<std::string> fields = split_trimmed_fields(line);
        if (fields.size() < 4) {
            continue;
        }
        // As read_element_line_weights: a table of four columns has its weight in the fourth.
        const std::optional<double> energy = foundation::parse_finite_double_c(fields[2]);
        const std::optional<double> weight = foundation::parse_finite_double_c(fields[fields.size() >= 5 ? 4 : 3]);
        if (!energy || !weight || *weight < 0.0) {
            continue;
        }
        LineSensitivity s;
        s.energy_kev = *energy;
        s.reference_weight = *weight;
        if (fields.size() >= 6) {
            if (const std::optional<double> per = foundation::parse_finite_double_c(fields[5]); per && *per >= 0.0) {
                s.weight_per_emission = *per;
            }
        }
        table.insert_or_assign(fields[0] + "|" + fields[1], s);
    }
    return table;
}

namespace {

struct PureEmission {
    XppParameters shape;
    double chi = 0.0;
    double status = -1.0;  // 1 formed, 0 not excited, -1 not formed
};

PureEmission pure_emission(const ElementAtomicData& element, LineFamily family, double line_energy_kev, double e0_kev,
                           double takeoff_deg) {
    PureEmission out;
    const double m = ionisation_exponent(family, element.atomic_number);
    const double ec = element.edge_energy_kev(family);
    if (m < 0.0 || !(ec > 0.0) || !(element.atomic_weight > 0.0) || !usable_geometry(e0_kev, takeoff_deg)) {
        return out;
    }
    if (!(e0_kev / ec >= 1.0 + 1e-6)) {
        out.status = 0.0;
        return out;
    }
    const double mu = heinrich_mass_absorption(element.atomic_number, element.atomic_weight, element.edge_energies_ev,
                                               line_energy_kev);
    if (!(mu >= 0.0)) {
        return out;
    }
    xpp_detail::MeansAccumulator pure;
    pure.add(1.0, element);
    out.shape = xpp_parameters(ec, e0_kev, m, pure.means(), 1.0);
    if (out.shape.status == XppStatus::notExcited) {
        out.status = 0.0;
    } else if (out.shape.ok()) {
        out.chi = mu / std::sin(takeoff_deg * std::numbers::pi / 180.0);
        out.status = 1.0;
    }
    return out;
}

}  // namespace

double pure_element_emission(const ElementAtomicData& element, LineFamily family, double line_energy_kev,
                             double e0_kev, double takeoff_deg) {
    const PureEmission e = pure_emission(element, family, line_energy_kev, e0_kev, takeoff_deg);
    if (e.status <= 0.0) {
        return e.status;
    }
    const double emission = e.shape.q * e.shape.emitted(e.chi);
    return emission > 0.0 && std::isfinite(emission) ? emission : -1.0;
}

double pure_element_emitted_fraction(const ElementAtomicData& element, LineFamily family, double line_energy_kev,
                                     double e0_kev, double takeoff_deg) {
    const PureEmission e = pure_emission(element, family, line_energy_kev, e0_kev, takeoff_deg);
    if (e.status <= 0.0) {
        return -1.0;
    }
    const double fraction = e.shape.emitted(e.chi) / e.shape.emitted(0.0);
    return fraction > 0.0 && std::isfinite(fraction) ? fraction : -1.0;
}

ElementLineWeights line_weights_at(const LineSensitivities& table, const ElementDatabase& database, double e0_kev,
                                   double takeoff_deg) {
    ElementLineWeights weights;
    const bool geometry = usable_geometry(e0_kev, takeoff_deg);
    for (const auto& [key, s] : table) {
        const std::size_t bar = key.find('|');
        const std::string_view element = std::string_view(key).substr(0, bar);
        const std::string_view line = bar == std::string::npos ? std::string_view() : std::string_view(key).substr(bar + 1);
        const ElementAtomicData* data = geometry ? xpp_detail::usable_element(database, element) : nullptr;
        double weight = s.reference_weight;
        if (data != nullptr) {
            const LineFamily family = line_family(line);
            const double emission = pure_element_emission(*data, family, s.energy_kev, e0_kev, takeoff_deg);
            if (emission == 0.0) {
                weight = 0.0;  // not excited at this beam energy
            } else if (emission > 0.0 && s.weight_per_emission >= 0.0) {
                weight = s.weight_per_emission * emission;
            } else if (emission > 0.0 && s.reference_weight > 0.0) {
                const double reference = pure_element_emission(*data, family, s.energy_kev, kReferenceWeightBeamKev,
                                                               kReferenceWeightTakeoffDeg);
                weight = reference > 0.0 ? s.reference_weight * emission / reference : s.reference_weight;
            }
        }
        if (weight > 0.0 && std::isfinite(weight)) {
            weights.emplace(key, weight);
        }
    }
    return weights;
}

}  // namespace tyx::algorithm
