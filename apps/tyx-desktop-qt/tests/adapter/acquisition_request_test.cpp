// Request maps into scan plans: defaults, exact key comparison, clamps, dwell rules and the
// per-task targets.

#include <gtest/gtest.h>

#include <QVariantList>

#include "adapter/acquisition_request.h"

namespace tyx::desktop {
namespace {

using tyx::scan::ScanPlan;
using tyx::scan::ScanTask;
using tyx::scan::ScanTaskKind;

QVariantMap req(std::initializer_list<std::pair<const char*, QVariant>> entries) {
    QVariantMap map;
    for (const auto& [name, value] : entries) {
        map.insert(QString::fromLatin1(name), value);
    }
    return map;
}

const ScanTask& onlyTask(const ScanPlan& plan) {
    EXPECT_EQ(plan.tasks.size(), 1u);
    return plan.tasks.front();
}

TEST(AcquisitionRequest, EmptyRequestPlansTheDefaultSpot) {
    const ScanPlan plan = buildAcquisitionPlan({});
    ASSERT_TRUE(plan.valid);
    const ScanTask& task = onlyTask(plan);
    EXPECT_EQ(task.kind, ScanTaskKind::Spot);
    EXPECT_EQ(task.start_pixel, (tyx::scan::ScanPoint{0, 0}));
    EXPECT_EQ(task.name, "Live Acquisition");
    EXPECT_EQ(task.target_slot_node_id, "live-acquisition");
    EXPECT_EQ(task.source_asset_id, "live-acquisition");
    EXPECT_EQ(plan.geometry.source_asset_id, "live-acquisition");
    EXPECT_EQ(plan.geometry.resolution, 1024u);
    EXPECT_EQ(plan.geometry.visible_width, 1024u);
    EXPECT_EQ(plan.geometry.visible_height, 1024u);
    EXPECT_EQ(plan.geometry.dwell_time, 100000u);  // 1000 us in 10 ns ticks
    EXPECT_EQ(plan.geometry.line_delay, 0u);
    EXPECT_EQ(plan.geometry.pulse_pileup_correction, 0u);
    EXPECT_EQ(plan.total_points, 1u);
    EXPECT_EQ(task.scan_mode, tyx::scan::kScanModeUntilStopped);  // "auto": as the builder left it
    EXPECT_DOUBLE_EQ(task.energy_max_kev, 20.0);
    EXPECT_EQ(requestScanMode({}), QStringLiteral("auto"));
    EXPECT_EQ(requestScanKind({}), QStringLiteral("Spot"));
}

TEST(AcquisitionRequest, KindsAreComparedExactly) {
    struct Row {
        QVariantMap request;
        ScanTaskKind kind;
    };
    const Row rows[] = {
        {req({{"scanKind", QStringLiteral("Line")}}), ScanTaskKind::Line},
        {req({{"scanKind", QStringLiteral("Map")}}), ScanTaskKind::Map},
        {req({{"scanKind", QStringLiteral("line")}}), ScanTaskKind::Spot},
        {req({{"scanKind", QStringLiteral("Image")}}), ScanTaskKind::Spot},
        {req({{"taskKind", QStringLiteral("Map")}, {"scanKind", QStringLiteral("Line")}}), ScanTaskKind::Map},
        {req({{"taskKind", QString()}, {"scanKind", QStringLiteral("Line")}}), ScanTaskKind::Line},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(onlyTask(buildAcquisitionPlan(row.request)).kind, row.kind)
            << requestScanKind(row.request).toStdString();
    }
}

TEST(AcquisitionRequest, GeometryStepAndIdentity) {
    // Coordinates only inside "geometry" are used; a top-level key wins over "geometry".
    QVariantMap geometry = req({{"x1", 10}, {"y1", 20}, {"x2", 110}, {"y2", 20}});
    QVariantMap request = req({{"scanKind", QStringLiteral("Line")},
                               {"geometry", geometry},
                               {"startPixelX", 5},
                               {"step", 0},
                               {"imageWidth", 512},
                               {"imageHeight", 256},
                               {"imageAssetId", QStringLiteral("img-7")},
                               {"roiId", QStringLiteral("roi-3")},
                               {"targetSlotNodeId", QStringLiteral("slot-9")}});
    ScanPlan plan = buildAcquisitionPlan(request);
    const ScanTask& line = onlyTask(plan);
    EXPECT_EQ(line.start_pixel, (tyx::scan::ScanPoint{5, 20}));
    EXPECT_EQ(line.end_pixel, (tyx::scan::ScanPoint{110, 20}));
    EXPECT_EQ(line.step, 1u);  // 0 becomes 1
    EXPECT_EQ(plan.total_points, 106u);
    EXPECT_EQ(plan.geometry.resolution, 512u);
    EXPECT_EQ(plan.geometry.visible_width, 512u);
    EXPECT_EQ(plan.geometry.visible_height, 256u);
    EXPECT_EQ(line.name, "roi-3");
    EXPECT_EQ(line.target_slot_node_id, "slot-9");
    EXPECT_EQ(line.source_asset_id, "img-7");
    EXPECT_EQ(line.scan_mode, tyx::scan::kScanModeScanTime);  // the line builder's own mode under "auto"
    EXPECT_EQ(line.target_scan_time_s, 120u);

    // Top-level geometry keys are the last resort; step above 512 is limited.
    request = req({{"scanKind", QStringLiteral("Map")},
                   {"x1", 0},
                   {"y1", 0},
                   {"x2", 2048},
                   {"y2", 1024},
                   {"step", 10000},
                   {"name", QStringLiteral("named")},
                   {"roiId", QStringLiteral("roi")},
                   {"sourceAssetId", QStringLiteral("src")},
                   {"imageAssetId", QStringLiteral("img")}});
    plan = buildAcquisitionPlan(request);
    const ScanTask& map = onlyTask(plan);
    EXPECT_EQ(map.step, 512u);
    EXPECT_EQ(map.end_pixel, (tyx::scan::ScanPoint{2048, 1024}));
    EXPECT_EQ(plan.total_points, 5u * 3u);
    EXPECT_EQ(map.name, "named");
    EXPECT_EQ(map.source_asset_id, "src");
}

TEST(AcquisitionRequest, DwellTimeRulesAndValidation) {
    struct Row {
        const char* label;
        QVariantMap request;
        bool valid;
        std::uint32_t ticks;  // only when valid
    };
    const Row rows[] = {
        {"spot 0 refused", req({{"dwellTimeUs", 0}}), false, 0},
        {"spot negative refused", req({{"dwellTimeUs", -5}}), false, 0},
        {"spot non-numeric refused", req({{"dwellTimeUs", QStringLiteral("fast")}}), false, 0},
        {"spot above range refused", req({{"dwellTimeUs", 42949673}}), false, 0},
        {"spot 64-bit value refused", req({{"dwellTimeUs", QVariant::fromValue<qulonglong>(4294967296ULL + 5)}}), false,
         0},
        {"spot at the limit", req({{"dwellTimeUs", 42949672}}), true, 4294967200u},
        {"spot from pointDwellTimeUs", req({{"pointDwellTimeUs", 250}}), true, 25000u},
        {"spot pointDwellTimeUs 0 refused", req({{"pointDwellTimeUs", 0}}), false, 0},
        {"dwellTimeUs wins over pointDwellTimeUs", req({{"dwellTimeUs", 7}, {"pointDwellTimeUs", 0}}), true, 700u},
        {"map 0 becomes 1", req({{"scanKind", QStringLiteral("Map")}, {"dwellTimeUs", 0}}), true, 100u},
        {"line above range is limited", req({{"scanKind", QStringLiteral("Line")}, {"dwellTimeUs", 42949673}}), true,
         4294967200u},
        {"line pixel dwell", req({{"scanKind", QStringLiteral("Line")}, {"linePixelDwellTimeUs", 0}}), true, 100u},
        {"map pixel dwell", req({{"scanKind", QStringLiteral("Map")}, {"mapPixelDwellTimeUs", 30}}), true, 3000u},
        {"line ignores the map key", req({{"scanKind", QStringLiteral("Line")}, {"mapPixelDwellTimeUs", 30}}), true,
         100000u},
        {"line falls back to the point dwell", req({{"scanKind", QStringLiteral("Line")}, {"pointDwellTimeUs", 40}}),
         true, 4000u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        QString error;
        EXPECT_EQ(validatePointDwellTime(row.request, error), row.valid);
        if (!row.valid) {
            EXPECT_EQ(error, QStringLiteral("point dwell time must be in range 1..42949672 us"));
            continue;
        }
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(buildAcquisitionPlan(row.request).geometry.dwell_time, row.ticks);
    }
    // Line delay and pile-up correction only when present.
    const ScanPlan plan = buildAcquisitionPlan(req({{"lineDelayUs", 50000000}, {"pulsePileupCorrection", true}}));
    EXPECT_EQ(plan.geometry.line_delay, 4294967200u);
    EXPECT_EQ(plan.geometry.pulse_pileup_correction, 1u);
}

TEST(AcquisitionRequest, ModesAndTargets) {
    struct Row {
        const char* label;
        QVariantMap request;
        const char* mode;
        std::int32_t scanMode;
        std::uint32_t liveTime, pulses, scanTime, frames;
    };
    const auto line = QStringLiteral("Line");
    const auto map = QStringLiteral("Map");
    const Row rows[] = {
        {"live-time without target", req({{"scanMode", QStringLiteral("live-time")}}), "live-time", 1, 60, 0, 0, 0},
        {"live-time from max", req({{"scanMode", QStringLiteral("live-time")}, {"maxLiveTimeS", 30}}), "live-time", 1,
         30, 0, 0, 0},
        {"target wins over max",
         req({{"scanMode", QStringLiteral("pulse")}, {"targetPulseCount", 500}, {"maxPulseCount", 9}}), "pulse", 2, 0,
         500, 0, 0},
        {"scan-time default", req({{"scanMode", QStringLiteral("scan-time")}}), "scan-time", 4, 0, 0, 120, 0},
        {"frame-count default", req({{"scanMode", QStringLiteral("frame-count")}}), "frame-count", 5, 0, 0, 0, 1},
        {"frame-count given", req({{"scanMode", QStringLiteral("frame-count")}, {"targetFrameCount", 3}}),
         "frame-count", 5, 0, 0, 0, 3},
        {"until-stop keeps its text with code 0", req({{"scanKind", line}, {"scanMode", QStringLiteral("until-stop")}}),
         "until-stop", 0, 0, 0, 0, 0},
        {"unknown mode is auto", req({{"scanMode", QStringLiteral("Live-Time")}}), "auto", 0, 0, 0, 0, 0},
        {"long-run", req({{"scanMode", QStringLiteral("long-run")}}), "long-run", 3, 0, 0, 0, 0},
        {"sample count on a spot", req({{"sampleCount", 5}, {"targetPulseCount", 100}}), "auto", 0, 0, 5, 0, 0},
        {"sample count on a line",
         req({{"scanKind", line}, {"scanMode", QStringLiteral("scan-time")}, {"sampleCount", 7}}), "scan-time", 4, 0, 0,
         7, 0},
        {"auto map keeps the builder's pulse mode", req({{"scanKind", map}}), "auto", 2, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(requestScanMode(row.request), QString::fromLatin1(row.mode));
        const ScanPlan plan = buildAcquisitionPlan(row.request);
        const ScanTask& task = onlyTask(plan);
        EXPECT_EQ(task.scan_mode, row.scanMode);
        EXPECT_EQ(task.target_live_time_s, row.liveTime);
        EXPECT_EQ(task.target_pulse_count, row.pulses);
        EXPECT_EQ(task.target_scan_time_s, row.scanTime);
        EXPECT_EQ(task.target_frame_count, row.frames);
    }
    EXPECT_EQ(scanModeCode(QStringLiteral("until-stop")), 0);
    EXPECT_EQ(scanModeCode(QStringLiteral("auto")), 0);

    // On a map the sample count raises the plan's samples per point.
    const ScanPlan mapPlan = buildAcquisitionPlan(req({{"scanKind", map}, {"sampleCount", 4}}));
    EXPECT_EQ(mapPlan.geometry.sample_count, 4u);
    const ScanPlan carried =
        buildAcquisitionPlan(req({{"pointUpdateCycleMs", 250}, {"energyMaxKev", 15.5}, {"targetScanTimeS", 12}}));
    EXPECT_EQ(onlyTask(carried).point_update_cycle_ms, 250u);
    EXPECT_DOUBLE_EQ(onlyTask(carried).energy_max_kev, 15.5);
    EXPECT_EQ(onlyTask(carried).target_scan_time_s, 12u);
    EXPECT_DOUBLE_EQ(onlyTask(buildAcquisitionPlan(req({{"energyMaxKev", QStringLiteral("high")}}))).energy_max_kev,
                     20.0);
}

TEST(AcquisitionRequest, ValueReadersTakeOnlyWhatFits) {
    const QVariantMap request = req({{"negative", -5},
                                     {"text", QStringLiteral("12")},
                                     {"blank", QString()},
                                     {"word", QStringLiteral("abc")},
                                     {"real", 2.5},
                                     {"huge", QVariant::fromValue<qlonglong>(5000000000LL)},
                                     {"list", QVariantList{1, 2}}});
    const auto k = [](const char* name) { return QString::fromLatin1(name); };
    EXPECT_EQ(readUIntValue(request, k("negative"), 7), 7u);  // never wrapped to 4294967291
    EXPECT_EQ(readIntValue(request, k("negative"), 7), -5);
    EXPECT_EQ(readUIntValue(request, k("text"), 7), 12u);
    EXPECT_EQ(readUIntValue(request, k("word"), 7), 7u);
    EXPECT_EQ(readUIntValue(request, k("real"), 7), 3u);  // halves away from zero
    EXPECT_EQ(readUIntValue(request, k("huge"), 7), 7u);
    EXPECT_EQ(readIntValue(request, k("huge"), 7), 7);
    EXPECT_EQ(readUIntValue(request, k("list"), 7), 7u);
    EXPECT_EQ(readUIntValue(request, k("missing"), 7), 7u);
    EXPECT_EQ(readStringValue(request, k("blank"), k("fallback")), k("fallback"));
    EXPECT_EQ(readStringValue(request, k("text"), k("fallback")), k("12"));

    EXPECT_EQ(describeAcquisitionRequest(req({{"scanKind", QStringLiteral("Line")},
                                              {"scanMode", QStringLiteral("live-time")},
                                              {"maxLiveTimeS", 9},
                                              {"targetPulseCount", 100}})),
              "taskKind=<empty>, scanKind=Line, scanMode=live-time, roiId=<empty>, channelNumber=4096, "
              "targetLiveTimeS=9, targetPulseCount=100");
}

}  // namespace
}  // namespace tyx::desktop
