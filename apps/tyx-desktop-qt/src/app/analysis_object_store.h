#pragma once

// The desktop controller's in-memory collection of analysis objects (points, lines and areas
// marked on SEM images, and imported spectra) with what is cached per object. Nothing here is
// persisted: the project document and its result files are the lasting copies, and the store is
// refilled from them whenever a project becomes active. GUI thread only.

#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tyx/models/analysis_result.h"
#include "tyx/models/geometry_kind.h"

namespace tyx::desktop {

enum class ObjectAcquisitionStatus : std::int32_t { Idle = 0, Queued = 1, Scanning = 2, Completed = 3, Failed = 4 };

struct AcquisitionObjectState {
    std::string id;  // the overlay's region id; for an imported spectrum the name it is kept under
    std::string name;
    models::GeometryKind kind = models::GeometryKind::Point;
    std::string color;  // "#RRGGBB"
    std::string imageAssetId;
    std::string projectNodeId;
    std::string targetSlotNodeId;
    std::string overlayId;
    ObjectAcquisitionStatus status = ObjectAcquisitionStatus::Idle;
    bool hasSpectrum = false;
    std::uint64_t channelCount = 0;
    double liveTimeSeconds = 0.0;
    std::string acquiredAt;
    std::string taskId;
    bool incomplete = false;      // the spectrum is from a run that ended before its target
    bool storedComplete = false;  // the project holds a complete spectrum of this object
    // Non-empty while the latest spectrum is in memory only: why its save failed, or that it
    // waits for the user because it would replace a complete spectrum with a partial run.
    std::string saveError;
    bool heldPartial = false;  // the latter case
    bool imported = false;     // a spectrum read from a file: it marks no place on any image
};

// A line or an area: a run of it measures a spectrum at every point. False for none.
inline bool isSpatial(const AcquisitionObjectState* record) {
    return record != nullptr &&
           (record->kind == models::GeometryKind::Line || record->kind == models::GeometryKind::Area);
}

// The save error of a held partial run.
inline constexpr const char* kHeldPartialReason = "部分谱未覆盖已有的完整谱图";

// The first record with exactly this id; none (null) for an empty id.
std::optional<AcquisitionObjectState> findAcquisitionObject(const std::vector<AcquisitionObjectState>& objects,
                                                            std::string_view id);
AcquisitionObjectState* acquisitionObjectRecord(std::vector<AcquisitionObjectState>& objects, std::string_view id);
const AcquisitionObjectState* acquisitionObjectRecord(const std::vector<AcquisitionObjectState>& objects,
                                                      std::string_view id);

// The controller reads and writes the fields directly; the operations below are the ones that
// touch several parts at once. Ids in the maps and the results need not have a record.
struct AnalysisObjectStore {
    std::vector<AcquisitionObjectState> objects;  // insertion order
    std::string currentObjectId;                  // empty when none is selected
    std::unordered_map<std::string, QVariantMap> spectrumMaps;   // "spectrumCounts" and the like
    std::unordered_map<std::string, QVariantMap> snapshotCache;  // last acquisition snapshot shown
    std::vector<models::AnalysisResultBundle> analysisResults;   // several may name one object

    // A copy of the cached snapshot; empty when there is none.
    QVariantMap sharedStateFor(const std::string& objectId) const;
    // The record's flag, else a spectrum map with at least one positive count.
    bool hasSpectrum(const std::string& objectId) const;
    // Every trace of the object: records, current id (when it is this one), maps and results.
    void eraseObject(const std::string& objectId);
    // Drops cached maps and results of objects outside the set; records and current id stay.
    void retainObjects(const std::unordered_set<std::string>& objectIds);
    void reset();
};

}  // namespace tyx::desktop
