/*
 * Pins the arithmetic from image pixels to the words of a device command. The resolution picks a
 * device window, pixel_to_device maps pixels into it, and the builders, or an ROI binding, produce
 * a plan with one task and a point count. make_scan_start_command then lays out the first task for
 * the 16-bit or the 32-bit dialect. Each plan carries the ImageScanGeometry it was built with, so
 * the command uses the same pitch. The plan's count has to agree with the points the command
 * names, because a run may wait for that many.
 */
#include "tyx/scan/scan_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tyx::scan {
namespace {

using ::testing::ElementsAre;
using Words = std::vector<std::uint32_t>;

// The height is half the width, so a test would notice if y were given a pitch of its own. The
// dwell time 1234 and the correction flag 1 come back as the last two words of the spot, line and
// map commands.
ImageScanGeometry geometry_1024(std::uint32_t visible_width = 1024) {
    ImageScanGeometry g = make_image_scan_geometry(1024, "img-7");
    g.visible_width = visible_width;
    g.visible_height = visible_width / 2;
    g.dwell_time = 1234;
    g.pulse_pileup_correction = 1;
    return g;
}

// ---------------------------------------------------------------- geometry and conversions

TEST(ImageScanGeometry, WindowTableRows) {
    struct Row {
        std::uint32_t resolution, step, start, end, visible;
    };
    // Visible size is resolution / 2, and 1 at resolutions up to 3.
    const Row rows[] = {
        {256, 257, 0x0000, 0xFFFF, 128}, {512, 128, 0x003F, 0xFFBF, 256}, {1024, 64, 0x001F, 0xFFDF, 512},
        {2048, 32, 0x000F, 0xFFEF, 1024}, {4096, 16, 0x0008, 0xFFF8, 2048}, {1000, 64, 0x001F, 0xFFDF, 500},
        {4, 64, 0x001F, 0xFFDF, 2},      {3, 64, 0x001F, 0xFFDF, 1},      {0, 64, 0x001F, 0xFFDF, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.resolution);
        const ImageScanGeometry g = make_image_scan_geometry(row.resolution, "sem-image-live");
        EXPECT_EQ(g.resolution, row.resolution);
        EXPECT_EQ(g.device_window_step, row.step);
        EXPECT_EQ(g.device_window_start_x, row.start);
        EXPECT_EQ(g.device_window_start_y, row.start);
        EXPECT_EQ(g.device_window_end_x, row.end);
        EXPECT_EQ(g.device_window_end_y, row.end);
        EXPECT_EQ(g.visible_width, row.visible);
        EXPECT_EQ(g.visible_height, row.visible);
        EXPECT_EQ(g.coordinate_space, "image-pixel");
        EXPECT_EQ(g.source_asset_id, "sem-image-live");
        // One sum of unsigned fields checks that the scan settings are left at 0 for the caller to
        // fill in.
        EXPECT_EQ(g.dwell_time + g.line_delay + g.sample_count + g.pg_reverse_x + g.pg_reverse_y +
                      g.pulse_pileup_correction,
                  0U);
    }
    // The named resolutions end exactly (resolution - 1) steps after their start.
    for (std::uint32_t r : {256U, 512U, 1024U, 2048U, 4096U}) {
        const ImageScanGeometry g = make_image_scan_geometry(r, "");
        // For 256 this is 0 + 255 x 257 = 65535 = 0xFFFF, so the last position lands on the
        // window's end without a remainder.
        EXPECT_EQ(g.device_window_start_x + (r - 1) * g.device_window_step, g.device_window_end_x) << r;
    }
}

TEST(PixelToDevice, ConvertsAndTruncatesTowardZero) {
    // Pitch = (0xFFDF - 0x1F) / 1024 = 65472 / 1024 = 63.9375 per pixel, x pitch for both axes.
    struct Case {
        ScanPoint pixel, device;
    };
    // Truncation acts on the finished sum and not on the pitch: 31 + 639.375 = 670.375 becomes
    // 670. Rounding down would turn -32.9375 into -33 instead of -32.
    const Case cases[] = {
        {{0, 0}, {31, 31}},
        {{1024, 512}, {65503, 32767}},     // 31 + 65472, 31 + 32736
        {{10, 13}, {670, 862}},            // 31 + 639.375, 31 + 831.1875
        {{-1, -1}, {-32, -32}},            // 31 - 63.9375 = -32.9375, toward zero
        {{-2000, 3000}, {-127844, 191843}},  // outside the window: unclamped here
    };
    const ImageScanGeometry g = geometry_1024();
    for (const Case& c : cases) {
        const PixelToDevice p = pixel_to_device(g, c.pixel);
        EXPECT_EQ(p.device, c.device) << c.pixel.x << "," << c.pixel.y;
        EXPECT_EQ(p.pixel, c.pixel);
        // The pixel is also handed back as doubles, unscaled and unclamped.
        EXPECT_DOUBLE_EQ(p.pixel_x, c.pixel.x);
        EXPECT_DOUBLE_EQ(p.pixel_y, c.pixel.y);
    }
}

TEST(PixelToDevice, DegenerateGeometriesStayDefined) {
    ImageScanGeometry g = geometry_1024(0);  // width 0 counts as 1: pitch 65472
    EXPECT_EQ(pixel_to_device(g, {1, 0}).device, (ScanPoint{65503, 31}));

    // Extreme pixels saturate instead of overflowing the int32 result.
    g = geometry_1024();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // Converting a double beyond the int32 range is undefined in C++, so the value has to be
    // limited before the cast.
    EXPECT_EQ(pixel_to_device(g, {kMax, kMin}).device, (ScanPoint{kMax, kMin}));

    // A window given end-before-start has a negative pitch, not a wrapped 32-bit one:
    // (0 - 1000) / 10 = -100 per pixel.
    g.device_window_start_x = g.device_window_start_y = 1000;
    // The end in y is left as it was and plays no part: y uses the x pitch too, 1000 - 2 x 100 =
    // 800.
    g.device_window_end_x = 0;
    g.visible_width = 10;
    EXPECT_EQ(pixel_to_device(g, {5, 2}).device, (ScanPoint{500, 800}));
}

// The result lies a whole number of steps from the start, so it may miss the requested end by half
// a step, or by more where the range limit takes a step away.
TEST(SnapToStep, WholeStepsInsideTheDeviceRange) {
    struct Case {
        std::uint32_t start, end, step, expected;
    };
    // The last step is given back when it would leave 0..0xFFFF, so the result is never clamped
    // onto the limit: 65535 itself would not be a whole number of steps from 65500.
    const Case cases[] = {
        {670, 1309, 64, 1310},    // 639 / 64 = 9.98 -> 10 steps
        {670, 862, 64, 862},      // exactly 3 steps
        {0, 32, 64, 64},          // half a step rounds up
        {0, 31, 64, 0},           // below half rounds down
        {100, 10, 64, 36},        // downward: 90 / 64 = 1.4 -> 1 step
        {65500, 65535, 64, 65500},  // 65564 is above 0xFFFF: one step back
        {10, 0, 16, 10},          // 10 / 16 rounds to 1: -6 is below 0, one step forward
        {500, 777, 0, 777},       // step 0 counts as 1
        {0, 0xFFFF, 1, 0xFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snap_to_step(c.start, c.end, c.step), c.expected) << c.start << "->" << c.end << " /" << c.step;
    }
}

// ---------------------------------------------------------------- plan builders

TEST(ScanPlanBuilders, OneTaskPlans) {
    const ImageScanGeometry g = geometry_1024();
    struct Case {
        const char* label;
        ScanPlan plan;
        ScanTaskKind kind;
        const char* task_id;
        ScanPoint start, end;
        std::uint32_t step;
        std::int32_t scan_mode;
        std::uint64_t total_points;
        OverlayShapeKind shape;
        ScanPoint region_low, region_high;
    };
    // The counts use integer division and include both ends. A line counts along its longer axis,
    // a map multiplies columns by rows. A line task keeps the direction it was drawn in, while its
    // region is put in ascending order; a map orders the task's corners as well.
    const Case cases[] = {
        {"spot", make_spot_scan_plan(g, {7, 9}, "node-1", "P1", 1), ScanTaskKind::Spot, "spot-P1", {7, 9}, {7, 9}, 1,
         1, 1, OverlayShapeKind::Point, {7, 9}, {7, 9}},
        // Direction kept, step 0 -> 1, max(40, 30) / 1 + 1 = 41 points; the region is ordered.
        {"line", make_line_scan_plan(g, {50, 50}, {10, 20}, 0, "node-1", "L1", 4), ScanTaskKind::Line, "line-L1",
         {50, 50}, {10, 20}, 1, 4, 41, OverlayShapeKind::Line, {10, 20}, {50, 50}},
        // max(40, 30) / 7 + 1 = 6 points.
        {"line step 7", make_line_scan_plan(g, {10, 20}, {50, 50}, 7, "n", "L2", 0), ScanTaskKind::Line, "line-L2",
         {10, 20}, {50, 50}, 7, 0, 6, OverlayShapeKind::Line, {10, 20}, {50, 50}},
        // Corners ordered first: (80 / 10 + 1) x (70 / 10 + 1) = 9 x 8 = 72 points.
        {"map", make_map_scan_plan(g, {100, 80}, {20, 10}, 10, "node-2", "M1", 2), ScanTaskKind::Map, "map-M1",
         {20, 10}, {100, 80}, 10, 2, 72, OverlayShapeKind::Grid, {20, 10}, {100, 80}},
        {"map mixed corners", make_map_scan_plan(g, {20, 80}, {100, 10}, 0, "n", "M2", 2), ScanTaskKind::Map,
         "map-M2", {20, 10}, {100, 80}, 1, 2, 81 * 71, OverlayShapeKind::Grid, {20, 10}, {100, 80}},
        // The image task ends at (resolution, resolution) and covers resolution^2 points.
        {"image", make_image_scan_plan(g, "node-3", "I1"), ScanTaskKind::Image, "image-I1", {0, 0}, {1024, 1024}, 1,
         0, 1024U * 1024U, OverlayShapeKind::Rectangle, {0, 0}, {1024, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ScanPlan& plan = c.plan;
        EXPECT_TRUE(plan.valid);
        EXPECT_TRUE(plan.messages.empty());
        EXPECT_EQ(plan.geometry, g);
        EXPECT_EQ(plan.total_points, c.total_points);
        ASSERT_EQ(plan.tasks.size(), 1U);
        const ScanTask& t = plan.tasks.front();
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.task_id, c.task_id);
        EXPECT_EQ(t.start_pixel, c.start);
        EXPECT_EQ(t.end_pixel, c.end);
        EXPECT_EQ(t.step, c.step);
        EXPECT_EQ(t.scan_mode, c.scan_mode);
        EXPECT_EQ(t.region.shape, c.shape);
        EXPECT_EQ((ScanPoint{t.region.x1, t.region.y1}), c.region_low);
        EXPECT_EQ((ScanPoint{t.region.x2, t.region.y2}), c.region_high);
        // The step after correction is expected here, so a requested 0 shows up as 1 in the region
        // too.
        EXPECT_EQ(t.region.step_x, static_cast<std::int32_t>(c.step));
        EXPECT_TRUE(t.region.valid);
        EXPECT_EQ(t.region.coordinate_space, "image-pixel");
        EXPECT_EQ(t.source_asset_id, "img-7");
        EXPECT_EQ(t.energy_max_kev, 20.0);
        // The builders set no end target; a caller that wants one writes it into the task
        // afterwards.
        EXPECT_EQ(t.target_live_time_s + t.target_pulse_count + t.target_scan_time_s + t.target_frame_count +
                      t.point_update_cycle_ms,
                  0U);
        // A plan built directly from pixels has no ROI behind it; make_scan_plan_from_roi fills in
        // these two fields.
        EXPECT_TRUE(t.roi_id.empty());
        EXPECT_TRUE(t.display_name.empty());
    }
}

TEST(ScanPlanBuilders, ExtremeCornersSaturateThePointCount) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // 2^32 columns x 2^32 rows does not fit 64 bits; a wrapped 0 would read as an empty plan.
    const ScanPlan map = make_map_scan_plan(geometry_1024(), {kMin, kMin}, {kMax, kMax}, 1, "n", "m", 0);
    EXPECT_EQ(map.total_points, std::numeric_limits<std::uint64_t>::max());
    const ScanPlan line = make_line_scan_plan(geometry_1024(), {kMin, 0}, {kMax, 0}, 1, "n", "l", 0);
    EXPECT_EQ(line.total_points, 4294967296ULL);  // 2^32 - 1 pixels apart, inclusive
}

// Fills in what a binding needs to be accepted: an ROI id, a target slot and a region marked
// valid. The refusal test removes them one at a time.
RoiBinding binding(OverlayShapeKind shape, ScanPoint a, ScanPoint b, std::int32_t scan_kind = 0) {
    RoiBinding result;
    result.roi_id = "R7";
    result.target_slot_node_id = "slot-9";
    result.scan_kind = scan_kind;
    result.region.shape = shape;
    result.region.x1 = a.x;
    result.region.y1 = a.y;
    result.region.x2 = b.x;
    result.region.y2 = b.y;
    result.region.valid = true;
    return result;
}

TEST(ScanPlanFromRoi, KindNameAndDefaultMode) {
    const ImageScanGeometry g = geometry_1024();
    struct Case {
        const char* label;
        RoiBinding binding;
        std::string name;
        std::int32_t scan_mode;
        ScanTaskKind kind;
        std::string task_id;
        std::string display_name;
        std::int32_t expected_mode;
        std::uint64_t total_points;
    };
    RoiBinding rect = binding(OverlayShapeKind::Rectangle, {100, 80}, {20, 10});
    rect.region.step_x = 10;
    // max(10, 4) = 10 serves both axes, which gives (80 / 10 + 1) x (70 / 10 + 1) = 72 points.
    rect.region.step_y = 4;  // the larger of the two steps is used
    // The shape gives no hint here, so scan_kind 1 has to make it a line: 5 / 1 + 1 = 6 points.
    RoiBinding unknown_shape_line = binding(static_cast<OverlayShapeKind>(9), {0, 0}, {0, 5}, 1);
    // Mode 0 means that none was chosen: a line then gets 4, a map 2, and a spot stays at 0. A
    // mode that is given is kept for spots and lines, but the image row drops its 5 and uses 0.
    // scan_kind 3 turns a grid into an image, whose size comes from the resolution and not from
    // the region. Without a name, the ROI id takes its place in the task id and the display name.
    const Case cases[] = {
        {"point named", binding(OverlayShapeKind::Point, {5, 6}, {5, 6}), "P1", 0, ScanTaskKind::Spot, "spot-P1",
         "P1", 0, 1},
        {"point unnamed", binding(OverlayShapeKind::Point, {5, 6}, {5, 6}), "", 1, ScanTaskKind::Spot, "spot-R7",
         "R7", 1, 1},
        {"line default mode", binding(OverlayShapeKind::Line, {0, 0}, {30, 0}), "", 0, ScanTaskKind::Line, "line-R7",
         "R7", 4, 31},
        {"line given mode", binding(OverlayShapeKind::Line, {0, 0}, {30, 0}), "", 1, ScanTaskKind::Line, "line-R7",
         "R7", 1, 31},
        {"rectangle", rect, "", 0, ScanTaskKind::Map, "map-R7", "R7", 2, 72},
        {"grid as image", binding(OverlayShapeKind::Grid, {1, 1}, {2, 2}, 3), "G", 5, ScanTaskKind::Image,
         "image-G", "G", 0, 1024U * 1024U},
        {"unknown shape keeps the kind", unknown_shape_line, "", 0, ScanTaskKind::Line, "line-R7", "R7", 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ScanPlan plan = make_scan_plan_from_roi(g, c.binding, c.name, c.scan_mode);
        ASSERT_TRUE(plan.valid);
        ASSERT_EQ(plan.tasks.size(), 1U);
        const ScanTask& t = plan.tasks.front();
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.task_id, c.task_id);
        // The ROI id is kept even when a name replaces it in the task id, so the task can still be
        // traced back to its region.
        EXPECT_EQ(t.roi_id, "R7");
        EXPECT_EQ(t.display_name, c.display_name);
        EXPECT_EQ(t.target_slot_node_id, "slot-9");
        EXPECT_EQ(t.scan_mode, c.expected_mode);
        EXPECT_EQ(plan.total_points, c.total_points);
    }
}

TEST(ScanPlanFromRoi, RefusedBindings) {
    const ImageScanGeometry g = geometry_1024();
    RoiBinding no_slot = binding(OverlayShapeKind::Point, {1, 1}, {1, 1});
    no_slot.target_slot_node_id.clear();
    RoiBinding no_id = binding(OverlayShapeKind::Point, {1, 1}, {1, 1});
    no_id.roi_id.clear();
    RoiBinding invalid_region = binding(OverlayShapeKind::Line, {1, 1}, {1, 1});
    invalid_region.region.valid = false;
    // Both the shape and scan_kind are unknown. Either one alone would not do, since an unknown
    // shape still passes with a usable scan_kind. The binding itself is complete, hence the
    // separate message.
    const RoiBinding unsupported = binding(static_cast<OverlayShapeKind>(9), {1, 1}, {4, 4}, 5);

    const std::pair<RoiBinding, std::string> cases[] = {
        {no_slot, "invalid-roi-binding"},
        {no_id, "invalid-roi-binding"},
        {invalid_region, "invalid-roi-binding"},
        {unsupported, "unsupported-roi-scan-kind"},
    };
    for (const auto& [b, message] : cases) {
        const ScanPlan plan = make_scan_plan_from_roi(g, b, "x", 0);
        EXPECT_FALSE(plan.valid);
        EXPECT_TRUE(plan.tasks.empty());
        EXPECT_THAT(plan.messages, ElementsAre(message));
        // With no points and no valid flag, start_online_scan refuses such a plan as well.
        EXPECT_EQ(plan.total_points, 0U);
        EXPECT_EQ(plan.geometry, g);
    }
}

TEST(ClampRoiToImage, BoundsIncludedAndValidity) {
    // Width and height differ from each other and from the resolution, so each axis has to be
    // clamped to its own visible bound.
    ImageScanGeometry g = make_image_scan_geometry(1024, "img");
    g.visible_width = 512;
    g.visible_height = 300;
    const auto region = [](OverlayShapeKind shape, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                           std::int32_t y2) {
        RoiGeometry r;
        r.shape = shape;
        r.x1 = x1;
        r.y1 = y1;
        r.x2 = x2;
        r.y2 = y2;
        // The input is marked invalid on purpose: a true in the result must have been worked out
        // from the clamped shape.
        r.valid = false;
        // A field that has nothing to do with clamping, there to show that the rest of the region
        // is carried over.
        r.label = "kept";
        return r;
    };
    struct Case {
        const char* label;
        RoiGeometry in;
        std::int32_t x1, y1, x2, y2;
        bool valid;
    };
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // Pixel 512 is allowed although the width is 512: the bound is the far edge, not the last
    // column. A rectangle squeezed to zero width stays valid, but a line whose ends both clamp to
    // (512, 300) has no direction left and becomes invalid. For a point, equal corners are normal.
    const Case cases[] = {
        {"width bound included", region(OverlayShapeKind::Rectangle, -5, 10, 600, 20), 0, 10, 512, 20, true},
        {"corners ordered", region(OverlayShapeKind::Grid, 400, 350, 100, -1), 100, 0, 400, 300, true},
        {"squeezed to zero width", region(OverlayShapeKind::Rectangle, 600, 10, 700, 20), 512, 10, 512, 20, true},
        {"line keeps direction", region(OverlayShapeKind::Line, 50, 60, 10, 20), 50, 60, 10, 20, true},
        {"line collapsed", region(OverlayShapeKind::Line, 600, 400, 900, 1000), 512, 300, 512, 300, false},
        {"point outside", region(OverlayShapeKind::Point, kMin, kMin, kMin, kMin), 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RoiGeometry r = clamp_roi_to_image(g, c.in);
        EXPECT_EQ(r.x1, c.x1);
        EXPECT_EQ(r.y1, c.y1);
        EXPECT_EQ(r.x2, c.x2);
        EXPECT_EQ(r.y2, c.y2);
        EXPECT_EQ(r.valid, c.valid);
        EXPECT_EQ(r.shape, c.in.shape);
        EXPECT_EQ(r.label, "kept");
    }
}

// ---------------------------------------------------------------- start commands

TEST(ScanStartCommand, ExactWordsForBothDialects) {
    ImageScanGeometry g = geometry_1024();
    const ScanPlan spot = make_spot_scan_plan(g, {10, 10}, "n", "s", 0);
    const ScanPlan line = make_line_scan_plan(g, {10, 10}, {20, 13}, 1, "n", "l", 4);
    const ScanPlan line_back = make_line_scan_plan(g, {20, 13}, {10, 10}, 1, "n", "l", 4);
    // The corners are given in reverse, yet the words must match a map drawn forwards, because the
    // builder puts them in order.
    const ScanPlan map = make_map_scan_plan(g, {20, 13}, {10, 10}, 1, "n", "m", 2);
    const ScanPlan map_step2 = make_map_scan_plan(g, {10, 10}, {20, 13}, 2, "n", "m", 2);
    // Off-window pixels clamp onto 0..0xFFFF: x 31 - 639.375 -> 0, y 31 + 127875 -> 0xFFFF.
    const ScanPlan spot_outside = make_spot_scan_plan(g, {-10, 2000}, "n", "s", 0);

    ImageScanGeometry ig = make_image_scan_geometry(1024, "sem-image-live");
    ig.pg_reverse_x = 1;
    ig.dwell_time = 200;
    ig.sample_count = 2;
    ig.line_delay = 10000;
    const ScanPlan image = make_image_scan_plan(ig, "n", "i");
    ImageScanGeometry odd = ig;
    // Resolution and step of 0 must go out as 1 each, the two 1s in the middle of the degenerate
    // row.
    odd.resolution = 0;
    odd.device_window_step = 0;
    odd.device_window_start_x = 0x80000000U;  // large unsigned values clamp high, not to 0
    const ScanPlan image_odd = make_image_scan_plan(odd, "n", "i");

    // Device points (hand calculation, pitch 63.9375): P = (670, 670), Q = (1309, 862);
    // device step C = lround(63.9375 x step) = 64 (step 1) or 128 (step 2). In 32-bit words the
    // far end snaps to whole steps from the start: 639 / 64 -> 10 steps -> 1310, 192 / 64 = 3.
    struct Case {
        const char* label;
        const ScanPlan& plan;
        const char* variant;
        const char* name;
        Words words;
    };
    // Line and map words: start x and y, end x and y, then 639 for 16 bits, the larger device
    // distance 1309 - 670; for 32 bits the number of steps and the device step take its place.
    // Dwell time and correction flag close the list. Images put the two reverse flags first for 16
    // bits; for 32 bits they leave them out and add sample count and line delay at the end.
    const Case cases[] = {
        {"spot 16", spot, "protocol16", "SetSpotScanParam", {670, 670, 1234, 1}},
        {"spot 32", spot, "protocol32", "SetSpotScanParam", {670, 670, 1234, 1}},
        {"spot clamped", spot_outside, "protocol32", "SetSpotScanParam", {0, 0xFFFF, 1234, 1}},
        {"line 16", line, "protocol16", "SetLineScanParam16", {670, 670, 1309, 862, 639, 1234, 1}},
        {"line 32", line, "protocol32", "SetLineScanParam32", {670, 670, 1310, 862, 10, 64, 1234, 1}},
        // Reversed: 639 / 64 -> 10 steps back from 1309 = 669; 192 / 64 = 3 steps back = 670.
        {"line 32 reversed", line_back, "protocol32", "SetLineScanParam32", {1309, 862, 669, 670, 10, 64, 1234, 1}},
        {"map 16", map, "protocol16", "SetMapScanParam16", {670, 670, 1309, 862, 639, 1234, 1}},
        {"map 32", map, "protocol32", "SetMapScanParam32", {670, 670, 1310, 862, 10, 64, 1234, 1}},
        // C = 128: the plan's 10 / 2 = 5 column steps (1310) and 3 / 2 = 1 row step (798).
        {"map 32 step 2", map_step2, "protocol32", "SetMapScanParam32", {670, 670, 1310, 798, 5, 128, 1234, 1}},
        {"image 16", image, "protocol16", "SetImageScanParam16", {1, 0, 31, 31, 65503, 65503, 1024, 200}},
        {"image 32", image, "protocol32", "SetImageScanParam32", {31, 31, 65503, 65503, 64, 1024, 200, 2, 10000}},
        {"image 32 degenerate", image_odd, "protocol32", "SetImageScanParam32",
         {0xFFFF, 31, 65503, 65503, 1, 1, 200, 2, 10000}},
        // Any text but "protocol16" takes the 32-bit layout and is carried as given.
        {"other dialect text", spot, "Protocol16", "SetSpotScanParam", {670, 670, 1234, 1}},
        {"other dialect line", line, "", "SetLineScanParam32", {670, 670, 1310, 862, 10, 64, 1234, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The builder does not judge the dialect text; a start with an unknown one is stopped
        // earlier, in start_online_scan.
        const auto command = make_scan_start_command(c.plan, c.variant);
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->protocol_variant, c.variant);
        EXPECT_EQ(command->command_name, c.name);
        EXPECT_EQ(command->parameters, c.words);
    }
}

// The device scans (far end - start) / C + 1 points per axis (spotNum + 1 along a line); that must
// be the plan's count, or the run waits for points that never come. The window's pitch (63.9375)
// is not a whole device step (64), so snapping the mapped far end drifted a point short. A region
// drawn to the image's far edge (pixel 1024) holds one step fewer in the device range: its command
// stays inside 0..0xFFFF and the run expects what the command names.
TEST(ScanStartCommand, TheDeviceScansThePointsThePlanCounts) {
    // Pixel 784 of the first line shows why the steps are counted in pixels: mapped, its ends are
    // 6424 and 50158, and 43734 / 64 = 683 whole steps, one fewer than the 684 the plan has.
    const ImageScanGeometry g = geometry_1024();
    struct Case {
        const char* label;
        ScanPoint a;
        ScanPoint b;
        std::uint32_t step;
        bool map;
        std::uint64_t cut;  // points the device range holds fewer than the plan
    };
    // To the far edge, 1024 steps of 64 from 31 would end at 65567, above 0xFFFF, so 1023 steps to
    // 65503 remain: 1024 points of 1025. In the last map the rows still fit, 65247 + 4 x 64 =
    // 65503, so one column of 5 points is lost.
    const Case cases[] = {
        {"line of 685 points", {100, 200}, {784, 260}, 1, false, 0},
        {"steep line back", {900, 950}, {880, 10}, 1, false, 0},
        {"line step 3", {5, 5}, {1000, 5}, 3, false, 0},
        {"map 537 x 539", {242, 246}, {778, 784}, 1, true, 0},
        {"whole-image map", {0, 0}, {1023, 1023}, 1, true, 0},
        {"map step 4", {10, 20}, {531, 300}, 4, true, 0},
        {"line to the far edge", {0, 10}, {1024, 10}, 1, false, 1},
        {"line down to the far edge", {500, 0}, {510, 1024}, 1, false, 1},
        {"map to the far edge", {0, 1020}, {1024, 1024}, 1, true, 5},  // 1,024 x 5 of 1,025 x 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ScanPlan plan = c.map ? make_map_scan_plan(g, c.a, c.b, c.step, "n", "m", 2)
                                    : make_line_scan_plan(g, c.a, c.b, c.step, "n", "l", 4);
        const auto command = make_scan_start_command(plan, "protocol32");
        ASSERT_TRUE(command.has_value());
        const Words& w = command->parameters;
        // Counts the points between two device coordinates from the command's own words; w[5] is
        // the device step. The smaller value is subtracted from the larger because a line drawn
        // backwards would wrap around in unsigned arithmetic.
        const auto points = [&](std::uint32_t from, std::uint32_t to) {
            return std::uint64_t{(from > to ? from - to : to - from) / w[5]} + 1;
        };
        const std::uint64_t commanded = commanded_point_count(plan, "protocol32");
        EXPECT_EQ(commanded, plan.total_points - c.cut);
        if (c.map) {
            // For a map, w[4] counts the steps across the columns alone; the rows follow from the
            // y words.
            EXPECT_EQ(w[4] + 1, points(w[0], w[2]));
            EXPECT_EQ(points(w[0], w[2]) * points(w[1], w[3]), commanded);
        } else {
            EXPECT_EQ(std::uint64_t{w[4]} + 1, commanded);
            // Along a line the longer axis sets the number of points, so the shorter one may give
            // fewer.
            EXPECT_EQ(std::max(points(w[0], w[2]), points(w[1], w[3])), commanded);
        }
    }
    // The 16-bit commands carry no step: the plan's count stands.
    const ScanPlan edge = make_line_scan_plan(g, {0, 10}, {1024, 10}, 1, "n", "l", 4);
    EXPECT_EQ(commanded_point_count(edge, "protocol16"), edge.total_points);
}

TEST(ScanStartCommand, NothingWithoutAStartableFirstTask) {
    const ImageScanGeometry g = geometry_1024();
    EXPECT_FALSE(make_scan_start_command(ScanPlan{}, "protocol32").has_value());
    ScanPlan unknown = make_spot_scan_plan(g, {1, 1}, "n", "s", 0);
    unknown.tasks.front().kind = static_cast<ScanTaskKind>(4);
    EXPECT_FALSE(make_scan_start_command(unknown, "protocol32").has_value());
    // The line and map builders are called directly here, since make_scan_start_command needs a
    // task's kind to reach them and an empty plan has none.
    EXPECT_FALSE(make_line_scan_command(ScanPlan{}, "protocol16").has_value());
    EXPECT_FALSE(make_map_scan_command(ScanPlan{}, "protocol32").has_value());

    // Only the first task counts.
    ScanPlan two = make_spot_scan_plan(g, {10, 10}, "n", "s", 0);
    // Borrows the task of a complete line plan, so the second task could be started by itself and
    // is passed over purely because of its place.
    two.tasks.push_back(make_line_scan_plan(g, {0, 0}, {5, 5}, 1, "n", "l", 0).tasks.front());
    EXPECT_EQ(make_scan_start_command(two, "protocol16")->command_name, "SetSpotScanParam");
}

}  // namespace
}  // namespace tyx::scan
