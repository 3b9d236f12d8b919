/*
 * Keeps the cached analysis results and the scan distributions in step as results arrive, objects
 * go and live passes finish. Distributions are held apart from the results, so they outlast a
 * result that is dropped or replaced by one without any, and can be lent to a later one. The batch
 * lends them before it caches the new result, so that the cached bundle already carries them.
 */
#include "app/analysis_workspace.h"

#include <algorithm>
#include <unordered_set>

namespace tyx::desktop {

namespace {

// Exclusion beats inclusion, an empty include list sets no limit, and entries without an element
// always stay. With Fe and O included and O excluded, the entries Fe, O, Si and one unnamed leave
// Fe and the unnamed one.
template <typename Entry>
std::vector<Entry> filteredByElement(const std::vector<Entry>& entries, const std::vector<std::string>& included,
                                     const std::vector<std::string>& excluded) {
    const auto contains = [](const std::vector<std::string>& list, const std::string& symbol) {
        return std::find(list.begin(), list.end(), symbol) != list.end();
    };
    std::vector<Entry> kept;
    for (const Entry& entry : entries) {
        if (!entry.element.empty() &&
            (contains(excluded, entry.element) || (!included.empty() && !contains(included, entry.element)))) {
            continue;
        }
        kept.push_back(entry);
    }
    return kept;
}

}  // namespace

void cacheSpatialDistributions(AnalysisWorkspace& workspace, const models::AnalysisResultBundle& result) {
    // Both lists are replaced together, so a result with lines only also clears the older maps,
    // while a failed or plain one leaves the earlier distributions alone.
    if (result.success && !result.object_id.empty() &&
        (!result.line_distributions.empty() || !result.element_maps.empty())) {
        workspace.spatialDistributions[result.object_id] = {result.line_distributions, result.element_maps};
    }
    // Success is not checked here: a failed result would replace a good one, so the batch passes
    // on successful ones only. Replacing in place keeps one bundle per object and its position in
    // the list.
    auto& cache = workspace.store.analysisResults;
    const auto it = std::find_if(cache.begin(), cache.end(),
                                 [&result](const auto& bundle) { return bundle.object_id == result.object_id; });
    if (it != cache.end()) {
        *it = result;
    } else {
        cache.push_back(result);
    }
}

void dropCachedAnalysisResult(AnalysisWorkspace& workspace, const std::string& objectId) {
    std::erase_if(workspace.store.analysisResults,
                  [&objectId](const models::AnalysisResultBundle& bundle) { return bundle.object_id == objectId; });
}

void pruneObjectCaches(AnalysisWorkspace& workspace) {
    // Records without an id add nothing to the set, so anything cached under an empty key goes
    // too.
    std::unordered_set<std::string> ids;
    for (const AcquisitionObjectState& record : workspace.store.objects) {
        if (!record.id.empty()) {
            ids.insert(record.id);
        }
    }
    workspace.store.retainObjects(ids);
    std::erase_if(workspace.pointSpectra, [&ids](const auto& entry) { return !ids.contains(entry.first); });
    std::erase_if(workspace.spatialDistributions, [&ids](const auto& entry) { return !ids.contains(entry.first); });
    // The acquisition contexts stay: a run still on its way back records its conditions.
}

void keepScanDistributions(const AnalysisWorkspace& workspace, models::AnalysisResultBundle& bundle,
                           const std::vector<std::string>& included, const std::vector<std::string>& excluded) {
    const auto cached = workspace.spatialDistributions.find(bundle.object_id);
    // A bundle with either list of its own is left as it is; the two are never mixed from
    // different analyses.
    if (!bundle.line_distributions.empty() || !bundle.element_maps.empty() ||
        cached == workspace.spatialDistributions.end()) {
        return;
    }
    bundle.line_distributions = filteredByElement(cached->second.lineDistributions, included, excluded);
    bundle.element_maps = filteredByElement(cached->second.elementMaps, included, excluded);
    // Chosen after the filtering, so the default selector belongs to a map the bundle really
    // holds; one already set is kept.
    if (bundle.selected_map_selector_id.empty() && !bundle.element_maps.empty()) {
        bundle.selected_map_selector_id = bundle.element_maps.front().selector_id;
    }
}

void addLiveKeys(AnalysisWorkspace& workspace, const std::string& objectId, const QVariantList& counts,
                 const QVariantMap& keys) {
    const auto cached = workspace.store.snapshotCache.find(objectId);
    // A pass that ends after the spectrum moved on is ignored; otherwise its keys overwrite those
    // of the same name and the rest of the snapshot stays.
    if (cached != workspace.store.snapshotCache.end() &&
        cached->second.value(QStringLiteral("spectrumCounts")).toList() == counts) {
        cached->second.insert(keys);
    }
}

}  // namespace tyx::desktop
