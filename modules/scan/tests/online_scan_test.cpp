/*
 * Takes online scans from start to completion against a scripted dispatcher. start_online_scan
 * checks the session, plan, dialect and task kind, sends one start command and returns a run,
 * which accept_scan_frame and poll_online_scan_progress then change in place. Polls bring the
 * elapsed time; frames bring spectra, counts and live time; is_online_scan_complete weighs those
 * sums against the first task's target. The order of polls and frames matters, because without a
 * dwell time a frame is credited from the latest poll. Times are passed in as plain numbers, so no
 * test waits on a clock.
 */
#include "tyx/scan/online_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tyx/device_session/device_session_records.h"
#include "tyx/driver/device_payloads.h"

namespace tyx::scan {
namespace {

using tyx::device_session::DeviceLinkState;
using tyx::device_session::DeviceSessionSnapshot;
using tyx::driver::FrameData;
using tyx::driver::TyxUploadHeader;
using tyx::models::ScanCommandDescriptor;

// Builds a session that start_online_scan accepts, which takes both the ready flag and a Connected
// link. The refusal tests spoil one of the two at a time, so any further condition for starting
// has to be met here too, or the tests that need a running scan fail at the start.
DeviceSessionSnapshot ready_session(const std::string& variant = "protocol32") {
    DeviceSessionSnapshot s;
    s.ready = true;
    s.link_state = DeviceLinkState::Connected;
    s.identity.protocol_variant = variant;
    return s;
}

// peak over input is the fraction of its interval for which a frame counts as live: 100 and 200
// give 0.5. peak is also the frame's weight in total_counts, except that a peak of 0 makes the
// number of values the weight.
FrameData frame(std::uint16_t x, std::uint16_t y, std::vector<std::uint16_t> values, std::uint32_t peak,
                std::uint32_t input) {
    FrameData f;
    f.x1 = x;
    f.y1 = y;
    f.values = std::move(values);
    f.peakvalue_cnt = peak;
    f.inputCount = input;
    return f;
}

// A dispatcher that records what it was asked to send and answers as scripted.
struct RecordingDispatcher {
    // Filled before the answer is returned, so a refused command is listed here as well.
    std::vector<ScanCommandDescriptor> sent;
    // Read when the callable runs, not in bind(), so a test may script its refusal before or after
    // binding.
    OnlineScanCommandDispatchResult answer{true, ""};

