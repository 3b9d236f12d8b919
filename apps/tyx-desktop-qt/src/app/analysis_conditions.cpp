/*
 * Gathers the measuring and evaluation conditions from the settings, the analysis page and the
 * open project, and hands them out as request fields, calibration coefficients or an acquisition
 * context. Sources are read again at each call, so a changed setting or page value shows in the
 * next result. For energy calibration, a spectrum's own coefficients go before the instrument's,
 * in the forward direction as well as in both. The methods are const and need no order of calls
 * among themselves.
 */
#include "app/analysis_conditions.h"

#include <optional>

#include "actions/analysis_action_handler.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_geometry.h"
#include "app/settings_store.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// The spectrum's own channel-to-energy calibration, when its map carries one with a slope
// above 0: stored and imported spectra keep the calibration they were measured with.
std::optional<std::array<double, 3>> ownCalibration(const QVariantMap& spectrumMap) {
    const QVariantList c = spectrumMap.value(key("calCToE")).toList();
    // Written as a negated comparison so that a NaN slope is refused along with zero and negative
    // ones. A missing key gives an empty list and ends here too.
    if (c.size() < 2 || !(c.at(1).toDouble() > 0.0)) {
        return std::nullopt;
    }
    // The quadratic term is optional: a list of 0.02 and 0.01 becomes {0.02, 0.01, 0.0}.
    return std::array<double, 3>{c.at(0).toDouble(), c.at(1).toDouble(), c.size() > 2 ? c.at(2).toDouble() : 0.0};
}

}  // namespace

AnalysisConditions::AnalysisConditions(const SettingsStore& settings, const AnalysisActionHandler& analysisPage,
                                       const workstation::ProjectEntryController& projects)
    : settings_(settings), analysisPage_(analysisPage), projects_(projects) {}

void AnalysisConditions::applyTo(models::AnalysisRequest& request) const {
    request.identification_threshold = analysisPage_.identificationThreshold();
    request.beam_energy_kev = analysisPage_.beamEnergyKev();
    request.takeoff_angle_deg = analysisPage_.takeoffAngleDeg();
    request.background_method = analysisPage_.backgroundMethod().toStdString();
    request.add_stoichiometric_oxygen = analysisPage_.addStoichiometricOxygen();
    applyAdvancedTuningMap(analysisPage_.advancedTuning(), request);
    // Dead time comes from the settings, not the page, and is written after the tuning map, so
    // these two values stand whatever the map has set.
    request.dead_time_constant_us = settings_.current().deadTimeCalibration.deadTimeUs;
    // Any other model text, an empty one included, selects the non-paralyzable form.
    request.dead_time_paralyzable = settings_.current().deadTimeCalibration.model == "paralyzable";
}

double AnalysisConditions::instrumentMaxEnergyKev() const {
    const double configured = settings_.current().acquisition.energyMaxKev;
    // A configured maximum of zero or below counts as not set.
    return configured > 0.0 ? configured : kDefaultMaxEnergyKev;
}

EnergyCalibrationCoefficients AnalysisConditions::instrumentCalibration(std::uint64_t channelCount,
                                                                        double maxEnergyKev) const {
    return resolveEnergyCalibration(settings_.current().calibration, channelCount, maxEnergyKev);
}

std::array<double, 3> AnalysisConditions::spectrumCalibration(const QVariantMap& spectrumMap,
                                                              std::uint64_t channelCount, double maxEnergyKev) const {
    // With an own calibration, the channel count and maximum energy have no effect on the result.
    if (const std::optional<std::array<double, 3>> own = ownCalibration(spectrumMap)) {
        return *own;
    }
    const EnergyCalibrationCoefficients c = instrumentCalibration(channelCount, maxEnergyKev);
    return {c.c0, c.c1, c.c2};
}

EnergyCalibrationCoefficients AnalysisConditions::spectrumCalibrationBothWays(const QVariantMap& spectrumMap,
                                                                             std::uint64_t channelCount,
                                                                             double maxEnergyKev) const {
    const std::optional<std::array<double, 3>> own = ownCalibration(spectrumMap);
    if (!own) {
        return instrumentCalibration(channelCount, maxEnergyKev);
    }
    // The inverse is derived from the same own coefficients; taking the instrument's inverse
    // instead would make the two directions disagree.
    const auto inverse = inverseEnergyCalibration((*own)[0], (*own)[1], (*own)[2], std::int64_t(channelCount));
    return {(*own)[0], (*own)[1], (*own)[2], inverse[0], inverse[1], inverse[2]};
}

models::AcquisitionContext AnalysisConditions::acquisitionContext(std::string_view objectId) const {
    models::AcquisitionContext context;
    // Without an active profile the instrument fields keep their defaults, while the sample fields
    // below can still be filled.
    if (const std::optional<settings::DeviceProfile> profile =
            settings::resolve_active_device_profile(settings_.current())) {
        context.microscopeModel = profile->microscopeModel;
        context.acceleratingVoltageKv = profile->acceleratingVoltageKv;
        context.beamCurrentMode = profile->beamCurrentMode;
        context.beamCurrentNa = profile->beamCurrentNa;
        context.detectorType = profile->detectorType;
        context.detectorModel = profile->detectorModel;
        context.takeoffAngleDeg = profile->takeoffAngleDeg;
        // The resolution is the analysis page's tuning value, not the profile's; a missing entry
        // gives 0.
        context.detectorFwhmEv = analysisPage_.advancedTuning().value(key("detectorFwhm")).toDouble();
    }
    if (const std::optional<models::ProjectSnapshot> project = projects_.active_project()) {
        const models::AcquisitionContext sample = sampleConditionsForObject(*project, objectId);
        // Three sample fields are copied one by one, because assigning the whole context would
        // overwrite the instrument fields set above.
        context.coatingState = sample.coatingState;
        context.surfaceFlatness = sample.surfaceFlatness;
        context.sampleTiltDeg = sample.sampleTiltDeg;
    }
    return context;
}

}  // namespace tyx::desktop
