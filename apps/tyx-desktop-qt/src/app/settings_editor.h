#pragma once

#include <QString>
#include <QVariantMap>
#include <filesystem>
#include <functional>

#include "app/settings_store.h"
#include "tyx/settings/settings_snapshot.h"

namespace tyx::desktop {

class AcquisitionActionHandler;
class AnalysisActionHandler;
class DeviceAdapter;
class ToolsActionHandler;

// Every change of the settings the user makes: the tools page's categories and calibration fits,
// the acquisition page's parameters and the saves of other concerns, which keep the beam energy
// with the active profile. The store is shared (others read its current()); a category whose
// change concerns another page reaches it through a follow-up the composition root wires.
class SettingsEditor {
public:
    // What another concern does after its category was saved.
    struct FollowUps {
        std::function<void()> instrumentChanged;   // the device status names the profile anew
        std::function<void()> acquisitionChanged;  // the acquisition page's task shows the new targets
        std::function<void()> storageChanged;      // the dialogs open in the new folders
        std::function<void()> libraryChanged;      // the element selection takes its new baseline
    };

    SettingsEditor(SettingsStore& store, DeviceAdapter& device, ToolsActionHandler& tools,
                   AcquisitionActionHandler& acquisition, AnalysisActionHandler& analysis, FollowUps followUps);

    SettingsEditor(const SettingsEditor&) = delete;
    SettingsEditor& operator=(const SettingsEditor&) = delete;

    // The tools page's and the acquisition page's hooks.
    void installHooks();
    // The stored settings (the defaults written when there is no file) handed to the device and
    // to the tools, acquisition and analysis pages. From then on every save that makes new
    // settings current reaches the device and the tools page.
    void loadAtStartup();

    const settings::SettingsSnapshot& current() const { return store_.current(); }

    // A change is made on a copy, written, and only then made current. A new active profile or
    // accelerating voltage brings its beam energy with the same save.
    bool saveSettings(const settings::SettingsSnapshot& snapshot);
    bool applyToolsSettingsCategory(const QString& category, const QVariantMap& values);
    bool applyAcquisitionParameters(const QVariantMap& values);
    void publishAcquisitionParameters();
    // The analysis page's parameters and advanced tuning saved into the settings.
    void syncAnalysisParameters();
    std::filesystem::path resolveExportDirectory() const;

private:
    void publishAnalysisSettings();
    void runCategoryFollowUp(const QString& category);

    SettingsStore& store_;
    DeviceAdapter& device_;
    ToolsActionHandler& tools_;
    AcquisitionActionHandler& acquisition_;
    AnalysisActionHandler& analysis_;
    FollowUps followUps_;
};

}  // namespace tyx::desktop
