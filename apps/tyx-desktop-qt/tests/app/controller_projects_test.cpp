// The assembled controller's project side, end to end and headless: a project made through the
// projects page, regions drawn on the images page, the objects, overview and report content that
// follow, edits, image scans against the scripted fake device, and a report export.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"
#include "controller_test_support.h"
#include "tyx/fake_device/closed_port.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/settings/settings_file.h"
#include "tyx/testing/log_records.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {
namespace {

namespace fs = std::filesystem;
using namespace controller_test;
using fake_device::FakeDevice;

persistence::PersistedElementRow elementRow(const char* symbol, double weight) {
    persistence::PersistedElementRow row;
    row.elementSymbol = symbol;
    row.line = "Ka";
    row.weightPercent = weight;
    return row;
}

QVariantMap mapAt(const QVariantList& list, qsizetype i) { return list.at(i).toMap(); }

settings::SettingsSnapshot settingsWithPort(std::uint16_t port) {
    settings::SettingsSnapshot snapshot = defaultToolsSettings();
    snapshot.deviceProfiles.front().transportConfig.port = port;
    snapshot.deviceProfiles.front().transportConfig.receiveTimeoutMs = 500;
    snapshot.acquisition.scanTimeoutMs = 500;
    return snapshot;
}

class ControllerProjectsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(settings::save_settings_file(settingsPath, settingsWithPort(closedPort()))); }

    // Creates and opens a project named `name` in the test folder; answers its folder.
    fs::path createProject(DesktopAppController& controller, const QString& name) {
        const QString json = QStringLiteral(R"({"displayName":"%1","saveLocation":"%2","sampleName":"样品 A",)"
                                            R"("areaName":"北区","microscopeModel":"SEM-1","acceleratingVoltage":"20"})")
                                 .arg(name, q(dir.path()));
        EXPECT_TRUE(controller.projectActions().createProject(json));
        return foundation::path_from_utf8(controller.projectActions()
                                              .projectOverviewSnapshot()
                                              .value(QStringLiteral("projectRoot"))
                                              .toString()
                                              .toStdString());
    }

    testing::TempDir dir{"controller-projects"};
    fs::path settingsPath = dir / "settings.xml";
    testing::LogRecordCapture log;
};

QVariantMap drawn(const QString& id, const QString& shape, int x1, int y1, int x2, int y2) {
    return QVariantMap{{QStringLiteral("roiId"), id},        {QStringLiteral("kind"), QStringLiteral("roi")},
                       {QStringLiteral("shape"), shape},     {QStringLiteral("x1"), x1},
                       {QStringLiteral("y1"), y1},           {QStringLiteral("x2"), x2},
                       {QStringLiteral("y2"), y2},           {QStringLiteral("imageWidth"), 512},
                       {QStringLiteral("imageAssetId"), QStringLiteral("asset-1")}};
}

