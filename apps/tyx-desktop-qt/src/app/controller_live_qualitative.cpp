// The live qualitative result shown beside a running acquisition: which elements the counts
// already show, whether they suffice, a first quantification and how the element selection
// constrains the identification. The engine runs on the GUI thread, at most once a second.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/controller_analysis_maps.h"
#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"

namespace tyx::desktop {

namespace {

constexpr std::int64_t kLiveThrottleMs = 1000;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString sufficiencyLevelName(std::int32_t level) {
    switch (level) {
        case analysis::kQualitative: return QStringLiteral("qualitative");
        case analysis::kQuantitative: return QStringLiteral("quantitative");
        default: return QStringLiteral("insufficient");
    }
}

bool passesIncludes(const std::set<std::string>& included, const std::string& symbol) {
    return included.empty() || included.contains(symbol);
}

QStringList symbolList(const std::vector<std::string>& symbols) {
    QStringList list;
    for (const std::string& symbol : symbols) {
        list.append(fromUtf8(symbol));
    }
    return list;
}

// Before any counts: every live key present and empty.
void insertEmptyLiveKeys(QVariantMap& snapshot) {
    for (const char* key : {"peakLabels", "detectedElements", "targetElements", "liveQuantRows"}) {
        snapshot.insert(QString::fromLatin1(key), QVariantList{});
    }
    snapshot.insert(QStringLiteral("sufficiency"), QVariantMap{});
    snapshot.insert(QStringLiteral("identifyConstraint"), QVariantMap{});
}

// Peaks of elements the user left unselected, while the includes constrain identification:
// appended to the labels; their elements, each once, in order.
std::vector<std::string> appendUnselectedPeakLabels(const analysis::AnalysisService& service,
                                                    const models::AnalysisRequest& request,
                                                    const std::set<std::string>& included, QVariantList& labels) {
    const std::set<std::string> excluded(request.excluded_elements.begin(), request.excluded_elements.end());
    std::vector<std::string> identified;
    for (const QVariant& label : peakLabelToVariantMap(service, request, included, excluded)) {
        labels.append(label);
        const std::string element = label.toMap().value(QStringLiteral("element")).toString().toStdString();
        if (!element.empty() && std::find(identified.begin(), identified.end(), element) == identified.end()) {
            identified.push_back(element);
        }
    }
    return identified;
}

QVariantList targetElementRows(const analysis::LiveQualitativeSummary& summary) {
    QVariantList rows;
    for (const analysis::RequestedElementRow& row : summary.requested_elements) {
        rows.append(QVariantMap{{QStringLiteral("symbol"), fromUtf8(row.symbol)},
                                {QStringLiteral("detected"), row.found},
                                {QStringLiteral("netCounts"), row.net_counts}});
    }
    return rows;
}

QVariantMap sufficiencyMap(const analysis::LiveQualitativeSummary& summary) {
    return QVariantMap{{QStringLiteral("level"), sufficiencyLevelName(summary.sufficiency)},
                       {QStringLiteral("totalCounts"), summary.total_counts},
                       {QStringLiteral("limitingNetCounts"), summary.limiting_net_counts},
                       {QStringLiteral("limitingSymbol"), fromUtf8(summary.limiting_element)}};
}

// A first quantification, once the weakest element's counts suffice for one and it succeeded:
// a figure from the first seconds' counts would name what the final result does not.
QVariantList liveQuantRows(const analysis::LiveQualitativeSummary& summary, const std::set<std::string>& included) {
    QVariantList rows;
    if (summary.sufficiency < analysis::kQuantitative || summary.quant_status != 0) {
        return rows;
    }
    for (const models::QuantResultRow& row : summary.quant_rows) {
        if (passesIncludes(included, row.element)) {
            rows.append(QVariantMap{{QStringLiteral("element"), fromUtf8(row.element)},
                                    {QStringLiteral("weightPercent"), row.weight_percent},
                                    {QStringLiteral("atomPercent"), row.atom_percent},
                                    {QStringLiteral("sigma"), row.sigma}});
        }
    }
    return rows;
}

QVariantMap identifyConstraintMap(const ElementSelectionSummary& constraint, const models::AnalysisRequest& request) {
    const QStringList includedSymbols = symbolList(request.included_elements);
    const QStringList excludedSymbols = symbolList(request.excluded_elements);
    return QVariantMap{{QStringLiteral("active"), constraint.hasConstraint},
                       {QStringLiteral("blind"), includedSymbols.isEmpty()},
                       {QStringLiteral("count"), static_cast<int>(includedSymbols.size())},
                       {QStringLiteral("symbols"), includedSymbols},
                       {QStringLiteral("excludedCount"), static_cast<int>(excludedSymbols.size())},
                       {QStringLiteral("excludedSymbols"), excludedSymbols}};
}

}  // namespace

void DesktopAppController::setLiveQualitativeClock(std::function<std::int64_t()> nowMs) {
    liveQualitative_.nowMs = nowMs ? std::move(nowMs) : std::function<std::int64_t()>(monotonicMs);
}

models::AnalysisRequest DesktopAppController::liveQualitativeRequest() const {
    models::AnalysisRequest request;
    request.task_id = "live-qualitative";
    request.target_slot_node_id = "live-qualitative";
    request.object_id = currentAcquisitionObjectId_.toStdString();
    applyAnalysisParameters(request);
    request.quant_method = parseAnalysisMethod(analysisActions_.analysisMethod().toStdString());
    return request;
}

void DesktopAppController::enrichAcquisitionSnapshotWithLiveQualitative(QVariantMap& snapshot, bool final) {
    const QVariantList counts = snapshot.value(QStringLiteral("spectrumCounts")).toList();
    // A stored or imported spectrum shown again keeps the calibration its analysis reads: the
    // same counts on the instrument's rule put its peaks elsewhere and name other elements.
    const EnergyCalibrationCoefficients calibration =
        spectrumCalibrationBothWays(snapshot, static_cast<std::uint64_t>(counts.size()), instrumentMaxEnergyKev());
    snapshot.insert(QStringLiteral("calCToE"), QVariantList{calibration.c0, calibration.c1, calibration.c2});
    snapshot.insert(QStringLiteral("calEToC"), QVariantList{calibration.e0, calibration.e1, calibration.e2});

    if (counts.isEmpty() || !anyPositive(counts)) {
        // Cleared, so that the first counts are analysed at once; the flag and the time stay.
        liveQualitative_.result.clear();
        insertEmptyLiveKeys(snapshot);
        return;
    }
    const std::int64_t now = liveQualitative_.nowMs ? liveQualitative_.nowMs() : 0;
    const bool due =
        final || liveQualitative_.result.isEmpty() || now - liveQualitative_.computedAtMs >= kLiveThrottleMs;
    if (due) {
        const double liveTime = std::max(snapshot.value(QStringLiteral("liveTime")).toDouble(), 1.0);
        const models::ElementSelectionSnapshot selection = elementSelectionStore_.current();
        liveQualitative_.result = liveQualitativeOverlay(liveSpectrumRequest(counts, liveTime, calibration, selection),
                                                         selection);
        liveQualitative_.computedAtMs = now;
    }
    for (auto it = liveQualitative_.result.cbegin(); it != liveQualitative_.result.cend(); ++it) {
        snapshot.insert(it.key(), it.value());
    }
}

models::AnalysisRequest DesktopAppController::liveSpectrumRequest(
    const QVariantList& counts, double liveTime, const EnergyCalibrationCoefficients& calibration,
    const models::ElementSelectionSnapshot& selection) const {
    models::AnalysisRequest request = liveQualitativeRequest();
    models::PointSpectrum spectrum;
    spectrum.x = -1;
    spectrum.y = -1;
    spectrum.counts.reserve(static_cast<std::size_t>(counts.size()));
    for (const QVariant& value : counts) {
        spectrum.counts.push_back(value.toDouble());
    }
    spectrum.live_time_seconds = liveTime;
    request.spectra = {std::move(spectrum)};
    request.live_time_seconds = liveTime;
    request.calibration_offset_kev = calibration.c0;
    request.calibration_slope_kev_per_channel = calibration.c1;
    request.calibration_quadratic_kev_per_channel2 = calibration.c2;
    request.included_elements = symbolsWithUserState(selection, models::ElementUserState::Include);
    request.excluded_elements = symbolsWithUserState(selection, models::ElementUserState::Exclude);
    return request;
}

QVariantMap DesktopAppController::liveQualitativeOverlay(const models::AnalysisRequest& request,
                                                         const models::ElementSelectionSnapshot& selection) {
    const std::set<std::string> included(request.included_elements.begin(), request.included_elements.end());
    const analysis::LiveQualitativeSummary summary =
        analysisService_.summarize_live_qualitative(request, request.included_elements);
    const ElementSelectionSummary constraint = summarizeElementSelection(selection);

    QVariantMap overlay;
    overlay.insert(QStringLiteral("sufficiency"), sufficiencyMap(summary));
    overlay.insert(QStringLiteral("identifyConstraint"), identifyConstraintMap(constraint, request));
    if (summary.sufficiency == analysis::kInsufficient) {
        // Too few counts name no element, neither on the page nor in the element selection.
        for (const char* key : {"peakLabels", "detectedElements", "liveQuantRows"}) {
            overlay.insert(QString::fromLatin1(key), QVariantList{});
        }
        overlay.insert(QStringLiteral("targetElements"), targetElementRows(summary));
        return overlay;
    }

    QVariantList peakLabels;
    PeakEnergies peakEnergies;
    for (const models::PeakLabelRow& row : summary.peak_labels) {
        if (row.element.empty() || !passesIncludes(included, row.element)) {
            continue;
        }
        peakLabels.append(livePeakLabelToVariantMap(row));
        appendPeakEnergy(peakEnergies, row.element, row.energy_kev);
    }
    QVariantList detected;
    for (const analysis::ElementPeakValue& element : summary.element_peaks) {
        if (passesIncludes(included, element.element)) {
            detected.append(fromUtf8(element.element));
        }
    }
    std::vector<std::string> identified;
    if (constraint.includesRestrict) {
        identified = appendUnselectedPeakLabels(analysisService_, request, included, peakLabels);
    }
    // The element selection's system states follow the same partition as the analysis page's.
    markElementSelection(peakEnergies, identified);

    overlay.insert(QStringLiteral("peakLabels"), peakLabels);
    overlay.insert(QStringLiteral("detectedElements"), detected);
    overlay.insert(QStringLiteral("targetElements"), targetElementRows(summary));
    overlay.insert(QStringLiteral("liveQuantRows"), liveQuantRows(summary, included));
    return overlay;
}

}  // namespace tyx::desktop
