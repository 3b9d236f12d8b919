#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <memory>

#include "adapter/spatial_point_spectra_handle.h"
#include "app/acquisition_maps.h"

namespace tyx::desktop {
namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

TEST(AcquisitionMaps, ScanKindNames) {
    const std::pair<int, const char*> cases[] = {{0, "Spot"}, {1, "Line"}, {2, "Map"}, {3, "Image"}, {4, "Spot"}, {-1, "Spot"}};
    for (const auto& [kind, name] : cases) {
        EXPECT_EQ(scanKindName(kind), q(name)) << kind;
    }
}

TEST(AcquisitionMaps, SamplingStepByTierIsCappedAtHalfTheSpan) {
    struct Case {
        const char* tier;
        int span;
        int step;
    };
    const Case cases[] = {
        {"fine", 100, 1},  {"standard", 100, 2}, {"fast", 100, 4}, {"turbo", 100, 8}, {"turbo", 5, 2},
        {"turbo", 1, 1},   {"fast", 0, 1},       {"fast", -3, 1},  {"FAST", 100, 2},  {"", 100, 2},
        {"fast", 3, 1},    {"fast", 6, 3},       {"turbo", 16, 8}, {"turbo", 15, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sampling_step_for_speed_tier(q(c.tier), c.span), c.step) << c.tier << " " << c.span;
    }
}

// The run's length as the start asks about it: 194,481 points at 10 ms is 32.4 minutes a frame.
TEST(AcquisitionMaps, ARunsEstimateFollowsItsModeAndNoneForARunEndedOnlyByAStop) {
    const struct {
        const char* tag;
        QVariantMap target;
        std::optional<double> seconds;
    } cases[] = {
        {"map, frames", {{q("taskKind"), q("Map")}, {q("scanMode"), q("frame-count")}, {q("totalPoints"), 194481},
                         {q("dwellTimeUs"), 10000}, {q("targetFrameCount"), 2}}, 2 * 1944.81},
        {"line, one frame", {{q("taskKind"), q("Line")}, {q("scanMode"), q("frame-count")}, {q("totalPoints"), 100},
                             {q("dwellTimeUs"), 5000}}, 0.5},
        {"map, scan time", {{q("taskKind"), q("Map")}, {q("scanMode"), q("scan-time")}, {q("targetScanTimeS"), 600}}, 600.0},
        {"spot, live time", {{q("taskKind"), q("Spot")}, {q("scanMode"), q("live-time")}, {q("targetLiveTimeS"), 60}}, 60.0},
        {"map until stopped", {{q("taskKind"), q("Map")}, {q("scanMode"), q("until-stop")}, {q("totalPoints"), 10},
                               {q("dwellTimeUs"), 10}}, std::nullopt},
        {"spot by pulses", {{q("taskKind"), q("Spot")}, {q("scanMode"), q("pulse")}}, std::nullopt},
        {"map without dwell", {{q("taskKind"), q("Map")}, {q("scanMode"), q("frame-count")}, {q("totalPoints"), 10}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> seconds = estimatedRunSeconds(c.target);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.tag;
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-9) << c.tag;
        }
    }
}

TEST(AcquisitionMaps, TerminalStatesAndContinuousModesAreExactWords) {
    for (const char* state : {"completed", "failed", "stopped", "error", "cancelled"}) {
        EXPECT_TRUE(isTerminalScanState(q(state))) << state;
    }
    for (const char* state : {"", "running", "Completed", "idle", "queued", "canceled"}) {
        EXPECT_FALSE(isTerminalScanState(q(state))) << state;
    }
    EXPECT_TRUE(isContinuousScanMode(q("auto")));
    EXPECT_TRUE(isContinuousScanMode(q("until-stop")));
    EXPECT_FALSE(isContinuousScanMode(q("scan-time")));
    EXPECT_FALSE(isContinuousScanMode(q("")));
}

TEST(AcquisitionMaps, StripPointSpectraKeepsAnAbsentListAbsentAndDropsAnyHandle) {
    QVariantMap withList{{q("pointSpectra"), QVariantList{QVariantMap{{q("x"), 1}}}},
                         {q("pointSpectraHandle"), 7},
                         {q("state"), q("running")}};
    const QVariantMap stripped = stripPointSpectra(withList);
    EXPECT_TRUE(stripped.contains(q("pointSpectra")));
    EXPECT_TRUE(stripped.value(q("pointSpectra")).toList().isEmpty());
    EXPECT_FALSE(stripped.contains(q("pointSpectraHandle")));
    EXPECT_EQ(stripped.value(q("state")).toString(), q("running"));

    const QVariantMap bare = stripPointSpectra({{q("state"), q("idle")}});
    EXPECT_FALSE(bare.contains(q("pointSpectra")));
    EXPECT_EQ(bare.size(), 1);
}

TEST(AcquisitionMaps, PointSpectraComeFromTheSharedHandleFirstElseTheList) {
    auto shared = std::make_shared<SpatialPointSpectraHandle::Points>();
    shared->channel_count = 2;
    shared->points.push_back({3, 4, 0.5, 3, {{0, 1}, {1, 2}}});
    const SpatialPointSpectraHandle handle{shared};
    const QVariantList list{QVariantMap{{q("x"), 9}, {q("counts"), QVariantList{5.0}}}};

    QVariantMap snapshot{{q("pointSpectraHandle"), QVariant::fromValue(handle)}, {q("pointSpectra"), list}};
    SharedPointSpectra points = pointSpectraFromSnapshot(snapshot);
    EXPECT_EQ(points, handle.points);  // shared, not copied

    // An empty handle, or a value of another type under the key, falls back to the list.
    for (const QVariant& notAHandle : {QVariant::fromValue(SpatialPointSpectraHandle{}), QVariant(42)}) {
        snapshot.insert(q("pointSpectraHandle"), notAHandle);
        points = pointSpectraFromSnapshot(snapshot);
        ASSERT_TRUE(points);
        ASSERT_EQ(points->size(), 1U);
        EXPECT_EQ(points->points[0].x, 9);
        EXPECT_EQ(points->points[0].y, 0);
        EXPECT_EQ(points->points[0].live_time_seconds, 0.0);
        EXPECT_EQ(points->points[0].dense(1), (std::vector<double>{5.0}));
    }
    EXPECT_FALSE(pointSpectraFromSnapshot({}));
}

// A run started at 1 s: saves a minute apart, none while one runs (skipped, not queued), and
// twenty times a slow save's duration between the starts of two saves.
TEST(AcquisitionMaps, IntervalSavesFallDueAMinuteApartAndNeverPileUp) {
    IntervalSaveSchedule schedule;
    schedule.restart(1000);
    struct Step {
        const char* what;  // "due", "start" or "finish"
        std::int64_t nowMs;
        bool due;  // due() at nowMs, before the step
    };
    const Step steps[] = {
        {"finish", 30000, false},  // nothing running: no effect
        {"due", 60999, false},     {"start", 61000, true},
        {"due", 500000, false},    // still running, long past the interval
        {"finish", 63000, false},  // took 2 s: the next a minute after this one began
        {"due", 120999, false},    {"start", 121000, true},
        {"finish", 131000, false},  // took 10 s: the next 200 s after it began
        {"due", 320999, false},    {"due", 321000, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.what) + " at " + std::to_string(step.nowMs));
        EXPECT_EQ(schedule.due(step.nowMs), step.due);
        if (std::string(step.what) == "start") {
            schedule.started(step.nowMs);
        } else if (std::string(step.what) == "finish") {
            schedule.finished(step.nowMs);
        }
    }
    schedule.restart(400000);  // the next run starts afresh
    EXPECT_FALSE(schedule.due(459999));
    EXPECT_TRUE(schedule.due(460000));
}

