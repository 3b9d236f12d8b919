/*
 * Turns what the workspace caches for an object into the request the analysis service takes, and
 * answers questions about that cached spectrum. A request built by object id looks up the spectrum
 * map and its point spectra, then goes through the same assembly as one built from data handed in
 * directly. Workspace, conditions and element selection are read at the moment of the call, so a
 * later change of method or selection reaches only requests built afterwards. Identification uses
 * the same path, but runs the service in place and reduces its peak labels to element symbols.
 */
#include "app/analysis_requests.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/analysis_conditions.h"
#include "app/analysis_workspace.h"
#include "app/controller_analysis_maps.h"
#include "app/element_selection.h"
#include "tyx/analysis/analysis_service.h"

namespace tyx::desktop {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

AnalysisRequests::AnalysisRequests(Parts parts) : parts_(parts) {}

void AnalysisRequests::setMethod(const std::string& method) { methodCode_ = parseAnalysisMethod(method); }

models::AnalysisRequest AnalysisRequests::forObject(const std::string& objectId, bool reselect) const {
    const auto& maps = parts_.workspace.store.spectrumMaps;
    const auto entry = maps.find(objectId);
    if (entry == maps.end()) {
        return fromSpectrum(objectId, nullptr, nullptr, reselect);
    }
    SharedPointSpectra points;
    if (!reselect) {
        // An entry in the point spectra cache wins over the list stored in the spectrum map; the
        // list is converted only when the object has no entry at all.
        const auto cached = parts_.workspace.pointSpectra.find(objectId);
        const QVariantList stored = entry->second.value(key("pointSpectra")).toList();
        points = cached != parts_.workspace.pointSpectra.end() ? cached->second
                                                               : sharedPointSpectra(pointSpectraFromVariantList(stored));
    }
    return fromSpectrum(objectId, &entry->second, std::move(points), reselect);
}

models::AnalysisRequest AnalysisRequests::fromSpectrum(const std::string& objectId, const QVariantMap* spectrumMap,
                                                       SharedPointSpectra points, bool reselect) const {
    models::AnalysisRequest request;
    const AcquisitionObjectState* record = acquisitionObjectRecord(parts_.workspace.store.objects, objectId);
    // Only lines and areas set the scan kind; a point, or an object without a record, leaves the
    // request's default.
    if (record != nullptr &&
        (record->kind == models::GeometryKind::Line || record->kind == models::GeometryKind::Area)) {
        request.scan_kind = static_cast<std::int32_t>(record->kind);
    }
    // Full analyses get this suffix too, so the quantification method, not the task id, tells them
    // from a reselect.
    request.task_id = objectId + "-reselect";
    request.object_id = objectId;
    request.object_name = record != nullptr && !record->name.empty() ? record->name : objectId;
    request.target_slot_node_id = objectId;
    request.sample_asset_id = objectId;
    if (spectrumMap == nullptr) {
        request.quant_method = models::kQuantZaf;
        return request;  // without spectra: the engine rejects it
    }
    const QVariantMap& map = *spectrumMap;

    // The object's whole spectrum is the only entry in the spectra list; those of single scan
    // points travel apart, in point_spectra.
    models::PointSpectrum whole;
    const QVariantList counts = map.value(key("spectrumCounts")).toList();
    whole.counts.reserve(std::size_t(counts.size()));
    for (const QVariant& value : counts) {
        whole.counts.push_back(value.toDouble());
    }
    whole.live_time_seconds = map.value(key("liveTimeSeconds")).toDouble();
    request.spectra.push_back(std::move(whole));
    request.point_spectra = std::move(points);
    request.live_time_seconds = map.value(key("liveTimeSeconds")).toDouble();

    // The channel count is read from the spectrum just added, so this has to come after the push
    // above: front() on an empty list is undefined.
    const std::array<double, 3> calibration = parts_.conditions.spectrumCalibration(
        map, request.spectra.front().counts.size(), parts_.conditions.instrumentMaxEnergyKev());
    request.calibration_offset_kev = calibration[0];
    request.calibration_slope_kev_per_channel = calibration[1];
    request.calibration_quadratic_kev_per_channel2 = calibration[2];

    // The conditions go in first, so the method and element lists assigned below have the last
    // word over whatever applyTo leaves in those fields.
    parts_.conditions.applyTo(request);
    request.quant_method = reselect ? models::kQuantNone : methodCode_;
    const models::ElementSelectionSnapshot& selection = parts_.selection.current();
    request.included_elements = symbolsWithUserState(selection, models::ElementUserState::Include);
    request.excluded_elements = symbolsWithUserState(selection, models::ElementUserState::Exclude);
    return request;
}

std::vector<std::string> AnalysisRequests::identifiedSymbols(const std::string& objectId) const {
    if (objectId.empty() || !hasSpectrum(objectId)) {
        return {};
    }
    models::AnalysisRequest request = forObject(objectId, true);
    // Only the inclusions are removed; the user's excluded elements stay in the request.
    request.included_elements.clear();
    if (request.spectra.empty()) {
        return {};
    }
    const analysis::LiveQualitativeSummary summary = parts_.service.summarize_live_qualitative(request, {});
    // Each symbol is kept once, in the order of its first label, and labels without an element are
    // skipped: Fe, O, Fe gives Fe, O.
    std::vector<std::string> symbols;
    for (const models::PeakLabelRow& row : summary.peak_labels) {
        if (!row.element.empty() && std::find(symbols.begin(), symbols.end(), row.element) == symbols.end()) {
            symbols.push_back(row.element);
        }
    }
    return symbols;
}

// A cached map whose counts are absent or empty counts as no spectrum.
bool AnalysisRequests::hasSpectrum(const std::string& objectId) const {
    const auto& maps = parts_.workspace.store.spectrumMaps;
    const auto entry = maps.find(objectId);
    return entry != maps.end() && !entry->second.value(key("spectrumCounts")).toList().isEmpty();
}

// Compares the counts by value, not by identity: the batch copies them when it queues an object
// and asks here once the result is back, so a rewritten map with equal counts still accepts it.
bool AnalysisRequests::holdsSpectrum(const std::string& objectId, const QVariantList& counts) const {
    const auto& maps = parts_.workspace.store.spectrumMaps;
    const auto spectrum = maps.find(objectId);
    return spectrum != maps.end() && spectrum->second.value(key("spectrumCounts")).toList() == counts;
}

std::optional<models::AcquisitionContext> AnalysisRequests::acquisitionContext(const std::string& objectId) const {
    const auto& maps = parts_.workspace.store.spectrumMaps;
    const auto entry = maps.find(objectId);
    if (entry == maps.end()) {
        return std::nullopt;
    }
    return acquisitionContextFromVariantMap(entry->second.value(key("acquisitionContext")).toMap());
}

}  // namespace tyx::desktop
