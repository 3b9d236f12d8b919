/*
 * Pins down what build_project_overview derives from a snapshot: workflow step, sample summary,
 * counts, row names, extents, statuses and run texts. Most tests build a small snapshot in memory
 * and compare the result with a table of expected texts. One goes the long way round, creating a
 * project with the real controller, recording regions and a spectrum, and reading it back from
 * disk. The last test adds measured runs and a bottom-left image origin, then drops both to show
 * what they contributed.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "tyx/persistence/spectrum_result.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workspace/project_overview.h"
#include "tyx/workstation/project_entry_controller.h"

namespace {

using tyx::models::GeometryPoint;
using tyx::models::GeometryRect;
using tyx::models::GeometryReference;
using tyx::models::PayloadReference;
using tyx::models::ProjectSnapshot;
using tyx::workspace::build_project_overview;
using tyx::workspace::ProjectOverview;
using tyx::workspace::WorkflowProgressStep;

// Sets just the fields most rows need; label, purpose and image size keep their defaults until a
// test assigns them. The fixed creation time lets the rows test compare row.time exactly.
GeometryReference geometry(const std::string& id, const std::string& kind, std::vector<GeometryPoint> points = {},
                           std::optional<GeometryRect> rect = std::nullopt) {
    GeometryReference g;
    g.geometryId = id;
    g.kind = kind;
    g.points = std::move(points);
    g.rect = rect;
    g.createdAt = "2024-05-01T10:00:00Z";
    return g;
}

// Drops the step ids so that a case table can list bare statuses; their order is the step order.
std::vector<std::string> statuses(const ProjectOverview& overview) {
    std::vector<std::string> out;
    for (const WorkflowProgressStep& step : overview.workflowProgress) out.push_back(step.status);
    return out;
}

TEST(ProjectOverview, EmptySnapshotIsStepOneWithoutProject) {
    const ProjectOverview overview = build_project_overview(ProjectSnapshot{});
    EXPECT_FALSE(overview.hasProject);
    EXPECT_TRUE(overview.detailRows.empty());
    // The counters only ever go up from zero, so a zero sum means that each of them is zero.
    EXPECT_EQ(overview.pointCount + overview.lineCount + overview.areaCount, 0);
    // Compares whole steps, which fixes the ids and their order along with the statuses.
    const std::vector<WorkflowProgressStep> expected = {{"describe-sample", "current"},
                                                        {"acquire-image-roi", "pending"},
                                                        {"collect-spectrum", "pending"},
                                                        {"analyze-confirm", "pending"},
                                                        {"generate-report", "pending"}};
    EXPECT_EQ(overview.workflowProgress, expected);
    EXPECT_EQ(overview.workflowCurrentStep, "describe-sample");
}

TEST(ProjectOverview, CurrentStepComesFromWhatTheProjectHolds) {
    struct Case {
        bool projectId;
        bool geometry;
        bool payload;
        std::vector<std::string> statuses;
        const char* current;
    };
    // In the third case geometry without a project id still reaches step 3, while hasProject stays
    // false: progress and project presence are judged separately.
    const Case cases[] = {
        {true, false, false, {"done", "current", "pending", "pending", "pending"}, "acquire-image-roi"},
        {true, true, false, {"done", "done", "current", "pending", "pending"}, "collect-spectrum"},
        {false, true, false, {"done", "done", "current", "pending", "pending"}, "collect-spectrum"},
        // Step 4 is skipped: a payload makes the report the current step.
        {true, false, true, {"done", "done", "done", "done", "current"}, "generate-report"},
    };
    for (const Case& c : cases) {
        ProjectSnapshot snapshot;
        if (c.projectId) snapshot.metadata.projectId = "p-1";
        if (c.geometry) snapshot.geometryReferences.push_back(geometry("roi-1", "point"));
        // A blank payload is enough, because the step rule asks only whether the list has entries,
        // not what they refer to.
        if (c.payload) snapshot.payloadReferences.push_back({});
        // The stored workflow says otherwise; it is not consulted.
        snapshot.workflow.currentStepId = "analyze-confirm";
        const ProjectOverview overview = build_project_overview(snapshot);
        EXPECT_EQ(statuses(overview), c.statuses) << c.current;
        EXPECT_EQ(overview.workflowCurrentStep, c.current);
        EXPECT_EQ(overview.hasProject, c.projectId);
    }
}

TEST(ProjectOverview, SampleSummaryJoinsNameAndCode) {
    struct Case {
        const char* name;
        const char* code;
        const char* expected;
    };
    // The separator may appear only when both parts are present, so each part is also tried alone,
    // and both empty must give an empty text.
    const Case cases[] = {{"", "S-17", "S-17"}, {"样品 A", "S-17", "样品 A \u00B7 S-17"}, {"样品 A", "", "样品 A"}, {"", "", ""}};
    for (const Case& c : cases) {
        ProjectSnapshot snapshot;
        // Two samples show that only the first is read. No project id is set, so the case also
        // proves that samples alone are enough to fill in the summary.
        snapshot.samples.resize(2);
        snapshot.samples[0].displayName = c.name;
        snapshot.samples[0].sampleCode = c.code;
        snapshot.samples[1].displayName = "second sample ignored";
        EXPECT_EQ(build_project_overview(snapshot).sampleSummary, c.expected);
    }
}

TEST(ProjectOverview, RowsCountsAndExtents) {
    ProjectSnapshot snapshot;
    snapshot.metadata.projectId = "p-1";
    snapshot.metadata.displayName = "Steel";
    snapshot.metadata.projectRoot = "/data/Steel";
    // The order matters: labels are assigned below by index, and the expected rows are compared
    // position by position. The entries cover a point, both line kinds, all three area kinds and a
    // kind that belongs to no group.
    snapshot.geometryReferences = {
        geometry("roi-3", "point", {{3.14159, 120.6}}),
        geometry("roi-4", "line", {{0, 0}, {3, 4}, {3, 10}}),
        geometry("grid-7", "grid", {}, GeometryRect{0, 0, 250.4, 9.94}),
        geometry("ml-2", "multiline", {{0, 0}}),
        geometry("rect-1", "rectangle"),  // an area kind without a rect
        geometry("poly", "polygon", {}, GeometryRect{0, 0, -12.5, 0.0}),
        geometry("e-1", "ellipse", {{1, 1}}, GeometryRect{0, 0, 5, 5}),
    };
    snapshot.geometryReferences[2].label = "grid-7";  // a label equal to the id is no label
    snapshot.geometryReferences[1].label = "横线";
    PayloadReference payload;
    // Only roi-4 is named as a source, so exactly one row may read "analyzed".
    payload.sourceGeometryId = "roi-4";
    snapshot.payloadReferences.push_back(payload);

    const ProjectOverview overview = build_project_overview(snapshot);
    EXPECT_TRUE(overview.hasProject);
    EXPECT_EQ(overview.displayName, "Steel");
    EXPECT_EQ(overview.projectRoot, "/data/Steel");
    EXPECT_EQ(overview.pointCount, 1);
    // The multiline with a single point counts as a line although it is too short to have a
    // length.
    EXPECT_EQ(overview.lineCount, 2);
    EXPECT_EQ(overview.areaCount, 3);  // the ellipse is counted nowhere

    struct Row {
        const char* name;
        const char* kind;
        const char* extent;
        const char* status;
    };
    // Extents: 120.6 rounds to 121; the line is 5 + 6 = 11 long; 250.4 drops its decimal while
    // 9.94 keeps one as 9.9; -12.5 rounds away from zero to -13. Names: trailing digits of the id
    // follow the kind's label, "poly" has none and keeps its id, and both rect-1 and e-1 become
    // 区域1 because an ellipse gets the default label.
    const Row expected[] = {
        {"点3", "point", "(3.1, 121)", "pending"},
        {"横线", "line", "L=11 px", "analyzed"},
        {"区域7", "area", "250\u00D79.9 px", "pending"},
        {"线2", "line", "", "pending"},
        {"区域1", "area", "", "pending"},
        {"poly", "area", "-13\u00D70.0 px", "pending"},
        {"区域1", "ellipse", "", "pending"},
    };
    // Stops the test on a wrong row count, since the loop below would otherwise index past the end
    // of the rows.
    ASSERT_EQ(overview.detailRows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& row = overview.detailRows[i];
        EXPECT_EQ(row.name, expected[i].name) << i;
        EXPECT_EQ(row.summary, row.name) << i;
        EXPECT_EQ(row.kind, expected[i].kind) << i;
        EXPECT_EQ(row.geometrySummary, expected[i].extent) << i;
        EXPECT_EQ(row.analysisStatus, expected[i].status) << i;
        // Ties each row to the geometry at the same index, which shows that the snapshot's order
        // is kept.
        EXPECT_EQ(row.ownerObjectId, snapshot.geometryReferences[i].geometryId) << i;
        EXPECT_EQ(row.time, "2024-05-01T10:00:00Z");
        // No runs were passed in, so even the analyzed row has no acquisition text.
        EXPECT_TRUE(row.acquisitionParams.empty());
    }
}

TEST(ProjectOverview, NumbersRoundAndKeepAFullStop) {
    // Whatever the process locale says, the decimal separator stays a full stop.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // The old name was copied into a std::string above because setlocale may reuse its buffer on
    // the next call. If this locale is not installed, the call changes nothing and the expected
    // texts still hold.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        double x;
        const char* text;
    };
    // The cases straddle the limit at 10: 9.96 is below it and keeps its decimal after rounding
    // up, 10.0 is on it and loses the decimal. The halves -12.5 and 12.5 both move away from zero.
    // 1e20 exceeds any 64-bit integer, so it would fail if rounding went through one.
    const Case cases[] = {{0.0, "0.0"}, {9.96, "10.0"}, {12.4, "12"}, {-12.5, "-13"}, {12.5, "13"},
                          {10.0, "10"}, {-3.14159, "-3.1"}, {1e20, "100000000000000000000"}};
    for (const Case& c : cases) {
        ProjectSnapshot snapshot;
        // y is fixed at 0, so the second number always reads "0.0" and only x varies.
        snapshot.geometryReferences.push_back(geometry("p", "point", {{c.x, 0.0}}));
        EXPECT_EQ(build_project_overview(snapshot).detailRows.front().geometrySummary,
                  "(" + std::string(c.text) + ", 0.0)")
            << c.x;
    }
    // The locale belongs to the whole process and would affect later tests. EXPECT_EQ does not
    // leave the function on a mismatch, so this line is still reached.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Both ids are empty and so compare equal; the geometry must nevertheless stay pending.
TEST(ProjectOverview, PayloadWithoutSourceDoesNotMarkUnnamedGeometry) {
    ProjectSnapshot snapshot;
    snapshot.geometryReferences.push_back(geometry("", "point"));
    snapshot.payloadReferences.push_back({});  // sourceGeometryId empty too
    const ProjectOverview overview = build_project_overview(snapshot);
    ASSERT_EQ(overview.detailRows.size(), 1u);
    EXPECT_EQ(overview.detailRows[0].analysisStatus, "pending");
    // With no id there are no digits to append, which leaves the bare kind label.
    EXPECT_EQ(overview.detailRows[0].name, "点");
}

// A project made and recorded into by the real controller, read back from disk.
TEST(ProjectOverview, CreatedProjectWithRecordedRegionsAndAResult) {
    namespace fs = std::filesystem;
    using namespace tyx::workstation;
    tyx::testing::TempDir dir("overview");
    ProjectEntryController controller(dir / "recent-projects.json");

    tyx::models::ProjectMetadata metadata;
    metadata.projectId = "proj-ov";
    metadata.displayName = "Overview";
    metadata.projectRoot = (dir / "Overview").string();
    ProjectCreateOptions options;
    options.sampleName = "样品甲";
    options.areaName = "区域一";
    options.sample.sampleCode = "S-9";
    // The sample name and code given in the options reappear at the end as the joined summary,
    // after a trip through the project's files.
    const auto created = controller.create_project(metadata, options);
    ASSERT_TRUE(created.success) << created.message;
    const std::string areaNode =
        created.snapshot->rootNode.find_first_of_kind(tyx::models::ProjectNodeKind::Area)->id;

    // Records one region under the area node, given by two corners in image pixels. ASSERT_TRUE
    // needs a function returning void and, on failure, leaves only this lambda: the test itself
    // goes on, and the row count check further down stops it.
    auto roi = [&](const std::string& id, tyx::models::OverlayShapeKind shape, int x1, int y1, int x2, int y2) {
        RoiAnchorRequest request;
        request.anchorNodeId = areaNode;
        request.roi.roiId = id;
        request.roi.imageAssetId = "asset-sem";
        request.roi.geometry.shape = shape;
        request.roi.geometry.x1 = x1;
        request.roi.geometry.y1 = y1;
        request.roi.geometry.x2 = x2;
        request.roi.geometry.y2 = y2;
        request.roi.geometry.valid = true;
        request.roi.imageWidth = 512;
        request.roi.imageHeight = 512;
        const auto added = controller.add_roi_anchor(request);
        ASSERT_TRUE(added.success) << id << ": " << added.message;
    };
    // A point is passed as two equal corners. The line runs 30 across and 40 down, and the
    // rectangle spans 110 - 10 = 100 by 60 - 10 = 50; the extents below rely on these numbers.
    roi("roi-1", tyx::models::OverlayShapeKind::Point, 40, 50, 40, 50);
    roi("roi-2", tyx::models::OverlayShapeKind::Line, 0, 0, 30, 40);
    roi("roi-3", tyx::models::OverlayShapeKind::Rectangle, 10, 10, 110, 60);

    // Checked before any result is saved: regions alone bring the project to step 3.
    ProjectOverview overview = build_project_overview(*controller.active_project());
    EXPECT_EQ(overview.workflowCurrentStep, "collect-spectrum");

    tyx::persistence::PersistedSpectrumResult result;
    // This id links the result to the point, so the point's row alone turns "analyzed". The
    // channel count agrees with the four counts below.
    result.geometryId = "roi-1";
    result.acquiredAt = "2024-05-01T10:00:00Z";
    result.liveTimeSeconds = 10.0;
    result.channelCount = 4;
    result.counts = {1, 2, 3, 4};
    const auto stored = controller.save_spectrum_result(result);
    ASSERT_TRUE(stored.success) << stored.message;

    // Reads the project again from its folder instead of asking the controller for the active one,
    // so the checks below cover what was actually written.
    const auto reread = controller.load_project_readonly(dir / "Overview");
    ASSERT_TRUE(reread.has_value());
    overview = build_project_overview(*reread);
    EXPECT_TRUE(overview.hasProject);
    EXPECT_EQ(overview.projectId, "proj-ov");
    EXPECT_EQ(overview.displayName, "Overview");
    EXPECT_EQ(overview.sampleSummary, "样品甲 \u00B7 S-9");
    EXPECT_EQ(overview.pointCount, 1);
    EXPECT_EQ(overview.lineCount, 1);
    EXPECT_EQ(overview.areaCount, 1);
    ASSERT_EQ(overview.detailRows.size(), 3u);
    EXPECT_EQ(overview.detailRows[0].kind, "point");
    // No runs are passed here; the status comes from the saved result's payload reference alone.
    EXPECT_EQ(overview.detailRows[0].analysisStatus, "analyzed");
    EXPECT_EQ(overview.detailRows[1].kind, "line");
    EXPECT_EQ(overview.detailRows[1].geometrySummary, "L=50 px");  // a 30-40-50 triangle
    EXPECT_EQ(overview.detailRows[1].analysisStatus, "pending");
    EXPECT_EQ(overview.detailRows[2].kind, "area");
    EXPECT_EQ(overview.detailRows[2].geometrySummary, "100\u00D750 px");
    // Saving a single result moved the current step from 3 to 5, skipping the analysis step.
    EXPECT_EQ(overview.workflowCurrentStep, "generate-report");
}

}  // namespace

namespace {

// The detail rows say what the pages say: an imported spectrum under its own name, each spectrum's
// own live and real time, an interrupted run as partial, and a point's y counted from the image's
// top where the project stores it from the bottom.
TEST(ProjectOverview, DetailRowsSayWhatThePagesSay) {
    // One snapshot serves both halves of the test; the second half changes only the coordinate
    // space and leaves out the runs, so any difference in the rows comes from those two.
    ProjectSnapshot snapshot;
    snapshot.metadata.projectId = "p";
    snapshot.imageCoordinateSpace = "image-pixel-bottom-left";
    GeometryReference point = geometry("point-2", "point", {{120, 400}});
    point.purpose = "scan-roi";
    point.imageWidth = 512;
    point.imageHeight = 512;
    GeometryReference stopped = geometry("point-3", "point", {{10, 500}});
    stopped.purpose = "scan-roi";
    // Only the height is set, which is all the flip needs: 512 - 500 = 12.
    stopped.imageHeight = 512;
    // Has the point kind and an id ending in 2, so without its purpose it would be named 点2, just
    // like the first row.
    GeometryReference imported = geometry("point-2-2", "point");
    imported.purpose = "imported-spectrum";
    snapshot.geometryReferences = {point, stopped, imported};
    // Every geometry gets a payload, so a "partial" status below can come only from the run's own
    // flag.
    for (const char* id : {"point-2", "point-3", "point-2-2"}) {
        PayloadReference payload;
        payload.id = std::string("payload-") + id;
        payload.sourceGeometryId = id;
        snapshot.payloadReferences.push_back(payload);
    }
    // The fields are live time, real time, whether a real time exists, and whether the run was
    // incomplete. 27.46 is chosen to show rounding to 27.5, and the 0.0 of the second run must not
    // be printed because its flag is false.
    const std::unordered_map<std::string, tyx::workspace::MeasuredRun> runs{
        {"point-2", {25.0, 27.46, true, false}},
        {"point-3", {12.5, 0.0, false, true}},
        {"point-2-2", {25.0, 25.0, true, false}}};

    const ProjectOverview overview = build_project_overview(snapshot, runs);
    ASSERT_EQ(overview.detailRows.size(), 3u);
    const auto& measured = overview.detailRows[0];
    EXPECT_EQ(measured.name, "点2");
    EXPECT_EQ(measured.geometrySummary, "(120, 112)");  // 512 - 400 from the top
    EXPECT_EQ(measured.acquisitionParams, "活时 25 s · 实时 27.5 s");
    EXPECT_EQ(measured.analysisStatus, "analyzed");
    const auto& interrupted = overview.detailRows[1];
    EXPECT_EQ(interrupted.geometrySummary, "(10, 12)");
    // The half second is kept here, whereas 25.0 loses its ".0" in the other rows.
    EXPECT_EQ(interrupted.acquisitionParams, "活时 12.5 s");  // no real time recorded
    EXPECT_EQ(interrupted.analysisStatus, "partial");
    const auto& file = overview.detailRows[2];
    EXPECT_EQ(file.name, "point-2-2");  // not a second 点2
    EXPECT_EQ(file.acquisitionParams, "活时 25 s · 实时 25 s");

    // Without stored runs nothing is claimed; a project that counts from the top keeps its y.
    snapshot.imageCoordinateSpace = "image-pixel";
    // Leaves out the runs argument, so the rows have nothing but payloads to go by: the
    // interrupted point reads "analyzed" again, and its run text is gone.
    const ProjectOverview plain = build_project_overview(snapshot);
    EXPECT_EQ(plain.detailRows[0].acquisitionParams, "");
    EXPECT_EQ(plain.detailRows[1].analysisStatus, "analyzed");
    EXPECT_EQ(plain.detailRows[0].geometrySummary, "(120, 400)");
}

}  // namespace