TEST(AcquisitionMaps, LiveTimeRule) {
    struct Case {
        QVariantMap snapshot;
        double seconds;
    };
    const Case cases[] = {
        {{{q("liveTimeSeconds"), 0}}, 0.0},
        {{{q("liveTimeSeconds"), -1}, {q("liveTime"), 0}, {q("processTime"), 2.5}}, 2.5},
        {{{q("liveTimeSeconds"), -1}, {q("liveTime"), 12}}, 12.0},
        {{{q("realTime"), -3}}, -3.0},
        {{{q("liveTime"), q("abc")}, {q("realTime"), q("x")}}, 0.0},
        {{{q("liveTimeSeconds"), q("7.5")}}, 7.5},
        {{{q("liveTimeSeconds"), 0.3}, {q("liveTime"), 0}}, 0.3},  // a short map, as the adapter counted it
        {{}, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(snapshotLiveTimeSeconds(c.snapshot), c.seconds) << c.seconds;
    }
}

TEST(AcquisitionMaps, RealTimeRule) {
    struct Case {
        QVariantMap snapshot;
        double seconds;
        bool recorded;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{{q("realTimeSeconds"), 5}}, 0.0, false},
        {{{q("realTime"), 7}}, 7.0, true},
        {{{q("realTime"), 7}, {q("hasRecordedRealTime"), false}}, 7.0, true},
        {{{q("realTimeSeconds"), 5}, {q("hasRecordedRealTime"), true}}, 5.0, true},
        {{{q("realTimeSeconds"), -5}, {q("hasRecordedRealTime"), true}}, 0.0, false},
        {{{q("realTimeSeconds"), nan}, {q("hasRecordedRealTime"), true}}, 0.0, false},
        {{{q("hasRecordedRealTime"), true}}, 0.0, false},
    };
    for (const Case& c : cases) {
        const RecordedRealTime time = snapshotRealTime(c.snapshot);
        EXPECT_DOUBLE_EQ(time.seconds, c.seconds);
        EXPECT_EQ(time.recorded, c.recorded);
    }
}

