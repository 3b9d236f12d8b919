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

}  // namespace tyx::desktop
