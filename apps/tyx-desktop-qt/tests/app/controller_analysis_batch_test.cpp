// Analyse-all and the refit of a reopened project's stored results, with their analyses in the
// background: the page answers while the engine holds an analysis, the results come back one by
// one, and a result whose object, spectrum or project went meanwhile is dropped. The engine is the
// real one behind a gate the test opens. Every wait is on a condition.

#include <gtest/gtest.h>

#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/controller_analysis_maps.h"
#include "app/desktop_app_controller.h"
#include "controller_test_support.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/settings/settings_file.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

struct DesktopAppControllerTestAccess {
    static std::shared_ptr<analysis::AnalysisAdapter> engine(DesktopAppController& c) {
        return c.analysisService_.adapter;
    }
    // Before any analysis: the worker reads the service only in the tasks queued after this.
    static void setEngine(DesktopAppController& c, std::shared_ptr<analysis::AnalysisAdapter> engine) {
        c.analysisService_ = analysis::AnalysisService(std::move(engine));
    }
    // Whether the object's result held now carries a fit; none when it has no result. The page's
    // rows follow only when the refit ends.
    static std::optional<bool> resultFitted(const DesktopAppController& c, const std::string& objectId) {
        const models::AnalysisResultBundle* result = findSuccessfulBundle(c.analysis_.store.analysisResults, objectId);
        return result == nullptr ? std::nullopt : std::optional<bool>(!result->fitted_counts.empty());
    }
};

namespace {

namespace fs = std::filesystem;
using namespace controller_test;
using Access = DesktopAppControllerTestAccess;
using Progress = std::tuple<bool, int, int>;  // running, done, total

QString q(const char* text) { return QString::fromUtf8(text); }

// Once held, every analysis waits here until the test lets it through; before, each goes straight
// to the real engine. It records the object of each analysis that came while held, and fails
// the analyses of one object when told to. The acquisition page's live passes are never held:
// they are not what these tests hold, and they may reach the engine at any time.
class GatedEngine final : public analysis::AnalysisAdapter {
public:
    explicit GatedEngine(std::shared_ptr<analysis::AnalysisAdapter> inner) : inner_(std::move(inner)) {}

    models::AnalysisResultBundle analyse(const models::AnalysisRequest& request) override {
        if (request.task_id == "live-qualitative") {
            return inner_->analyse(request);
        }
        {
            std::unique_lock lock(mutex_);
            if (held_) {
                arrived_.push_back(request.object_id);
                // Bounded: a failing test never leaves the worker, and so the controller's end, waiting.
                released_.wait_for(lock, std::chrono::seconds(60), [this] { return !held_ || passes_ > 0; });
                if (held_ && passes_ > 0) {
                    --passes_;
                }
            }
            if (request.object_id == failing_) {
                throw std::runtime_error("detector response missing");
            }
        }
        return inner_->analyse(request);
    }
    std::vector<models::ConfusableElementRow> confusable_elements(
        const std::string& element, const analysis::ConfusableSearchOptions& options) override {
        return inner_->confusable_elements(element, options);
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // One held analysis goes on; the engine stays held for the next.
    void letOneThrough() {
        {
            std::lock_guard lock(mutex_);
            ++passes_;
        }
        released_.notify_all();
    }
    void failFor(std::string objectId) {
        std::lock_guard lock(mutex_);
        failing_ = std::move(objectId);
    }
    // The objects of the analyses that reached the engine while it was held, in order.
    std::vector<std::string> arrived() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    std::shared_ptr<analysis::AnalysisAdapter> inner_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::vector<std::string> arrived_;
    std::string failing_;
    bool held_ = false;
    int passes_ = 0;
};

class AnalyzeAllTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeController();
        root = reopenedProjectWithStoredSpectra();
    }