    // The callable keeps a pointer to this object, not a copy of it. The dispatcher must therefore
    // stay alive and in place for as long as the callable may run; the tests bind a local one
    // right inside the start call.
    ScanCommandDispatcher bind() {
        return [this](const ScanCommandDescriptor& d) {
            sent.push_back(d);
            return answer;
        };
    }
};

// A running run over a row of `points` pixels (device x = 31 + 64 px on a 1024 geometry).
OnlineScanRun running_map(std::uint32_t points, std::int32_t scan_mode, std::uint32_t target_frames = 0,
                          std::uint32_t dwell_time = 0) {
    ImageScanGeometry g = make_image_scan_geometry(1024, "img");
    // The geometry builder sets half the resolution, 512, which would make the pitch 65472 / 512 =
    // 127.875 device units per pixel; 1024 brings it to 63.9375, or about one device step of 64.
    g.visible_width = 1024;
    g.dwell_time = dwell_time;
    // Both ends count, so a row of 10 points ends at pixel 9: (9 / 1 + 1) columns x (0 / 1 + 1)
    // rows = 10.
    ScanPlan plan = make_map_scan_plan(g, {0, 0}, {static_cast<std::int32_t>(points) - 1, 0}, 1, "n", "m", scan_mode);
    // Set before the start, because the run carries a plan of its own and would not see a later
    // change to this local one.
    plan.tasks.front().target_frame_count = target_frames;
    RecordingDispatcher dispatcher;
    OnlineScanResult started = start_online_scan(plan, ready_session(), dispatcher.bind());
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is reported
    // here and the caller goes on with whatever run came back.
    EXPECT_TRUE(started.ok);
    return started.run;
}

// Shared by the frames of all the tests: the expected positions, counts and times follow from the
// FrameData alone, so a value-initialised header will do.
const TyxUploadHeader kHeader{};

// ---------------------------------------------------------------- start

TEST(StartOnlineScan, RefusalsLeaveAnEmptyRunAndSendNothing) {
    const ImageScanGeometry g = make_image_scan_geometry(512, "img");
    // The sound plan from which the spoiled ones below are copied, so that a refusal can be traced
    // to the field that was changed.
    const ScanPlan spot = make_spot_scan_plan(g, {5, 5}, "n", "s", 0);
    DeviceSessionSnapshot not_ready = ready_session();
    not_ready.ready = false;
    DeviceSessionSnapshot paused = ready_session();
    paused.link_state = DeviceLinkState::Paused;
    ScanPlan invalid = spot;
    invalid.valid = false;
    ScanPlan no_points = spot;
    // The plan is still marked valid, so the point count has to be checked in its own right.
    no_points.total_points = 0;
    ScanPlan unknown_kind = spot;
    // 4 is a kind for which no start command can be built; the rest of the plan is sound, so the
    // kind alone must cause the refusal.
    unknown_kind.tasks.front().kind = static_cast<ScanTaskKind>(4);
    // Paired in the table with a bad dialect, so two checks could refuse it. The plan error has to
    // win, which fixes the order of those checks.
    ScanPlan bad_plan_and_dialect = invalid;

    struct Case {
        const char* label;
        ScanPlan plan;
        DeviceSessionSnapshot session;
        OnlineScanError error;
        const char* message;
    };
    // The row without a task is marked valid and claims one point, so the empty task list must be
    // enough to refuse it.
    const Case cases[] = {
        {"not ready", spot, not_ready, OnlineScanError::NotReady, "device session is not ready"},
        {"not connected", spot, paused, OnlineScanError::NotReady, "device session is not ready"},
        {"invalid plan", invalid, ready_session(), OnlineScanError::InvalidPlan, "scan plan is invalid"},
        {"no task", ScanPlan{g, {}, true, {}, 1}, ready_session(), OnlineScanError::InvalidPlan,
         "scan plan is invalid"},
        {"no points", no_points, ready_session(), OnlineScanError::InvalidPlan, "scan plan is invalid"},
        {"dialect", spot, ready_session("unknown"), OnlineScanError::UnsupportedProtocolVariant,
         "unsupported protocol variant"},
        {"plan before dialect", bad_plan_and_dialect, ready_session(""), OnlineScanError::InvalidPlan,
         "scan plan is invalid"},
        {"task kind", unknown_kind, ready_session(), OnlineScanError::UnsupportedTaskKind,
         "unsupported scan task kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew for each case, so that an empty list proves this start sent nothing.
        RecordingDispatcher dispatcher;
        const OnlineScanResult r = start_online_scan(c.plan, c.session, dispatcher.bind());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(dispatcher.sent.empty());
        // A refused run holds a default plan instead of the one passed in, so a caller cannot take
        // it for a scan that was prepared.
        EXPECT_TRUE(r.run.plan.tasks.empty());
        EXPECT_EQ(r.run.plan.geometry.coordinate_space, "image-pixel");
        EXPECT_EQ(r.run.status.state, OnlineScanState::Idle);
        // -1 means that no poll has come in yet. A successful start leaves the same value, which
        // keeps a run never polled apart from one polled at 0 s.
        EXPECT_EQ(r.run.elapsed_s, -1.0);
        EXPECT_EQ(r.run.command, ScanCommandDescriptor{});
        EXPECT_EQ(r.status, r.run.status);
    }
    RecordingDispatcher dispatcher;
    // An absent session must give the same error as one that is not ready, so the optional has to
    // be tested before its fields are read.
    const OnlineScanResult absent = start_online_scan(spot, std::optional<DeviceSessionSnapshot>{}, dispatcher.bind());
    EXPECT_EQ(absent.error, OnlineScanError::NotReady);
    EXPECT_TRUE(dispatcher.sent.empty());
}

TEST(StartOnlineScan, SendsTheStartCommandAndRuns) {
    const ImageScanGeometry g = make_image_scan_geometry(1024, "img");
    const ScanPlan plan = make_line_scan_plan(g, {0, 0}, {9, 0}, 1, "n", "L1", 4);
    RecordingDispatcher dispatcher;
    const OnlineScanResult r = start_online_scan(plan, ready_session("protocol16"), dispatcher.bind());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error, OnlineScanError::None);
    EXPECT_TRUE(r.message.empty());
    ASSERT_EQ(dispatcher.sent.size(), 1U);
    // The command sent must equal the one built straight from the plan and the session's dialect,
    // so the start may not alter it on the way. The name below shows that protocol16 chose the
    // 16-bit form.
    EXPECT_EQ(dispatcher.sent[0], *make_scan_start_command(plan, "protocol16"));
    EXPECT_EQ(dispatcher.sent[0].command_name, "SetLineScanParam16");
    EXPECT_EQ(r.command, dispatcher.sent[0]);
    EXPECT_EQ(r.run.command, dispatcher.sent[0]);
    EXPECT_EQ(r.run.plan, plan);

    const OnlineScanStatus& s = r.run.status;
    EXPECT_EQ(s.state, OnlineScanState::Running);
    EXPECT_EQ(s.task_count, 1U);
    // The counters are unsigned, so one sum of 0 stands for three zeros.
    EXPECT_EQ(s.task_cursor + s.tasks_completed + s.points_visited, 0U);
    EXPECT_EQ(s.total_points, 10U);
    EXPECT_EQ(s.current_task_id, "line-L1");
    EXPECT_EQ(r.status, s);
    EXPECT_EQ(r.run.elapsed_s, -1.0);
    EXPECT_TRUE(r.run.point_spectra.empty());
    // Room for the 10 points is reserved at the start, while the list itself is still empty.
    EXPECT_GE(r.run.point_spectra.points.capacity(), 10U);
}

// A start refused by the checks leaves an Idle run, but one that fails at the dispatcher leaves a
// Failed run and keeps the command that was tried.
TEST(StartOnlineScan, RefusedDispatchFailsTheRun) {
    const ScanPlan plan = make_spot_scan_plan(make_image_scan_geometry(1024, "img"), {1, 1}, "n", "s", 0);
    struct Case {
        OnlineScanCommandDispatchResult answer;
        const char* message;
    };
    for (const Case& c : {Case{{false, ""}, "scan command dispatch failed"},
                          Case{{false, "scan command requires a connected session"},
                               "scan command requires a connected session"}}) {
        RecordingDispatcher dispatcher;
        dispatcher.answer = c.answer;
        const OnlineScanResult r = start_online_scan(plan, ready_session(), dispatcher.bind());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, OnlineScanError::DispatchFailed);
        // A reason given by the dispatcher must arrive unchanged in the result and in the run's
        // status.
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.run.status.state, OnlineScanState::Failed);
        EXPECT_EQ(r.run.status.message, c.message);
        EXPECT_EQ(r.status, r.run.status);
        EXPECT_EQ(r.command.command_name, "SetSpotScanParam");
    }
    // An unset dispatcher is refused the same way instead of throwing.
    const OnlineScanResult unset = start_online_scan(plan, ready_session(), ScanCommandDispatcher{});
    EXPECT_EQ(unset.error, OnlineScanError::DispatchFailed);
    EXPECT_EQ(unset.run.status.state, OnlineScanState::Failed);
}

