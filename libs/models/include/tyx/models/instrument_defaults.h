#pragma once

// Physical defaults of the instrument, defined once for the settings, the algorithms and the
// user interface. Stored settings fall back to these, so changing one changes what an empty or
// zero field of an existing settings file means.

namespace tyx::models {

// Detector resolution is quoted as the FWHM of Mn K alpha.
inline constexpr double kMnKalphaEnergyEv = 5895.0;
inline constexpr double kDefaultDetectorFwhmEv = 129.0;  // at kMnKalphaEnergyEv

// Silicon detector: mean energy per electron-hole pair and Fano factor.
inline constexpr double kSiliconPairEnergyEv = 3.8;
inline constexpr double kSiliconFanoFactor = 0.12;

// Angle between the specimen surface and the detector axis.
inline constexpr double kDefaultTakeoffAngleDeg = 35.0;

// Primary beam energy; in keV it is the accelerating voltage in kV.
inline constexpr double kDefaultBeamEnergyKev = 20.0;

// Top of the acquired and shown energy range.
inline constexpr double kDefaultMaxEnergyKev = 20.0;

}  // namespace tyx::models
