#pragma once

// The constants of a Gaussian peak, in one place: FWHM = 2 sqrt(2 ln 2) sigma, and the area
// under a peak of height h is h sigma sqrt(2 pi).

namespace tyx::foundation {

// 2 sqrt(2 ln 2) and its square 8 ln 2 (the detector resolution model works in FWHM^2).
inline constexpr double kFwhmPerSigma = 2.3548200450309493;
inline constexpr double kFwhmPerSigmaSquared = 5.545177444479562;

// Deliberate variants, kept so that results stay what earlier builds computed:
// the peak search, the component fit, the legacy peak windows and the analysis' synthesised
// curves divide a FWHM by the rounded 2.355;
inline constexpr double kFwhmPerSigmaRounded = 2.355;
// the resolution calibration fit uses 2.3548 squared, so that fitted values match earlier
// documents.
inline constexpr double kCalibrationFwhmPerSigmaSquared = 5.54508304;

inline constexpr double kSqrtTwoPi = 2.5066282746310007;

static_assert(kFwhmPerSigma * kFwhmPerSigma - kFwhmPerSigmaSquared < 1e-14 &&
              kFwhmPerSigmaSquared - kFwhmPerSigma * kFwhmPerSigma < 1e-14);

}  // namespace tyx::foundation