    void makeController() {
        settings::SettingsSnapshot snapshot = offlineSettings();
        ASSERT_TRUE(settings::save_settings_file(settingsPath, snapshot));
        controller = std::make_unique<DesktopAppController>(settingsPath);
        engine = std::make_shared<GatedEngine>(Access::engine(*controller));
        Access::setEngine(*controller, engine);
        QObject::connect(&analysis(), &AnalysisActionHandler::analyzeBatchProgressChanged, &analysis(), [this] {
            progress.emplace_back(analysis().analyzeBatchRunning(), analysis().analyzeBatchDone(),
                                  analysis().analyzeBatchTotal());
        });
    }

    void TearDown() override {
        engine->open();  // an analysis still held ends, so that the controller's queue can be joined
        controller.reset();
    }

    AnalysisActionHandler& analysis() { return controller->analysisActions(); }

    QString projectForm(const char* name) const {
        return QStringLiteral(R"({"displayName":"%1","saveLocation":"%2","sampleName":"钢",)"
                              R"("areaName":"A","microscopeModel":"SEM-1","acceleratingVoltage":"20"})")
            .arg(q(name), controller_test::q(dir.path()));
    }

    // Steel measured at 10 eV a channel.
    static std::vector<double> steel(double totalCounts) {
        tyx::testing::SyntheticSpectrumOptions options;
        options.composition = {{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.09}, {"Mn", 0.02}, {"Si", 0.01}};
        options.beam_kv = 20.0;
        options.channels = 2048;
        options.total_counts = totalCounts;
        return tyx::testing::make_synthetic_spectrum(options).counts;
    }

    // Points p-1, p-2 and p-3, each with a stored spectrum and no analysis, opened again after
    // another project was open: all three wait for analyse-all, which takes p-3 first. Quantified,
    // each stored result carries kStoredFigures and no fit, and the engine is held before the
    // project opens: the refit's first analysis waits there.
    fs::path reopenedProjectWithStoredSpectra(bool quantified = false) {
        EXPECT_TRUE(controller->projectActions().createProject(projectForm("批量")));
        const fs::path projectRoot = foundation::path_from_utf8(
            controller->projectActions().projectOverviewSnapshot().value(q("projectRoot")).toString().toStdString());
        for (const char* id : ids) {
            controller->imageActions().upsertRoiOverlay(
                {{q("roiId"), q(id)}, {q("kind"), q("roi")}, {q("shape"), q("point")}, {q("x1"), 10}, {q("y1"), 10},
                 {q("imageWidth"), 512}, {q("imageAssetId"), q("asset-1")}});
        }
        EXPECT_TRUE(controller->projectActions().createProject(projectForm("另一个")));
        {
            workstation::ProjectEntryController other(dir / "other-history.json");
            EXPECT_TRUE(other.open_project(projectRoot).success);
            for (const char* id : ids) {
                persistence::PersistedSpectrumResult result;
                result.geometryId = id;
                result.acquiredAt = "2026-12-01T08:00:00.000Z";
                result.liveTimeSeconds = 10.0;
                result.counts = steel(2e5);
                result.channelCount = 2048;
                result.calibrationSlopeKevPerChannel = 0.01;
                if (quantified) {
                    result.analysisMethod = "zaf";
                    result.quantStatus = "ready";
                    // Not what the spectrum gives today: they show that the stored figures stay.
                    result.elementRows = {{"Fe", "Kalpha", 70.0, 0.01, 68.0, 6.4},
                                          {"Si", "Kalpha", 30.0, 0.02, 32.0, 1.74}};
                }
                EXPECT_TRUE(other.save_spectrum_result(result).success);
            }
        }
        if (quantified) {
            engine->hold();
        }
        EXPECT_TRUE(controller->projectActions().openProject(controller_test::q(projectRoot)));
        return projectRoot;
    }

    persistence::PersistedSpectrumResult storedResult(const std::string& id) {
        return controller_test::storedResult(dir / "reader-history.json", root, id);
    }
    bool storedWithElements(const std::string& id) { return !storedResult(id).elementRows.empty(); }

    QVariantMap profile(const char* id) {
        for (const QVariant& row : analysis().analysisProfiles()) {
            if (row.toMap().value(q("id")).toString() == q(id)) {
                return row.toMap();
            }
        }
        return {};
    }
    bool fitted(const char* id) { return profile(id).value(q("hasFittedSpectrum")).toBool(); }