TEST(AcquisitionMaps, ExportFormatByExtensionInAnyCase) {
    using persistence::SpectrumFileFormat;
    struct Case {
        const char* path;
        const char* written;
        SpectrumFileFormat format;
        const char* index;
    };
    const Case cases[] = {
        {"/tmp/a.mca", "/tmp/a.mca", SpectrumFileFormat::Mca, "mca"},
        {"/tmp/a.EMSA", "/tmp/a.EMSA", SpectrumFileFormat::Emsa, "emsa"},
        {"/tmp/a.msa", "/tmp/a.msa", SpectrumFileFormat::Emsa, "emsa"},
        {"/tmp/a.Csv", "/tmp/a.Csv", SpectrumFileFormat::Csv, "csv"},
        {"/tmp/a.TXT", "/tmp/a.TXT.mca", SpectrumFileFormat::Mca, "mca"},
        {"/tmp/谱/a", "/tmp/谱/a.mca", SpectrumFileFormat::Mca, "mca"},
    };
    for (const Case& c : cases) {
        const SpectrumExportTarget target = spectrumExportTarget(q(c.path));
        EXPECT_EQ(target.path, q(c.written));
        EXPECT_EQ(target.format, c.format) << c.path;
        EXPECT_EQ(target.indexFormat, c.index);
        EXPECT_EQ(target.extensionAppended, target.path != q(c.path));
    }
}

TEST(AcquisitionMaps, DescriptiveRecordReadsOneTimeInTheCLocale) {
    SpectrumExportSource source;
    source.title = "点1";
    source.calibrationOffsetKev = -0.01;
    source.calibrationSlopeKevPerChannel = 0.005;
    source.calibrationQuadraticKevPerChannel2 = 1e-9;
    source.liveTimeSeconds = 42.0;
    source.beamKv = 15.0;
    source.identifiedElements = {"Fe", "", "O", "Fe", "Si", "Al", "Ca", "Mg", "Na", "K", "Ti", "Mn", "Cr"};
    const QDateTime when(QDate(2026, 3, 5), QTime(9, 7, 3));  // local time, as the clock reads it

    persistence::SpectrumFileInfo info = spectrumExportInfo(source, when);
    EXPECT_EQ(info.title, "点1");
    EXPECT_EQ(info.date, "05-MAR-2026");
    EXPECT_EQ(info.time, "09:07");
    EXPECT_EQ(info.startTime, "03/05/2026 09:07:03");
    EXPECT_EQ(info.owner, "TYX_QT");
    EXPECT_EQ(info.calibrationOffsetKev, -0.01);
    EXPECT_EQ(info.calibrationSlopeKevPerChannel, 0.005);
    EXPECT_EQ(info.calibrationQuadraticKevPerChannel2, 1e-9);
    EXPECT_EQ(info.liveTimeSeconds, 42.0);
    EXPECT_EQ(info.beamKv, 15.0);
    EXPECT_FALSE(info.hasRecordedRealTime);
    EXPECT_EQ(info.realTimeSeconds, 0.0);
    EXPECT_FALSE(info.hasAcquisitionContext);
    EXPECT_EQ(info.elements, (std::vector<std::string>{"Fe", "O", "Si", "Al", "Ca", "Mg", "Na", "K", "Ti", "Mn"}));

    source.recordedRealTimeSeconds = 50.0;
    models::AcquisitionContext context;
    context.microscopeModel = "SEM-1";
    source.context = context;
    info = spectrumExportInfo(source, when);
    EXPECT_TRUE(info.hasRecordedRealTime);
    EXPECT_EQ(info.realTimeSeconds, 50.0);
    EXPECT_TRUE(info.hasAcquisitionContext);
    EXPECT_EQ(info.acquisitionContext.microscopeModel, "SEM-1");
}

