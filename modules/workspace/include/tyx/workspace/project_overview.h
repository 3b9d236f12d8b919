#pragma once

// The project page's summary of one project: identity, sample, how many points, lines and areas
// are marked, one row per geometry, and how far the five-step work flow has come. A pure view of
// the snapshot: nothing is kept and nothing is changed.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tyx/models/project_snapshot.h"

namespace tyx::workspace {

struct ProjectOverviewRow {
    std::string name;             // the geometry's display name
    std::string kind;             // "point", "line", "area", or an unknown kind text unchanged
    std::string ownerObjectId;    // the geometryId
    std::string time;             // createdAt
    std::string summary;          // the display name again
    std::string geometrySummary;  // "(x, y)" counted from the image's top, "L=… px", "w×h px" or empty
    std::string acquisitionParams;  // its spectrum's own "活时 25 s · 实时 27.5 s"; empty without one
    // "analyzed" when a payload was made from it, "partial" when its stored run ended early,
    // else "pending"
    std::string analysisStatus;

    bool operator==(const ProjectOverviewRow&) const = default;
};

struct WorkflowProgressStep {
    std::string stepId;
    std::string status;  // "done", "current" or "pending"

    bool operator==(const WorkflowProgressStep&) const = default;
};

struct ProjectOverview {
    bool hasProject = false;
    std::string projectId;
    std::string displayName;
    std::string projectRoot;
    std::string sampleSummary;  // first sample: "name · code", or whichever is set
    std::int64_t pointCount = 0;
    std::int64_t lineCount = 0;  // "line" and "multiline"
    std::int64_t areaCount = 0;  // "rectangle", "polygon" and "grid"
    std::vector<ProjectOverviewRow> detailRows;            // document order
    std::vector<WorkflowProgressStep> workflowProgress;    // always the five steps
    std::string workflowCurrentStep;
};

// What a geometry's stored spectrum says of its own run.
struct MeasuredRun {
    double liveTimeSeconds = 0.0;
    double realTimeSeconds = 0.0;
    bool hasRealTime = false;
    bool incomplete = false;
};

// The current step is derived from what the project holds (payloads, geometries, an id); the
// stored workflow is not consulted. `runs` are the stored spectra's runs by geometry id.
ProjectOverview build_project_overview(const models::ProjectSnapshot& snapshot,
                                       const std::unordered_map<std::string, MeasuredRun>& runs = {});

}  // namespace tyx::workspace