    // The object, selected, shows the figures stored with it (Fe 70 and Si 30 weight percent).
    bool showsStoredFigures(const char* id) {
        EXPECT_TRUE(analysis().selectProfile(q(id)));
        const QVariantList rows = analysis().analysisSnapshot().value(q("quantResultRows")).toList();
        const auto is = [&rows](qsizetype i, const char* element, double weightPercent) {
            const QVariantMap row = rows[i].toMap();
            return row.value(q("element")).toString() == q(element) &&
                   std::abs(row.value(q("weightPercent")).toDouble() - weightPercent) < 1e-9;
        };
        return rows.size() == 2 && is(0, "Fe", 70.0) && is(1, "Si", 30.0);
    }

    // The batch started with the engine held, once its first analysis reached the engine. The
    // acquisition page's pass over the opened project's first spectrum ends first: it is not the
    // batch's.
    void startHeldBatch() {
        ASSERT_TRUE(waitUntil([&] { return !controller->livePasses().busy(); }));
        engine->hold();
        ASSERT_TRUE(analysis().analyzeAll());
        ASSERT_TRUE(waitUntil([&] { return engine->arrived().size() == 1U; }));
        EXPECT_EQ(engine->arrived().front(), "p-3");
    }

    static constexpr const char* ids[] = {"p-1", "p-2", "p-3"};
    testing::TempDir dir{"controller-analyze-all"};
    fs::path settingsPath = dir / "settings.xml";
    testing::LogRecordCapture log;
    std::shared_ptr<GatedEngine> engine;
    std::unique_ptr<DesktopAppController> controller;
    fs::path root;
    std::vector<Progress> progress;
};

// While the engine holds the batch's analysis the GUI thread goes on: a timer fires and a
// selection is shown at once. The results come back one by one, advance the progress and are
// stored; the selection's own analysis, asked for during the batch, does not replace the batch's
// later full analysis of the same object.
TEST_F(AnalyzeAllTest, ResultsComeBackOneByOneWhileThePageAnswers) {
    startHeldBatch();
    bool ticked = false;
    QTimer::singleShot(0, controller->contextObject(), [&ticked] { ticked = true; });
    ASSERT_TRUE(waitUntil([&] { return ticked; }));
    ASSERT_TRUE(analysis().selectProfile(q("p-1")));
    EXPECT_EQ(analysis().selectedProfileId(), q("p-1"));
    EXPECT_EQ(analysis().analysisSnapshot().value(q("profileId")).toString(), q("p-1"));
    EXPECT_TRUE(analysis().analyzeBatchRunning());
    EXPECT_EQ(progress, std::vector<Progress>{Progress(true, 0, 3)});
    EXPECT_EQ(engine->arrived().size(), 1U);  // one analysis at a time
    for (const char* id : ids) {
        EXPECT_FALSE(fitted(id)) << id;
    }

    engine->open();
    ASSERT_TRUE(waitUntil([&] { return !analysis().analyzeBatchRunning() && !controller->selectionAnalysis().busy(); }));
    const std::vector<Progress> expected = {{true, 0, 3}, {true, 1, 3}, {true, 2, 3}, {true, 3, 3}, {false, 3, 3}};
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(countStarting(log, "analysis", "analyzeAll batch completed, total=3"), 1U);
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(fitted(id));
        EXPECT_TRUE(storedWithElements(id));
    }
    EXPECT_EQ(analysis().selectedProfileId(), q("p-1"));
    EXPECT_FALSE(analysis().analysisSnapshot().value(q("fittedCounts")).toList().isEmpty());
    // Nothing is left: the next batch analyses nothing and still ends.
    ASSERT_TRUE(analysis().analyzeAll());
    ASSERT_TRUE(waitUntil([&] { return countStarting(log, "analysis", "analyzeAll batch completed, total=0") == 1U; }));
}

