/*
 * Looks up, tests and drops what is held in memory for an analysis object. The records, the
 * current id, the two maps and the result list are tied together by the object id alone, so the
 * operations here keep them in step by id. Lookups share one search over the records, while the
 * spectrum test also falls back to the cached counts.
 */
#include "app/analysis_object_store.h"

#include <QVariantList>
#include <algorithm>
#include <iterator>

namespace tyx::desktop {

namespace {

// Objects is deduced as a const or a mutable vector, so one body serves both overloads and returns
// the matching pointer type. The pointer refers into the vector and lasts only until records are
// added or removed.
template <typename Objects>
auto recordIn(Objects& objects, std::string_view id) -> decltype(&objects.front()) {
    if (id.empty()) {
        return nullptr;
    }
    const auto it = std::find_if(objects.begin(), objects.end(),
                                 [id](const AcquisitionObjectState& object) { return object.id == id; });
    return it == objects.end() ? nullptr : &*it;
}

}  // namespace

const AcquisitionObjectState* acquisitionObjectRecord(const std::vector<AcquisitionObjectState>& objects,
                                                      std::string_view id) {
    return recordIn(objects, id);
}

AcquisitionObjectState* acquisitionObjectRecord(std::vector<AcquisitionObjectState>& objects, std::string_view id) {
    return recordIn(objects, id);
}

std::optional<AcquisitionObjectState> findAcquisitionObject(const std::vector<AcquisitionObjectState>& objects,
                                                            std::string_view id) {
    // The result is a copy, so it stays usable after the vector changes, but edits to it do not
    // reach the store.
    const AcquisitionObjectState* record = acquisitionObjectRecord(objects, id);
    return record == nullptr ? std::nullopt : std::optional<AcquisitionObjectState>(*record);
}

QVariantMap AnalysisObjectStore::sharedStateFor(const std::string& objectId) const {
    const auto it = snapshotCache.find(objectId);
    return it == snapshotCache.end() ? QVariantMap() : it->second;
}

bool AnalysisObjectStore::hasSpectrum(const std::string& objectId) const {
    // The record's flag is enough by itself, even when no counts are cached for the object.
    const bool flagged = std::any_of(objects.begin(), objects.end(), [&](const AcquisitionObjectState& object) {
        return object.id == objectId && object.hasSpectrum;
    });
    if (flagged) {
        return true;
    }
    const auto it = spectrumMaps.find(objectId);
    if (it == spectrumMaps.end()) {
        return false;
    }
    // Counts of 0, 0, 3 make a spectrum; all zeros, or a map without this key, do not.
    const QVariantList counts = it->second.value(QStringLiteral("spectrumCounts")).toList();
    // A non-numeric element converts to 0 and so does not count.
    return std::any_of(counts.begin(), counts.end(), [](const QVariant& count) { return count.toDouble() > 0.0; });
}

void AnalysisObjectStore::eraseObject(const std::string& objectId) {
    std::erase_if(objects, [&](const AcquisitionObjectState& object) { return object.id == objectId; });
    if (currentObjectId == objectId) {
        currentObjectId.clear();
    }
    spectrumMaps.erase(objectId);
    snapshotCache.erase(objectId);
    std::erase_if(analysisResults,
                  [&](const models::AnalysisResultBundle& bundle) { return bundle.object_id == objectId; });
}

void AnalysisObjectStore::retainObjects(const std::unordered_set<std::string>& objectIds) {
    // Both maps hold the object id as the entry's key, so one generic predicate serves them.
    const auto outside = [&](const auto& entry) { return !objectIds.contains(entry.first); };
    std::erase_if(spectrumMaps, outside);
    std::erase_if(snapshotCache, outside);
    std::erase_if(analysisResults, [&](const models::AnalysisResultBundle& bundle) {
        return !objectIds.contains(bundle.object_id);
    });
}

void AnalysisObjectStore::reset() {
    objects.clear();
    analysisResults.clear();
    currentObjectId.clear();
    spectrumMaps.clear();
    snapshotCache.clear();
}

}  // namespace tyx::desktop
