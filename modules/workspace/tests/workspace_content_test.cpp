/*
 * Checks the workspace view data that build_workspace_content and build_image_overlay_content
 * derive from a project snapshot, analysis bundles, a selected id and a linked view state. Small
 * helpers build bundles and a project by hand, and the tests compare row order, id fallbacks,
 * colours, image filtering and selection with fixed values. The last part runs the analysis
 * service once on synthetic spectra, keeps the bundles in a static shared by the fixture's tests,
 * and checks that the content mirrors them. Expected ids, indexes and row counts depend on the
 * exact contents and order of the helper data, so a change there has to be carried into the tests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tyx/analysis/analysis_service.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "tyx/workspace/workspace_content.h"

namespace {

using tyx::models::AnalysisResultBundle;
using tyx::models::AssetReference;
using tyx::models::HeatmapInterpolationLevel;
using tyx::models::ProjectNodeKind;
using tyx::models::ProjectSnapshot;
using tyx::models::ProjectTreeNode;
using tyx::models::WorkspaceLinkedViewState;
using tyx::workspace::build_image_overlay_content;
using tyx::workspace::build_workspace_content;
using tyx::workspace::fit_component_color;
using tyx::workspace::WorkspaceContent;

// Spectra, curves and fit components stay empty unless a test adds them, so a row made from a
// plain bundle has no counts. Task and slot ids default to empty, which lets a test choose the id
// that a row has to fall back on.
AnalysisResultBundle bundle(std::int32_t kind, const std::string& objectId, const std::string& name,
                            const std::string& taskId = "", const std::string& slot = "") {
    AnalysisResultBundle b;
    b.scan_kind = kind;
    b.object_id = objectId;
    b.object_name = name;
    b.task_id = taskId;
    b.target_slot_node_id = slot;
    return b;
}

// Keeps the order of the rows, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> ids(const WorkspaceContent& content) {
    std::vector<std::string> out;
    for (const auto& row : content.analysisProfiles) out.push_back(row.id);
    return out;
}

// The order of kinds is point, area, line, image, which is 0, 2, 1, 3 and not the numeric order.
// Kind 7 matches none of these and ranks as a point, so "Odd kind" lands between "Alpha" and
// "Same" instead of at the end. The two rows named "Same" are told apart by id: p-1 comes before
// p-2 although it was passed later.
TEST(WorkspaceContent, RowsSortByKindThenNameThenId) {
    const std::vector<AnalysisResultBundle> bundles = {
        bundle(1, "line-1", "B line"), bundle(0, "p-2", "Same"),   bundle(2, "area-1", "A area"),
        bundle(3, "img-1", "Image"),   bundle(0, "p-1", "Same"),   bundle(7, "odd-1", "Odd kind"),
        bundle(0, "p-3", "Alpha"),
    };
    const WorkspaceContent content = build_workspace_content({}, "", bundles, "", {});
    EXPECT_EQ(ids(content), (std::vector<std::string>{"p-3", "odd-1", "p-1", "p-2", "area-1", "line-1", "img-1"}));

    struct Expected {
        const char* type;
        std::int32_t kind;
        const char* color;
    };
    // Listed in sorted order, not input order. The second entry is the kind 7 bundle: it takes the
    // type and colour of a point, but its row still reports the original 7.
    const Expected expected[] = {{"point", 0, "#1976D2"}, {"point", 7, "#1976D2"}, {"point", 0, "#1976D2"},
                                 {"point", 0, "#1976D2"}, {"area", 2, "#22C55E"},  {"line", 1, "#F97316"},
                                 {"image", 3, "#64748B"}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(content.analysisProfiles[i].type, expected[i].type) << i;
        EXPECT_EQ(content.analysisProfiles[i].kind, expected[i].kind) << i;
        EXPECT_EQ(content.analysisProfiles[i].color, expected[i].color) << i;
    }
}

// A row's id is the first non-empty one of object id, task id and slot id, and an empty name is
// replaced by that id. The same derived id is what the selection argument is matched against.
TEST(WorkspaceContent, RowIdentityFallsBackAndFindsItsBundle) {
    // Has both a task id and a slot id, so the row must be called task-9 and not slot-9.
    AnalysisResultBundle byTask = bundle(0, "", "", "task-9", "slot-9");
    byTask.reduced_chi_square = 1.5;
    byTask.max_energy_kev = 20.47;
    AnalysisResultBundle bySlot = bundle(0, "", "", "", "slot-only");
    bySlot.reduced_chi_square = 2.5;
    AnalysisResultBundle named = bundle(0, "obj-1", "");
    // The last value is the live time. It is expected on the row as 12.5, so the row takes it from
    // the spectrum.
    named.spectra.push_back({-1, -1, {1, 2, 3}, 12.5});
    named.fit_unreliable = true;
    const std::vector<AnalysisResultBundle> bundles = {byTask, bySlot, named};

    WorkspaceContent content = build_workspace_content({}, "", bundles, "task-9", {});
    // An ASSERT, because the lookups below dereference rows that must exist.
    ASSERT_EQ(content.analysisProfiles.size(), 3u);
    EXPECT_EQ(content.selectedProfileId, "task-9");
    // The content's top-level figures come from the bundle behind the selected row: 1.5 belongs to
    // task-9, while the slot-only bundle holds 2.5.
    EXPECT_EQ(content.reducedChiSquare, 1.5);
    EXPECT_EQ(content.maxEnergyKev, 20.47);

    content = build_workspace_content({}, "", bundles, "slot-only", {});
    EXPECT_EQ(content.reducedChiSquare, 2.5);
    // This reference, like objRow below, points into content, so it must not be used after content
    // is assigned again further down.
    const auto& slotRow = *std::find_if(content.analysisProfiles.begin(), content.analysisProfiles.end(),
                                        [](const auto& r) { return r.id == "slot-only"; });
    EXPECT_EQ(slotRow.name, "slot-only");
    // A bundle without a spectrum still gets a row. The state code marks it, the counts are empty
    // and the live time is zero, whereas obj-1, which has counts, has an empty code.
    EXPECT_EQ(slotRow.stateCode, "missing-spectrum-counts");
    EXPECT_TRUE(slotRow.spectrumCounts.empty());
    EXPECT_EQ(slotRow.liveTimeSeconds, 0.0);
    EXPECT_FALSE(slotRow.fitUnreliable);

    const auto& objRow = *std::find_if(content.analysisProfiles.begin(), content.analysisProfiles.end(),
                                       [](const auto& r) { return r.id == "obj-1"; });
    EXPECT_EQ(objRow.name, "obj-1");
    EXPECT_EQ(objRow.stateCode, "");
    EXPECT_EQ(objRow.liveTimeSeconds, 12.5);
    EXPECT_TRUE(objRow.fitUnreliable);

    // An unknown id selects the first row (rows sort by name: obj-1, slot-only, task-9).
    content = build_workspace_content({}, "", bundles, "nobody", {});
    EXPECT_EQ(content.selectedProfileId, "obj-1");
    // The fallback selection also supplies the top-level spectrum: these are the counts of obj-1,
    // not of the first bundle passed in.
    EXPECT_EQ(content.spectrumCounts, (std::vector<double>{1, 2, 3}));
}

// With no rows to fall back on, the requested id "x" is dropped and the selection is empty. The
// collection key is passed through even though the project has no such node.
TEST(WorkspaceContent, NoBundlesGiveDefaults) {
    const WorkspaceContent content = build_workspace_content({}, "collection", {}, "x", {});
    EXPECT_TRUE(content.analysisProfiles.empty());
    EXPECT_TRUE(content.selectedProfileId.empty());
    EXPECT_EQ(content.maxEnergyKev, 0.0);
    EXPECT_EQ(content.reducedChiSquare, 0.0);
    EXPECT_EQ(content.heatmapDataMethod, HeatmapInterpolationLevel::Interpolated);
    EXPECT_TRUE(content.spectrumCounts.empty());
    EXPECT_EQ(content.collectionKey, "collection");
}

// The colour is a pure function of the label, so a component keeps it whatever its position or
// line. An empty label hashes to 0 and takes the first palette entry.
TEST(WorkspaceContent, ComponentColourDependsOnLabelOnly) {
    // h = h*31 + byte, modulo 12: "Fe" = 70*31 + 101 = 2271 -> 3; "Si" = 83*31 + 105 = 2678 -> 2.
    EXPECT_EQ(fit_component_color(""), "#7C3AED");
    EXPECT_EQ(fit_component_color("Fe"), "#0891B2");
    EXPECT_EQ(fit_component_color("Si"), "#DC2626");
    // A long label wraps the 64-bit hash and still lands inside the palette.
    const std::string longLabel(200, '\xFF');
    // Seven characters are "#" and six hex digits; which colour the wrapped hash picks is left
    // open.
    EXPECT_EQ(fit_component_color(longLabel).size(), 7u);

    AnalysisResultBundle b = bundle(0, "p", "p");
    // Si appears at positions 0 and 2 with different lines around Fe, so colouring by position or
    // by line would show up as two different Si colours.
    b.fit_components = {{"Si", "Ka", {1, 2}, 3.0, false}, {"Fe", "Ka", {4, 5}, 9.0, true}, {"Si", "Kb", {}, 0, false}};
    const WorkspaceContent content = build_workspace_content({}, "", {b}, "", {});
    ASSERT_EQ(content.fitComponents.size(), 3u);
    EXPECT_EQ(content.fitComponents[0].label, "Si");
    EXPECT_EQ(content.fitComponents[0].color, "#DC2626");
    EXPECT_EQ(content.fitComponents[1].color, "#0891B2");
    EXPECT_EQ(content.fitComponents[2].color, content.fitComponents[0].color);
    EXPECT_EQ(content.fitComponents[1].values, (std::vector<double>{4, 5}));
}

ProjectTreeNode node(const char* id, ProjectNodeKind kind) {
    ProjectTreeNode n;
    n.id = id;
    n.kind = kind;
    return n;
}

// One sample, one area with an image-context node, a second image-context node elsewhere.
ProjectSnapshot project_with_images() {
    ProjectSnapshot p;
    p.metadata.projectId = "proj";
    p.rootNode.id = "proj:root";
    ProjectTreeNode sample = node("proj:s1", ProjectNodeKind::Sample);
    ProjectTreeNode area = node("proj:s1/a1", ProjectNodeKind::Area);
    // Children are attached before their parent is pushed, because push_back copies the node and
    // later changes to the local variable would not reach the tree.
    area.children.push_back(node("proj:s1/a1/img", ProjectNodeKind::ImageContext));
    area.children.push_back(node("proj:s1/a1/points", ProjectNodeKind::PointResults));
    sample.children.push_back(area);
    ProjectTreeNode area2 = node("proj:s1/a2", ProjectNodeKind::Area);
    area2.children.push_back(node("proj:s1/a2/img", ProjectNodeKind::ImageContext));
    sample.children.push_back(area2);
    p.rootNode.children.push_back(sample);
    for (const char* n : {"1", "2"}) {
        tyx::models::AreaRecord record;
        record.areaId = std::string("area-") + n;
        record.sampleId = "sample-1";
        // This is the link from an area to its image node: an asset owned by area-1 is resolved
        // through this record to proj:s1/a1/img.
        record.imageContextNodeId = std::string("proj:s1/a") + n + "/img";
        p.areas.push_back(record);
    }

    auto asset = [](const char* id, const char* ownerType, const char* ownerId, const char* role) {
        AssetReference a;
        a.assetId = id;
        a.ownerType = ownerType;
        a.ownerId = ownerId;
        a.role = role;
        a.relativePath = std::string("payloads/image-context/") + id + ".pgm";
        return a;
    };
    p.assetReferences.push_back(asset("sem-a1", "area", "area-1", "sem-image"));
    p.assetReferences.push_back(asset("sem-a2", "area", "area-2", "sem-image"));
    // Owned directly by the image node, so its owner id already is the node id. It counts as an
    // image despite the role "other".
    p.assetReferences.push_back(asset("ctx-a1", "image-context", "proj:s1/a1/img", "other"));
    p.assetReferences.push_back(asset("photo", "sample", "sample-1", "sample-image"));  // not an SEM image
    p.assetReferences.push_back(asset("loose", "area", "area-9", "image-context"));     // no area: no node
    // Only the first asset gets the optional fields. The others stay bare so that the fallbacks
    // for name, source path and size can be checked on them.
    p.assetReferences[0].originalFileName = "scan-1.pgm";
    p.assetReferences[0].sourcePathHint = "scan://sem/1";
    p.assetReferences[0].widthPx = 512;
    p.assetReferences[0].heightPx = 384;
    p.assetReferences[0].importedAt = "2024-05-01T10:00:00Z";
    return p;
}

std::vector<std::string> image_ids(const WorkspaceContent& content) {
    std::vector<std::string> out;
    for (const auto& row : content.imageRows) out.push_back(row.assetId);
    return out;
}

// Only an image-context node narrows the rows; other nodes, an unknown id and an empty id all give
// the full list. A row without a node, such as loose, passes the filter too, so it appears under
// both image nodes.
TEST(WorkspaceContent, ImageRowsFilteredByImageContextNodeOnly) {
    const ProjectSnapshot p = project_with_images();
    // In the order of the asset references, with photo left out.
    const std::vector<std::string> all = {"sem-a1", "sem-a2", "ctx-a1", "loose"};
    struct Case {
        const char* node;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", all},
        {"proj:s1", all},             // a sample node does not filter
        {"proj:s1/a1/points", all},   // nor a result node
        {"proj:root", all},
        {"no-such-node", all},
        {"proj:s1/a1/img", {"sem-a1", "ctx-a1", "loose"}},
        {"proj:s1/a2/img", {"sem-a2", "loose"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image_ids(build_image_overlay_content(p, c.node, 1, "", {})), c.expected) << c.node;
        // The analysis publish filters the same way by its collection node.
        EXPECT_EQ(image_ids(build_workspace_content(p, c.node, {}, "", {})), c.expected) << c.node;
    }

    const WorkspaceContent content = build_image_overlay_content(p, "", 1, "", {});
    const auto& first = content.imageRows.front();
    EXPECT_EQ(first.projectId, "proj");
    EXPECT_EQ(first.nodeId, "proj:s1/a1/img");
    EXPECT_EQ(first.sourcePath, "scan://sem/1");
    EXPECT_EQ(first.name, "scan-1.pgm");
    EXPECT_EQ(first.width, 512);
    EXPECT_EQ(first.height, 384);
    EXPECT_EQ(first.relativePath, "payloads/image-context/sem-a1.pgm");
    // Without a source hint the relative path stands in for it, and without a file name the asset
    // id becomes the name.
    EXPECT_EQ(content.imageRows[1].sourcePath, "payloads/image-context/sem-a2.pgm");
    EXPECT_EQ(content.imageRows[1].name, "sem-a2");
    EXPECT_EQ(content.imageRows[1].width, 0);
    EXPECT_EQ(content.imageRows[2].nodeId, "proj:s1/a1/img");
    EXPECT_EQ(content.imageRows[3].nodeId, "");
    EXPECT_EQ(content.heatmapDataMethod, HeatmapInterpolationLevel::Interpolated);
}

TEST(WorkspaceContent, ImageSelectionByKey) {
    const ProjectSnapshot p = project_with_images();
    // Returns the selection by value, so it outlives the temporary content it is read from. The
    // object id is set to show that it plays no part in choosing the image.
    auto select = [&](const char* key) {
        WorkspaceLinkedViewState view;
        view.selectedImageKey = key;
        view.selectedObjectId = "ignored";
        return build_image_overlay_content(p, "", 1, "", view).selectedImage;
    };
    // Empty key: the first row.
    auto s = select("");
    EXPECT_EQ(s.key, "sem-a1");
    EXPECT_EQ(s.assetId, "sem-a1");
    EXPECT_EQ(s.projectId, "proj");
    EXPECT_EQ(s.width, 512);
    // By source path: the key becomes the asset id.
    s = select("payloads/image-context/sem-a2.pgm");
    EXPECT_EQ(s.key, "sem-a2");
    EXPECT_EQ(s.nodeId, "proj:s1/a2/img");
    s = select("ctx-a1");
    EXPECT_EQ(s.assetId, "ctx-a1");
    // Unknown key: the key alone.
    s = select("gone");
    EXPECT_EQ(s.key, "gone");
    EXPECT_TRUE(s.assetId.empty());
    EXPECT_TRUE(s.projectId.empty());

    // No images and no key: an empty selection, so the project label is empty.
    EXPECT_EQ(build_image_overlay_content({}, "", 1, "", {}).selectedImage, tyx::workspace::WorkspaceImageSelection{});
}

// Bundles from the real analysis of synthetic spectra: a stainless-steel spot, a silicate
// line and an area, analysed by the landed service.
class AnalysedBundles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tyx::analysis::AnalysisService service(
            std::make_shared<tyx::analysis::SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
        // All three requests share one slot id, yet their rows stay distinct because the object id
        // comes first. The calibration and live time are taken from the generated spectrum, so the
        // service reads the channels on the scale they were made with.
        auto request = [](std::int32_t kind, const char* id, const char* name,
                          std::vector<tyx::testing::SyntheticComponent> composition, std::uint64_t seed) {
            tyx::testing::SyntheticSpectrumOptions options;
            options.composition = std::move(composition);
            options.beam_kv = 20.0;
            options.channels = 2048;
            options.total_counts = 2e6;
            options.seed = seed;
            const auto spectrum = tyx::testing::make_synthetic_spectrum(options);
            tyx::models::AnalysisRequest r;
            r.scan_kind = kind;
            r.task_id = std::string("task-") + id;
            r.object_id = id;
            r.object_name = name;
            r.target_slot_node_id = "slot";
            r.live_time_seconds = spectrum.live_time_s;
            r.calibration_offset_kev = spectrum.offset_kev;
            r.calibration_slope_kev_per_channel = spectrum.gain_kev_per_channel;
            r.beam_energy_kev = 20.0;
            r.spectra.push_back({-1, -1, spectrum.counts, spectrum.live_time_s});
            return r;
        };
        // Deliberately not in display order: the sorted rows are spot, area, line. The test below
        // takes the area bundle by index 2, so new entries belong at the end.
        bundles_ = new std::vector<AnalysisResultBundle>{
            service.run_analysis_task(request(1, "line-1", "线1", {{"Si", 0.47}, {"O", 0.53}}, 3)),
            service.run_analysis_task(request(0, "spot-1", "点1", {{"Fe", 0.7}, {"Cr", 0.18}, {"Ni", 0.12}}, 1)),
            service.run_analysis_task(request(2, "area-1", "区域1", {{"Al", 0.5}, {"Cu", 0.5}}, 2)),
        };
    }
    static void TearDownTestSuite() {
        delete bundles_;
        bundles_ = nullptr;
    }
    static std::vector<AnalysisResultBundle>* bundles_;
};
// A static data member that is not inline needs this definition outside the class.
std::vector<AnalysisResultBundle>* AnalysedBundles::bundles_ = nullptr;

TEST_F(AnalysedBundles, ContentOfTheSelectedAnalysis) {
    const auto& bundles = *bundles_;
    for (const auto& b : bundles) {
        // Stops the test at a failed analysis, before the code below reads the first spectrum of
        // each bundle. The message is read only if there is one.
        ASSERT_TRUE(b.success) << b.object_id << ": " << (b.messages.empty() ? "" : b.messages.front());
    }
    // The area is neither the first bundle nor the first row, so the top-level values below can
    // match only if the selected id was followed.
    const WorkspaceContent content = build_workspace_content(project_with_images(), "", bundles, "area-1", {});
    EXPECT_EQ(ids(content), (std::vector<std::string>{"spot-1", "area-1", "line-1"}));
    EXPECT_EQ(content.selectedProfileId, "area-1");

    const AnalysisResultBundle& area = bundles[2];
    EXPECT_EQ(content.spectrumCounts, area.spectra.front().counts);
    EXPECT_EQ(content.backgroundCounts, area.background_counts);
    EXPECT_EQ(content.fittedCounts, area.fitted_counts);
    EXPECT_EQ(content.reducedChiSquare, area.reduced_chi_square);
    EXPECT_EQ(content.maxEnergyKev, area.max_energy_kev);
    // The beam energy is 20 keV, and the energy axis has to reach beyond it.
    EXPECT_GT(content.maxEnergyKev, 20.0);
    EXPECT_EQ(static_cast<std::int32_t>(content.heatmapDataMethod), area.heatmap_data_method);
    EXPECT_EQ(content.selectedMapSelectorId, area.selected_map_selector_id);
    ASSERT_EQ(content.fitComponents.size(), area.fit_components.size());
    for (std::size_t i = 0; i < content.fitComponents.size(); ++i) {
        EXPECT_EQ(content.fitComponents[i].label, area.fit_components[i].element);
        EXPECT_EQ(content.fitComponents[i].color, fit_component_color(area.fit_components[i].element));
        EXPECT_EQ(content.fitComponents[i].values, area.fit_components[i].curve);
    }

    // Every row carries its own spectrum and the peaks the analysis labelled.
    for (const auto& row : content.analysisProfiles) {
        // Matched by object id, because the rows are sorted and their positions differ from those
        // of the bundles.
        const auto& b = *std::find_if(bundles.begin(), bundles.end(), [&](const auto& x) { return x.object_id == row.id; });
        EXPECT_EQ(row.name, b.object_name);
        EXPECT_EQ(row.spectrumCounts, b.spectra.front().counts);
        EXPECT_EQ(row.liveTimeSeconds, b.spectra.front().live_time_seconds);
        EXPECT_FALSE(row.fittedCounts.empty()) << row.id;
        EXPECT_EQ(row.identificationEntries.size(), b.peak_labels.size());
        EXPECT_TRUE(row.stateCode.empty());
    }
    // The steel spot's identification names iron.
    const auto& spot = content.analysisProfiles.front();
    EXPECT_TRUE(std::any_of(spot.identificationEntries.begin(), spot.identificationEntries.end(),
                            [](const auto& e) { return e.element == "Fe"; }));

    // The image side is filled in the same pass.
    EXPECT_EQ(content.imageRows.size(), 4u);
    // The view state is empty, so the first of the four image rows is selected; the fifth asset,
    // photo, never becomes a row.
    EXPECT_EQ(content.selectedImage.assetId, "sem-a1");
}

}  // namespace