// A project closed while the batch's analysis runs ends the batch at once; the result is dropped
// when it comes back, the objects after it are never analysed, and the project open now is left
// as it is and can run a batch of its own.
TEST_F(AnalyzeAllTest, AProjectClosedMidBatchDropsTheRest) {
    startHeldBatch();
    ASSERT_TRUE(controller->projectActions().createProject(projectForm("下一个")));
    EXPECT_FALSE(analysis().analyzeBatchRunning());
    const fs::path next = foundation::path_from_utf8(
        controller->projectActions().projectOverviewSnapshot().value(q("projectRoot")).toString().toStdString());
    const std::string nextDocument = fileText(next / "project.xml");

    engine->open();
    ASSERT_TRUE(waitUntil(
        [&] { return countStarting(log, "analysis", "analyzeAll: analysis of p-3 dropped: its project closed") == 1U; }));
    EXPECT_EQ(engine->arrived().size(), 1U);
    EXPECT_EQ(countStarting(log, "analysis", "analyzeAll batch completed"), 0U);
    EXPECT_FALSE(analysis().analyzeBatchRunning());
    EXPECT_EQ(fileText(next / "project.xml"), nextDocument);
    for (const char* id : ids) {
        EXPECT_FALSE(storedWithElements(id)) << id;
    }

    ASSERT_TRUE(analysis().analyzeAll());
    ASSERT_TRUE(waitUntil([&] { return countStarting(log, "analysis", "analyzeAll batch completed, total=0") == 1U; }));
}

// What happened to p-3, whose analysis runs first, before its result came back.
enum class Meanwhile { ObjectRemoved, SpectrumReplaced, AnalysisFailed };
struct MeanwhileCase {
    const char* name;
    Meanwhile what;
    const char* logged;  // the line that tells p-3's end
};

class AnalyzeAllMeanwhileTest : public AnalyzeAllTest, public ::testing::WithParamInterface<MeanwhileCase> {};

// p-3's result is not taken, nor shown as its analysis; it is counted, and the batch goes on
// to the others and ends as always.
TEST_P(AnalyzeAllMeanwhileTest, TheBatchMovesOnWithoutThatResult) {
    if (GetParam().what == Meanwhile::AnalysisFailed) {
        engine->failFor("p-3");
    }
    startHeldBatch();
    switch (GetParam().what) {
        case Meanwhile::ObjectRemoved:
            ASSERT_TRUE(controller->imageActions().deleteRoiOverlay(q("p-3"), true));
            break;
        case Meanwhile::SpectrumReplaced: {
            QVariantList counts;
            for (const double c : steel(4e5)) {
                counts.append(c);
            }
            ASSERT_TRUE(controller->acquisition().rebuildSnapshot(
                {{q("active"), false}, {q("state"), q("completed")}, {q("liveTime"), 20.0}, {q("spectrumCounts"), counts}},
                "p-3"));
            break;
        }
        case Meanwhile::AnalysisFailed: break;
    }
    engine->open();
    ASSERT_TRUE(waitUntil([&] { return !analysis().analyzeBatchRunning(); }));
    const std::vector<Progress> expected = {{true, 0, 3}, {true, 1, 3}, {true, 2, 3}, {true, 3, 3}, {false, 3, 3}};
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(countStarting(log, "analysis", GetParam().logged), 1U);
    EXPECT_EQ(countStarting(log, "analysis", "analyzeAll batch completed, total=3"), 1U);
    EXPECT_TRUE(fitted("p-1"));
    EXPECT_TRUE(fitted("p-2"));
    EXPECT_FALSE(fitted("p-3"));
    EXPECT_FALSE(profile("p-3").value(q("hasIdentification")).toBool());
    EXPECT_FALSE(storedWithElements("p-3"));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AnalyzeAllMeanwhileTest,
    ::testing::Values(
        MeanwhileCase{"ObjectRemoved", Meanwhile::ObjectRemoved,
                      "analyzeAll: analysis of p-3 dropped: its spectrum or the object went"},
        MeanwhileCase{"SpectrumReplaced", Meanwhile::SpectrumReplaced,
                      "analyzeAll: analysis of p-3 dropped: its spectrum or the object went"},
        MeanwhileCase{"AnalysisFailed", Meanwhile::AnalysisFailed, "analyzeAll: analyze failed for p-3"}),
    [](const ::testing::TestParamInfo<MeanwhileCase>& info) { return std::string(info.param.name); });

