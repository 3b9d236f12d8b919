#include "app/controller_analysis_maps.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "app/acquisition_maps.h"
#include "app/controller_geometry.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/models/detector_type.h"
#include "tyx/models/sample_surface.h"
#include "tyx/reporting/element_sections.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QVariant count(std::size_t value) { return QVariant::fromValue<qulonglong>(qulonglong(value)); }

QVariantList coefficients(double a, double b, double c) { return QVariantList{a, b, c}; }

bool isValidAtomicNumber(std::int32_t number) { return number >= 1 && number <= 118; }

std::optional<double> finiteNumber(const QVariant& value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Analysis results as QML maps

QVariantList doubleListToVariantList(const std::vector<double>& values) {
    // Spectra of thousands of channels for hundreds of objects go through here on every
    // publish: fill in place rather than append one by one.
    QVariantList list(qsizetype(values.size()));
    QVariant* out = list.data();
    for (double value : values) {
        *out++ = QVariant(value);
    }
    return list;
}

QVariantList indexListToVariantList(const std::vector<std::uint64_t>& indices) {
    QVariantList list;
    list.reserve(qsizetype(indices.size()));
    for (std::uint64_t index : indices) {
        list.append(QVariant::fromValue<qulonglong>(index));
    }
    return list;
}

QVariantMap analysisObjectRowToVariantMap(const workspace::AnalysisProfileRow& row) {
    return QVariantMap{
        {QStringLiteral("id"), fromUtf8(row.id)},
        {QStringLiteral("name"), fromUtf8(row.name)},
        {QStringLiteral("type"), fromUtf8(row.type)},
        {QStringLiteral("scanKind"), scanKindName(row.kind)},
        {QStringLiteral("status"), row.stateCode.empty() ? QStringLiteral("ready") : QStringLiteral("empty")},
        {QStringLiteral("color"), fromUtf8(row.color)},
        {QStringLiteral("liveTimeSeconds"), row.liveTimeSeconds},
        {QStringLiteral("channelCount"), count(row.spectrumCounts.size())},
        {QStringLiteral("spectrumCounts"), doubleListToVariantList(row.spectrumCounts)},
        {QStringLiteral("hasFittedSpectrum"), !row.fittedCounts.empty()},
        {QStringLiteral("hasIdentification"), !row.identificationEntries.empty()},
        {QStringLiteral("identificationCompleted"), true},
        {QStringLiteral("fitUnreliable"), row.fitUnreliable},
    };
}

QVariantMap analysisSnapshotToVariantMap(const workspace::WorkspaceContent& content,
                                         const workspace::AnalysisProfileRow* row,
                                         const std::vector<bool>& synthesised) {
    QVariantMap map{
        {QStringLiteral("spectrumCounts"), doubleListToVariantList(content.spectrumCounts)},
        {QStringLiteral("backgroundCounts"), doubleListToVariantList(content.backgroundCounts)},
        {QStringLiteral("fittedCounts"), doubleListToVariantList(content.fittedCounts)},
        {QStringLiteral("fitComponents"), fitComponentsToVariantList(content.fitComponents, synthesised)},
        {QStringLiteral("lineDistributions"), lineDistributionToVariantMap(content.lineDistributions)},
        {QStringLiteral("elementMaps"), elementMapToVariantMap(content.elementMaps)},
        {QStringLiteral("selectedMapSelectorId"), fromUtf8(content.selectedMapSelectorId)},
        {QStringLiteral("heatmapDataMethod"), heatmapInterpolationName(static_cast<int>(content.heatmapDataMethod))},
        {QStringLiteral("reducedChiSquare"), content.reducedChiSquare},
        {QStringLiteral("hasFittedSpectrum"), !content.fittedCounts.empty()},
        {QStringLiteral("liveTimeSeconds"), row != nullptr ? row->liveTimeSeconds : 0.0},
        {QStringLiteral("channelCount"), count(content.spectrumCounts.size())},
        {QStringLiteral("maxEnergyKev"), content.maxEnergyKev},
        {QStringLiteral("acquiredAt"), QString()},
    };
    if (row != nullptr) {
        map.insert(QStringLiteral("profileId"), fromUtf8(row->id));
        map.insert(QStringLiteral("profileName"), fromUtf8(row->name));
        map.insert(QStringLiteral("profileType"), fromUtf8(row->type));
        map.insert(QStringLiteral("spectrumName"), fromUtf8(row->name));
        map.insert(QStringLiteral("peakLabels"), peakLabelsToVariantList(row->identificationEntries));
        map.insert(QStringLiteral("identificationRows"), identificationRowsToVariantList(row->identificationEntries));
    } else {
        map.insert(QStringLiteral("peakLabels"), QVariantList{});
        map.insert(QStringLiteral("identificationRows"), QVariantList{});
    }
    return map;
}

QVariantList fitComponentsToVariantList(const std::vector<workspace::WorkspaceFitComponent>& components,
                                        const std::vector<bool>& synthesised) {
    QVariantList list;
    list.reserve(qsizetype(components.size()));
    for (std::size_t i = 0; i < components.size(); ++i) {
        const workspace::WorkspaceFitComponent& component = components[i];
        list.append(QVariantMap{
            {QStringLiteral("element"), fromUtf8(component.label)},
            {QStringLiteral("color"), fromUtf8(component.color)},
            {QStringLiteral("counts"), doubleListToVariantList(component.values)},
            {QStringLiteral("netArea"), component.area},
            {QStringLiteral("synthesized"), i < synthesised.size() && synthesised[i]},
        });
    }
    return list;
}

QVariantList identificationRowsToVariantList(const std::vector<models::PeakLabelRow>& rows) {
    QVariantList list;
    list.reserve(qsizetype(rows.size()));
    for (const models::PeakLabelRow& row : rows) {
        list.append(QVariantMap{
            {QStringLiteral("channel"), row.channel},
            {QStringLiteral("energyKev"), row.energy_kev},
            {QStringLiteral("counts"), row.net_counts},
            {QStringLiteral("countRate"), row.count_rate},
            {QStringLiteral("fwhmEv"), row.fwhm_ev},
            {QStringLiteral("element"), fromUtf8(row.element)},
            {QStringLiteral("line"), fromUtf8(row.line)},
            {QStringLiteral("featurePeak"), row.element.empty() ? QString() : fromUtf8(row.element + " " + row.line)},
        });
    }
    return list;
}

QVariantList peakLabelsToVariantList(const std::vector<models::PeakLabelRow>& rows) {
    QVariantList list;
    list.reserve(qsizetype(rows.size()));
    for (const models::PeakLabelRow& row : rows) {
        list.append(QVariantMap{
            {QStringLiteral("label"), fromUtf8(row.element)},
            {QStringLiteral("element"), fromUtf8(row.element)},
            {QStringLiteral("line"), fromUtf8(row.line)},
            {QStringLiteral("energy"), row.energy_kev},
            {QStringLiteral("counts"), row.net_counts},
            {QStringLiteral("fwhmEv"), row.fwhm_ev},
            {QStringLiteral("channel"), row.channel},
        });
    }
    return list;
}

QVariantList lineDistributionToVariantMap(const std::vector<models::LineDistribution>& distributions) {
    QVariantList list;
    list.reserve(qsizetype(distributions.size()));
    for (const models::LineDistribution& line : distributions) {
        list.append(QVariantMap{
            {QStringLiteral("selectorId"), fromUtf8(line.selector_id)},
            {QStringLiteral("element"), fromUtf8(line.element)},
            {QStringLiteral("displayName"), fromUtf8(line.display_name)},
            {QStringLiteral("pointIndices"), indexListToVariantList(line.point_indices)},
            {QStringLiteral("xCoordinates"), doubleListToVariantList(line.x_coordinates)},
            {QStringLiteral("yCoordinates"), doubleListToVariantList(line.y_coordinates)},
            {QStringLiteral("values"), doubleListToVariantList(line.values)},
            {QStringLiteral("unit"), fromUtf8(line.unit)},
            {QStringLiteral("min"), line.min},
            {QStringLiteral("max"), line.max},
        });
    }
    return list;
}

QVariantList elementMapToVariantMap(const std::vector<models::ElementMap>& maps) {
    QVariantList list;
    list.reserve(qsizetype(maps.size()));
    for (const models::ElementMap& map : maps) {
        list.append(QVariantMap{
            {QStringLiteral("selectorId"), fromUtf8(map.selector_id)},
            {QStringLiteral("element"), fromUtf8(map.element)},
            {QStringLiteral("displayName"), fromUtf8(map.display_name)},
            {QStringLiteral("renderMode"), fromUtf8(map.render_mode)},
            {QStringLiteral("width"), QVariant::fromValue<qulonglong>(map.width)},
            {QStringLiteral("height"), QVariant::fromValue<qulonglong>(map.height)},
            {QStringLiteral("xCoordinates"), doubleListToVariantList(map.x_coordinates)},
            {QStringLiteral("yCoordinates"), doubleListToVariantList(map.y_coordinates)},
            {QStringLiteral("values"), doubleListToVariantList(map.values)},
            {QStringLiteral("unit"), fromUtf8(map.unit)},
            {QStringLiteral("min"), map.min},
            {QStringLiteral("max"), map.max},
        });
    }
    return list;
}

std::optional<double> netCountRate(double netCounts, double liveTimeSeconds) {
    if (!(liveTimeSeconds > 0.0) || !std::isfinite(liveTimeSeconds) || !std::isfinite(netCounts)) {
        return std::nullopt;
    }
    return netCounts / liveTimeSeconds;
}

QVariantMap quantRowToVariantMap(const models::QuantResultRow& row, double liveTimeSeconds) {
    QVariantMap map{{QStringLiteral("element"), fromUtf8(row.element)},
                    {QStringLiteral("line"), fromUtf8(row.line)},
                    {QStringLiteral("lineEnergyKev"), row.line_energy_kev},
                    {QStringLiteral("netIntensity"), row.net_intensity},
                    {QStringLiteral("netCounts"), row.net_counts},
                    {QStringLiteral("weightPercent"), row.weight_percent},
                    {QStringLiteral("atomPercent"), row.atom_percent},
                    {QStringLiteral("sigma"), row.sigma},
                    {QStringLiteral("detectionLimit"), row.detection_limit},
                    {QStringLiteral("belowDetectionLimit"), row.below_detection_limit},
                    {QStringLiteral("traceByCorrection"), row.trace_by_correction},
                    {QStringLiteral("chamberStray"), row.chamber_stray}};
    if (const std::optional<double> rate = netCountRate(row.net_counts, liveTimeSeconds)) {
        map.insert(QStringLiteral("netCountRate"), *rate);
    }
    return map;
}

QVariantMap livePeakLabelToVariantMap(const models::PeakLabelRow& row) {
    const QString element = fromUtf8(row.element);
    return QVariantMap{{QStringLiteral("label"), element},
                       {QStringLiteral("element"), element},
                       {QStringLiteral("line"), fromUtf8(row.line)},
                       {QStringLiteral("channel"), row.channel},
                       {QStringLiteral("energy"), row.energy_kev},
                       {QStringLiteral("counts"), row.net_counts},
                       {QStringLiteral("fwhmEv"), row.fwhm_ev},
                       {QStringLiteral("el"), element},
                       {QStringLiteral("e"), row.energy_kev},
                       {QStringLiteral("y"), row.net_counts}};
}

QVariantList peakLabelToVariantMap(const analysis::AnalysisService& service, const models::AnalysisRequest& request,
                                   const std::set<std::string>& included, const std::set<std::string>& excluded) {
    if (included.empty()) {
        return {};
    }
    models::AnalysisRequest unconstrained = request;
    unconstrained.included_elements.clear();
    if (unconstrained.spectra.empty()) {
        return {};
    }
    const analysis::LiveQualitativeSummary summary = service.summarize_live_qualitative(unconstrained, {});
    QVariantList labels;
    for (const models::PeakLabelRow& row : summary.peak_labels) {
        if (row.element.empty() || included.contains(row.element) || excluded.contains(row.element)) {
            continue;
        }
        QVariantMap label = livePeakLabelToVariantMap(row);
        label.insert(QStringLiteral("state"), QStringLiteral("unexpected"));
        labels.append(label);
    }
    return labels;
}

ElementSelectionSummary summarizeElementSelection(const models::ElementSelectionSnapshot& selection) {
    ElementSelectionSummary summary;
    for (const models::ElementSelectionEntry& entry : selection.entries) {
        summary.validCount += isValidAtomicNumber(entry.atomicNumber) ? 1 : 0;
    }
    for (const models::ElementSelectionEntry& entry : selection.entries) {
        if (entry.userState == models::ElementUserState::Exclude) {
            ++summary.excludedCount;
            summary.anyExcluded = true;
        } else if (entry.userState != models::ElementUserState::Unselected) {
            ++summary.includedCount;
        }
    }
    summary.includesRestrict = summary.includedCount != 0 &&
                               (summary.validCount == 0 || summary.includedCount < summary.validCount);
    summary.hasConstraint = summary.includesRestrict || summary.anyExcluded;
    return summary;
}

double bundleLiveTimeSeconds(const models::AnalysisResultBundle& bundle) {
    const auto whole = std::find_if(bundle.spectra.begin(), bundle.spectra.end(),
                                    [](const models::PointSpectrum& s) { return s.x == -1 && s.y == -1; });
    if (whole != bundle.spectra.end()) {
        return whole->live_time_seconds;
    }
    double total = 0.0;
    for (const models::PointSpectrum& spectrum : bundle.spectra) {
        total += spectrum.live_time_seconds;
    }
    return total;
}

std::uint64_t bundleChannelCount(const models::AnalysisResultBundle& bundle) {
    if (bundle.channel_count != 0) {
        return bundle.channel_count;
    }
    if (!bundle.spectra.empty() && !bundle.spectra.front().counts.empty()) {
        return bundle.spectra.front().counts.size();
    }
    if (!bundle.fitted_counts.empty()) {
        return bundle.fitted_counts.size();
    }
    return bundle.background_counts.size();
}

const models::AnalysisResultBundle* findSuccessfulBundle(const std::vector<models::AnalysisResultBundle>& cache,
                                                         const std::string& objectId) {
    const auto it = std::find_if(cache.begin(), cache.end(), [&](const models::AnalysisResultBundle& bundle) {
        return bundle.success && bundle.object_id == objectId;
    });
    return it == cache.end() ? nullptr : &*it;
}

bool anyPositive(const QVariantList& values) {
    return std::any_of(values.begin(), values.end(), [](const QVariant& value) { return value.toDouble() > 0.0; });
}

// ---------------------------------------------------------------------------------------------
// Identification and element selection

std::vector<std::string> keepUnselectedSymbols(const std::vector<std::string>& symbols,
                                               const models::ElementSelectionSnapshot& selection) {
    std::vector<std::string> kept;
    for (const std::string& symbol : symbols) {
        if (symbol.empty() || std::find(kept.begin(), kept.end(), symbol) != kept.end()) {
            continue;
        }
        const auto entry = std::find_if(selection.entries.begin(), selection.entries.end(),
                                        [&symbol](const auto& e) { return e.symbol == symbol; });
        if (entry != selection.entries.end() && entry->userState == models::ElementUserState::Unselected) {
            kept.push_back(symbol);
        }
    }
    return kept;
}

void appendPeakEnergy(PeakEnergies& energies, const std::string& element, double energyKev) {
    auto it = std::find_if(energies.begin(), energies.end(), [&](const auto& entry) { return entry.first == element; });
    if (it == energies.end()) {
        it = energies.insert(energies.end(), {element, {}});
    }
    it->second.push_back(energyKev);
}

std::set<std::string> includedValidSymbols(const models::ElementSelectionSnapshot& selection) {
    std::set<std::string> symbols;
    for (const models::ElementSelectionEntry& entry : selection.entries) {
        if (entry.userState == models::ElementUserState::Include && isValidAtomicNumber(entry.atomicNumber)) {
            symbols.insert(entry.symbol);
        }
    }
    return symbols;
}

DetectedElementPartition partitionDetectedElements(const PeakEnergies& peakEnergies,
                                                   const std::set<std::string>& included, std::uint64_t validCount,
                                                   const ConfusableQuery& confusable, double toleranceKev) {
    DetectedElementPartition partition;
    const bool constrained = !included.empty() && included.size() < validCount;
    for (const auto& [element, energies] : peakEnergies) {
        if (!constrained || energies.empty() || !confusable) {
            partition.kept.push_back(element);
            continue;
        }
        const std::vector<models::ConfusableElementRow> rows = confusable(element);
        const auto onIncludedLine = [&](double energy) {
            return std::any_of(rows.begin(), rows.end(), [&](const models::ConfusableElementRow& row) {
                return included.contains(row.symbol) &&
                       std::any_of(row.line_pairs.begin(), row.line_pairs.end(), [&](const auto& pair) {
                           return std::abs(pair.base_energy_kev - energy) <= toleranceKev;
                       });
            });
        };
        if (std::all_of(energies.begin(), energies.end(), onIncludedLine)) {
            partition.explained.push_back(element);
        } else {
            partition.kept.push_back(element);
        }
    }
    return partition;
}

std::pair<std::vector<std::string>, std::vector<std::string>> normalizeElementLists(std::vector<std::string> included,
                                                                                   std::vector<std::string> excluded) {
    const auto normalise = [](std::vector<std::string>& symbols) {
        std::erase_if(symbols, [](const std::string& s) { return s.empty(); });
        std::sort(symbols.begin(), symbols.end());
        symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    };
    normalise(included);
    normalise(excluded);
    return {std::move(included), std::move(excluded)};
}

std::vector<std::string> symbolsWithUserState(const models::ElementSelectionSnapshot& selection,
                                              models::ElementUserState state) {
    std::vector<std::string> symbols;
    for (const models::ElementSelectionEntry& entry : selection.entries) {
        if (entry.userState == state) {
            symbols.push_back(entry.symbol);
        }
    }
    return symbols;
}

std::pair<std::vector<std::string>, std::vector<std::string>> selectionElementLists(
    const models::ElementSelectionSnapshot& selection) {
    return normalizeElementLists(symbolsWithUserState(selection, models::ElementUserState::Include),
                                 symbolsWithUserState(selection, models::ElementUserState::Exclude));
}

int parseAnalysisMethod(std::string_view text) {
    if (text == "fp") return 1;
    if (text == "standard" || text == "standardCurve") return 2;
    if (text == "zaf") return 3;
    return 0;
}

QString analysisMethodName(int code, const QString& fallback) {
    switch (code) {
        case 0: return QStringLiteral("none");
        case 1: return QStringLiteral("fp");
        case 2: return QStringLiteral("standard");
        case 3: return QStringLiteral("zaf");
        default: return fallback;
    }
}

QString quantStatusName(int code, const QString& fallback) {
    switch (code) {
        case 0: return QStringLiteral("ready");
        case 1: return QStringLiteral("invalidInput");
        case 2: return QStringLiteral("blocked");
        default: return fallback;
    }
}

QString geometryScanKindName(int kind) {
    switch (kind) {
        case 0: return QStringLiteral("Spot");
        case 1: return QStringLiteral("Line");
        default: return QStringLiteral("Map");
    }
}

void applyAdvancedTuningMap(const QVariantMap& tuning, models::AnalysisRequest& request) {
    const auto number = [&tuning](const char* key, double missing) {
        const QString name = QString::fromLatin1(key);
        return tuning.contains(name) ? tuning.value(name).toDouble() : missing;
    };
    const auto integer = [&tuning](const char* key) {
        const QString name = QString::fromLatin1(key);
        return tuning.contains(name) ? tuning.value(name).toInt() : 0;
    };
    request.detector_fwhm_ev = number("detectorFwhm", 0.0);
    request.fit_width_scale = number("fitWidthScale", 0.0);
    request.smoothing_window = integer("smoothingWindow");
    request.peak_threshold = number("peakThreshold", -1.0);
    request.snip_window = integer("snipWindow");
    request.local_min_radius = integer("localMinRadius");
    request.identify_tolerance = number("identifyTolerance", 0.0);
    request.component_significance = number("componentSignificance", -1.0);
}

std::set<std::string> symbolSetFromList(std::string_view list) {
    std::set<std::string> symbols;
    for (const QString& part : QString::fromUtf8(list.data(), qsizetype(list.size())).split(QLatin1Char(','))) {
        const QString symbol = part.trimmed();
        if (!symbol.isEmpty()) {
            symbols.insert(symbol.toStdString());
        }
    }
    return symbols;
}

bool isNonNobleGasElement(std::string_view symbol) {
    return symbol != "He" && symbol != "Ne" && symbol != "Ar" && symbol != "Kr" && symbol != "Xe" && symbol != "Rn";
}

models::ElementSelectionSnapshot mergeElementSelection(models::ElementSelectionSnapshot baseline,
                                                       const models::ElementSelectionSnapshot& stored) {
    for (const models::ElementSelectionEntry& entry : stored.entries) {
        const auto it = std::find_if(baseline.entries.begin(), baseline.entries.end(),
                                     [&entry](const auto& e) { return e.symbol == entry.symbol; });
        if (it == baseline.entries.end()) {
            baseline.entries.push_back(entry);
        } else {
            *it = entry;
        }
    }
    if (!stored.sourceRevision.empty()) {
        baseline.sourceRevision = stored.sourceRevision;
    }
    return baseline;
}

models::ElementSelectionSnapshot applyStoredElementSelection(models::ElementSelectionSnapshot baseline,
                                                             const models::ElementSelectionSnapshot& stored) {
    if (stored.sourceRevision.starts_with("selv2|")) {
        return mergeElementSelection(std::move(baseline), stored);
    }
    for (const models::ElementSelectionEntry& entry : stored.entries) {
        const auto it = std::find_if(baseline.entries.begin(), baseline.entries.end(),
                                     [&entry](const auto& e) { return e.symbol == entry.symbol; });
        if (it == baseline.entries.end()) {
            continue;
        }
        if (entry.userState == models::ElementUserState::Exclude) {
            it->userState = models::ElementUserState::Exclude;
        } else if (entry.systemState == models::ElementSystemState::Detected && isNonNobleGasElement(entry.symbol)) {
            it->userState = models::ElementUserState::Include;
            it->systemState = models::ElementSystemState::Detected;
        }
    }
    return baseline;
}

models::ElementSelectionSnapshot loadDefaultElementSelection(const settings::SettingsSnapshot& settings,
                                                             const QString& revisionSuffix,
                                                             const QByteArray& periodicTableJson) {
    models::ElementSelectionSnapshot selection;
    selection.sourceRevision = "selv2|" + revisionSuffix.toStdString();
    const QJsonDocument document = QJsonDocument::fromJson(periodicTableJson);
    if (!document.isArray()) {
        return selection;
    }
    const std::set<std::string> included = symbolSetFromList(settings.analysis.includedElements);
    const std::set<std::string> excluded = symbolSetFromList(settings.analysis.excludedElements);
    const QJsonArray elements = document.array();
    selection.entries.reserve(std::size_t(elements.size()));
    for (const QJsonValue& value : elements) {
        if (!value.isObject()) {
            continue;
        }
        const QJsonObject object = value.toObject();
        const std::string symbol = object.value(QStringLiteral("symbol")).toString().trimmed().toStdString();
        if (symbol.empty()) {
            continue;
        }
        models::ElementSelectionEntry entry;
        entry.symbol = symbol;
        // The catalogue writes numbers as texts; anything else is no atomic number.
        bool ok = false;
        const int number = object.value(QStringLiteral("number")).toString().toInt(&ok, 10);
        entry.atomicNumber = ok ? number : 0;
        entry.userState = excluded.contains(symbol)   ? models::ElementUserState::Exclude
                          : included.contains(symbol) ? models::ElementUserState::Include
                                                      : models::ElementUserState::Unselected;
        entry.systemState = models::ElementSystemState::Missing;
        selection.entries.push_back(std::move(entry));
    }
    return selection;
}

QVariantMap confusableElementRowToVariantMap(const models::ConfusableElementRow& row) {
    QVariantMap map{
        {QStringLiteral("symbol"), fromUtf8(row.symbol)},
        {QStringLiteral("severe"), row.severe},
        {QStringLiteral("confirmLine"), fromUtf8(row.confirm_line)},
        {QStringLiteral("confirmEnergyKev"), row.confirm_energy_kev},
    };
    if (!row.line_pairs.empty()) {
        const models::ConfusableLinePair& pair = row.line_pairs.front();
        map.insert(QStringLiteral("baseLine"), fromUtf8(pair.base_line));
        map.insert(QStringLiteral("otherLine"), fromUtf8(pair.other_line));
        map.insert(QStringLiteral("otherEnergyKev"), pair.other_energy_kev);
        map.insert(QStringLiteral("deltaEv"), pair.delta_ev);
        map.insert(QStringLiteral("fwhmEv"), pair.fwhm_ev);
    }
    return map;
}

// ---------------------------------------------------------------------------------------------
// Acquisition context

models::AcquisitionContext sampleConditionsForObject(const models::ProjectSnapshot& project, std::string_view objectId) {
    models::AcquisitionContext context;
    const auto geometry = std::find_if(project.geometryReferences.begin(), project.geometryReferences.end(),
                                       [objectId](const auto& g) { return g.geometryId == objectId; });
    if (geometry == project.geometryReferences.end()) {
        return context;
    }
    const auto area = std::find_if(project.areas.begin(), project.areas.end(),
                                   [&geometry](const auto& a) { return a.areaId == geometry->areaId; });
    if (area == project.areas.end()) {
        return context;
    }
    const auto sample = std::find_if(project.samples.begin(), project.samples.end(),
                                     [&area](const auto& s) { return s.sampleId == area->sampleId; });
    if (sample == project.samples.end()) {
        return context;
    }
    context.coatingState = sample->coatingState;
    context.surfaceFlatness = sample->surfaceFlatness;
    context.sampleTiltDeg = sample->sampleTiltDeg;
    return context;
}

QVariantMap acquisitionContextToVariantMap(const models::AcquisitionContext& context) {
    QVariantMap map{
        {QStringLiteral("microscopeModel"), fromUtf8(context.microscopeModel)},
        {QStringLiteral("acceleratingVoltageKv"), context.acceleratingVoltageKv},
        {QStringLiteral("beamCurrentMode"), fromUtf8(context.beamCurrentMode)},
        {QStringLiteral("detectorType"), QString::fromLatin1(models::detector_type_word(context.detectorType))},
        {QStringLiteral("detectorModel"), fromUtf8(context.detectorModel)},
        {QStringLiteral("detectorFwhmEv"), context.detectorFwhmEv},
        {QStringLiteral("takeoffAngleDeg"), context.takeoffAngleDeg},
        {QStringLiteral("coatingState"), QString::fromLatin1(models::coating_state_word(context.coatingState))},
        {QStringLiteral("surfaceFlatness"), QString::fromLatin1(models::surface_flatness_word(context.surfaceFlatness))},
    };
    if (context.beamCurrentNa && std::isfinite(*context.beamCurrentNa) && *context.beamCurrentNa >= 0.0) {
        map.insert(QStringLiteral("beamCurrentNa"), *context.beamCurrentNa);
    }
    if (context.sampleTiltDeg && std::isfinite(*context.sampleTiltDeg) && *context.sampleTiltDeg >= -90.0 &&
        *context.sampleTiltDeg <= 90.0) {
        map.insert(QStringLiteral("sampleTiltDeg"), *context.sampleTiltDeg);
    }
    return map;
}

std::optional<models::AcquisitionContext> acquisitionContextFromVariantMap(const QVariantMap& map) {
    if (map.isEmpty()) {
        return std::nullopt;
    }
    const auto text = [&map](const char* key) { return map.value(QString::fromLatin1(key)).toString().toStdString(); };
    const auto within = [&map](const char* key, double low, double high) -> std::optional<double> {
        const QString name = QString::fromLatin1(key);
        if (!map.contains(name)) {
            return std::nullopt;
        }
        const std::optional<double> value = finiteNumber(map.value(name));
        if (!value || *value < low || *value > high) {
            return std::nullopt;
        }
        return value;
    };
    models::AcquisitionContext context;
    context.microscopeModel = text("microscopeModel");
    context.beamCurrentMode = text("beamCurrentMode");
    context.detectorModel = text("detectorModel");
    const std::optional<double> voltage = within("acceleratingVoltageKv", 0.0, HUGE_VAL);
    context.acceleratingVoltageKv = voltage && *voltage > 0.0 ? *voltage : 0.0;
    context.beamCurrentNa = within("beamCurrentNa", 0.0, HUGE_VAL);
    context.detectorType = models::detector_type_from_name(text("detectorType"));
    context.detectorFwhmEv = within("detectorFwhmEv", 20.0, 400.0).value_or(0.0);
    context.takeoffAngleDeg = within("takeoffAngleDeg", 5.0, 89.0).value_or(0.0);
    context.coatingState = models::parse_coating_state(text("coatingState"));
    context.surfaceFlatness = models::parse_surface_flatness(text("surfaceFlatness"));
    context.sampleTiltDeg = within("sampleTiltDeg", -90.0, 90.0);
    return context;
}

// ---------------------------------------------------------------------------------------------
// Point spectra and stored results

std::vector<models::PointSpectrum> pointSpectraFromVariantList(const QVariantList& rows) {
    std::vector<models::PointSpectrum> points;
    points.reserve(std::size_t(rows.size()));
    for (const QVariant& entry : rows) {
        const QVariantMap row = entry.toMap();
        const QVariantList counts = row.value(QStringLiteral("counts")).toList();
        if (counts.isEmpty()) {
            continue;
        }
        models::PointSpectrum point;
        point.x = row.value(QStringLiteral("x")).toInt();
        point.y = row.value(QStringLiteral("y")).toInt();
        point.counts.reserve(std::size_t(counts.size()));
        for (const QVariant& value : counts) {
            point.counts.push_back(value.toDouble());
        }
        point.live_time_seconds = row.value(QStringLiteral("liveTimeSeconds")).toDouble();
        points.push_back(std::move(point));
    }
    return points;
}

SharedPointSpectra sharedPointSpectra(const std::vector<models::PointSpectrum>& points) {
    std::optional<models::PointSpectra> compact = models::compact_point_spectra(points);
    if (!compact || compact->empty()) {
        return nullptr;
    }
    return std::make_shared<const models::PointSpectra>(std::move(*compact));
}

std::string normalizedPointSpectrumRetentionPolicy(const settings::SettingsSnapshot& settings) {
    const std::string& policy = settings.acquisition.map.pointSpectrumRetentionPolicy;
    if (policy == "session-cache" || policy == "binary-sidecar") {
        return policy;
    }
    return "heatmap-only";
}

QVariantMap makeAnalysisProfileSnapshot(const persistence::PersistedSpectrumResult& result,
                                        const std::string& displayName, int geometryKind,
                                        const settings::EnergyCalibration& calibration) {
    const QString name = fromUtf8(displayName.empty() ? result.geometryId : displayName);
    const std::uint64_t channels =
        result.channelCount >= 1 ? std::uint64_t(result.channelCount) : std::uint64_t(result.counts.size());
    const double maxEnergy = result.maxEnergyKev > 0.0 ? result.maxEnergyKev : kDefaultMaxEnergyKev;
    QVariantMap map{
        {QStringLiteral("profileId"), fromUtf8(result.geometryId)},
        {QStringLiteral("profileName"), name},
        {QStringLiteral("spectrumName"), name},
        {QStringLiteral("profileType"), analysisGeometryKindName(geometryKind)},
        {QStringLiteral("spectrumCounts"), doubleListToVariantList(result.counts)},
        {QStringLiteral("backgroundCounts"), QVariantList{}},
        {QStringLiteral("fittedCounts"), QVariantList{}},
        {QStringLiteral("peakLabels"), QVariantList{}},
        {QStringLiteral("identificationRows"), QVariantList{}},
        {QStringLiteral("pointSpectra"), QVariantList{}},
        {QStringLiteral("quantResultRows"), QVariantList{}},
        {QStringLiteral("pointSpectrumCount"), int(persistence::point_spectrum_count(result))},
        {QStringLiteral("pointSpectrumChannelCount"), int(persistence::point_spectrum_values_per_record(result))},
        {QStringLiteral("lineDistributions"), lineDistributionToVariantMap(result.lineDistributions)},
        {QStringLiteral("elementMaps"), elementMapToVariantMap(result.elementMaps)},
        {QStringLiteral("selectedMapSelectorId"),
         result.elementMaps.empty() ? QString() : fromUtf8(result.elementMaps.front().selector_id)},
        {QStringLiteral("heatmapDataMethod"), QStringLiteral("interpolated")},
        {QStringLiteral("liveTimeSeconds"), result.liveTimeSeconds},
        {QStringLiteral("realTimeSeconds"), result.realTimeSeconds},
        {QStringLiteral("hasRecordedRealTime"), result.hasRecordedRealTime},
        {QStringLiteral("channelCount"), QVariant::fromValue<qulonglong>(channels)},
        {QStringLiteral("maxEnergyKev"), maxEnergy},
        {QStringLiteral("acquiredAt"), fromUtf8(result.acquiredAt)},
    };
    if (result.hasAcquisitionContext) {
        map.insert(QStringLiteral("acquisitionContext"), acquisitionContextToVariantMap(result.acquisitionContext));
    }
    if (result.incomplete) {
        insertRunEndMark(map, fromUtf8(result.endReason), qulonglong(result.pointsDone), qulonglong(result.pointsPlanned));
    }
    if (result.calibrationSlopeKevPerChannel > 0.0) {
        // The spectrum's own calibration: a later recalibration of the instrument must not move it.
        const auto inverse =
            inverseEnergyCalibration(result.calibrationOffsetKev, result.calibrationSlopeKevPerChannel,
                                     result.calibrationQuadraticKevPerChannel2, std::int64_t(channels));
        map.insert(QStringLiteral("calCToE"),
                   coefficients(result.calibrationOffsetKev, result.calibrationSlopeKevPerChannel,
                                result.calibrationQuadraticKevPerChannel2));
        map.insert(QStringLiteral("calEToC"), coefficients(inverse[0], inverse[1], inverse[2]));
    } else {
        const EnergyCalibrationCoefficients c = resolveEnergyCalibration(calibration, channels, maxEnergy);
        map.insert(QStringLiteral("calCToE"), coefficients(c.c0, c.c1, c.c2));
        map.insert(QStringLiteral("calEToC"), coefficients(c.e0, c.e1, c.e2));
    }
    return map;
}

std::optional<models::AnalysisResultBundle> storedAnalysisResult(const persistence::PersistedSpectrumResult& result,
                                                                 const std::string& displayName, int geometryKind,
                                                                 const std::array<double, 3>& energyToChannel) {
    if (result.analysisMethod.empty() && result.quantStatus.empty() && result.elementRows.empty() &&
        result.lineDistributions.empty() && result.elementMaps.empty()) {
        return std::nullopt;
    }
    models::AnalysisResultBundle bundle;
    bundle.success = true;
    bundle.scan_kind = geometryKind == 1 || geometryKind == 2 ? geometryKind : models::kScanSpot;
    bundle.task_id = result.geometryId + std::string(kStoredResultTaskSuffix);
    bundle.object_id = result.geometryId;
    bundle.object_name = displayName.empty() ? result.geometryId : displayName;
    bundle.target_slot_node_id = result.geometryId;
    bundle.spectra.push_back({-1, -1, result.counts, result.liveTimeSeconds});
    bundle.quant_method = parseAnalysisMethod(result.analysisMethod);
    bundle.quant_status = result.quantStatus == "ready"          ? models::kQuantReady
                          : result.quantStatus == "invalidInput" ? models::kQuantInvalidInput
                                                                 : models::kQuantBlocked;
    if (bundle.quant_method == models::kQuantNone && bundle.quant_status == models::kQuantBlocked) {
        bundle.quant_message = kQualitativeOnlyHint;
    }
    const bool quantified = bundle.quant_status == models::kQuantReady;
    for (const persistence::PersistedElementRow& row : result.elementRows) {
        if (row.elementSymbol.empty()) {
            continue;
        }
        if (quantified) {
            models::QuantResultRow quant;
            quant.element = row.elementSymbol;
            quant.line = row.line;
            quant.line_energy_kev = row.lineEnergyKev;
            quant.weight_percent = row.weightPercent;
            quant.atom_percent = row.atomicPercent;
            quant.sigma = row.sigma;
            quant.trace_by_correction = row.traceByCorrection;
            quant.chamber_stray = row.chamberStray;
            bundle.quant_rows.push_back(std::move(quant));
        }
        if (row.lineEnergyKev > 0.0) {
            const double e = row.lineEnergyKev;
            models::PeakLabelRow label;
            label.energy_kev = e;
            label.channel = energyToChannel[0] + energyToChannel[1] * e + energyToChannel[2] * e * e;
            label.element = row.elementSymbol;
            label.line = row.line;
            bundle.peak_labels.push_back(std::move(label));
        }
    }
    bundle.channel_count =
        result.channelCount >= 1 ? std::uint64_t(result.channelCount) : std::uint64_t(result.counts.size());
    bundle.max_energy_kev = result.maxEnergyKev > 0.0 ? result.maxEnergyKev : kDefaultMaxEnergyKev;
    bundle.fit_unreliable = result.fitUnreliable;
    bundle.reduced_chi_square = result.reducedChiSquare;
    bundle.unexplained_count_fraction = result.unexplainedCountFraction;
    bundle.line_distributions = result.lineDistributions;
    bundle.element_maps = result.elementMaps;
    if (!bundle.element_maps.empty()) {
        bundle.selected_map_selector_id = bundle.element_maps.front().selector_id;
    }
    return bundle;
}

models::AnalysisResultBundle withStoredQuantification(const models::AnalysisResultBundle& stored,
                                                      models::AnalysisResultBundle fresh) {
    if (fresh.line_distributions.empty() && fresh.element_maps.empty()) {
        fresh.line_distributions = stored.line_distributions;
        fresh.element_maps = stored.element_maps;
        fresh.selected_map_selector_id = stored.selected_map_selector_id;
    }
    const auto sameRows = [&] {
        return std::equal(stored.quant_rows.begin(), stored.quant_rows.end(), fresh.quant_rows.begin(),
                          fresh.quant_rows.end(), [](const auto& a, const auto& b) {
                              return a.element == b.element && a.line == b.line &&
                                     std::fabs(a.weight_percent - b.weight_percent) <= 0.001;
                          });
    };
    if (stored.quant_method == fresh.quant_method && stored.quant_status == fresh.quant_status && sameRows()) {
        return fresh;
    }
    std::vector<models::QuantResultRow> rows = stored.quant_rows;
    for (models::QuantResultRow& row : rows) {
        const auto match = std::find_if(fresh.quant_rows.begin(), fresh.quant_rows.end(), [&row](const auto& f) {
            return f.element == row.element && f.line == row.line;
        });
        if (match != fresh.quant_rows.end()) {
            row.net_intensity = match->net_intensity;
            row.net_counts = match->net_counts;
            row.detection_limit = match->detection_limit;
        }
    }
    fresh.quant_rows = std::move(rows);
    fresh.quant_method = stored.quant_method;
    fresh.quant_status = stored.quant_status;
    fresh.quant_message = stored.quant_message;
    fresh.quant_excluded_elements = stored.quant_excluded_elements;
    if (stored.fit_unreliable) {
        // The figures kept are the doubted fit's.
        fresh.fit_unreliable = true;
        fresh.reduced_chi_square = stored.reduced_chi_square;
        fresh.unexplained_count_fraction = stored.unexplained_count_fraction;
    }
    return fresh;
}

QString fitQualityNote(const models::AnalysisResultBundle& bundle) {
    return bundle.fit_unreliable ? QString::fromStdString(reporting::unreliable_fit_note(
                                       bundle.reduced_chi_square, bundle.unexplained_count_fraction))
                                 : QString();
}

}  // namespace tyx::desktop
