// The assembled controller's analysis side, end to end and headless: a project whose regions
// carry stored spectrum results is reopened, its objects are analysed on selection, on demand
// and in an analyse-all batch, and the element selection is stored with the project.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <numeric>
#include <string>
#include <string_view>
#include <tuple>

#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"
#include "controller_test_support.h"
#include "synthetic_spectrum.h"
#include "tyx/fake_device/closed_port.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/settings/settings_file.h"
#include "tyx/testing/log_records.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_recording.h"

namespace tyx::desktop {
namespace {

namespace fs = std::filesystem;
using namespace controller_test;

constexpr double kGain = 0.01;  // keV per channel of the stored spectra

QVariantMap byId(const QVariantList& rows, const QString& id) {
    for (const QVariant& row : rows) {
        if (row.toMap().value(QStringLiteral("id")).toString() == id) {
            return row.toMap();
        }
    }
    return {};
}

// A selection answers at once; its analysis arrives on the GUI thread once the worker is done.
bool settled(DesktopAppController& controller) {
    return waitUntil([&controller] { return !controller.selectionAnalysis().busy(); });
}

bool hasElement(const QVariantList& rows, const char* element) {
    return std::any_of(rows.begin(), rows.end(), [element](const QVariant& row) {
        return row.toMap().value(QStringLiteral("element")).toString() == QLatin1String(element);
    });
}

// Steel on glass as the analysis module's tests build it: Si, Fe (K-alpha, K-beta, L-alpha) and
// Cu (K-alpha, L-alpha) over 2048 channels of 10 eV.
std::vector<double> steelOnGlass() {
    return analysis::testing::synthetic_counts(
        2048, kGain, {{1.7396, 40000}, {6.4008, 60000}, {7.0596, 8000}, {0.7048, 126000}, {8.0396, 30000}, {0.9277, 180000}},
        40.0);
}

persistence::PersistedSpectrumResult storedSpectrum(const std::string& id, double liveTime) {
    persistence::PersistedSpectrumResult result;
    result.geometryId = id;
    result.acquiredAt = "2026-12-01T08:00:00.000Z";
    result.liveTimeSeconds = liveTime;
    result.counts = steelOnGlass();
    result.channelCount = 2048;
    // The instrument's linear rule would give 20 keV / 2048 channels; the spectrum was measured
    // at 10 eV per channel and must be analysed so.
    result.maxEnergyKev = 20.0;
    result.calibrationSlopeKevPerChannel = kGain;
    return result;
}

class ControllerAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::SettingsSnapshot snapshot = offlineSettings();
        snapshot.analysis.includedElements = "Fe, Si ,,Cr,O";
        snapshot.analysis.excludedElements = "Cu";
        ASSERT_TRUE(settings::save_settings_file(settingsPath, snapshot));
    }

    void createProject(DesktopAppController& controller, const QString& name) {
        const QString json = QStringLiteral(R"({"displayName":"%1","saveLocation":"%2","sampleName":"钢",)"
                                            R"("areaName":"A","microscopeModel":"SEM-1","acceleratingVoltage":"20"})")
                                 .arg(name, q(dir.path()));
        EXPECT_TRUE(controller.projectActions().createProject(json));
    }

    // A project with points p-1, p-2 (stored results), p-3 (none) and line l-1 (stored result
    // with two point spectra), opened again after another project was open.
    fs::path reopenedProjectWithResults(DesktopAppController& controller) {
        createProject(controller, QStringLiteral("分析"));
        const fs::path root = foundation::path_from_utf8(
            controller.projectActions().projectOverviewSnapshot().value(QStringLiteral("projectRoot")).toString().toStdString());
        const auto draw = [&](const char* id, const char* shape, int x2, int y2) {
            controller.imageActions().upsertRoiOverlay(QVariantMap{
                {QStringLiteral("roiId"), QString::fromLatin1(id)}, {QStringLiteral("kind"), QStringLiteral("roi")},
                {QStringLiteral("shape"), QString::fromLatin1(shape)}, {QStringLiteral("x1"), 10},
                {QStringLiteral("y1"), 10}, {QStringLiteral("x2"), x2}, {QStringLiteral("y2"), y2},
                {QStringLiteral("imageWidth"), 512}, {QStringLiteral("imageAssetId"), QStringLiteral("asset-1")}});
        };
        draw("p-1", "point", 0, 0);
        draw("p-2", "point", 0, 0);
        draw("p-3", "point", 0, 0);
        draw("l-1", "line", 200, 10);
        createProject(controller, QStringLiteral("另一个"));
        {
            workstation::ProjectEntryController other(dir / "other-history.json");
            EXPECT_TRUE(other.open_project(root).success);
            EXPECT_TRUE(other.save_spectrum_result(storedSpectrum("p-1", 10.0)).success);
            EXPECT_TRUE(other.save_spectrum_result(storedSpectrum("p-2", 12.0)).success);
            persistence::PersistedSpectrumResult line = storedSpectrum("l-1", 10.0);
            line.pointSpectra = {{0, 0, steelOnGlass(), 5.0}, {1, 0, steelOnGlass(), 5.0}};
            EXPECT_TRUE(other.save_spectrum_result(line).success);
        }
        EXPECT_TRUE(controller.projectActions().openProject(q(root)));
        return root;
    }