// The refit of a reopened project's stored results: its project was opened with the engine held,
// and the refit's first analysis, p-1's, waits there.
class StoredRefitTest : public AnalyzeAllTest {
protected:
    void SetUp() override {
        makeController();
        root = reopenedProjectWithStoredSpectra(true);
        ASSERT_TRUE(waitUntil([&] { return engine->arrived().size() == 1U; }));
        EXPECT_EQ(engine->arrived().front(), "p-1");
    }
};

// While the engine holds a refit the GUI thread goes on: a timer fires and a selection shows the
// stored figures at once. The refits reach the engine one at a time in the order the objects were
// restored; their fits come back and show, beside the stored figures, and nothing is written.
// Analyse-all pressed meanwhile adds nothing to the running refit.
TEST_F(StoredRefitTest, TheFitsComeBackOneByOneWhileThePageAnswers) {
    const std::string document = fileText(root / "project.xml");
    bool ticked = false;
    QTimer::singleShot(0, controller->contextObject(), [&ticked] { ticked = true; });
    ASSERT_TRUE(waitUntil([&] { return ticked; }));
    EXPECT_TRUE(showsStoredFigures("p-2"));
    EXPECT_EQ(analysis().selectedProfileId(), q("p-2"));
    EXPECT_TRUE(analysis().analyzeBatchRunning());
    EXPECT_TRUE(analysis().analyzeAll());
    EXPECT_EQ(progress, std::vector<Progress>{Progress(true, 0, 3)});
    for (const char* id : ids) {
        EXPECT_FALSE(fitted(id)) << id;
    }

    engine->letOneThrough();
    ASSERT_TRUE(waitUntil([&] { return engine->arrived().size() == 2U; }));
    EXPECT_EQ(Access::resultFitted(*controller, "p-1"), true);
    EXPECT_EQ(Access::resultFitted(*controller, "p-2"), false);
    engine->letOneThrough();
    ASSERT_TRUE(waitUntil([&] { return engine->arrived().size() == 3U; }));
    EXPECT_EQ(engine->arrived(), (std::vector<std::string>{"p-1", "p-2", "p-3"}));
    engine->open();
    ASSERT_TRUE(waitUntil([&] { return !analysis().analyzeBatchRunning() && !controller->selectionAnalysis().busy(); }));
    const std::vector<Progress> expected = {{true, 0, 3}, {true, 1, 3}, {true, 2, 3}, {true, 3, 3}, {false, 3, 3}};
    EXPECT_EQ(progress, expected);
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(fitted(id));
        EXPECT_TRUE(showsStoredFigures(id));
        EXPECT_FALSE(analysis().analysisSnapshot().value(q("fittedCounts")).toList().isEmpty());
        EXPECT_EQ(storedResult(id).analysisMethod, "zaf");
    }
    EXPECT_EQ(countStarting(log, "analysis", "analyzeAll batch completed"), 0U);
    EXPECT_EQ(countStarting(log, "analysis", "stored result refit failed"), 0U);
    EXPECT_EQ(fileText(root / "project.xml"), document);
}

// A project closed while a refit runs ends the refit at once: the progress is off, the fit that
// comes back is dropped, the objects after it are never analysed, and the project open now is
// left as it is and can run a batch of its own.
TEST_F(StoredRefitTest, AProjectClosedMidRefitTurnsTheProgressOffAndDropsTheRest) {
    ASSERT_TRUE(controller->projectActions().createProject(projectForm("下一个")));
    EXPECT_FALSE(analysis().analyzeBatchRunning());
    EXPECT_EQ(progress.back(), Progress(false, 0, 0));
    const fs::path next = foundation::path_from_utf8(
        controller->projectActions().projectOverviewSnapshot().value(q("projectRoot")).toString().toStdString());
    const std::string nextDocument = fileText(next / "project.xml");

    engine->open();
    ASSERT_TRUE(waitUntil(
        [&] { return countStarting(log, "analysis", "stored result refit of p-1 dropped: its project closed") == 1U; }));
    EXPECT_EQ(engine->arrived().size(), 1U);
    EXPECT_FALSE(analysis().analyzeBatchRunning());
    EXPECT_EQ(progress.back(), Progress(false, 0, 0));
    EXPECT_EQ(fileText(next / "project.xml"), nextDocument);
    EXPECT_EQ(countStarting(log, "analysis", "stored result refit failed"), 0U);

    ASSERT_TRUE(analysis().analyzeAll());
    ASSERT_TRUE(waitUntil([&] { return countStarting(log, "analysis", "analyzeAll batch completed, total=0") == 1U; }));
}

