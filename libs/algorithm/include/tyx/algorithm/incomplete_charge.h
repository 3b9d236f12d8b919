#pragma once

// The share of a line family's counts in the detector's incomplete-charge tail as measured
// standards showed it (the resource tools/algorithm-resources/fit-incomplete-charge writes), per
// detector (keyed by its standards' take-off angle) and energy of the family's strongest line.
// Where the rows cover a family's energy on the spectrum's detector, and closer than that guess,
// the selection bounds the family's tail to the measured share within kTailShareErrors of its
// error instead of 0 to kMostIncompleteCharge.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

inline constexpr const char* kIncompleteCharge = "databases/incomplete_charge.csv";

// A family's tail is bounded this many errors either side of its measured share: two keep the
// spectrum's own tail inside the bounds 19 times in 20 where the standards' spread is its error.
inline constexpr double kTailShareErrors = 2.0;

struct IncompleteChargeRow {
    double takeoff_deg = 0.0;  // the detector
    double energy_kev = 0.0;   // the family's strongest line
    std::string element;
    LineFamily family = LineFamily::Other;
    double share = 0.0;  // the tail's counts over the family's counts in its lines
    double error = 0.0;  // one standard error of share
};

// The rows of the resource; nullopt, with the reason in error, where the header is missing, a row
// has too few fields, a number is not finite, a take-off angle or energy is not above 0, a share
// is outside -1..1 or an error is not above 0.
std::optional<std::vector<IncompleteChargeRow>> read_incomplete_charge(std::string_view text,
                                                                       std::string* error = nullptr);

// The measured share at energy_kev on the detector at takeoff_deg and the error it is known to:
// rows of that detector within an eV of each other are one point (their weighted mean, known to
// the larger of its standard error and the rows' spread: the same detector's standards of other
// years differ by more than their fits' errors), and between two points on the same side of the
// Si K edge the share and its error are interpolated linearly in energy. nullopt where no point
// lies at or on both sides of the energy on its side of the edge: the absorption depth in silicon,
// which sets how much of a photon's charge is lost near the entrance, jumps there tenfold.
struct MeasuredTailShare {
    double share = 0.0;
    double error = 0.0;
};
std::optional<MeasuredTailShare> measured_tail_share(const std::vector<IncompleteChargeRow>& rows, double takeoff_deg,
                                                     double energy_kev);

// The candidates with their families' tail bounds where the rows cover the energy of the family's
// strongest line on the detector at takeoff_deg closer than the guess of 0 to
// kMostIncompleteCharge does (ElementCandidate::tails); the others unchanged.
std::vector<ElementCandidate> with_measured_tails(std::vector<ElementCandidate> candidates,
                                                  const std::vector<IncompleteChargeRow>& rows, double takeoff_deg);

// The bounds of a candidate's family's tail share: the measured ones where it carries them, else
// 0 to kMostIncompleteCharge.
TailShareBounds tail_share_bounds(const ElementCandidate& candidate, LineFamily family);

}  // namespace tyx::algorithm
