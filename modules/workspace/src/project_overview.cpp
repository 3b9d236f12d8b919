/*
 * Turns a project snapshot, plus any measured runs keyed by geometry id, into a display summary:
 * header fields, counts per group, one row per geometry and a five-step progress list.
 * build_project_overview walks the geometries in stored order and has the helpers produce each
 * row's extent, status and run text. The progress list is worked out last, from what the snapshot
 * holds. The input is only read and nothing is kept between calls, so equal input gives an equal
 * overview.
 */
#include "tyx/workspace/project_overview.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "tyx/foundation/numbers.h"
#include "tyx/workspace/geometry_names.h"

namespace tyx::workspace {
namespace {

bool is_line_geometry_kind(std::string_view kind) { return kind == "line" || kind == "multiline"; }

bool is_area_geometry_kind(std::string_view kind) {
    return kind == "rectangle" || kind == "polygon" || kind == "grid";
}

// Whole pixels from 10 up (halves away from zero), one decimal below; never locale-dependent.
std::string format_overview_number(double value) {
    // The test looks at the value before rounding: 9.96 stays on the one-decimal side and prints
    // "10.0", while 10.0 prints "10". Taking fabs sends -12.5 to the whole-number side, as "-13".
    if (std::fabs(value) >= 10.0) {
        // std::round rather than llround: a huge coordinate must not overflow an integer.
        return foundation::format_fixed(std::round(value), 0);
    }
    return foundation::format_fixed(value, 1);
}

// A point's position as the image shows it: y counted from the top, also where the project
// stores it from the bottom.
std::string describe_geometry_extent(const models::GeometryReference& geometry, bool storedFromBottom) {
    const std::string& kind = geometry.kind;
    if (kind == "point") {
        if (geometry.points.empty()) return {};
        const models::GeometryPoint& p = geometry.points.front();
        // Turning y round needs a known, positive image height; without one the stored y is shown
        // as it is. With height 512, a stored 400 becomes 112.
        const bool flip = storedFromBottom && geometry.imageHeight && *geometry.imageHeight > 0;
        const double y = flip ? *geometry.imageHeight - p.y : p.y;
        return "(" + format_overview_number(p.x) + ", " + format_overview_number(y) + ")";
    }
    if (is_line_geometry_kind(kind)) {
        if (geometry.points.size() < 2) return {};
        double length = 0.0;
        for (std::size_t i = 1; i < geometry.points.size(); ++i) {
            // Summing the segments makes the length follow the bends: (0,0), (3,4), (3,10) gives 5
            // + 6 = 11, not the distance between the ends.
            length += std::hypot(geometry.points[i].x - geometry.points[i - 1].x,
                                 geometry.points[i].y - geometry.points[i - 1].y);
        }
        return "L=" + format_overview_number(length) + " px";
    }
    // A polygon too is sized by its stored rect, not by its points. An area without a rect falls
    // through to the empty text.
    if (is_area_geometry_kind(kind) && geometry.rect) {
        return format_overview_number(geometry.rect->width) + "\u00D7" +
               format_overview_number(geometry.rect->height) + " px";
    }
    return {};
}

std::string row_kind(const std::string& kind) {
    if (kind == "point") return "point";
    if (is_line_geometry_kind(kind)) return "line";
    if (is_area_geometry_kind(kind)) return "area";
    // An unknown kind keeps its own name, so its row still appears although no counter includes
    // it.
    return kind;
}

bool has_payload_from(const models::ProjectSnapshot& snapshot, const std::string& geometryId) {
    // A payload may lack a source id as well. Without this test two empty ids would match and mark
    // an unnamed geometry as analyzed.
    if (geometryId.empty()) return false;
    for (const models::PayloadReference& payload : snapshot.payloadReferences) {
        if (payload.sourceGeometryId == geometryId) return true;
    }
    return false;
}

// "活时 25 s · 实时 27.5 s": up to one decimal, never locale-dependent.
std::string describe_run(const MeasuredRun& run) {
    const auto seconds = [](double value) {
        std::string text = foundation::format_fixed(value, 1);
        // "25.0" becomes "25" and "27.5" stays. The size test comes first because size() - 2 would
        // wrap around on a shorter text.
        if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
        return text + " s";
    };
    std::string text = "活时 " + seconds(run.liveTimeSeconds);
    if (run.hasRealTime) text += " · 实时 " + seconds(run.realTimeSeconds);
    return text;
}

void build_workflow_progress(const models::ProjectSnapshot& snapshot, ProjectOverview& overview) {
    static constexpr std::array<std::string_view, 5> kStepIds = {
        "describe-sample", "acquire-image-roi", "collect-spectrum", "analyze-confirm", "generate-report"};
    // Analysis has no trace of its own in the project, so step 4 is never the current one.
    int current = 1;
    // The furthest trace decides, so the tests run from the last step backwards: one payload gives
    // step 5 even with no geometry and no project id.
    if (!snapshot.payloadReferences.empty()) {
        current = 5;
    } else if (!snapshot.geometryReferences.empty()) {
        current = 3;
    } else if (!snapshot.metadata.projectId.empty()) {
        current = 2;
    }
    overview.workflowProgress.clear();
    for (int number = 1; number <= static_cast<int>(kStepIds.size()); ++number) {
        // With current = 3 the statuses are done, done, current, pending, pending. Steps count
        // from 1 and kStepIds from 0, hence the - 1 when indexing.
        const char* status = number < current ? "done" : number == current ? "current" : "pending";
        overview.workflowProgress.push_back({std::string(kStepIds[number - 1]), status});
    }
    overview.workflowCurrentStep = std::string(kStepIds[current - 1]);
}

}  // namespace

ProjectOverview build_project_overview(const models::ProjectSnapshot& snapshot,
                                       const std::unordered_map<std::string, MeasuredRun>& runs) {
    const bool storedFromBottom = snapshot.imageCoordinateSpace == "image-pixel-bottom-left";
    ProjectOverview overview;
    const models::ProjectMetadata& metadata = snapshot.metadata;
    // A sample or a geometry is enough to fill the fields, but hasProject depends on the project
    // id alone.
    if (!metadata.projectId.empty() || !snapshot.samples.empty() || !snapshot.geometryReferences.empty()) {
        overview.hasProject = !metadata.projectId.empty();
        overview.projectId = metadata.projectId;
        overview.displayName = metadata.displayName;
        overview.projectRoot = metadata.projectRoot;
        if (!snapshot.samples.empty()) {
            const models::SampleRecord& sample = snapshot.samples.front();
            std::string summary = sample.displayName;
            if (!sample.sampleCode.empty()) {
                if (!summary.empty()) summary += " \u00B7 ";
                summary += sample.sampleCode;
            }
            overview.sampleSummary = std::move(summary);
        }
        for (const models::GeometryReference& geometry : snapshot.geometryReferences) {
            if (geometry.kind == "point") {
                ++overview.pointCount;
            } else if (is_line_geometry_kind(geometry.kind)) {
                ++overview.lineCount;
            } else if (is_area_geometry_kind(geometry.kind)) {
                ++overview.areaCount;
            }
            ProjectOverviewRow row;
            row.name = geometryDisplayName(geometry);
            row.kind = row_kind(geometry.kind);
            row.ownerObjectId = geometry.geometryId;
            row.time = geometry.createdAt;
            row.summary = row.name;
            row.geometrySummary = describe_geometry_extent(geometry, storedFromBottom);
            row.analysisStatus = has_payload_from(snapshot, geometry.geometryId) ? "analyzed" : "pending";
            if (const auto run = runs.find(geometry.geometryId); run != runs.end()) {
                row.acquisitionParams = describe_run(run->second);
                // Must follow the payload check: an interrupted run replaces whichever status that
                // check gave.
                if (run->second.incomplete) row.analysisStatus = "partial";
            }
            overview.detailRows.push_back(std::move(row));
        }
    }
    // Kept outside the block above so that an empty snapshot still gets its five steps, with the
    // first one current.
    build_workflow_progress(snapshot, overview);
    return overview;
}

}  // namespace tyx::workspace
