#pragma once

#include <QString>
#include <QVariantMap>
#include <filesystem>
#include <functional>

#include "tyx/settings/settings_snapshot.h"

namespace tyx::desktop {

// The controller's settings: the current snapshot and its file. A change is made on a copy,
// written atomically, and only then made current; the change handler runs after each save that
// made a new snapshot current. GUI thread.
class SettingsStore {
public:
    enum class LoadOutcome { Loaded, Missing, Unreadable };

    explicit SettingsStore(std::filesystem::path file);

    const std::filesystem::path& filePath() const { return file_; }
    const settings::SettingsSnapshot& current() const { return current_; }
    // For a change kept in memory only; the next save writes it with the rest.
    settings::SettingsSnapshot& unsavedCurrent() { return current_; }

    // The file's snapshot, else `fallback`. A file that exists but cannot be read stays as it
    // is (a warning says so): the next save keeps a copy of it first.
    LoadOutcome load(const settings::SettingsSnapshot& fallback);
    // Normalised, written, then current; false (and nothing changed) when the write is refused.
    bool save(const settings::SettingsSnapshot& next);
    // The values of one settings category over the current snapshot, saved as above.
    bool applyCategory(const QString& category, const QVariantMap& values);

    void setChangedHandler(std::function<void(const settings::SettingsSnapshot&)> handler);

private:
    std::filesystem::path file_;
    settings::SettingsSnapshot current_;
    std::function<void(const settings::SettingsSnapshot&)> changed_;
};

}  // namespace tyx::desktop
