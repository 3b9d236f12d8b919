#pragma once

#include "tyx/settings/settings_snapshot.h"

namespace tyx::settings {

// Fills defaults, clamps ranges, replaces unknown words, repairs the profile list and refits
// the calibrations. Pure; never fails.
SettingsSnapshot normalize_settings(const SettingsSnapshot& snapshot);

// The per-tuning part of the above, also applied to every tuning the document reader builds.
DetectorTuning normalize_detector_tuning(const DetectorTuning& tuning);

}  // namespace tyx::settings