TEST_F(ControllerProjectsTest, RegionsDrawnOnImagesBecomeGeometriesAndObjects) {
    DesktopAppController controller(settingsPath);
    const fs::path root = createProject(controller, QStringLiteral("钢样项目"));
    ASSERT_TRUE(fs::exists(root / "project.xml"));
    EXPECT_TRUE(controller.imageActions().hasActiveProject());
    EXPECT_TRUE(controller.projectActions().projectOverviewSnapshot().value(QStringLiteral("hasProject")).toBool());
    EXPECT_EQ(controller.analysisActions().projectSampleProfile().value(QStringLiteral("sampleName")).toString(),
              QStringLiteral("样品 A"));

    ImageActionHandler& images = controller.imageActions();
    const QVariantMap point = images.upsertRoiOverlay(drawn(QStringLiteral("p-1"), QStringLiteral("point"), 600, 20, 0, 0));
    const QVariantMap box = images.upsertRoiOverlay(drawn(QStringLiteral("b-1"), QStringLiteral("box"), 900, 50, -5, 700));
    const QVariantMap line = images.upsertRoiOverlay(drawn(QStringLiteral("l-1"), QStringLiteral("line"), 10, 10, 100, 200));
    EXPECT_FALSE(point.contains(QStringLiteral("recordError"))) << point.value(QStringLiteral("recordError")).toString().toStdString();
    EXPECT_TRUE(point.value(QStringLiteral("targetSlotNodeId")).toString().contains(QStringLiteral("point-results")));
    EXPECT_TRUE(line.value(QStringLiteral("targetSlotNodeId")).toString().contains(QStringLiteral("line-results")));
    EXPECT_TRUE(box.value(QStringLiteral("targetSlotNodeId")).toString().contains(QStringLiteral("surface-results")));
    EXPECT_FALSE(point.value(QStringLiteral("projectNodeId")).toString().isEmpty());

    // The image page's list is rebuilt from the project: clamped corners, stored slots.
    const QVariantList overlays = images.imageOverlays();
    ASSERT_EQ(overlays.size(), 3);
    const QString xml = QString::fromStdString(fileText(root / "project.xml"));
    for (const char* id : {"p-1", "b-1", "l-1"}) {
        EXPECT_TRUE(xml.contains(QString::fromLatin1(id))) << id;
    }
    EXPECT_EQ(mapAt(overlays, 0).value(QStringLiteral("x1")).toDouble(), 512.0);
    EXPECT_EQ(mapAt(overlays, 1).value(QStringLiteral("x1")).toDouble(), 0.0);
    EXPECT_EQ(mapAt(overlays, 1).value(QStringLiteral("y2")).toDouble(), 512.0);
    EXPECT_EQ(mapAt(overlays, 1).value(QStringLiteral("targetSlotNodeId")), box.value(QStringLiteral("targetSlotNodeId")));

    const QVariantList objects = controller.acquisitionActions().analysisObjects();
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(mapAt(objects, 0).value(QStringLiteral("name")).toString(), QStringLiteral("点1"));
    EXPECT_EQ(mapAt(objects, 1).value(QStringLiteral("name")).toString(), QStringLiteral("区域1"));
    EXPECT_EQ(mapAt(objects, 2).value(QStringLiteral("name")).toString(), QStringLiteral("线1"));
    for (const QVariant& object : objects) {
        EXPECT_EQ(object.toMap().value(QStringLiteral("color")).toString(), QStringLiteral("#1976D2"));
    }
    const QVariantMap overview = controller.projectActions().projectOverviewSnapshot();
    EXPECT_EQ(overview.value(QStringLiteral("pointCount")).toInt(), 1);
    EXPECT_EQ(overview.value(QStringLiteral("lineCount")).toInt(), 1);
    EXPECT_EQ(overview.value(QStringLiteral("areaCount")).toInt(), 1);

    // Rename and delete reach project.xml.
    ASSERT_TRUE(images.renameRoiOverlay(QStringLiteral("l-1"), QStringLiteral("晶界")));
    EXPECT_TRUE(QString::fromStdString(fileText(root / "project.xml")).contains(QStringLiteral("晶界")));
    EXPECT_EQ(mapAt(controller.acquisitionActions().analysisObjects(), 2).value(QStringLiteral("name")).toString(),
              QStringLiteral("晶界"));
    ASSERT_TRUE(images.deleteRoiOverlay(QStringLiteral("b-1")));
    EXPECT_FALSE(QString::fromStdString(fileText(root / "project.xml")).contains(QStringLiteral("\"b-1\"")));
    EXPECT_EQ(controller.acquisitionActions().analysisObjects().size(), 2);

    // A failure names its reason.
    EXPECT_FALSE(controller.projectActions().removeGeometry(QStringLiteral("nowhere")));
    EXPECT_EQ(countStarting(log, "project", "removeGeometry: remove_geometry_reference failed for nowhere, reason="), 1U);
}

