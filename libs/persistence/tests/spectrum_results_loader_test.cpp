#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_folder.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/path_containment.h"
#include "tyx/persistence/spectrum_result.h"

using namespace tyx::persistence;
using tyx::persistence::testing::TestFolder;
using tyx::persistence::testing::write_bytes;
namespace models = tyx::models;

namespace {

// Fields set by name: the record's declaration order is not part of the file formats.
PointSpectrumRecord point(std::int32_t x, std::int32_t y, std::vector<double> counts, double live_time) {
    PointSpectrumRecord record;
    record.x = x;
    record.y = y;
    record.counts = std::move(counts);
    record.live_time_seconds = live_time;
    return record;
}

models::PayloadReference reference(std::string geometry_id, std::string relative_path) {
    models::PayloadReference payload;
    payload.id = "result-" + geometry_id;
    payload.slotKind = models::ResultSlotKind::Line;
    payload.relativePath = std::move(relative_path);
    payload.sourceGeometryId = std::move(geometry_id);
    return payload;
}

PersistedSpectrumResult result_named(std::string geometry_id, double live_time) {
    PersistedSpectrumResult result;
    result.geometryId = std::move(geometry_id);
    result.liveTimeSeconds = live_time;
    result.counts = {1, 2, 3};
    result.channelCount = 3;  // a result whose counts do not match its channel count is refused
    return result;
}

models::LineDistribution distribution(std::string unit) {
    models::LineDistribution d;
    d.selector_id = "Si-" + unit;
    d.unit = std::move(unit);
    return d;
}

models::ElementMap map(std::string unit) {
    models::ElementMap m;
    m.selector_id = "Fe-" + unit;
    m.unit = std::move(unit);
    return m;
}

}  // namespace

TEST(SpectrumResultsLoader, GathersTheResultsOfAProject) {
    TestFolder folder;
    const auto root = folder / "project";
    models::ProjectSnapshot snapshot;
    snapshot.metadata.projectRoot = tyx::foundation::path_to_utf8(root);
    const auto write = [&](const std::string& relative, const PersistedSpectrumResult& result,
                           const SpectrumResultWriteOptions& options = {}) {
        ASSERT_TRUE(write_spectrum_result(root / relative, result, options));
    };

    // A point result, and a second reference to the same geometry: the first one wins.
    write("payloads/results/point/p1.result.txt", result_named("p1", 1.0));
    write("payloads/results/point/p1-again.result.txt", result_named("p1", 2.0));

    // A line scan whose point spectra lie in its sidecar; the text also holds inline ones, which
    // the sidecar replaces. Distributions and maps of every unit stay, in order: the count-rate
    // maps may be the only record of a map scan.
    auto line = result_named("l1", 3.0);
    line.pointSpectra = {point(0, 0, {9.0}, 1.0)};
    line.lineDistributions = {distribution("counts"), distribution("cps"), distribution("CPS")};
    line.elementMaps = {map("cps"), map("wt%"), map("cps")};
    const std::vector<PointSpectrumRecord> sidecar_points = {point(0, 0, {1.0, 2.0}, 0.5),
                                                              point(1, 0, {3.0, 4.0}, 0.5)};
    ASSERT_TRUE(write_point_spectra_sidecar(root / "payloads/results/line/l1.point-spectra.bin", sidecar_points));
    write("payloads/results/line/l1.result.txt", line,
          {true, PointSpectraSidecarRef{"payloads/results/line/l1.point-spectra.bin", "tyx-point-spectrum-sidecar-v1", 2, 2}});

    // A missing sidecar: the inline point spectra of the text remain.
    auto fallback = result_named("l2", 4.0);
    fallback.pointSpectra = {point(5, 6, {7.0}, 0.25)};
    write("payloads/results/line/l2.result.txt", fallback,
          {true, PointSpectraSidecarRef{"payloads/results/line/l2.point-spectra.bin", "tyx-point-spectrum-sidecar-v1", 1, 1}});

    // References that must not be followed outside the project, and files that are no result.
    write_bytes(folder / "outside.result.txt", "# tyx-spectrum-result v1\ngeometryId=outside\n");
    ASSERT_TRUE(write_point_spectra_sidecar(folder / "outside.point-spectra.bin", sidecar_points));
    write("payloads/results/line/escape.result.txt", result_named("escape", 5.0),
          {false, PointSpectraSidecarRef{"../outside.point-spectra.bin", "x", 2, 2}});
    write_bytes(root / "project.xml", "<project/>\n");

    snapshot.payloadReferences = {
        reference("", "payloads/results/point/p1.result.txt"),
        reference("p0", ""),
        reference("missing", "payloads/results/point/missing.result.txt"),
        reference("p1", "payloads/results/point/p1.result.txt"),
        reference("p1", "payloads/results/point/p1-again.result.txt"),
        reference("l1", "payloads/results/line/l1.result.txt"),
        reference("l2", "payloads/results/line/l2.result.txt"),
        reference("up", "../outside.result.txt"),
        reference("deep-up", "payloads/../../outside.result.txt"),
        reference("absolute", tyx::foundation::path_to_utf8(folder / "outside.result.txt")),
        reference("escape", "payloads/results/line/escape.result.txt"),
        reference("xml", "project.xml"),
        reference("dotted", "payloads/./results/point/../point/p1-again.result.txt"),
    };
    const auto results = load_spectrum_results(snapshot);

    EXPECT_EQ(results.size(), 4u);
    for (const char* skipped : {"", "p0", "missing", "up", "deep-up", "absolute", "escape", "xml"}) {
        EXPECT_FALSE(results.contains(skipped)) << skipped;
    }
    ASSERT_TRUE(results.contains("p1"));
    EXPECT_EQ(results.at("p1").liveTimeSeconds, 1.0) << "the first reference wins";
    ASSERT_TRUE(results.contains("dotted")) << "a path that stays inside is followed";
    EXPECT_EQ(results.at("dotted").liveTimeSeconds, 2.0);

    ASSERT_TRUE(results.contains("l1"));
    const auto& l1 = results.at("l1");
    // Whole counts: held by their counts, in place of the inline point spectra.
    EXPECT_TRUE(l1.pointSpectra.empty()) << "the sidecar replaces the inline point spectra";
    ASSERT_TRUE(l1.compactPointSpectra);
    EXPECT_EQ(tyx::models::dense_point_spectra(*l1.compactPointSpectra), sidecar_points);
    ASSERT_EQ(l1.lineDistributions.size(), 3u);
    EXPECT_EQ(l1.lineDistributions[1].unit, "cps");
    EXPECT_EQ(l1.lineDistributions[2].unit, "CPS");
    ASSERT_EQ(l1.elementMaps.size(), 3u);
    EXPECT_EQ(l1.elementMaps[1].unit, "wt%");

    ASSERT_TRUE(results.contains("l2"));
    ASSERT_EQ(results.at("l2").pointSpectra.size(), 1u);
    EXPECT_EQ(results.at("l2").pointSpectra[0].x, 5);
    EXPECT_EQ(results.at("l2").pointSpectra[0].counts, (std::vector<double>{7.0}));
    ASSERT_TRUE(results.at("l2").pointSpectrumSidecar);

    snapshot.payloadReferences.clear();
    EXPECT_TRUE(load_spectrum_results(snapshot).empty());
}

