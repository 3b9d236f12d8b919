// Stand-ins for the analysis side until it lands: enough for the acquisition road to record,
// list and export a spectrum.

#include "app/controller_analysis_interim.h"

#include <algorithm>

#include "app/desktop_app_controller.h"

namespace tyx::desktop {

int parseAnalysisMethod(const std::string& method) {
    if (method == "fp") {
        return 1;
    }
    if (method == "standard" || method == "standardCurve") {
        return 2;
    }
    return method == "zaf" ? 3 : 0;
}

void applyAdvancedTuningMap(models::AnalysisRequest& request, const QVariantMap& tuning) {
    request.detector_fwhm_ev = tuning.value(QStringLiteral("detectorFwhm")).toDouble();
}

QVariantMap acquisitionContextToVariantMap(const models::AcquisitionContext& context) {
    return {{QStringLiteral("microscopeModel"), QString::fromStdString(context.microscopeModel)},
            {QStringLiteral("acceleratingVoltageKv"), context.acceleratingVoltageKv}};
}

void DesktopAppController::publishAnalysisObjects() { acquisitionActions_.setAnalysisObjects(buildScanObjectRows()); }

void DesktopAppController::dropCachedAnalysisResult(const std::string& objectId) {
    std::erase_if(analysis_.store.analysisResults,
                  [&objectId](const models::AnalysisResultBundle& bundle) { return bundle.object_id == objectId; });
}

bool DesktopAppController::reselectAnalysisProfile(const std::string& objectId) {
    (void)objectId;
    return false;
}

bool DesktopAppController::publishAnalysisProfileForObject(const std::string& objectId) {
    analysisActions_.setSelectedProfileId(QString::fromStdString(objectId));
    return true;
}

bool DesktopAppController::prepareAndSelectAnalysisProfile(const std::string& objectId) {
    return publishAnalysisProfileForObject(objectId);
}

void DesktopAppController::persistObjectSpectrumResult(const std::string& objectId) { (void)objectId; }

models::AcquisitionContext DesktopAppController::buildAcquisitionContext(std::string_view objectId) const {
    (void)objectId;
    return {};
}

std::optional<models::AcquisitionContext> DesktopAppController::snapshotAcquisitionContext(
    const std::string& objectId) const {
    (void)objectId;
    return std::nullopt;
}

models::AnalysisRequest DesktopAppController::buildObjectAnalysisInput(const std::string& objectId,
                                                                       bool reselect) const {
    (void)reselect;
    models::AnalysisRequest request;
    request.object_id = objectId;
    if (const auto record = findAcquisitionObject(analysis_.store.objects, objectId)) {
        request.object_name = record->name;
    }
    const auto map = analysis_.store.spectrumMaps.find(objectId);
    if (map == analysis_.store.spectrumMaps.end()) {
        return request;
    }
    models::PointSpectrum spectrum;
    for (const QVariant& value : map->second.value(QStringLiteral("spectrumCounts")).toList()) {
        spectrum.counts.push_back(value.toDouble());
    }
    request.live_time_seconds = map->second.value(QStringLiteral("liveTimeSeconds")).toDouble();
    spectrum.live_time_seconds = request.live_time_seconds;
    request.spectra.push_back(std::move(spectrum));
    const QVariantList calibration = map->second.value(QStringLiteral("calCToE")).toList();
    if (calibration.size() == 3) {
        request.calibration_offset_kev = calibration[0].toDouble();
        request.calibration_slope_kev_per_channel = calibration[1].toDouble();
        request.calibration_quadratic_kev_per_channel2 = calibration[2].toDouble();
    }
    request.beam_energy_kev = analysisActions_.beamEnergyKev();
    return request;
}

}  // namespace tyx::desktop
