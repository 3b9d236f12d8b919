#pragma once

// The analysis side's pure functions: analysis results and workspace content as the maps QML
// shows, the element selection's defaults, merges and summaries, the acquisition context as a
// map and back, point spectra between their forms, and a stored spectrum result as the spectrum
// map the controller keeps per object. No controller state, no handler, no device.

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/acquisition_maps.h"
#include "tyx/models/acquisition_context.h"
#include "tyx/models/analysis_request.h"
#include "tyx/models/analysis_result.h"
#include "tyx/models/confusable_element.h"
#include "tyx/models/element_selection.h"
#include "tyx/models/point_spectrum.h"
#include "tyx/models/project_snapshot.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/settings/settings_snapshot.h"
#include "tyx/workspace/workspace_content.h"

namespace tyx::analysis {
class AnalysisService;
}

namespace tyx::desktop {

// ---------------------------------------------------------------------------------------------
// Analysis results as QML maps. Counts of elements are qulonglong, lists of numbers doubles.

QVariantList doubleListToVariantList(const std::vector<double>& values);
QVariantList indexListToVariantList(const std::vector<std::uint64_t>& indices);

// "status" is "empty" when the row carries a note (its state code), else "ready";
// "identificationCompleted" is always true.
QVariantMap analysisObjectRowToVariantMap(const workspace::AnalysisProfileRow& row);
// The selected object's data; the profile keys, peak labels and identification rows only with a
// row. "acquiredAt" is always "". `synthesised` holds the flags of the fitted components by
// index (the content does not carry them); a missing flag is false.
QVariantMap analysisSnapshotToVariantMap(const workspace::WorkspaceContent& content,
                                         const workspace::AnalysisProfileRow* row,
                                         const std::vector<bool>& synthesised = {});
QVariantList fitComponentsToVariantList(const std::vector<workspace::WorkspaceFitComponent>& components,
                                        const std::vector<bool>& synthesised = {});
QVariantList identificationRowsToVariantList(const std::vector<models::PeakLabelRow>& rows);
QVariantList peakLabelsToVariantList(const std::vector<models::PeakLabelRow>& rows);
QVariantList lineDistributionToVariantMap(const std::vector<models::LineDistribution>& distributions);
QVariantList elementMapToVariantMap(const std::vector<models::ElementMap>& maps);

// A quantified row as the analysis page shows it. "netCounts" are the line's net counts and
// "netCountRate" those counts over the live time (cps, as the identification's count rates;
// present only with a live time above 0); "netIntensity" is the quantification's intensity
// ratio (net counts over the line's weight), not a count rate. "traceByCorrection" marks an
// element that is a trace or an artefact of the matrix correction rather than a major;
// "chamberStray" one of those whose line is a chamber's stray (the continuum does not bear it out).
QVariantMap quantRowToVariantMap(const models::QuantResultRow& row, double liveTimeSeconds);
// Net counts over a live time in seconds; none without a live time above 0.
std::optional<double> netCountRate(double netCounts, double liveTimeSeconds);

// A peak label of the live overlay: the chart's keys plus the short "el", "e", "y".
QVariantMap livePeakLabelToVariantMap(const models::PeakLabelRow& row);

// The live overlay's "unexpected" labels: the peaks an unconstrained identification of the
// request finds for elements the user left unselected. Nothing when nothing is included.
QVariantList peakLabelToVariantMap(const analysis::AnalysisService& service, const models::AnalysisRequest& request,
                                   const std::set<std::string>& included, const std::set<std::string>& excluded);

struct ElementSelectionSummary {
    std::uint64_t includedCount = 0;  // neither exclude nor unselected
    std::uint64_t excludedCount = 0;
    std::uint64_t validCount = 0;  // atomic number 1..118
    bool anyExcluded = false;
    bool includesRestrict = false;  // some, but not all, elements included
    bool hasConstraint = false;     // includesRestrict or anyExcluded
};
ElementSelectionSummary summarizeElementSelection(const models::ElementSelectionSnapshot& selection);

// The live time a bundle stands for: its whole spectrum's (x = y = -1) when it has one, else
// the sum over its points (the whole spectrum already holds every point's time).
double bundleLiveTimeSeconds(const models::AnalysisResultBundle& bundle);
// The bundle's channel count, else its first spectrum's, fitted or background length.
std::uint64_t bundleChannelCount(const models::AnalysisResultBundle& bundle);

// The first successful cached bundle of the object; null when there is none.
const models::AnalysisResultBundle* findSuccessfulBundle(const std::vector<models::AnalysisResultBundle>& cache,
                                                         const std::string& objectId);

// One element converts to a number above 0.
bool anyPositive(const QVariantList& values);

// ---------------------------------------------------------------------------------------------
// Identification and element selection.

// The non-empty symbols, once each and in input order, whose entry is "unselected"; symbols
// without an entry are dropped.
std::vector<std::string> keepUnselectedSymbols(const std::vector<std::string>& symbols,
                                               const models::ElementSelectionSnapshot& selection);

struct DetectedElementPartition {
    std::vector<std::string> kept;
    std::vector<std::string> explained;  // every peak lies on a line shared with an included element
};
using ConfusableQuery = std::function<std::vector<models::ConfusableElementRow>(const std::string& symbol)>;
// Peak energies (keV) per element, elements in the order first met.
using PeakEnergies = std::vector<std::pair<std::string, std::vector<double>>>;
void appendPeakEnergy(PeakEnergies& energies, const std::string& element, double energyKev);
// Only a non-empty strict subset of the valid elements included constrains the identification;
// otherwise everything is kept.
DetectedElementPartition partitionDetectedElements(const PeakEnergies& peakEnergies,
                                                   const std::set<std::string>& included, std::uint64_t validCount,
                                                   const ConfusableQuery& confusable, double toleranceKev);
// The symbols the selection includes whose atomic numbers are valid (1..118).
std::set<std::string> includedValidSymbols(const models::ElementSelectionSnapshot& selection);

// Empty symbols dropped, sorted by bytes, repeats removed.
std::pair<std::vector<std::string>, std::vector<std::string>> normalizeElementLists(std::vector<std::string> included,
                                                                                   std::vector<std::string> excluded);
// The included and excluded symbols of a selection, normalised.
std::pair<std::vector<std::string>, std::vector<std::string>> selectionElementLists(
    const models::ElementSelectionSnapshot& selection);
// Symbols with exactly this user state, in selection order.
std::vector<std::string> symbolsWithUserState(const models::ElementSelectionSnapshot& selection,
                                              models::ElementUserState state);

// "fp" 1, "standard" and "standardCurve" 2, "zaf" 3, exactly; 0 for anything else.
int parseAnalysisMethod(std::string_view text);
// 0 "none", 1 "fp", 2 "standard", 3 "zaf"; `fallback` for other codes.
QString analysisMethodName(int code, const QString& fallback);
// 0 "ready", 1 "invalidInput", 2 "blocked"; `fallback` for other codes.
QString quantStatusName(int code, const QString& fallback);
// 0 "Spot", 1 "Line", anything else "Map".
QString geometryScanKindName(int kind);

// The eight tuning values of a QML map into the request; a missing key gives 0, -1 for the
// peak threshold and the component significance.
void applyAdvancedTuningMap(const QVariantMap& tuning, models::AnalysisRequest& request);

// Comma-separated symbols, trimmed, empty parts skipped.
std::set<std::string> symbolSetFromList(std::string_view list);
// False exactly for He, Ne, Ar, Kr, Xe and Rn.
bool isNonNobleGasElement(std::string_view symbol);
// Every stored entry replaces the baseline entry of its symbol (appended when missing); a stored
// revision replaces the baseline's.
models::ElementSelectionSnapshot mergeElementSelection(models::ElementSelectionSnapshot baseline,
                                                       const models::ElementSelectionSnapshot& stored);
// A stored selection onto the baseline: merged whole when its revision begins with "selv2|";
// an older one only excludes, or includes the non-noble-gas elements it had detected.
models::ElementSelectionSnapshot applyStoredElementSelection(models::ElementSelectionSnapshot baseline,
                                                             const models::ElementSelectionSnapshot& stored);
// Every element of the periodic-table JSON (an array of objects with "symbol" and "number" as
// texts), "unselected" unless the library settings include or exclude it (exclusion wins),
// system state "missing", revision "selv2|" + the suffix. Bytes that are not a JSON array give
// a selection without entries.
models::ElementSelectionSnapshot loadDefaultElementSelection(const settings::SettingsSnapshot& settings,
                                                             const QString& revisionSuffix,
                                                             const QByteArray& periodicTableJson);
// The confusable-line row as the element-selection panel shows it.
QVariantMap confusableElementRowToVariantMap(const models::ConfusableElementRow& row);

// ---------------------------------------------------------------------------------------------
// Acquisition context.

// Coating, flatness and tilt of the sample under the object's geometry; a default context when
// the geometry, its area or the area's sample is missing.
models::AcquisitionContext sampleConditionsForObject(const models::ProjectSnapshot& project, std::string_view objectId);
// "beamCurrentNa" only when finite and >= 0, "sampleTiltDeg" only when finite within -90..90.
QVariantMap acquisitionContextToVariantMap(const models::AcquisitionContext& context);
// None for an empty map; otherwise values outside their ranges read as 0 (FWHM 20..400 eV,
// take-off angle 5..89 degrees) and unknown words as unknown.
std::optional<models::AcquisitionContext> acquisitionContextFromVariantMap(const QVariantMap& map);

// ---------------------------------------------------------------------------------------------
// Point spectra and stored results.

// Rows {"x", "y", "counts", "liveTimeSeconds"}; rows without counts are skipped.
std::vector<models::PointSpectrum> pointSpectraFromVariantList(const QVariantList& rows);
// Dense points in their compact, shared form; null when there are none or one does not fit.
SharedPointSpectra sharedPointSpectra(const std::vector<models::PointSpectrum>& points);

// "session-cache" or "binary-sidecar" exactly; "heatmap-only" for everything else.
std::string normalizedPointSpectrumRetentionPolicy(const settings::SettingsSnapshot& settings);

// A stored spectrum result as the object's spectrum map. Its own calibration when its slope is
// above 0, else the settings' rule for its channel count and maximum energy.
QVariantMap makeAnalysisProfileSnapshot(const persistence::PersistedSpectrumResult& result,
                                        const std::string& displayName, int geometryKind,
                                        const settings::EnergyCalibration& calibration);

// The message of a result that identified its peaks without quantifying them.
inline constexpr const char* kQualitativeOnlyHint = "尚未运行定量，点击「运行定量」计算含量（%）";
// The task id suffix of a result rebuilt from its stored record.
inline constexpr std::string_view kStoredResultTaskSuffix = "-stored";

// The analysis a stored result records (method, status, element rows, line distributions and
// element maps) as a result bundle of the object, with the stored spectrum as its sum spectrum
// and the element rows as peak labels at their line energies (channel = e0 + e1 E + e2 E^2 with
// the given coefficients). Rows count as quantified only under status "ready" and keep their
// trace-or-correction-artefact mark. No fit, background or net intensities: those are not
// stored; the mark of an unreliable fit is, with its measures. None when the record holds no analysis.
std::optional<models::AnalysisResultBundle> storedAnalysisResult(const persistence::PersistedSpectrumResult& result,
                                                                 const std::string& displayName, int geometryKind,
                                                                 const std::array<double, 3>& energyToChannel);

// What the analysis page says of the bundle's fit: the note on a fit that did not describe the
// counts (with its reduced chi-square and misplaced share), empty for a fit that did.
QString fitQualityNote(const models::AnalysisResultBundle& bundle);

// A fresh analysis of a restored result's spectrum, keeping what was stored: when its
// quantification differs from the stored one (other method, status, elements or a weight
// percent more than 0.001 apart) the stored figures stay, with the fresh net intensities, net
// counts and detection limits of the same element and line, and a stored unreliable fit stays marked; the
// stored distributions and maps stay when
// the fresh analysis has none (its point spectra were not kept).
models::AnalysisResultBundle withStoredQuantification(const models::AnalysisResultBundle& stored,
                                                      models::AnalysisResultBundle fresh);

// Sets a flag for its lifetime and puts its previous value back on every way out, so nested
// writers never clear a flag an outer one set.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = previous_; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
    bool previous_;
};

}  // namespace tyx::desktop
