#pragma once

// The per-object state shared by the acquisition road, the analysis side and the result saving:
// each object's record and what is cached for it, keyed by object id. The composition root owns
// the one instance and hands it by reference to those concerns. GUI thread only.

#include <string>
#include <unordered_map>
#include <vector>

#include "app/analysis_object_store.h"
#include "app/acquisition_maps.h"
#include "tyx/models/acquisition_context.h"
#include "tyx/models/analysis_result.h"

namespace tyx::desktop {

// Line distributions and element maps of an object's latest analysis.
struct SpatialDistributions {
    std::vector<models::LineDistribution> lineDistributions;
    std::vector<models::ElementMap> elementMaps;
};

struct AnalysisWorkspace {
    AnalysisObjectStore store;
    std::string selectedAnalysisObjectId;
    std::string analysisCollectionKey;
    std::unordered_map<std::string, models::AcquisitionContext> acquisitionContexts;
    std::unordered_map<std::string, SharedPointSpectra> pointSpectra;
    std::unordered_map<std::string, SpatialDistributions> spatialDistributions;
};

// The caches of analysis results. A successful result with distributions keeps them for its
// object; the result replaces the object's cached one.
void cacheSpatialDistributions(AnalysisWorkspace& workspace, const models::AnalysisResultBundle& result);
void dropCachedAnalysisResult(AnalysisWorkspace& workspace, const std::string& objectId);
// Everything cached for objects no longer in the store is let go.
void pruneObjectCaches(AnalysisWorkspace& workspace);
// A live pass's keys join the object's cached snapshot while it still shows the counts the pass read.
void addLiveKeys(AnalysisWorkspace& workspace, const std::string& objectId, const QVariantList& counts,
                 const QVariantMap& keys);
// A result computed without the point spectra of a line or map (let go once their maps were
// saved) keeps the distributions the scan's own analysis computed for the same spectrum, of the
// elements the selection leaves in.
void keepScanDistributions(const AnalysisWorkspace& workspace, models::AnalysisResultBundle& bundle,
                           const std::vector<std::string>& included, const std::vector<std::string>& excluded);

}  // namespace tyx::desktop
