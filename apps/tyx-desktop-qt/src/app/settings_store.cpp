#include "app/settings_store.h"

#include <optional>
#include <system_error>
#include <utility>

#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/settings/settings_file.h"
#include "tyx/settings/settings_normalizer.h"
#include "tyx/settings_qt/settings_variant_map.h"

namespace tyx::desktop {

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

SettingsStore::LoadOutcome SettingsStore::load(const settings::SettingsSnapshot& fallback) {
    std::error_code error;
    const bool fileMissing = !std::filesystem::exists(file_, error) && !error;
    const std::optional<settings::SettingsSnapshot> loaded = settings::load_settings_file(file_);
    if (loaded) {
        current_ = *loaded;
        return LoadOutcome::Loaded;
    }
    current_ = fallback;
    if (fileMissing) {
        return LoadOutcome::Missing;
    }
    // Device profiles and calibrations of a file we cannot read are not replaced by defaults:
    // the file stays, and the next save keeps a copy of it first.
    TYX_LOG_WARN("settings", "settings file not loaded, running on defaults without overwriting it: " +
                                 foundation::path_to_utf8(file_));
    return LoadOutcome::Unreadable;
}

bool SettingsStore::save(const settings::SettingsSnapshot& next) {
    settings::SettingsSnapshot normalized = settings::normalize_settings(next);
    if (!settings::save_settings_file(file_, normalized)) {
        return false;
    }
    current_ = std::move(normalized);
    if (changed_) {
        changed_(current_);
    }
    return true;
}

bool SettingsStore::applyCategory(const QString& category, const QVariantMap& values) {
    return save(applySettingsPatch(current_, category, values));
}

void SettingsStore::setChangedHandler(std::function<void(const settings::SettingsSnapshot&)> handler) {
    changed_ = std::move(handler);
}

}  // namespace tyx::desktop
