/*
 * Moves settings between the store, the pages that edit them and the device. Edits arrive through
 * the hooks installed on the tools and acquisition pages, or are collected from the analysis page,
 * and a rejected save stops before anything is published. A single category is applied in the
 * store and then followed up by its name, while a whole snapshot goes through saveSettings, which
 * also brings the beam energy in line with a changed device profile. Start-up registers the
 * store's change handler first, then loads, then fills the pages.
 */
#include "app/settings_editor.h"

#include <optional>
#include <string>
#include <utility>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "actions/tools_action_handler.h"
#include "adapter/device_adapter.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/settings_qt/settings_variant_map.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString key(const char* name) { return QString::fromLatin1(name); }

// The beam energy a profile implies: its accelerating voltage in every place the acquisition
// and the analysis read it.
void applyBeamEnergy(settings::SettingsSnapshot& snapshot, double kv) {
    // The number is carried over unchanged, because an electron accelerated through 20 kV gains 20
    // keV. The general limit and those of point, line and map are all overwritten, so none is left
    // at the old voltage.
    snapshot.analysis.beamEnergyKev = kv;
    snapshot.acquisition.energyMaxKev = kv;
    snapshot.acquisition.point.energyMaxKev = kv;
    snapshot.acquisition.line.energyMaxKev = kv;
    snapshot.acquisition.map.energyMaxKev = kv;
}

// The active profile (id and accelerating voltage) differs between two snapshots.
bool activeBeamSourceChanged(const settings::SettingsSnapshot& before, const settings::SettingsSnapshot& after) {
    const auto previous = settings::resolve_active_device_profile(before);
    const auto next = settings::resolve_active_device_profile(after);
    // Without an active profile there is no voltage to take over, so this counts as no change.
    // saveSettings relies on it: after a true answer it dereferences the resolved profile
    // unchecked.
    if (!next) {
        return false;
    }
    // Gaining a first profile counts as a change, as does the same profile going from 15 to 20 kV;
    // an edit to its other fields does not.
    return !previous || previous->profileId != next->profileId ||
           previous->acceleratingVoltageKv != next->acceleratingVoltageKv;
}

}  // namespace

SettingsEditor::SettingsEditor(SettingsStore& store, DeviceAdapter& device, ToolsActionHandler& tools,
                               AcquisitionActionHandler& acquisition, AnalysisActionHandler& analysis,
                               FollowUps followUps)
    : store_(store),
      device_(device),
      tools_(tools),
      acquisition_(acquisition),
      analysis_(analysis),
      followUps_(std::move(followUps)) {}

// The hooks that capture this object call back into it, so it must outlive their use by the pages.
void SettingsEditor::installHooks() {
    tools_.setSettingsLoader([this] { return settingsToVariantMap(current()); });
    tools_.setSaveCategoryHandler(
        [this](const QString& category, const QVariantMap& draft) { return applyToolsSettingsCategory(category, draft); });
    tools_.setResetCategoryHandler([this](const QString& category) {
        // Defaults take the same path as a user's edit, so they are saved and followed up alike.
        // An empty map tells the page that the category has no defaults or that they could not be
        // applied.
        const QVariantMap defaults = settingsCategoryMap(defaultToolsSettings(), category);
        if (!defaults.isEmpty() && applyToolsSettingsCategory(category, defaults)) {
            return defaults;
        }
        return QVariantMap{};
    });
    // The fits save nothing.
    tools_.setFitCalibrationHandler(
        [](int degree, const QVariantList& samples) { return fitCalibration(degree, samples); });
    tools_.setFitResolutionHandler([](const QVariantList& samples) { return fitResolution(samples); });
    tools_.setFitDeadTimeHandler(
        [](const QString& model, const QVariantList& samples) { return fitDeadTime(model, samples); });

    acquisition_.setApplyAcquisitionParametersHandler(
        [this](const QVariantMap& values) { return applyAcquisitionParameters(values); });
    // No X-ray leaves the specimen above the beam energy: an energy window ends at or below it.
    acquisition_.setEnergyLimitProvider([this] { return current().analysis.beamEnergyKev; });
}

void SettingsEditor::loadAtStartup() {
    // Every save that made new settings current: the device's command timeout and the tools page follow.
    store_.setChangedHandler([this](const settings::SettingsSnapshot& now) {
        device_.setSessionCommandTimeoutMs(static_cast<int>(now.acquisition.scanTimeoutMs));
        tools_.setSettingsSnapshot(settingsToVariantMap(now));
    });
    const SettingsStore::LoadOutcome loaded = store_.load(defaultToolsSettings());
    // The handler above answers saves, so the loaded values are handed to the device here and to
    // the tools page below.
    device_.setSessionCommandTimeoutMs(static_cast<int>(current().acquisition.scanTimeoutMs));
    // The current snapshot is compared with itself in this save, so no beam change is found and
    // the energy limits are written as they stand. A failed write does not stop start-up.
    if (loaded == SettingsStore::LoadOutcome::Missing) {
        (void)saveSettings(current());
    }
    tools_.setSettingsSnapshot(settingsToVariantMap(current()));
    publishAcquisitionParameters();
    publishAnalysisSettings();
    // The beam energy is not taken from the profile here: the acquisition page edits the upper
    // energy limit, and start-up must not replace the user's value.
}

