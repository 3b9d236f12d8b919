#pragma once

// Conversions between the settings records and the QVariantMaps the user interface shows and
// edits. QML never sees the records themselves.

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <string>

#include "tyx/settings/settings_snapshot.h"

namespace tyx::desktop {

// The whole tree, one entry per category (camelCase keys).
QVariantMap settingsToVariantMap(const settings::SettingsSnapshot& snapshot);
// One top-level category of the tree (exact, case-sensitive); an empty map for any other name.
QVariantMap settingsCategoryMap(const settings::SettingsSnapshot& snapshot, const QString& category);

// The nine-key view of a profile shown under "instrument".
QVariantMap settingsProfileToVariantMap(const settings::DeviceProfile& profile);
QVariantMap detectorTuningToVariantMap(const settings::DetectorTuning& tuning);
settings::DetectorTuning applyDetectorTuningPatch(const QVariantMap& values, settings::DetectorTuning tuning);

// Folds one category's edited values into a copy of the snapshot. Unknown categories, absent
// keys, values that do not convert and empty texts leave the fields as they were. The caller
// normalises the result.
settings::SettingsSnapshot applySettingsPatch(settings::SettingsSnapshot snapshot, const QString& category,
                                              const QVariantMap& values);

// Patch readers: the current value unless the key is present and its value converts. Numbers
// outside the field's range (a negative value for an unsigned field, for instance) and
// non-finite doubles are refused rather than wrapped.
std::uint32_t readPatchUInt(const QVariantMap& values, const QString& key, std::uint32_t current);
std::int32_t readPatchInt(const QVariantMap& values, const QString& key, std::int32_t current);
std::uint64_t readPatchULongLong(const QVariantMap& values, const QString& key, std::uint64_t current);
double readPatchDouble(const QVariantMap& values, const QString& key, double current);
std::string readPatchString(const QVariantMap& values, const QString& key, const std::string& current);

}  // namespace tyx::desktop