    persistence::PersistedSpectrumResult storedResult(const fs::path& root, const std::string& id) {
        return controller_test::storedResult(dir / "reader-history.json", root, id);
    }

    testing::TempDir dir{"controller-analysis"};
    fs::path settingsPath = dir / "settings.xml";
    testing::LogRecordCapture log;
};

TEST_F(ControllerAnalysisTest, StoredSpectraAreAnalysedOnSelectionOnDemandAndInABatch) {
    DesktopAppController controller(settingsPath);
    const fs::path root = reopenedProjectWithResults(controller);
    AnalysisActionHandler& analysis = controller.analysisActions();

    // Reopened: the stored objects are completed with their times and counts.
    const QVariantList objects = controller.acquisitionActions().analysisObjects();
    EXPECT_EQ(byId(objects, QStringLiteral("p-1")).value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
    EXPECT_EQ(byId(objects, QStringLiteral("p-2")).value(QStringLiteral("liveTimeSeconds")).toDouble(), 12.0);
    EXPECT_EQ(byId(objects, QStringLiteral("p-3")).value(QStringLiteral("status")).toString(), QStringLiteral("idle"));
    const QVariantList profiles = analysis.analysisProfiles();
    ASSERT_EQ(profiles.size(), 4);
    const QVariantMap first = byId(profiles, QStringLiteral("p-1"));
    EXPECT_EQ(first.value(QStringLiteral("status")).toString(), QStringLiteral("ready"));
    EXPECT_EQ(first.value(QStringLiteral("channelCount")).toULongLong(), 2048U);
    EXPECT_EQ(first.value(QStringLiteral("liveTimeSeconds")).toDouble(), 10.0);
    EXPECT_EQ(byId(profiles, QStringLiteral("p-3")).value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
    EXPECT_EQ(countStarting(log, "analysis", "hydrateFromProject: hydrated 3 object(s)"), 1U);

    // Selecting an object without a result publishes and stores its qualitative result.
    ASSERT_TRUE(analysis.selectProfile(QStringLiteral("p-1")));
    ASSERT_TRUE(settled(controller));
    QVariantMap snapshot = analysis.analysisSnapshot();
    EXPECT_EQ(analysis.selectedProfileId(), QStringLiteral("p-1"));
    EXPECT_EQ(snapshot.value(QStringLiteral("quantStatus")).toString(), QStringLiteral("blocked"));
    EXPECT_EQ(snapshot.value(QStringLiteral("analysisMethod")).toString(), QStringLiteral("none"));
    EXPECT_EQ(snapshot.value(QStringLiteral("quantBlockingReason")).toString(),
              QStringLiteral("尚未运行定量，点击「运行定量」计算含量（%）"));
    const QVariantList labels = snapshot.value(QStringLiteral("peakLabels")).toList();
    EXPECT_TRUE(hasElement(labels, "Fe"));
    EXPECT_TRUE(hasElement(labels, "Si"));
    EXPECT_FALSE(hasElement(labels, "Cu"));  // excluded in the settings' library
    EXPECT_EQ(snapshot.value(QStringLiteral("calCToE")).toList().at(1).toDouble(), kGain);
    persistence::PersistedSpectrumResult stored = storedResult(root, "p-1");
    EXPECT_EQ(stored.quantStatus, "blocked");
    EXPECT_EQ(stored.analysisMethod, "none");
    EXPECT_EQ(stored.calibrationSlopeKevPerChannel, kGain);
    EXPECT_TRUE(std::any_of(stored.elementRows.begin(), stored.elementRows.end(),
                            [](const auto& row) { return row.elementSymbol == "Fe"; }));

    // Quantification on demand, by method change and by re-run.
    ASSERT_TRUE(analysis.setAnalysisMethod(QStringLiteral("zaf")));
    ASSERT_TRUE(settled(controller));
    snapshot = analysis.analysisSnapshot();
    EXPECT_EQ(snapshot.value(QStringLiteral("analysisMethod")).toString(), QStringLiteral("zaf"));
    EXPECT_TRUE(hasElement(snapshot.value(QStringLiteral("quantResultRows")).toList(), "Fe"));
    // Both tables give rates as counts over p-1's 10 s of live time, so that they compare.
    for (const char* list : {"quantResultRows", "identificationRows"}) {
        const bool quant = std::string_view(list) == "quantResultRows";
        for (const QVariant& entry : snapshot.value(QString::fromLatin1(list)).toList()) {
            const QVariantMap row = entry.toMap();
            const double counts = row.value(quant ? QStringLiteral("netCounts") : QStringLiteral("counts")).toDouble();
            const double rate = row.value(quant ? QStringLiteral("netCountRate") : QStringLiteral("countRate")).toDouble();
            EXPECT_NEAR(rate, counts / 10.0, 1e-9 * std::max(1.0, counts)) << list;
            if (quant && row.value(QStringLiteral("element")).toString() == QStringLiteral("Fe")) {
                EXPECT_GT(counts, 0.0);
            }
        }
    }
    ASSERT_TRUE(analysis.reanalyze(QStringLiteral("p-2")));
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(analysis.selectedProfileId(), QStringLiteral("p-2"));
    EXPECT_TRUE(hasElement(analysis.analysisSnapshot().value(QStringLiteral("quantResultRows")).toList(), "Fe"));
    EXPECT_EQ(storedResult(root, "p-2").analysisMethod, "zaf");

    // Analyse-all: the points have fitted results, only the line is left; a second request
    // during the batch changes nothing.
    std::vector<std::tuple<bool, int, int>> progress;
    QObject::connect(&analysis, &AnalysisActionHandler::analyzeBatchProgressChanged, &analysis, [&] {
        progress.emplace_back(analysis.analyzeBatchRunning(), analysis.analyzeBatchDone(), analysis.analyzeBatchTotal());
    });
    ASSERT_TRUE(analysis.analyzeAll());
    EXPECT_TRUE(analysis.analyzeAll());
    ASSERT_TRUE(waitUntil([&] { return !analysis.analyzeBatchRunning(); }));
    const std::vector<std::tuple<bool, int, int>> expected = {{true, 0, 1}, {true, 1, 1}, {false, 1, 1}};
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(countStarting(log, "analysis", "analyzeAll batch completed, total=1"), 1U);
    EXPECT_EQ(storedResult(root, "l-1").analysisMethod, "zaf");
    // The report content, refreshed once at the end of the batch, shows the line's new result.
    const QVariantList reported =
        controller.reportActions().reportContentSnapshot().value(QStringLiteral("analysisObjects")).toList();
    QString lineMethod;
    for (const QVariant& object : reported) {
        if (object.toMap().value(QStringLiteral("geometryId")).toString() == QStringLiteral("l-1")) {
            lineMethod = object.toMap().value(QStringLiteral("analysisMethod")).toString();
        }
    }
    EXPECT_EQ(lineMethod, QStringLiteral("zaf"));
    // Nothing is stale now: the next batch analyses nothing and still completes.
    ASSERT_TRUE(analysis.analyzeAll());
    ASSERT_TRUE(waitUntil([&] { return countStarting(log, "analysis", "analyzeAll batch completed, total=0") == 1U; }));
}

// Quantified results come back with the project: the stored figures and maps at once, the fit
// computed again in the background, and nothing written by reopening.
TEST_F(ControllerAnalysisTest, AReopenedProjectShowsItsLastQuantificationAndMaps) {
    DesktopAppController controller(settingsPath);
    AnalysisActionHandler& analysis = controller.analysisActions();
    createProject(controller, QStringLiteral("重开"));
    const QString reopened = controller.projectActions().projectOverviewSnapshot().value(QStringLiteral("projectRoot")).toString();
    const fs::path root = foundation::path_from_utf8(reopened.toStdString());
    for (const auto& [id, shape] : {std::pair{"p-1", "point"}, std::pair{"a-1", "box"}}) {
        controller.imageActions().upsertRoiOverlay(QVariantMap{
            {QStringLiteral("roiId"), QString::fromLatin1(id)}, {QStringLiteral("kind"), QStringLiteral("roi")},
            {QStringLiteral("shape"), QString::fromLatin1(shape)}, {QStringLiteral("x1"), 10}, {QStringLiteral("y1"), 10},
            {QStringLiteral("x2"), 40}, {QStringLiteral("y2"), 40}, {QStringLiteral("imageWidth"), 512},
            {QStringLiteral("imageAssetId"), QStringLiteral("asset-1")}});
    }
    // The area's map scan was quantified in an earlier session; its figures are not what this
    // spectrum gives today, so they show that the stored ones are kept.
    persistence::PersistedSpectrumResult area = storedSpectrum("a-1", 20.0);
    area.analysisMethod = "zaf";
    area.quantStatus = "ready";
    area.elementRows = {{"Fe", "Kalpha", 70.0, 0.01, 68.0, 6.4}, {"Si", "Kalpha", 30.0, 0.02, 32.0, 1.74}};
    for (const char* element : {"Fe", "Si"}) {
        area.elementMaps.push_back({element, element, element, "heatmap", 2, 2, {0, 1}, {0, 1}, {1, 2, 3, 4}, "counts",
                                    1, 4});
    }
    createProject(controller, QStringLiteral("另一个"));
    {
        workstation::ProjectEntryController other(dir / "other-history.json");
        ASSERT_TRUE(other.open_project(root).success);
        ASSERT_TRUE(other.save_spectrum_result(storedSpectrum("p-1", 10.0)).success);
        ASSERT_TRUE(other.save_spectrum_result(area).success);
    }
    ASSERT_TRUE(controller.projectActions().openProject(reopened));
    ASSERT_TRUE(waitUntil([&] { return !analysis.analyzeBatchRunning(); }));  // a-1 restored and refitted
    ASSERT_TRUE(analysis.selectProfile(QStringLiteral("p-1")));
    ASSERT_TRUE(settled(controller));
    ASSERT_TRUE(analysis.setAnalysisMethod(QStringLiteral("zaf")));
    ASSERT_TRUE(settled(controller));
    const QVariantList quantified = analysis.analysisSnapshot().value(QStringLiteral("quantResultRows")).toList();
    ASSERT_TRUE(hasElement(quantified, "Fe"));

    createProject(controller, QStringLiteral("第三个"));
    const std::string document = fileText(root / "project.xml");
    const std::string storedTime = storedResult(root, "p-1").acquiredAt;
    std::vector<std::tuple<bool, int, int>> progress;
    QObject::connect(&analysis, &AnalysisActionHandler::analyzeBatchProgressChanged, &analysis, [&] {
        progress.emplace_back(analysis.analyzeBatchRunning(), analysis.analyzeBatchDone(), analysis.analyzeBatchTotal());
    });
    ASSERT_TRUE(controller.projectActions().openProject(reopened));

    // At once, before the fit is back: both objects analysed, with their stored figures.
    EXPECT_TRUE(analysis.analyzeBatchRunning());
    const QVariantList profiles = analysis.analysisProfiles();
    for (const char* id : {"p-1", "a-1"}) {
        SCOPED_TRACE(id);
        const QVariantMap row = byId(profiles, QString::fromLatin1(id));
        EXPECT_TRUE(row.value(QStringLiteral("hasIdentification")).toBool());
        EXPECT_EQ(row.value(QStringLiteral("status")).toString(), QStringLiteral("ready"));
    }
    const auto expectStored = [&](const char* id, const QVariantList& rows, int maps) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(analysis.selectProfile(QString::fromLatin1(id)));
        ASSERT_TRUE(settled(controller));
        const QVariantMap snapshot = analysis.analysisSnapshot();
        EXPECT_EQ(snapshot.value(QStringLiteral("analysisMethod")).toString(), QStringLiteral("zaf"));
        EXPECT_EQ(snapshot.value(QStringLiteral("quantStatus")).toString(), QStringLiteral("ready"));
        const QVariantList shown = snapshot.value(QStringLiteral("quantResultRows")).toList();
        ASSERT_EQ(shown.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            for (const char* field : {"element", "line"}) {
                EXPECT_EQ(shown[i].toMap().value(QLatin1String(field)), rows[i].toMap().value(QLatin1String(field)));
            }
            EXPECT_NEAR(shown[i].toMap().value(QStringLiteral("weightPercent")).toDouble(),
                        rows[i].toMap().value(QStringLiteral("weightPercent")).toDouble(), 1e-9);
        }
        EXPECT_EQ(snapshot.value(QStringLiteral("elementMaps")).toList().size(), maps);
        EXPECT_FALSE(snapshot.value(QStringLiteral("peakLabels")).toList().isEmpty());
    };
    const QVariantList areaRows{QVariantMap{{QStringLiteral("element"), QStringLiteral("Fe")},
                                            {QStringLiteral("line"), QStringLiteral("Kalpha")},
                                            {QStringLiteral("weightPercent"), 70.0}},
                                QVariantMap{{QStringLiteral("element"), QStringLiteral("Si")},
                                            {QStringLiteral("line"), QStringLiteral("Kalpha")},
                                            {QStringLiteral("weightPercent"), 30.0}}};
    expectStored("p-1", quantified, 0);
    expectStored("a-1", areaRows, 2);

    // Then the fit, one object per turn, without changing what the stored result says.
    ASSERT_TRUE(waitUntil([&] { return !analysis.analyzeBatchRunning(); }));
    const std::vector<std::tuple<bool, int, int>> expected = {{true, 0, 2}, {true, 1, 2}, {true, 2, 2}, {false, 2, 2}};
    EXPECT_EQ(progress, expected);
    for (const char* id : {"p-1", "a-1"}) {
        EXPECT_TRUE(byId(analysis.analysisProfiles(), QString::fromLatin1(id)).value(QStringLiteral("hasFittedSpectrum")).toBool()) << id;
    }
    expectStored("p-1", quantified, 0);
    EXPECT_FALSE(analysis.analysisSnapshot().value(QStringLiteral("fittedCounts")).toList().isEmpty());
    expectStored("a-1", areaRows, 2);
    EXPECT_EQ(fileText(root / "project.xml"), document);
    EXPECT_EQ(storedResult(root, "p-1").analysisMethod, "zaf");
    EXPECT_EQ(storedResult(root, "p-1").acquiredAt, storedTime);
    EXPECT_EQ(countStarting(log, "analysis", "stored result refit failed"), 0U);
}

TEST_F(ControllerAnalysisTest, TheElementSelectionIsStoredWithTheProjectAndReanalysesTheSelection) {
    DesktopAppController controller(settingsPath);

    // The catalogue's 119 elements with the library's include and exclude lists.
    QVariantList entries = controller.shellBridge()->elementSelectionEntries();
    ASSERT_EQ(entries.size(), 119);
    const auto stateOf = [&entries](const char* symbol) {
        for (const QVariant& e : entries) {
            if (e.toMap().value(QStringLiteral("symbol")).toString() == QLatin1String(symbol)) {
                return e.toMap().value(QStringLiteral("userState")).toString();
            }
        }
        return QString();
    };
    EXPECT_EQ(stateOf("Fe"), QStringLiteral("include"));
    EXPECT_EQ(stateOf("Cu"), QStringLiteral("exclude"));
    EXPECT_EQ(stateOf("Ni"), QStringLiteral("unselected"));
    EXPECT_EQ(entries.at(118).toMap().value(QStringLiteral("symbol")).toString(), QStringLiteral("Uue"));
    EXPECT_EQ(entries.at(25).toMap().value(QStringLiteral("atomicNumber")).toInt(), 26);

    const fs::path root = reopenedProjectWithResults(controller);
    ASSERT_TRUE(controller.analysisActions().selectProfile(QStringLiteral("p-1")));
    ASSERT_TRUE(settled(controller));
    const std::string before = fileText(root / "project.xml");

    // A user change is stored at once and the selected object is analysed again.
    QSignalSpy republished(&controller.analysisActions(), &AnalysisActionHandler::analysisSnapshotChanged);
    ASSERT_TRUE(controller.elementSelectionActions().setElementState(QStringLiteral("Ni"), QStringLiteral("include")));
    ASSERT_TRUE(settled(controller));
    const std::string after = fileText(root / "project.xml");
    EXPECT_NE(after, before);
    EXPECT_GE(republished.count(), 1);
    EXPECT_EQ(controller.analysisActions().selectedProfileId(), QStringLiteral("p-1"));

    // Reopening applies the stored selection without writing it back.
    ASSERT_TRUE(controller.projectActions().openProject(q(root)));
    EXPECT_EQ(fileText(root / "project.xml"), after);
    entries = controller.shellBridge()->elementSelectionEntries();
    EXPECT_EQ(stateOf("Ni"), QStringLiteral("include"));
    EXPECT_EQ(countStarting(log, "project", "failed to persist element selection"), 0U);

    // The lines an element may be confused with.
    const QVariantList confusable = controller.elementSelectionActions().confusableElements(QStringLiteral("S"));
    ASSERT_FALSE(confusable.isEmpty());
    EXPECT_TRUE(confusable.front().toMap().contains(QStringLiteral("symbol")));
    EXPECT_TRUE(confusable.front().toMap().contains(QStringLiteral("confirmLine")));
}

// A new project starts from the working selection; opening a project shows its stored selection,
// or the library defaults when it never stored one, and writes nothing back.
TEST_F(ControllerAnalysisTest, AProjectSwitchShowsThatProjectsElementSelection) {
    DesktopAppController controller(settingsPath);
    const auto stateOf = [&controller](const char* symbol) {
        for (const QVariant& e : controller.shellBridge()->elementSelectionEntries()) {
            if (e.toMap().value(QStringLiteral("symbol")).toString() == QLatin1String(symbol)) {
                return e.toMap().value(QStringLiteral("userState")).toString();
            }
        }
        return QString();
    };
    const auto openRoot = [&controller] {
        return controller.projectActions().projectOverviewSnapshot().value(QStringLiteral("projectRoot")).toString();
    };
    const auto expectStates = [&stateOf](const char* ni, const char* fe) {
        EXPECT_EQ(stateOf("Ni"), QLatin1String(ni));
        EXPECT_EQ(stateOf("Fe"), QLatin1String(fe));
        EXPECT_EQ(stateOf("Cu"), QStringLiteral("exclude"));
    };

    createProject(controller, QStringLiteral("已选"));
    const QString chosen = openRoot();
    ASSERT_TRUE(controller.elementSelectionActions().setElementState(QStringLiteral("Ni"), QStringLiteral("include")));
    ASSERT_TRUE(controller.elementSelectionActions().setElementState(QStringLiteral("Fe"), QStringLiteral("exclude")));

    createProject(controller, QStringLiteral("新建"));
    ASSERT_NE(openRoot(), chosen);
    {
        SCOPED_TRACE("new project");
        expectStates("include", "exclude");
    }

    // A project created elsewhere, without a selection of its own.
    const fs::path bare = dir / "bare";
    {
        workstation::ProjectEntryController other(dir / "other-history.json");
        models::ProjectMetadata metadata;
        metadata.projectId = "bare";
        metadata.displayName = "bare";
        metadata.projectRoot = foundation::path_to_utf8(bare);
        workstation::ProjectCreateOptions options;
        options.sampleName = "样品";
        options.areaName = "A";
        ASSERT_TRUE(other.create_project(metadata, options).success);
    }
    const std::string bareDocument = fileText(bare / "project.xml");
    ASSERT_TRUE(controller.projectActions().openProject(q(bare)));
    {
        SCOPED_TRACE("project without a stored selection");
        expectStates("unselected", "include");
    }
    EXPECT_EQ(fileText(bare / "project.xml"), bareDocument);

    ASSERT_TRUE(controller.projectActions().openProject(chosen));
    {
        SCOPED_TRACE("project with a stored selection");
        expectStates("include", "exclude");
    }
    EXPECT_EQ(countStarting(log, "project", "failed to persist element selection"), 0U);
}

// The live panel names no element from too few counts: a guess from a spot's first second
// never reaches the page or the element selection.
TEST_F(ControllerAnalysisTest, TheLivePanelWaitsForEnoughCounts) {
    DesktopAppController controller(settingsPath);
    const std::vector<double> steel = steelOnGlass();
    const double steelTotal = std::accumulate(steel.begin(), steel.end(), 0.0);
    // The spectrum's shape with `total` counts in all, as the acquisition page shows it once its
    // pass ended.
    const auto live = [&](double total) {
        QVariantList counts;
        for (const double c : steel) {
            counts.append(c * total / steelTotal);
        }
        QVariantMap snapshot{{QStringLiteral("spectrumCounts"), counts}, {QStringLiteral("liveTime"), 1.0}};
        controller.livePasses().enrich(snapshot, {}, true);
        controller.acquisitionActions().setAcquisitionSnapshot(snapshot);
        EXPECT_TRUE(waitUntil([&] { return !controller.livePasses().busy(); }));
        return controller.acquisitionActions().acquisitionSnapshot();
    };
    const auto level = [](const QVariantMap& snapshot) {
        return snapshot.value(QStringLiteral("sufficiency")).toMap().value(QStringLiteral("level")).toString();
    };
    const models::ElementSelectionSnapshot selectionBefore = controller.elementSelectionActions().currentSelection();

    const QVariantMap few = live(500.0);
    EXPECT_EQ(level(few), QStringLiteral("insufficient"));
    for (const char* key : {"peakLabels", "detectedElements", "liveQuantRows"}) {
        EXPECT_TRUE(few.value(QString::fromLatin1(key)).toList().isEmpty()) << key;
    }
    EXPECT_EQ(controller.elementSelectionActions().currentSelection(), selectionBefore);
}

// The elements of one result in every view: the identification table lists what the
// quantification lists (Mn, whose K-alpha lies in Cr K-beta's peak), the live panel names the
// same elements for the same counts, and the element selection marks the elements of the object
// in view, not those of the last object analysed, and shows one of them in its detail card.
// A spectrum shown again keeps the calibration its analysis reads.
TEST_F(ControllerAnalysisTest, EveryViewNamesTheElementsOfTheObjectInView) {
    settings::SettingsSnapshot defaults = offlineSettings();
    ASSERT_TRUE(settings::save_settings_file(settingsPath, defaults));
    DesktopAppController controller(settingsPath);
    // The simulator's steel and its alumina inclusion at 20 kV on the instrument's calibration,
    // and the steel imported from an instrument of 10 eV a channel.
    const auto specimen = [](std::vector<tyx::testing::SyntheticComponent> composition, double channelEv) {
        tyx::testing::SyntheticSpectrumOptions options;
        options.composition = std::move(composition);
        options.beam_kv = 20.0;
        options.offset_ev = channelEv == 10.0 ? 0.0 : 0.168;
        options.channel_width_ev = channelEv;
        options.quadratic_ev = channelEv == 10.0 ? 0.0 : -5.38e-6;
        options.total_counts = 2e5;
        options.count_rate_cps = 2e4;
        return tyx::testing::make_synthetic_spectrum(options);
    };
    const std::vector<tyx::testing::SyntheticComponent> steelComposition{
        {"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.09}, {"Mn", 0.02}, {"Si", 0.01}};
    const tyx::testing::SyntheticSpectrum steel = specimen(steelComposition, 4.8894);
    const tyx::testing::SyntheticSpectrum alumina = specimen({{"Al", 0.53}, {"O", 0.47}}, 4.8894);
    const tyx::testing::SyntheticSpectrum imported = specimen(steelComposition, 10.0);

    createProject(controller, QStringLiteral("钢与夹杂"));
    const fs::path root = foundation::path_from_utf8(
        controller.projectActions().projectOverviewSnapshot().value(QStringLiteral("projectRoot")).toString().toStdString());
    for (const char* id : {"steel", "inclusion", "imported"}) {
        controller.imageActions().upsertRoiOverlay(QVariantMap{
            {QStringLiteral("roiId"), QString::fromLatin1(id)}, {QStringLiteral("kind"), QStringLiteral("roi")},
            {QStringLiteral("shape"), QStringLiteral("point")}, {QStringLiteral("x1"), 10}, {QStringLiteral("y1"), 10},
            {QStringLiteral("imageWidth"), 512}, {QStringLiteral("imageAssetId"), QStringLiteral("asset-1")}});
    }
    createProject(controller, QStringLiteral("另一个"));
    {
        workstation::ProjectEntryController other(dir / "other-history.json");
        ASSERT_TRUE(other.open_project(root).success);
        for (const auto& [id, spectrum] :
             {std::pair{"steel", &steel}, std::pair{"inclusion", &alumina}, std::pair{"imported", &imported}}) {
            persistence::PersistedSpectrumResult result;
            result.geometryId = id;
            result.acquiredAt = "2026-12-01T08:00:00.000Z";
            result.liveTimeSeconds = spectrum->live_time_s;
            result.counts = spectrum->counts;
            result.channelCount = std::int64_t(spectrum->counts.size());
            result.calibrationSlopeKevPerChannel = spectrum == &imported ? 0.01 : 0.0;
            ASSERT_TRUE(other.save_spectrum_result(result).success);
        }
    }
    ASSERT_TRUE(controller.projectActions().openProject(q(root)));

    const auto elementsOf = [](const QVariantList& rows) {
        std::set<std::string> symbols;
        for (const QVariant& row : rows) {
            const QVariant value = row.typeId() == QMetaType::QVariantMap ? row.toMap().value(QStringLiteral("element")) : row;
            if (!value.toString().isEmpty()) {
                symbols.insert(value.toString().toStdString());
            }
        }
        return symbols;
    };
    const auto marked = [&controller] {
        std::set<std::string> symbols;
        for (const models::ElementSelectionEntry& entry : controller.elementSelectionActions().currentSelection().entries) {
            if (entry.systemState == models::ElementSystemState::Detected) {
                symbols.insert(entry.symbol);
            }
        }
        return symbols;
    };
    const auto live = [&controller](const std::vector<double>& counts) {
        QVariantList list;
        for (const double c : counts) {
            list.append(c);
        }
        // Shown on the acquisition page, which takes the pass's keys when it ends.
        QVariantMap snapshot{{QStringLiteral("spectrumCounts"), list}, {QStringLiteral("liveTime"), 10.0}};
        controller.livePasses().enrich(snapshot, {}, true);
        controller.acquisitionActions().setAcquisitionSnapshot(snapshot);
        EXPECT_TRUE(waitUntil([&controller] { return !controller.livePasses().busy(); }));
        return controller.acquisitionActions().acquisitionSnapshot();
    };

    AnalysisActionHandler& analysis = controller.analysisActions();
    ASSERT_TRUE(analysis.selectProfile(QStringLiteral("steel")));
    ASSERT_TRUE(settled(controller));
    ASSERT_TRUE(analysis.setAnalysisMethod(QStringLiteral("zaf")));
    ASSERT_TRUE(settled(controller));
    const std::set<std::string> identified = elementsOf(analysis.analysisSnapshot().value(QStringLiteral("identificationRows")).toList());
    const std::set<std::string> quantified = elementsOf(analysis.analysisSnapshot().value(QStringLiteral("quantResultRows")).toList());
    EXPECT_TRUE(identified.contains("Mn"));
    EXPECT_TRUE(std::includes(identified.begin(), identified.end(), quantified.begin(), quantified.end()));
    EXPECT_EQ(elementsOf(live(steel.counts).value(QStringLiteral("detectedElements")).toList()), identified);

    // A live pass of the inclusion marks its elements; the dialog opened over the analysis page
    // marks the selected steel point's again, and over the acquisition page the spectrum shown there.
    const QVariantMap inclusion = live(alumina.counts);
    ASSERT_TRUE(marked().contains("Al"));
    controller.shellBridge()->showElementSelectionPanel();
    EXPECT_EQ(marked(), identified);
    EXPECT_EQ(controller.elementSelectionActions().selectedSymbol(), QStringLiteral("Fe"));  // not the default Al
    ASSERT_TRUE(controller.shellBridge()->navigateTo(QStringLiteral("acquisition")));
    controller.acquisitionActions().setAcquisitionSnapshot(inclusion);
    controller.shellBridge()->showElementSelectionPanel();
    EXPECT_EQ(marked(), elementsOf(inclusion.value(QStringLiteral("detectedElements")).toList()));
    EXPECT_FALSE(marked().contains("Fe"));
    EXPECT_TRUE(marked().contains(controller.elementSelectionActions().selectedSymbol().toStdString()));

    // The imported spectrum shown on the acquisition page is read on its own calibration, as its
    // analysis reads it, not on the instrument's (twice as many channels a keV).
    ASSERT_TRUE(analysis.selectProfile(QStringLiteral("imported")));
    ASSERT_TRUE(settled(controller));
    const std::set<std::string> importedElements =
        elementsOf(analysis.analysisSnapshot().value(QStringLiteral("identificationRows")).toList());
    EXPECT_TRUE(importedElements.contains("Fe"));
    ASSERT_TRUE(controller.acquisitionActions().selectObject(QStringLiteral("imported")));
    ASSERT_TRUE(waitUntil([&controller] { return !controller.livePasses().busy(); }));
    EXPECT_EQ(elementsOf(controller.acquisitionActions().acquisitionSnapshot().value(QStringLiteral("detectedElements")).toList()),
              importedElements);
}

// Selecting an object without a result answers at once; what happens before its analysis comes
// back decides where the result goes.
enum class Meanwhile { Nothing, ObjectRemoved, AnotherSelected };

class SelectionAnalysisTest : public ControllerAnalysisTest, public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(SelectionAnalysisTest, TheResultReachesItsObjectOnlyAndNeverStealsTheSelection) {
    DesktopAppController controller(settingsPath);
    const fs::path root = reopenedProjectWithResults(controller);
    AnalysisActionHandler& analysis = controller.analysisActions();
    const auto identified = [&analysis](const char* id) {
        return byId(analysis.analysisProfiles(), QString::fromLatin1(id)).value(QStringLiteral("hasIdentification")).toBool();
    };
    QSignalSpy busy(&analysis, &AnalysisActionHandler::selectionAnalysisRunningChanged);

    // Shown at once, still being analysed: the identification has not run on this thread.
    ASSERT_TRUE(analysis.selectProfile(QStringLiteral("p-1")));
    EXPECT_TRUE(controller.selectionAnalysis().busy());
    EXPECT_TRUE(analysis.selectionAnalysisRunning());
    EXPECT_EQ(analysis.selectedProfileId(), QStringLiteral("p-1"));
    EXPECT_FALSE(identified("p-1"));

    switch (GetParam()) {
        case Meanwhile::Nothing: break;
        case Meanwhile::ObjectRemoved:
            ASSERT_TRUE(controller.imageActions().deleteRoiOverlay(QStringLiteral("p-1"), true));
            break;
        case Meanwhile::AnotherSelected:
            ASSERT_TRUE(analysis.selectProfile(QStringLiteral("p-2")));
            break;
    }
    ASSERT_TRUE(settled(controller));
    EXPECT_FALSE(analysis.selectionAnalysisRunning());
    ASSERT_GE(busy.count(), 2);

    const bool removed = GetParam() == Meanwhile::ObjectRemoved;
    const QString selected = GetParam() == Meanwhile::AnotherSelected ? QStringLiteral("p-2") : QStringLiteral("p-1");
    EXPECT_EQ(identified("p-1"), !removed);
    EXPECT_EQ(storedResult(root, "p-1").elementRows.empty(), removed);
    EXPECT_EQ(countStarting(log, "analysis", "analysis of p-1 dropped"), removed ? 1U : 0U);
    if (removed) {
        return;
    }
    // The selection is where the user left it, showing that object's own identification.
    EXPECT_EQ(analysis.selectedProfileId(), selected);
    EXPECT_TRUE(identified(selected.toLatin1().constData()));
    const QVariantMap snapshot = analysis.analysisSnapshot();
    EXPECT_EQ(snapshot.value(QStringLiteral("profileId")).toString(), selected);
    EXPECT_TRUE(hasElement(snapshot.value(QStringLiteral("peakLabels")).toList(), "Fe"));
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, SelectionAnalysisTest,
                         ::testing::Values(Meanwhile::Nothing, Meanwhile::ObjectRemoved, Meanwhile::AnotherSelected),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Meanwhile::ObjectRemoved: return std::string("ObjectRemoved");
                                 case Meanwhile::AnotherSelected: return std::string("AnotherSelected");
                                 default: return std::string("Nothing");
                             }
                         });

TEST_F(ControllerAnalysisTest, ARefusedParameterSaveIsReported) {
    // The settings file lies below a regular file: no save can succeed, not even as root.
    const fs::path blocker = dir / "not-a-folder";
    std::ofstream(blocker) << "x";
    DesktopAppController controller(blocker / "settings.xml");
    ASSERT_TRUE(controller.analysisActions().setBeamEnergy(15.0));
    EXPECT_EQ(countStarting(log, "tools", "syncAnalysisParameters: settings save rejected"), 1U);
}

}  // namespace
}  // namespace tyx::desktop