TEST(StartOnlineScan, ReservationIsCappedForLargeImages) {
    // 4096 x 4096 = 16 777 216 points; reserving them all would claim hundreds of MB up front.
    const ScanPlan image = make_image_scan_plan(make_image_scan_geometry(4096, "sem-image-live"), "n", "i");
    ASSERT_EQ(image.total_points, 16777216U);
    RecordingDispatcher dispatcher;
    const OnlineScanResult r = start_online_scan(image, ready_session(), dispatcher.bind());
    ASSERT_TRUE(r.ok);
    // The cap limits the reservation and not the scan: the run still expects all 16777216 points.
    EXPECT_EQ(r.run.status.total_points, 16777216U);
    EXPECT_LE(r.run.point_spectra.points.capacity(), kMaxReservedPointSpectra);
    EXPECT_GE(r.run.point_spectra.points.capacity(), 256U * 256U);  // a 256 x 256 map still fits up front
}

// ---------------------------------------------------------------- frame-window gate

TEST(FrameInPlanWindow, BoxOfTheFirstTaskWidenedBy4096) {
    // A geometry whose pixel (0, 0) is device (1000, 2000): start (1000, 2000), pitch 1000 per pixel.
    ImageScanGeometry g;
    g.device_window_start_x = 1000;
    g.device_window_start_y = 2000;
    g.device_window_end_x = 2000;
    // One pixel spans the whole window, so the pitch is (2000 - 1000) / 1 = 1000. The end in y can
    // stay unset because the x pitch serves both axes.
    g.visible_width = 1;
    ScanPlan spot = make_spot_scan_plan(g, {0, 0}, "n", "s", 0);
    spot.tasks.front().end_pixel = {60, 60};  // a spot ignores its end point
    // Line from pixel (70, 0) back to (0, 0): box x 1000..65535 (71000 clamped), y 2000..2000.
    const ScanPlan line = make_line_scan_plan(g, {70, 0}, {0, 0}, 1, "n", "l", 0);

    struct Case {
        // Held by reference, so the plans have to be declared before the table and outlive it.
        const ScanPlan& plan;
        std::int32_t x, y;
        bool inside;
    };
    // The edges belong to the box. The spot allows x from 1000 - 4096 = -3096 to 5096 and y from
    // -2096 to 6096. For the line, the clamp comes before the widening: its x limit is 65535 +
    // 4096 = 69631, neither 65535 nor 71000 + 4096.
    const Case cases[] = {
        {spot, 0, 0, true},          {spot, 5096, 6096, true},    {spot, 5097, 2000, false},
        {spot, 1000, 6097, false},   {spot, -3096, -2096, true},  {spot, -3097, 2000, false},
        {spot, 1000, -2097, false},  {line, 65535 + 4096, 2000, true}, {line, 65535 + 4097, 2000, false},
        {line, -3096, 6096, true},   {line, 30000, 6097, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_in_plan_window(c.plan, c.x, c.y), c.inside) << c.x << "," << c.y;
    }
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // A plan without tasks has no box to test against, so even the extreme coordinates pass; the
    // same pair lies far outside the spot's box.
    EXPECT_TRUE(frame_in_plan_window(ScanPlan{}, kMin, kMax));
    EXPECT_FALSE(frame_in_plan_window(spot, kMin, kMax));
}