TEST_F(ControllerProjectsTest, AnAnchorTheProjectRefusesIsReportedWithTheRegion) {
    DesktopAppController controller(settingsPath);
    createProject(controller, QStringLiteral("p"));
    // Both ends clamp onto one pixel: no valid line to store.
    const QVariantMap line =
        controller.imageActions().upsertRoiOverlay(drawn(QStringLiteral("l-9"), QStringLiteral("line"), 600, 5, 700, 5));
    EXPECT_FALSE(line.value(QStringLiteral("recordError")).toString().isEmpty());
    EXPECT_EQ(countStarting(log, "project", "recordRoiOverlay: add_roi_anchor failed for l-9, reason="), 1U);
}

// The export dialogs open in the open project's folder (before one is open, where they did);
// a creation the entry adapter refuses leaves its reason for the form.
TEST_F(ControllerProjectsTest, DialogFoldersFollowTheProjectAndRefusedCreationsSayWhy) {
    DesktopAppController controller(settingsPath);
    EXPECT_TRUE(controller.imageActions().exportFolder().isEmpty());
    EXPECT_TRUE(controller.oscilloscopyActions().exportFolder().isEmpty());
    EXPECT_FALSE(controller.analysisActions().spectrumDirectory().isEmpty());

    const QString root = q(createProject(controller, QStringLiteral("导出")));
    EXPECT_EQ(controller.analysisActions().spectrumDirectory(), root);
    EXPECT_EQ(controller.imageActions().exportFolder(), root);
    EXPECT_EQ(controller.oscilloscopyActions().exportFolder(), root);
    EXPECT_TRUE(controller.projectActions().createProjectError().isEmpty());

    const QString again = QStringLiteral(R"({"displayName":"导出","saveLocation":"%1","sampleTiltDeg":"steep"})")
                              .arg(q(dir.path()));
    EXPECT_FALSE(controller.projectActions().createProject(again));
    EXPECT_EQ(controller.projectActions().createProjectError(), QStringLiteral("样品倾角必须是 -90 到 90 度之间的有限数值"));
    EXPECT_EQ(controller.imageActions().exportFolder(), root) << "the open project stays";
}

// The overlays rebuilt from the project name their area by its id; recording one again (as every
// acquisition start does) anchors it where it was, without a warning or a second region.
TEST_F(ControllerProjectsTest, ARegionRebuiltFromTheProjectIsRecordedAgainInPlace) {
    DesktopAppController controller(settingsPath);
    createProject(controller, QStringLiteral("p"));
    ASSERT_FALSE(controller.imageActions()
                     .upsertRoiOverlay(drawn(QStringLiteral("p-1"), QStringLiteral("point"), 5, 6, 0, 0))
                     .contains(QStringLiteral("recordError")));
    const QVariantList overlays = controller.imageActions().imageOverlays();
    ASSERT_EQ(overlays.size(), 1);
    const QVariantMap again = controller.imageActions().upsertRoiOverlay(mapAt(overlays, 0));
    EXPECT_FALSE(again.contains(QStringLiteral("recordError")))
        << again.value(QStringLiteral("recordError")).toString().toStdString();
    EXPECT_EQ(countStarting(log, "project", "recordRoiOverlay: add_roi_anchor failed"), 0U);
    EXPECT_EQ(controller.projectActions().projectOverviewSnapshot().value(QStringLiteral("pointCount")).toInt(), 1);
    EXPECT_EQ(controller.imageActions().imageOverlays().size(), 1);
}