// What happened to p-1 while its refit was held.
enum class RefitMeanwhile { AnalysedAgain, ObjectRemoved, AnalysisFailed };
struct RefitMeanwhileCase {
    const char* name;
    RefitMeanwhile what;
    const char* logged;  // the line that tells the end of p-1's refit
};

class StoredRefitMeanwhileTest : public StoredRefitTest, public ::testing::WithParamInterface<RefitMeanwhileCase> {};

// p-1's fit is not taken when it comes back, also not over the analysis the user asked for
// meanwhile, which is newer; the refit goes on to the others and ends as always.
TEST_P(StoredRefitMeanwhileTest, TheRefitMovesOnWithoutThatFit) {
    switch (GetParam().what) {
        case RefitMeanwhile::AnalysedAgain: ASSERT_TRUE(analysis().reanalyze(q("p-1"))); break;
        case RefitMeanwhile::ObjectRemoved: ASSERT_TRUE(controller->imageActions().deleteRoiOverlay(q("p-1"), true)); break;
        case RefitMeanwhile::AnalysisFailed: engine->failFor("p-1"); break;
    }
    engine->letOneThrough();
    ASSERT_TRUE(waitUntil([&] { return countStarting(log, "analysis", GetParam().logged) == 1U; }));
    // Analysed again or removed, p-1 has no result until the user's analysis comes back.
    EXPECT_EQ(Access::resultFitted(*controller, "p-1"),
              GetParam().what == RefitMeanwhile::AnalysisFailed ? std::optional<bool>(false) : std::nullopt);

    engine->open();
    ASSERT_TRUE(waitUntil([&] { return !analysis().analyzeBatchRunning() && !controller->selectionAnalysis().busy(); }));
    const std::vector<Progress> expected = {{true, 0, 3}, {true, 1, 3}, {true, 2, 3}, {true, 3, 3}, {false, 3, 3}};
    EXPECT_EQ(progress, expected);
    for (const char* id : {"p-2", "p-3"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(fitted(id));
        EXPECT_TRUE(showsStoredFigures(id));
    }
    switch (GetParam().what) {
        case RefitMeanwhile::AnalysedAgain:
            // The user's analysis, fitted and stored in place of the restored figures.
            EXPECT_TRUE(fitted("p-1"));
            EXPECT_FALSE(showsStoredFigures("p-1"));
            EXPECT_TRUE(storedWithElements("p-1"));
            break;
        case RefitMeanwhile::ObjectRemoved: EXPECT_TRUE(profile("p-1").isEmpty()); break;
        case RefitMeanwhile::AnalysisFailed:
            EXPECT_FALSE(fitted("p-1"));
            EXPECT_TRUE(showsStoredFigures("p-1"));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StoredRefitMeanwhileTest,
    ::testing::Values(
        RefitMeanwhileCase{"AnalysedAgain", RefitMeanwhile::AnalysedAgain,
                           "stored result refit of p-1 dropped: the object was analysed again"},
        RefitMeanwhileCase{"ObjectRemoved", RefitMeanwhile::ObjectRemoved,
                           "stored result refit of p-1 dropped: its spectrum or the object went"},
        RefitMeanwhileCase{"AnalysisFailed", RefitMeanwhile::AnalysisFailed, "stored result refit failed for p-1"}),
    [](const ::testing::TestParamInfo<RefitMeanwhileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tyx::desktop