TEST(AcquisitionMaps, IndexRowTakesTheRecordedConditionsElseTheActiveProfile) {
    const QDateTime when(QDate(2026, 12, 14), QTime(16, 1, 2));  // local time, as the clock reads it
    persistence::SpectrumFileInfo info;
    info.liveTimeSeconds = 10.0;
    info.elements = {"Fe"};
    SpectrumExportIndexContext context;
    context.projectId = "p-1";
    context.projectName = "样品";
    context.objectId = "roi-1";
    context.objectName = "点1";
    context.channelCount = 4096;
    context.analysisDetectorFwhmEv = 128.0;
    context.calibration.coefficients = {{0.01, 0.0}, {0.005, 200.0}};
    context.settingsText = "<settings/>";

    // Neither conditions nor a profile: the FWHM of the analysis settings alone, no protocol.
    persistence::SpectrumExportRecord row = spectrumExportIndexRow(when, q("/x/a.mca"), "mca", info, context);
    EXPECT_EQ(row.exported_at, "2026-12-14T16:01:02");
    EXPECT_EQ(row.file_path, "/x/a.mca");
    EXPECT_EQ(row.format, "mca");
    EXPECT_EQ(row.project_name, "样品");
    EXPECT_EQ(row.object_name, "点1");
    EXPECT_EQ(row.channel_count, 4096U);
    EXPECT_EQ(row.real_time_seconds, 0.0);
    EXPECT_EQ(row.microscope_model, "");
    EXPECT_EQ(row.detector_fwhm_ev, 128.0);
    EXPECT_EQ(row.protocol, "");
    EXPECT_EQ(row.cal_c0, 0.01);
    EXPECT_EQ(row.cal_c1, 0.005);
    EXPECT_EQ(row.cal_c2, 0.0);
    EXPECT_EQ(row.settings_snapshot, "<settings/>");

    settings::DeviceProfile profile;
    profile.microscopeModel = "SEM-P";
    profile.detectorModel = "SDD-P";
    profile.acceleratingVoltageKv = 25.0;
    profile.takeoffAngleDeg = 30.0;
    profile.protocol = models::ProtocolVariant::Protocol16;
    context.activeProfile = profile;
    row = spectrumExportIndexRow(when, q("/x/a.mca"), "mca", info, context);
    EXPECT_EQ(row.microscope_model, "SEM-P");
    EXPECT_EQ(row.detector_model, "SDD-P");
    EXPECT_EQ(row.accelerating_voltage_kv, 25.0);
    EXPECT_EQ(row.takeoff_angle_deg, 30.0);
    EXPECT_EQ(row.detector_fwhm_ev, 128.0);
    EXPECT_EQ(row.protocol, "protocol16");

    // Recorded conditions win, the FWHM included; the protocol stays the profile's.
    info.hasAcquisitionContext = true;
    info.acquisitionContext.microscopeModel = "SEM-R";
    info.acquisitionContext.detectorFwhmEv = 131.0;
    info.hasRecordedRealTime = true;
    info.realTimeSeconds = 12.5;
    row = spectrumExportIndexRow(when, q("/x/a.mca"), "mca", info, context);
    EXPECT_EQ(row.microscope_model, "SEM-R");
    EXPECT_EQ(row.detector_model, "");
    EXPECT_EQ(row.accelerating_voltage_kv, 0.0);
    EXPECT_EQ(row.detector_fwhm_ev, 131.0);
    EXPECT_EQ(row.protocol, "protocol16");
    EXPECT_EQ(row.real_time_seconds, 12.5);
}

}  // namespace
}  // namespace tyx::desktop
