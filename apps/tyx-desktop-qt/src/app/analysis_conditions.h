#pragma once

// The conditions an analysis runs under and a spectrum is recorded with, as they stand now: the
// analysis page's parameters, the instrument's energy calibration and range from the settings,
// the active device profile and the open project's sample. It only reads what it is handed;
// every concern that builds a request or records a spectrum asks it.

#include <QVariantMap>
#include <array>
#include <cstdint>
#include <string_view>

#include "app/controller_helpers.h"
#include "tyx/models/acquisition_context.h"
#include "tyx/models/analysis_request.h"

namespace tyx::workstation {
class ProjectEntryController;
}

namespace tyx::desktop {

class AnalysisActionHandler;
class SettingsStore;

class AnalysisConditions {
public:
    AnalysisConditions(const SettingsStore& settings, const AnalysisActionHandler& analysisPage,
                       const workstation::ProjectEntryController& projects);

    // The analysis page's parameters, the advanced tuning and the dead-time calibration.
    void applyTo(models::AnalysisRequest& request) const;
    // The settings' acquisition energy range, else kDefaultMaxEnergyKev.
    double instrumentMaxEnergyKev() const;
    EnergyCalibrationCoefficients instrumentCalibration(std::uint64_t channelCount, double maxEnergyKev) const;
    // The spectrum map's own calibration (offset, slope, quadratic in keV) when it carries one,
    // else the instrument's for its channel count.
    std::array<double, 3> spectrumCalibration(const QVariantMap& spectrumMap, std::uint64_t channelCount,
                                              double maxEnergyKev) const;
    // The same both ways: the map's own with its inverse, else the instrument's.
    EnergyCalibrationCoefficients spectrumCalibrationBothWays(const QVariantMap& spectrumMap,
                                                              std::uint64_t channelCount, double maxEnergyKev) const;
    // The active profile's instrument and the project's sample conditions of the object.
    models::AcquisitionContext acquisitionContext(std::string_view objectId) const;

private:
    const SettingsStore& settings_;
    const AnalysisActionHandler& analysisPage_;
    const workstation::ProjectEntryController& projects_;
};

}  // namespace tyx::desktop
