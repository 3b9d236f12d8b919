// add_roi_anchor on an open project that already holds 2,000 geometries: the tree edit, the
// record completion and pruning, project.xml rendered whole and replaced atomically (with its
// flush to disk), and the recent-projects entry. Printed in ms; the budget is 50 ms per call.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tyx/foundation/platform.h"
#include "tyx/persistence/project_document_store.h"
#include "tyx/workstation/project_entry_controller.h"

namespace fs = std::filesystem;
using namespace tyx;

namespace {

constexpr int kGeometries = 2000;

fs::path g_folder;  // set once the project exists; removed at exit

struct OpenProject {
    fs::path folder;
    std::unique_ptr<workstation::ProjectEntryController> controller;
    workstation::RoiAnchorRequest request;
};

workstation::RoiOverlay make_roi(const std::string& id, int i) {
    workstation::RoiOverlay roi;
    roi.roiId = id;
    roi.name = "Region " + id;
    roi.imageAssetId = "asset-sem-1";
    roi.scanKind = i % 3;
    roi.geometry.shape = static_cast<models::OverlayShapeKind>(i % 3);
    roi.geometry.x1 = i % 1024;
    roi.geometry.y1 = (i * 7) % 768;
    roi.geometry.x2 = roi.geometry.x1 + 40;
    roi.geometry.y2 = roi.geometry.y1 + 30;
    roi.geometry.valid = true;
    roi.imageWidth = 1024;
    roi.imageHeight = 768;
    return roi;
}

// A created project whose area holds kGeometries regions, stored and opened again.
OpenProject& open_project() {
    static OpenProject project = [] {
        OpenProject p;
        p.folder = fs::temp_directory_path() / ("tyx-bench-roi-" + std::to_string(::getpid()));
        fs::remove_all(p.folder);
        g_folder = p.folder;
        p.controller = std::make_unique<workstation::ProjectEntryController>(p.folder / "recent-projects.json");
        models::ProjectMetadata metadata;
        metadata.projectId = "bench";
        metadata.displayName = "Bench";
        metadata.projectRoot = foundation::path_to_utf8(p.folder / "project");
        metadata.createdAt = "2024-03-01T08:00:00Z";
        auto created = p.controller->create_project(metadata, {});
        if (!created.success) {
            std::fprintf(stderr, "create failed: %s\n", created.message.c_str());
            std::abort();
        }
        models::ProjectSnapshot snapshot = *created.snapshot;
        const std::string anchor = snapshot.rootNode.find_first_of_kind(models::ProjectNodeKind::Area)->id;
        // Built through the tree service once, outside the timing, then stored in one save.
        project_tree::DefaultProjectTreeService tree;
        for (int i = 0; i < kGeometries; ++i) {
            snapshot = tree.add_roi_anchor(snapshot, anchor, make_roi("roi-" + std::to_string(i), i)).snapshot;
        }
        persistence::ProjectDocumentStore().save_project(p.folder / "project", snapshot);
        auto opened = p.controller->open_project(p.folder / "project");
        if (!opened.success || opened.snapshot->geometryReferences.size() != kGeometries) {
            std::fprintf(stderr, "open failed: %s\n", opened.message.c_str());
            std::abort();
        }
        p.request.anchorNodeId = anchor;
        p.request.roi = make_roi("roi-new", 1);
        return p;
    }();
    return project;
}

void BM_AddRoiAnchor(benchmark::State& state) {
    OpenProject& project = open_project();
    for (auto _ : state) {
        // The same id each time: the region is replaced, so the project keeps its size.
        auto result = project.controller->add_roi_anchor(project.request);
        if (!result.success) {
            state.SkipWithError(result.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.counters["geometries"] = static_cast<double>(kGeometries + 1);
}
BENCHMARK(BM_AddRoiAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(g_folder, ignored);
    }
    return 0;
}