// ---------------------------------------------------------------- accumulation

TEST(AcceptScanFrame, LiveTimeCreditsFromPollTime) {
    // The dwell time is left at 0 here, so the credit has to come from the polls, or from the
    // fixed 1 s as long as there are none.
    OnlineScanRun run = running_map(10, kScanModeUntilStopped);

    // Before any poll each frame is credited its live fraction x 1 s and advances the scan time by 1 s.
    accept_scan_frame(run, kHeader, frame(1, 2, {1, 2}, 100, 200));  // 0.5
    accept_scan_frame(run, kHeader, frame(1, 2, {1, 2}, 500, 200));  // capped at 1
    accept_scan_frame(run, kHeader, frame(3, 4, {1}, 7, 0));         // no input count: 1
    EXPECT_DOUBLE_EQ(run.live_time_s, 2.5);
    // Three frames at 1 s each: the scan time takes the full second even where the live fraction
    // is 0.5.
    EXPECT_DOUBLE_EQ(run.scan_time_s, 3.0);
    EXPECT_DOUBLE_EQ(run.point_spectra.points[0].live_time_seconds, 1.5);
    EXPECT_DOUBLE_EQ(run.point_spectra.points[1].live_time_seconds, 1.0);

    // With polls: the credit is the fraction x the poll time since the last accepted frame.
    poll_online_scan_progress(run, 4.0);
    // The whole 4 s go to this one frame, since the frames before the first poll left the
    // reference time at 0.
    accept_scan_frame(run, kHeader, frame(3, 4, {1}, 400, 400));  // 1 x (4 - 0)
    EXPECT_DOUBLE_EQ(run.last_frame_elapsed_s, 4.0);
    poll_online_scan_progress(run, 6.0);
    accept_scan_frame(run, kHeader, frame(3, 4, {1}, 300, 400));  // 0.75 x (6 - 4) = 1.5
    EXPECT_DOUBLE_EQ(run.point_spectra.points[1].live_time_seconds, 1.0 + 4.0 + 1.5);
    EXPECT_DOUBLE_EQ(run.live_time_s, 2.5 + 4.0 + 1.5);
    // Once polls arrive, the scan time is the polled time itself: 6, not the earlier 3 plus 6.
    EXPECT_DOUBLE_EQ(run.scan_time_s, 6.0);
    accept_scan_frame(run, kHeader, frame(3, 4, {1}, 300, 400));  // same poll time: 0
    EXPECT_DOUBLE_EQ(run.live_time_s, 8.0);
}