TEST_F(ControllerProjectsTest, EditsPreviewsAndResultsFollowTheOpenProject) {
    DesktopAppController controller(settingsPath);
    const fs::path first = createProject(controller, QStringLiteral("第一"));
    controller.imageActions().upsertRoiOverlay(drawn(QStringLiteral("p-1"), QStringLiteral("point"), 5, 6, 0, 0));

    ProjectActionHandler& projects = controller.projectActions();
    ASSERT_TRUE(projects.updateProjectMetadata(QStringLiteral(R"({"displayName":"改名","description":5})")));
    EXPECT_EQ(projects.projectOverviewSnapshot().value(QStringLiteral("displayName")).toString(), QStringLiteral("改名"));
    EXPECT_EQ(controller.reportActions().reportContentSnapshot().value(QStringLiteral("projectDescription")).toString(),
              QString());

    const QString sampleId =
        projects.projectOverviewSnapshot().value(QStringLiteral("sampleProfile")).toMap().value(QStringLiteral("sampleId")).toString();
    ASSERT_FALSE(sampleId.isEmpty());
    EXPECT_FALSE(projects.updateSampleProfile(QStringLiteral(R"({"sampleId":"%1","sampleTiltDeg":"12"})").arg(sampleId)));
    EXPECT_FALSE(projects.updateSampleProfile(QStringLiteral(R"({"coatingState":"YES"})")));
    ASSERT_TRUE(projects.updateSampleProfile(
        QStringLiteral(R"({"sampleId":"%1","coatingState":"yes","surfaceFlatness":"FLAT","sampleTiltDeg":12.5})").arg(sampleId)));
    QVariantMap profile = projects.projectOverviewSnapshot().value(QStringLiteral("sampleProfile")).toMap();
    EXPECT_EQ(profile.value(QStringLiteral("coatingState")).toString(), QStringLiteral("UNKNOWN"));
    EXPECT_EQ(profile.value(QStringLiteral("surfaceFlatness")).toString(), QStringLiteral("FLAT"));
    EXPECT_DOUBLE_EQ(profile.value(QStringLiteral("sampleTiltDeg")).toDouble(), 12.5);
    ASSERT_TRUE(projects.updateSampleProfile(QStringLiteral(R"({"sampleId":"%1","sampleTiltDeg":null})").arg(sampleId)));
    EXPECT_FALSE(projects.projectOverviewSnapshot().value(QStringLiteral("sampleProfile")).toMap().value(QStringLiteral("sampleTiltDeg")).isValid());

    // A second project closes the first; the first is previewed from disk.
    const fs::path second = createProject(controller, QStringLiteral("第二"));
    EXPECT_TRUE(controller.acquisitionActions().analysisObjects().isEmpty());
    const QVariantMap preview = projects.loadProjectOverviewPreview(q(first));
    EXPECT_EQ(preview.value(QStringLiteral("displayName")).toString(), QStringLiteral("改名"));
    EXPECT_EQ(countStarting(log, "project", "loadProjectOverviewPreview path=" + foundation::path_to_utf8(first) +
                                      " geometries=[p-1:point]"),
              1U);
    EXPECT_TRUE(projects.loadProjectOverviewPreview(QString()).isEmpty());

    // A result stored for the first project's point shows in its report content and on its image.
    {
        workstation::ProjectEntryController other(dir / "other-history.json");
        ASSERT_TRUE(other.open_project(first).success);
        persistence::PersistedSpectrumResult result;
        result.geometryId = "p-1";
        result.channelCount = 4;
        result.maxEnergyKev = 0.04;
        result.calibrationOffsetKev = 0.0;
        result.calibrationSlopeKevPerChannel = 0.01;
        result.counts = {1, 2, 3, 4};
        result.analysisMethod = "zaf";
        result.quantStatus = "ready";
        result.liveTimeSeconds = 44.0;
        result.realTimeSeconds = 50.254;
        result.hasRecordedRealTime = true;
        result.elementRows = {elementRow("Fe", 12.5),
                              elementRow("Cr", 40.0),
                              elementRow("Ni", 3.1)};
        // a count-rate map as the analysis stores it: the reopened project's report shows it
        models::ElementMap map;
        map.selector_id = map.element = map.display_name = "Cr";
        map.width = map.height = 2;
        map.values = {1, 2, 3, 4};
        map.unit = "cps";
        result.elementMaps = {map};
        ASSERT_TRUE(other.save_spectrum_result(result).success);
    }
    ASSERT_TRUE(projects.openProject(q(first)));
    const QVariantMap report = controller.reportActions().reportContentSnapshot();
    ASSERT_EQ(report.value(QStringLiteral("analysisObjects")).toList().size(), 1);
    const QVariantMap object = mapAt(report.value(QStringLiteral("analysisObjects")).toList(), 0);
    EXPECT_EQ(object.value(QStringLiteral("spectrumCounts")).toList().size(), 4);
    EXPECT_EQ(object.value(QStringLiteral("measurementCaption")).toString(), QStringLiteral("Live Time 44 s · 实际时间 50.25 s"));
    EXPECT_EQ(object.value(QStringLiteral("calCToE")).toList().at(1).toDouble(), 0.01);
    EXPECT_DOUBLE_EQ(object.value(QStringLiteral("calEToC")).toList().at(1).toDouble(), 100.0);
    const QVariantList maps = object.value(QStringLiteral("elementMaps")).toList();
    ASSERT_EQ(maps.size(), 1);
    EXPECT_EQ(mapAt(maps, 0).value(QStringLiteral("displayName")).toString(), QStringLiteral("Cr"));
    EXPECT_EQ(mapAt(maps, 0).value(QStringLiteral("values")).toList().size(), 4);
    const QVariantList rows = controller.imageActions()
                                  .analysisResultsByGeometry()
                                  .value(QStringLiteral("p-1"))
                                  .toMap()
                                  .value(QStringLiteral("rows"))
                                  .toList();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(mapAt(rows, 0).value(QStringLiteral("element")).toString(), QStringLiteral("Cr"));
    EXPECT_EQ(mapAt(rows, 2).value(QStringLiteral("element")).toString(), QStringLiteral("Ni"));

    // The report of the open project as a PDF.
    const fs::path pdf = dir / "报告.pdf";
    EXPECT_TRUE(controller.reportActions().exportReport(
        QVariantMap{{QStringLiteral("format"), QStringLiteral("pdf")}, {QStringLiteral("outputPath"), q(pdf)}}));
    EXPECT_EQ(fileText(pdf).rfind("%PDF", 0), 0U);

    // Deleting the open project clears every derived view.
    ASSERT_TRUE(projects.deleteProject(q(first)));
    EXPECT_TRUE(controller.reportActions().reportContentSnapshot().isEmpty());
    EXPECT_TRUE(controller.imageActions().analysisResultsByGeometry().isEmpty());
    EXPECT_TRUE(projects.projectOverviewSnapshot().isEmpty());
    EXPECT_EQ(controller.imageActions().imageCoordinateSpace(), QStringLiteral("image-pixel"));
    EXPECT_FALSE(controller.imageActions().hasActiveProject());
    (void)second;
}