bool SettingsEditor::saveSettings(const settings::SettingsSnapshot& snapshot) {
    settings::SettingsSnapshot next = snapshot;
    // A new active profile or a new accelerating voltage brings its beam energy, written with
    // this very save; the user's own energy limit stays otherwise.
    const bool beamChanged = activeBeamSourceChanged(current(), next);
    // The comparison is made before the save, since afterwards the current snapshot would already
    // be the new one and no change would show. Going from 15 to 20 kV sets the beam energy and the
    // four acquisition limits to 20 in one write.
    if (beamChanged) {
        applyBeamEnergy(next, settings::resolve_active_device_profile(next)->acceleratingVoltageKv);
    }
    if (!store_.save(next)) {
        return false;
    }
    // Told after the save, so that a rejected one leaves the page's beam energy as it was.
    if (beamChanged) {
        analysis_.setBeamEnergy(current().analysis.beamEnergyKev);
    }
    return true;
}

bool SettingsEditor::applyToolsSettingsCategory(const QString& category, const QVariantMap& values) {
    if (!isSupportedSettingsCategory(category)) {
        TYX_LOG_WARN("tools", "applyToolsSettingsCategory rejected unsupported category: " + category.toStdString());
        return false;
    }
    if (!store_.applyCategory(category, values)) {
        TYX_LOG_WARN("tools", "applyToolsSettingsCategory failed: settings save rejected");
        return false;
    }
    // Runs after the store has accepted the values, because the publishing steps read them back
    // from the current settings.
    runCategoryFollowUp(category);
    return true;
}

void SettingsEditor::runCategoryFollowUp(const QString& category) {
    const auto run = [](const std::function<void()>& followUp) {
        // A follow-up may be left unset; calling an empty std::function would throw.
        if (followUp) {
            followUp();
        }
    };
    if (category == QStringLiteral("instrument")) {
        run(followUps_.instrumentChanged);
    } else if (category == QStringLiteral("acquisition")) {
        // The page gets its new parameters before the callback runs, so the callback finds it up
        // to date.
        publishAcquisitionParameters();
        run(followUps_.acquisitionChanged);
    } else if (category == QStringLiteral("resolutionCalibration") || category == QStringLiteral("processing")) {
        publishAnalysisSettings();
    } else if (category == QStringLiteral("storage")) {
        run(followUps_.storageChanged);
    } else if (category == QStringLiteral("library")) {
        run(followUps_.libraryChanged);
    }
}

bool SettingsEditor::applyAcquisitionParameters(const QVariantMap& values) {
    if (!store_.applyCategory(QStringLiteral("acquisition"), values)) {
        TYX_LOG_WARN("acquisition", "applyAcquisitionParameters failed: settings save rejected");
        return false;
    }
    runCategoryFollowUp(QStringLiteral("acquisition"));
    return true;
}

void SettingsEditor::syncAnalysisParameters() {
    // Starting from a copy keeps every setting the analysis page does not hold. The active profile
    // is therefore unchanged too, and saveSettings leaves the beam energy entered on the page
    // alone instead of replacing it with the profile's voltage.
    settings::SettingsSnapshot next = current();
    settings::AnalysisSettings& analysis = next.analysis;
    analysis.filterThreshold = analysis_.identificationThreshold();
    analysis.analysisMethod = analysis_.analysisMethod().toStdString();
    analysis.beamEnergyKev = analysis_.beamEnergyKev();
    analysis.takeoffAngleDeg = analysis_.takeoffAngleDeg();
    analysis.backgroundMethod = analysis_.backgroundMethod().toStdString();
    const QVariantMap tuning = analysis_.advancedTuning();
    const auto number = [&tuning](const char* name, double& field) {
        // A key absent from the tuning map leaves the stored value in place rather than setting it
        // to zero.
        if (tuning.contains(key(name))) {
            field = tuning.value(key(name)).toDouble();
        }
    };
    const auto integer = [&tuning](const char* name, std::int32_t& field) {
        if (tuning.contains(key(name))) {
            field = tuning.value(key(name)).toInt();
        }
    };
    number("detectorFwhm", analysis.detectorFwhmEv);
    number("fitWidthScale", analysis.fitWidthScale);
    integer("smoothingWindow", analysis.smoothingWindow);
    number("peakThreshold", analysis.peakThreshold);
    integer("snipWindow", analysis.snipWindow);
    integer("localMinRadius", analysis.localMinRadius);
    number("identifyTolerance", analysis.identifyTolerance);
    number("componentSignificance", analysis.componentSignificance);
    // A rejected save is only logged: the page keeps the values it shows.
    if (!saveSettings(next)) {
        TYX_LOG_WARN("tools", "syncAnalysisParameters: settings save rejected");
    }
}

void SettingsEditor::publishAcquisitionParameters() {
    acquisition_.setAcquisitionParameters(settingsCategoryMap(current(), QStringLiteral("acquisition")));
}

void SettingsEditor::publishAnalysisSettings() {
    const settings::AnalysisSettings& analysis = current().analysis;
    // The reverse of syncAnalysisParameters, putting the stored values back on the page.
    analysis_.restoreAnalysisSettings(analysis.filterThreshold, fromUtf8(analysis.analysisMethod),
                                      analysis.beamEnergyKev, analysis.takeoffAngleDeg,
                                      fromUtf8(analysis.backgroundMethod), advancedTuningToVariantMap(analysis));
}

std::filesystem::path SettingsEditor::resolveExportDirectory() const {
    // The qualifier is needed: inside the class the bare name finds this member, which takes no
    // arguments, and hides the free function.
    return desktop::resolveExportDirectory(current(), applicationDataFolder());
}

}  // namespace tyx::desktop
