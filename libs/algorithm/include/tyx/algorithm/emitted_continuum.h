#pragma once

// The continuum a specimen of known composition gives, as the detector records it: the
// background under the light-element lines that the quantification integrates.

#include <cstddef>
#include <memory>

#include "tyx/algorithm/atomic_data.h"

namespace tyx::algorithm {

// What the continuum needs of a spectrum: its energy calibration, beam, take-off angle and the
// detector's FWHM at Mn K-alpha (0 or less: the resolution model's default).
struct SpectrumGeometry {
    double offset_kev = 0.0;
    double slope_kev = 0.0;
    double quadratic_kev = 0.0;
    double beam_kev = 0.0;
    double takeoff_deg = 0.0;
    double detector_fwhm_ev = 0.0;

    double energy(double channel) const { return offset_kev + slope_kev * channel + quadratic_kev * channel * channel; }
};

// The detector's FWHM in keV at an energy, from its FWHM at Mn K-alpha (0 or less: the default),
// electronic noise plus Fano statistics; at least 50 eV.
double detector_fwhm_kev(double mn_fwhm_ev, double energy_kev);

// The continuum's shape from a specimen of the composition: Kramers' law (its exponent in the
// mean atomic number and the beam energy), the photons' escape from the depth distribution of an
// edge at their own energy (XPP), and the efficiency of the line table's detector
// (kLineTableDetector), spread by the detector's resolution. Under the light-element lines the
// continuum steps at the specimen's and the window's edges within a line's width (in K, Ca, Sc
// and Ti, whose L3 edges at 0.29-0.46 keV let it through up to C K-alpha, it humps there), which
// no interpolation from beside the lines follows. Formed channel by channel as asked for; 0 where
// it cannot be formed and from the beam energy up. The composition is read when it is built.
class SpecimenContinuum {
public:
    SpecimenContinuum(const SpectrumGeometry& geometry, const Composition& composition,
                      std::shared_ptr<const ElementDatabase> database, std::size_t channels);
    ~SpecimenContinuum();
    SpecimenContinuum(const SpecimenContinuum&) = delete;
    SpecimenContinuum& operator=(const SpecimenContinuum&) = delete;

    double operator()(std::size_t channel);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tyx::algorithm