TEST(PathContainment, IdsAsFileNamesAndRelativePaths) {
    const std::pair<std::string, bool> ids[] = {
        {"geometry-1", true},   {"几何 1", true},          {"a.b", true},        {"...", true},
        {"", false},            {".", false},             {"..", false},        {"a/b", false},
        {"a\\b", false},        {std::string("a\0b", 3), false}, {"a\nb", false}, {"a\x7f", false},
        {"tab\there", false},
    };
    for (const auto& [id, safe] : ids) {
        EXPECT_EQ(is_safe_file_name_id(id), safe) << id;
    }

    const std::filesystem::path root = "/data/project";
    const std::pair<const char*, const char*> paths[] = {
        {"payloads/results/point/p.result.txt", "/data/project/payloads/results/point/p.result.txt"},
        {"payloads/../payloads/x", "/data/project/payloads/x"},
        {"./a//b", "/data/project/a/b"},
        {"a/..", "/data/project/."},
        {"..hidden/x", "/data/project/..hidden/x"},
        {"", nullptr},
        {"..", nullptr},
        {"../project/x", nullptr},
        {"a/../../x", nullptr},
        {"/etc/passwd", nullptr},
    };
    for (const auto& [relative, expected] : paths) {
        const auto resolved = resolve_inside_project(root, relative);
        if (expected == nullptr) {
            EXPECT_FALSE(resolved) << relative;
        } else {
            ASSERT_TRUE(resolved) << relative;
            EXPECT_EQ(resolved->generic_string(), expected) << relative;
        }
    }
}

// Links inside the folder are followed only while they stay inside it; the root may be a link.
TEST(PathContainment, LinksThatLeaveTheProjectAreRefused) {
    TestFolder folder;
    namespace fs = std::filesystem;
    const auto root = folder / "project";
    fs::create_directories(root / "payloads" / "results");
    fs::create_directories(folder / "outside");
    write_bytes(folder / "outside" / "secret.txt", "x");
    write_bytes(root / "payloads" / "inside.txt", "x");
    fs::create_symlink(folder / "outside", root / "payloads" / "results" / "point");
    fs::create_symlink(folder / "outside" / "secret.txt", root / "payloads" / "file-link.txt");
    fs::create_symlink(root / "payloads", root / "inner");
    fs::create_symlink("../inside.txt", root / "payloads" / "results" / "relative-link.txt");
    fs::create_symlink(folder / "nowhere", root / "payloads" / "dangling");
    fs::create_symlink(root / "payloads" / "loop", root / "payloads" / "loop");
    fs::create_directory_symlink(root, folder / "project-link");

    const std::pair<const char*, bool> cases[] = {
        {"payloads/results/point/g1.txt", false},
        {"payloads/results/point", false},
        {"payloads/file-link.txt", false},
        {"payloads/dangling/new.txt", false},
        {"payloads/dangling", false},
        {"payloads/loop/x", false},
        {"inner/inside.txt", true},
        {"inner/results/new/deeper.txt", true},
        {"payloads/results/relative-link.txt", true},
        {"payloads/results/line/new.txt", true},
    };
    for (const auto& root_path : {root, folder / "project-link"}) {
        for (const auto& [relative, inside] : cases) {
            SCOPED_TRACE(root_path.string() + " " + relative);
            const auto resolved = resolve_inside_project(root_path, relative);
            EXPECT_EQ(resolved.has_value(), inside);
            if (resolved) {
                EXPECT_EQ(*resolved, root_path / relative) << "the path is kept as the caller wrote it";
            }
        }
    }

    // The loader reads no result through a link that leaves the project.
    PersistedSpectrumResult outside = result_named("g1", 1.0);
    ASSERT_TRUE(write_spectrum_result(folder / "outside" / "g1.result.txt", outside, {}));
    models::ProjectSnapshot snapshot;
    snapshot.metadata.projectRoot = tyx::foundation::path_to_utf8(root);
    snapshot.payloadReferences = {reference("g1", "payloads/results/point/g1.result.txt")};
    EXPECT_TRUE(load_spectrum_results(snapshot).empty());
}