// A device that stalls for 100 s between two frames did not count for 100 s: the live time
// follows the frames, not the wall clock (144 s were stored for 47 s of counts).
TEST(AcceptScanFrame, AStallIsNotCreditedAsLiveTime) {
    OnlineScanRun run = running_map(10, kScanModeUntilStopped);
    // Ten frames 0.1 s apart set the usual pace and add up to 1 s of live time.
    for (int i = 1; i <= 10; ++i) {
        poll_online_scan_progress(run, 0.1 * i);
        accept_scan_frame(run, kHeader, frame(1, 2, {1}, 100, 100));
    }
    EXPECT_NEAR(run.live_time_s, 1.0, 1e-9);
    // The gap is 101 - 1 = 100 s, of which 1 s is credited and 99 s are booked as stalled. In the
    // test above, gaps of 4 s and 2 s count in full, so the limit is not simply 1 s for any gap.
    poll_online_scan_progress(run, 101.0);
    accept_scan_frame(run, kHeader, frame(1, 2, {1}, 100, 100));
    EXPECT_NEAR(run.live_time_s, 2.0, 1e-9) << "one frame after the stall is credited at most 1 s";
    EXPECT_NEAR(run.counted_time_s, 2.0, 1e-9) << "nor real time";
    EXPECT_NEAR(run.stalled_s, 99.0, 1e-9);
    // The reference time has moved to 101 despite the cut, so this frame is credited 0.1 s and not
    // a part of the stall.
    poll_online_scan_progress(run, 101.1);
    accept_scan_frame(run, kHeader, frame(1, 2, {1}, 100, 100));
    EXPECT_NEAR(run.live_time_s, 2.1, 1e-9) << "the usual pace afterwards";
}

// A map frame is one dwell on its point: frames that arrive in one poll's batch are each credited
// the dwell, not the first one the whole interval (which drew the batching across the element maps
// as diagonal streaks of a hundredfold count rate).
TEST(AcceptScanFrame, AMapPointIsCreditedItsDwellWhateverItsArrival) {
    // A dwell time of 10000 stands for 100 µs, so one unit is 10 ns.
    OnlineScanRun run = running_map(10, kScanModeUntilStopped, 0, 10000);  // 100 µs
    poll_online_scan_progress(run, 5.0);
    accept_scan_frame(run, kHeader, frame(1, 2, {1}, 100, 100));
    // Arrives at the same poll time as the frame before it, where crediting by polls would give 0.
    // It gets 50 / 100 x 100 µs = 50 µs instead.
    accept_scan_frame(run, kHeader, frame(3, 2, {1}, 50, 100));
    poll_online_scan_progress(run, 9.0);
    accept_scan_frame(run, kHeader, frame(5, 2, {1}, 100, 100));
    EXPECT_NEAR(run.point_spectra.points[0].live_time_seconds, 100e-6, 1e-12);
    EXPECT_NEAR(run.point_spectra.points[1].live_time_seconds, 50e-6, 1e-12);
    EXPECT_NEAR(run.point_spectra.points[2].live_time_seconds, 100e-6, 1e-12);
    EXPECT_NEAR(run.live_time_s, 250e-6, 1e-12);
}