class ControllerImageScanTest : public ControllerProjectsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings::save_settings_file(settingsPath, settingsWithPort(device.port())));
    }
    FakeDevice device{models::ProtocolVariant::Protocol32};
};

constexpr std::uint16_t kImageStart = 0xA052;

std::vector<std::uint8_t> ramp(std::size_t width, int start) {
    std::vector<std::uint8_t> line(width);
    for (std::size_t i = 0; i < width; ++i) {
        line[i] = static_cast<std::uint8_t>((start + int(i)) % 256);
    }
    return line;
}

TEST_F(ControllerImageScanTest, AFullScanAndAStoppedScanEachStoreOneImage) {
    DesktopAppController controller(settingsPath);
    ASSERT_TRUE(waitUntil([&] { return controller.deviceAdapter().isConnected(); }));
    const fs::path root = createProject(controller, QStringLiteral("扫描"));
    ImageActionHandler& images = controller.imageActions();

    ASSERT_TRUE(images.startImageScan(512, {}));
    EXPECT_EQ(images.imageScanStatus().value(QStringLiteral("imageScanState")).toString(), QStringLiteral("preparing"));
    ASSERT_TRUE(device.wait_for_subcommand_count(kImageStart, 1));
    // Lines that reach the adapter while its start is still running make no image map: the
    // lines go once the start reply has started the poll.
    ASSERT_TRUE(waitUntil([&] { return controller.imagePollTimer().isActive(); }));
    for (std::uint32_t line = 1; line <= 512; ++line) {
        ASSERT_TRUE(device.send_image_line(line, ramp(512, int(line))));
    }
    ASSERT_TRUE(waitUntil([&] {
        return images.imageAssets().size() == 1 && !images.imageScanActive() &&
               images.imageScanStatus().value(QStringLiteral("imageScanState")).toString() == QStringLiteral("completed");
    }));
    const QString firstId = mapAt(images.imageAssets(), 0).value(QStringLiteral("id")).toString();
    EXPECT_TRUE(firstId.startsWith(QStringLiteral("asset-sem-")));
    // The scan as the device sent it, all 512 x 512 values, not the page's preview of 256 rows.
    const std::string scanned = fileText(root / "payloads" / "image-context" / (firstId.toStdString() + ".pgm"));
    const std::string fullHeader = "P5\n512 512\n255\n";
    ASSERT_EQ(scanned.rfind(fullHeader, 0), 0U) << scanned.substr(0, 20);
    ASSERT_EQ(scanned.size(), fullHeader.size() + 512U * 512U);
    // Line 1 is the top row, or the bottom one in a bottom-left coordinate space (as the page shows it).
    const bool bottomLeft = images.imageCoordinateSpace() == QStringLiteral("image-pixel-bottom-left");
    const auto rowOf = [bottomLeft](std::size_t line) { return bottomLeft ? 512U - line : line - 1; };
    for (const std::size_t line : {1U, 2U, 300U, 512U}) {
        EXPECT_EQ(scanned.substr(fullHeader.size() + rowOf(line) * 512U, 512U),
                  std::string(reinterpret_cast<const char*>(ramp(512, int(line)).data()), 512U))
            << "line " << line;
    }
    // Its scale comes back with the project: the asset carries the scan's device units per pixel.
    const double unitsPerPixel = controller.deviceAdapter().deviceStatus().value(QStringLiteral("imageDeviceUnitsPerPixel")).toDouble();
    ASSERT_GT(unitsPerPixel, 0.0);
    ASSERT_TRUE(controller.projectActions().openProject(q(root)));
    ASSERT_EQ(images.imageAssets().size(), 1);
    const QVariantMap reopened = mapAt(images.imageAssets(), 0);
    EXPECT_EQ(reopened.value(QStringLiteral("width")).toInt(), 512);
    EXPECT_EQ(reopened.value(QStringLiteral("height")).toInt(), 512);
    EXPECT_DOUBLE_EQ(reopened.value(QStringLiteral("deviceUnitsPerPixel")).toDouble(), unitsPerPixel);

    // The stamp has whole seconds: the next scan's image needs a new one.
    const QString firstSecond = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate) != firstSecond; }, 3000));

    ASSERT_TRUE(images.startImageScan(512, {}));
    ASSERT_TRUE(device.wait_for_subcommand_count(kImageStart, 2));
    ASSERT_TRUE(waitUntil([&] { return controller.imagePollTimer().isActive(); }));
    for (std::uint32_t line = 1; line <= 40; ++line) {
        ASSERT_TRUE(device.send_image_line(line, ramp(512, 7)));
    }
    ASSERT_TRUE(waitUntil([&] { return images.semImage().value(QStringLiteral("receivedRows")).toInt() == 40; }))
        << images.semImage().value(QStringLiteral("receivedRows")).toInt() << " "
        << images.imageScanStatus().value(QStringLiteral("imageScanState")).toString().toStdString() << " "
        << images.imageScanStatus().value(QStringLiteral("imageReceivedRows")).toInt() << " active "
        << images.imageScanActive() << " timer " << controller.imagePollTimer().isActive();
    // A save that fails is shown and logged and leaves the image to the next stop: the image
    // folder is a file for a moment.
    const fs::path imageFolder = root / "payloads" / "image-context";
    fs::rename(imageFolder, root / "kept");
    { std::ofstream blocker(imageFolder); }
    ASSERT_TRUE(images.stopImageScan());
    EXPECT_EQ(countStarting(log, "acquisition", "recordImageScanAsset: save_acquisition_image failed, reason="), 1U);
    ASSERT_TRUE(waitUntil([&] { return !images.imageScanStatus().value(QStringLiteral("lastError")).toString().isEmpty(); }));
    EXPECT_EQ(images.imageAssets().size(), 1);
    fs::remove(imageFolder);
    fs::rename(root / "kept", imageFolder);
    ASSERT_TRUE(images.stopImageScan());
    ASSERT_TRUE(waitUntil([&] { return images.imageAssets().size() == 2; }));
    QString partialId;
    for (const QVariant& asset : images.imageAssets()) {
        if (asset.toMap().value(QStringLiteral("id")).toString() != firstId) {
            partialId = asset.toMap().value(QStringLiteral("id")).toString();
        }
    }
    const int w = 512;  // the scan's own size, however many lines came
    const std::string pgm = fileText(root / "payloads" / "image-context" / (partialId.toStdString() + ".pgm"));
    const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(w) + "\n255\n";
    EXPECT_EQ(pgm.rfind(header, 0), 0U) << pgm.substr(0, 20);
    ASSERT_EQ(pgm.size(), header.size() + std::size_t(w) * std::size_t(w));
    // The rows that never came stay black.
    EXPECT_EQ(bottomLeft ? pgm[header.size()] : pgm.back(), '\0');
    EXPECT_EQ(pgm[header.size() + rowOf(40) * 512U], char(7)) << "the last line that came";

    // The report shows the area's SEM image, read only from inside the project folder: a project
    // document that points it elsewhere shows none.
    EXPECT_EQ(controller.reportActions().reportContentSnapshot().value(QStringLiteral("acquisitionImagePath")).toString(),
              q(fs::canonical(imageFolder / (partialId.toStdString() + ".pgm"))));
    createProject(controller, QStringLiteral("另一个"));
    { std::ofstream secret(dir / "secret.pgm"); secret << "P5\n1 1\n255\n?"; }
    std::string xml = fileText(root / "project.xml");
    const std::string stored = "payloads/image-context/" + partialId.toStdString() + ".pgm";
    ASSERT_NE(xml.find(stored), std::string::npos);
    xml.replace(xml.find(stored), stored.size(), "../secret.pgm");
    { std::ofstream rewritten(root / "project.xml", std::ios::binary | std::ios::trunc); rewritten << xml; }
    ASSERT_TRUE(controller.projectActions().openProject(q(root)));
    EXPECT_TRUE(controller.reportActions().reportContentSnapshot().value(QStringLiteral("hasProject")).toBool());
    EXPECT_FALSE(controller.reportActions().reportContentSnapshot().contains(QStringLiteral("acquisitionImagePath")));
}

TEST_F(ControllerProjectsTest, AnImageScanWithoutAReachableDeviceIsRefused) {
    DesktopAppController controller(settingsPath);
    EXPECT_FALSE(controller.imageActions().startImageScan(512, {}));
    EXPECT_EQ(countStarting(log, "acquisition", "startImageScan rejected: no active project (R5 hard-gate)"), 1U);

    createProject(controller, QStringLiteral("离线"));
    EXPECT_FALSE(controller.imageActions().startImageScan(512, {}));
    const QVariantMap status = controller.imageActions().imageScanStatus();
    EXPECT_EQ(status.value(QStringLiteral("imageScanState")).toString(), QStringLiteral("error"));
    EXPECT_EQ(status.value(QStringLiteral("lastError")).toString(),
              QStringLiteral("无法连接 127.0.0.1:%1：连接被拒绝").arg(closedPort()));
    EXPECT_FALSE(controller.imageActions().imageScanActive());
    EXPECT_FALSE(controller.imagePollTimer().isActive());
}

}  // namespace
}  // namespace tyx::desktop