TEST(AcceptScanFrame, SpectraAccumulatePerPositionInArrivalOrder) {
    OnlineScanRun run = running_map(10, kScanModeUntilStopped);
    // An accepted frame has to clear an old message, as checked below.
    run.status.message = "stale failure";

    // Spectra of different lengths meet at one point: channels 0 to 1023 receive both frames, 1024
    // to 2047 the long one alone.
    std::vector<std::uint16_t> short_values(1024), long_values(2048);
    for (std::size_t i = 0; i < long_values.size(); ++i) {
        long_values[i] = static_cast<std::uint16_t>(i % 7);
        if (i < short_values.size()) {
            short_values[i] = static_cast<std::uint16_t>(1000 + i);
        }
    }
    const OnlineScanProgress p = accept_scan_frame(run, kHeader, frame(500, 9, short_values, 1024, 2048));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.error, OnlineScanError::None);
    EXPECT_TRUE(p.message.empty());
    EXPECT_EQ(p.command, run.command);
    EXPECT_FALSE(p.detail.has_value());
    EXPECT_EQ(p.disposition, 0);
    EXPECT_TRUE(run.status.message.empty());

    // Has the first frame's x and y swapped, so a key that mixed up the two axes would merge the
    // points.
    accept_scan_frame(run, kHeader, frame(9, 500, {5, 6}, 0, 10));  // weight = 2 values
    accept_scan_frame(run, kHeader, frame(500, 9, long_values, 2048, 2048));

    ASSERT_EQ(run.point_spectra.size(), 2U);
    const tyx::models::CompactPointSpectrum& first = run.point_spectra.points[0];
    EXPECT_EQ(first.x, 500);
    EXPECT_EQ(first.y, 9);
    // The channel count follows the longest spectrum seen, not the first one.
    EXPECT_EQ(run.point_spectra.channel_count, 2048U);
    const std::vector<double> counts = first.dense(run.point_spectra.channel_count);
    EXPECT_EQ(counts[0], 1000.0 + 0);
    // The sum of both frames: 1000 + 1023 + 1 = 2024, since 1023 % 7 = 1.
    EXPECT_EQ(counts[1023], 1000.0 + 1023 + 1023 % 7);
    EXPECT_EQ(counts[1024], 1024 % 7);
    EXPECT_EQ(counts[2047], 2047 % 7);
    EXPECT_EQ(run.point_spectra.points[1].dense(2), (std::vector<double>{5, 6}));

    // The key holds x in the upper 32 bits and y in the lower; the value is the point's place in
    // the points list, in order of first arrival.
    EXPECT_EQ(run.point_index.at((std::uint64_t{500} << 32) | 9U), 0U);
    EXPECT_EQ(run.point_index.at((std::uint64_t{9} << 32) | 500U), 1U);
    EXPECT_EQ(run.frames_per_point, (std::vector<std::uint32_t>{2, 1}));
    // The second frame adds 2, its number of values, and not 11, their sum.
    EXPECT_EQ(run.total_counts, 1024U + 2U + 2048U);
    EXPECT_EQ(run.status.points_visited, 2U);
    EXPECT_EQ(run.counted_frames, 2U);  // target 0 counts one frame per point
}

TEST(AcceptScanFrame, FrameCountTargetCompletesTheRun) {
    // Completion takes 10 points x 3 frames = 30 counted frames.
    OnlineScanRun run = running_map(10, kScanModeFrameCount, 3);
    ASSERT_EQ(run.plan.total_points, 10U);
    for (int i = 0; i < 4; ++i) {
        accept_scan_frame(run, kHeader, frame(0, 0, {1}, 1, 1));
    }
    EXPECT_EQ(run.counted_frames, 3U);  // the fourth frame at the same point is not counted
    for (std::uint16_t point = 1; point < 10; ++point) {
        for (int i = 0; i < 3; ++i) {
            // Checked before each frame, the last included, so the run may not end before the 30th
            // counted frame.
            EXPECT_EQ(run.status.state, OnlineScanState::Running);
            accept_scan_frame(run, kHeader, frame(point, 0, {1}, 1, 1));
        }
    }
    EXPECT_EQ(run.counted_frames, 30U);
    EXPECT_EQ(run.status.state, OnlineScanState::Completed);
    EXPECT_EQ(run.status.task_cursor, 1U);
    EXPECT_EQ(run.status.tasks_completed, 1U);
    EXPECT_TRUE(run.status.current_task_id.empty());

    // A finished run refuses further frames and is left untouched.
    const std::vector<std::uint32_t> before = run.frames_per_point;
    const OnlineScanProgress refused = accept_scan_frame(run, kHeader, frame(0, 0, {1}, 1, 1));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, OnlineScanError::NotRunning);
    EXPECT_EQ(refused.message, "scan is not running");
    EXPECT_EQ(refused.status, run.status);
    EXPECT_EQ(run.frames_per_point, before);
    // 4 + 9 x 3 = 31: the surplus fourth frame still adds its counts and spectrum although it is
    // not a counted frame, while the refused one adds nothing.
    EXPECT_EQ(run.total_counts, 31U);
}

TEST(PollOnlineScanProgress, ElapsedNeverGoesBack) {
    OnlineScanRun run = running_map(2, kScanModeScanTime);  // target 0: every point must report
    // After 5.0 come an earlier time, a negative one, NaN and infinity. Each must be ignored
    // without an error, because one bad value taken over would spoil every interval computed from
    // it.
    for (double t : {5.0, 3.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        const OnlineScanProgress p = poll_online_scan_progress(run, t);
        EXPECT_TRUE(p.ok);
        EXPECT_DOUBLE_EQ(run.elapsed_s, 5.0) << t;
        EXPECT_DOUBLE_EQ(run.scan_time_s, 5.0);
    }
    // With a target of 0 no length of time ends the run; the second distinct point does, inside
    // accept_scan_frame.
    poll_online_scan_progress(run, 1e6);
    EXPECT_EQ(run.status.state, OnlineScanState::Running);
    accept_scan_frame(run, kHeader, frame(1, 1, {1}, 1, 1));
    EXPECT_EQ(run.status.state, OnlineScanState::Running);
    accept_scan_frame(run, kHeader, frame(2, 1, {1}, 1, 1));
    EXPECT_EQ(run.status.state, OnlineScanState::Completed);

    // Polling a finished run reports without changing it.
    const OnlineScanProgress p = poll_online_scan_progress(run, 2e6);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.status.state, OnlineScanState::Completed);
    EXPECT_DOUBLE_EQ(run.elapsed_s, 1e6);
}

TEST(IsOnlineScanComplete, EndConditionTable) {
    struct Case {
        const char* label;
        std::int32_t mode;
        std::uint32_t target;  // written into the mode's own target field
        double live_s, scan_s;
        std::uint64_t counts, counted, visited;
        bool complete;
    };
    // A 4-point plan.
    const Case cases[] = {
        {"until stopped", kScanModeUntilStopped, 0, 1e9, 1e9, 1000, 1000, 4, false},
        {"long run", kScanModeLongRun, 0, 1e9, 1e9, 1000, 1000, 4, false},
        {"live time short", kScanModeLiveTime, 10, 9.99, 0, 0, 0, 4, false},
        {"live time reached", kScanModeLiveTime, 10, 10.0, 0, 0, 0, 0, true},
        {"live time default", kScanModeLiveTime, 0, 1e9, 0, 0, 0, 3, false},
        {"pulse count short", kScanModePulseCount, 500, 0, 0, 499, 0, 4, false},
        {"pulse count reached", kScanModePulseCount, 500, 0, 0, 500, 0, 0, true},
        {"pulse count default", kScanModePulseCount, 0, 0, 0, 0, 0, 4, true},
        {"scan time reached", kScanModeScanTime, 30, 0, 30.0, 0, 0, 0, true},
        {"scan time short", kScanModeScanTime, 30, 0, 29.9, 0, 0, 4, false},
        {"frame count short", kScanModeFrameCount, 3, 0, 0, 0, 11, 4, false},
        {"frame count reached", kScanModeFrameCount, 3, 0, 0, 0, 12, 0, true},
        {"frame count default", kScanModeFrameCount, 0, 0, 0, 0, 0, 4, true},
        {"unknown mode", 9, 0, 0, 0, 0, 0, 4, true},
        {"unknown mode short", 9, 0, 0, 0, 0, 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OnlineScanRun run = running_map(4, c.mode);
        ScanTask& task = run.plan.tasks.front();
        // The three fields of the other modes are zeroed, so a completion cannot come from the
        // wrong target.
        task.target_live_time_s = c.mode == kScanModeLiveTime ? c.target : 0;
        task.target_pulse_count = c.mode == kScanModePulseCount ? c.target : 0;
        task.target_scan_time_s = c.mode == kScanModeScanTime ? c.target : 0;
        task.target_frame_count = c.mode == kScanModeFrameCount ? c.target : 0;
        run.live_time_s = c.live_s;
        run.scan_time_s = c.scan_s;
        run.total_counts = c.counts;
        run.counted_frames = c.counted;
        run.status.points_visited = c.visited;
        EXPECT_EQ(is_online_scan_complete(run), c.complete);
    }
    // A default run has no task to take an end condition from and must not read as complete.
    EXPECT_FALSE(is_online_scan_complete(OnlineScanRun{}));
}

}  // namespace
}  // namespace tyx::scan
