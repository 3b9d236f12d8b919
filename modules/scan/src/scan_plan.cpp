/*
 * Turns regions drawn on an image into scan plans, and plans into the parameter words of a device
 * command. The plan makers work in image pixels and store one task with its point count;
 * make_scan_plan_from_roi chooses among them by the region's shape. The command makers map the
 * task's pixels through pixel_to_device into the 16-bit device range and lay the words out for the
 * protocol variant. For 32-bit lines and maps, stepped_segment decides both the segment sent and
 * the number commanded_point_count reports, so the two cannot drift apart. Everything here works
 * from its arguments and keeps no state between calls.
 */
#include "tyx/scan/scan_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace tyx::scan {

namespace {

using tyx::models::ScanCommandDescriptor;

// Held as 64-bit so that values outside the int32 range can be compared with the limits before
// they are narrowed.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp(value, kInt32Min, kInt32Max));
}

// Truncates toward zero; values beyond the int32 range (only reachable with absurd pixel
// coordinates) saturate instead of being undefined.
std::int32_t truncate_to_i32(double value) {
    // Has to come first: every comparison with NaN is false, so it would fall through to the cast,
    // which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(kInt32Min)) {
        return static_cast<std::int32_t>(kInt32Min);
    }
    if (value >= static_cast<double>(kInt32Max)) {
        return static_cast<std::int32_t>(kInt32Max);
    }
    return static_cast<std::int32_t>(value);
}

// Scan positions on the wire are 0..0xFFFF; unsigned inputs are compared as their value, so a
// large u32 becomes 0xFFFF rather than a negative int32.
std::uint32_t clamp_device(std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, kDeviceCoordinateMax));
}

// Subtracts in 64 bits, because the distance between two int32 values can be twice what an int32
// holds.
std::uint64_t abs_difference(std::int32_t a, std::int32_t b) {
    const std::int64_t d = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
    return static_cast<std::uint64_t>(d < 0 ? -d : d);
}

// Keeps the point count of a huge map at the largest value instead of letting it wrap to a small
// one.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

// A step of 0 is read as 1 throughout, since steps are used as divisors.
std::uint32_t at_least_one(std::uint32_t step) { return step == 0 ? 1U : step; }

// Fills in what all task kinds share. The region, pixels, step and scan mode are left to the
// caller.
ScanTask make_task(const ImageScanGeometry& geometry, ScanTaskKind kind, const char* kind_word,
                   const std::string& target_slot_node_id, const std::string& name) {
    ScanTask task;
    task.task_id = join_task_id(kind_word, name);
    task.kind = kind;
    task.target_slot_node_id = target_slot_node_id;
    task.name = name;
    task.source_asset_id = geometry.source_asset_id;
    return task;
}

ScanPlan make_single_task_plan(const ImageScanGeometry& geometry, ScanTask task, std::uint64_t total_points) {
    ScanPlan plan;
    plan.geometry = geometry;
    plan.tasks.push_back(std::move(task));
    plan.valid = true;
    plan.total_points = total_points;
    return plan;
}

// A refused plan keeps the geometry and carries the reason in messages. It has no tasks, so the
// command makers that need a task return nullopt for it.
ScanPlan make_refused_plan(const ImageScanGeometry& geometry, const char* message) {
    ScanPlan plan;
    plan.geometry = geometry;
    plan.valid = false;
    plan.messages.emplace_back(message);
    plan.total_points = 0;
    return plan;
}

// Device units between scan points of a line or map task: the pixel pitch of the window times
// the task's pixel step, at least 1.
std::uint32_t device_step(const ImageScanGeometry& geometry, const ScanTask& task) {
    const double span = std::max(static_cast<double>(geometry.device_window_end_x) -
                                     static_cast<double>(geometry.device_window_start_x),
                                 1.0);
    // At resolution 1024 the window spans 65472 units over 512 visible pixels, a pitch of 127.875.
    // A pixel step of 1 gives 128 device units and a step of 3 gives 384.
    const double per_pixel = span / static_cast<double>(std::max<std::uint32_t>(geometry.visible_width, 1U));
    const double steps = per_pixel * static_cast<double>(at_least_one(task.step));
    const long rounded = std::lround(std::min(steps, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
    // A pitch far below one unit rounds to 0; the floor of 1 keeps steps_in_range from dividing by
    // zero.
    return static_cast<std::uint32_t>(std::max(1L, rounded));
}

struct DeviceSegment {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
};

// Each end is mapped and clamped on its own, so an end outside the device range is pulled to its
// edge and the slope of a line may change.
DeviceSegment device_segment(const ScanPlan& plan, const ScanTask& task) {
    const ScanPoint p = pixel_to_device(plan.geometry, task.start_pixel).device;
    const ScanPoint q = pixel_to_device(plan.geometry, task.end_pixel).device;
    return {clamp_device(p.x), clamp_device(p.y), clamp_device(q.x), clamp_device(q.y)};
}

// Compares first, because subtracting the larger unsigned value from the smaller would wrap.
std::uint32_t device_distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// Any other name gets the 32-bit layout, so callers must have ruled out unknown variants
// beforehand.
bool is_protocol16(const std::string& protocol_variant) { return protocol_variant == "protocol16"; }

// The order of the words is the command's layout; a word added or moved changes the meaning of
// those after it.
ScanCommandDescriptor make_descriptor(const std::string& protocol_variant, const char* command_name,
                                      std::vector<std::uint32_t> words) {
    ScanCommandDescriptor descriptor;
    descriptor.protocol_variant = protocol_variant;
    descriptor.command_name = command_name;
    descriptor.parameters = std::move(words);
    return descriptor;
}

// Both protocol variants get the same four words, and only the start pixel is used.
ScanCommandDescriptor make_spot_command(const ScanPlan& plan, const ScanTask& task,
                                        const std::string& protocol_variant) {
    const ScanPoint p = pixel_to_device(plan.geometry, task.start_pixel).device;
    return make_descriptor(protocol_variant, "SetSpotScanParam",
                           {clamp_device(p.x), clamp_device(p.y), plan.geometry.dwell_time,
                            plan.geometry.pulse_pileup_correction});
}

// The far end of a 32-bit segment, its pixel steps laid out at whole device steps from the start:
// the device scans exactly the points the plan counts. Snapping the mapped far end instead loses
// a point whenever the window's pitch is not a whole number of device units (63.94 for 65,472
// units over 1,024 pixels drifts half a step over 536 pixels).
std::uint32_t far_end(std::uint32_t start, std::int64_t pixel_delta, std::int64_t device_delta) {
    // The pixel delta gives only the direction, so the device delta must not be negative: from
    // 1000, a pixel delta of -5 and a device delta of 256 give 744.
    const std::int64_t end = static_cast<std::int64_t>(start) + (pixel_delta < 0 ? -device_delta : device_delta);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(end, 0, kDeviceCoordinateMax));
}

// Whole device steps of `c` that fit between `start` and the end of the device range in the
// direction of `delta`.
std::int64_t steps_in_range(std::uint32_t start, std::int64_t delta, std::uint32_t c) {
    // From 65000 upwards with steps of 128 there are 535 units left, room for 4 steps. A delta of
    // 0 is measured upwards, which does no harm because its pixel step count is 0 as well.
    const std::int64_t room = delta < 0 ? start : static_cast<std::int64_t>(kDeviceCoordinateMax) - start;
    return room / c;
}

// The 32-bit layouts' segment: its ends and the steps along x (a line's along its longer axis)
// and y. The plan's pixel steps, as many as fit in the device range: a region drawn to the image's
// far edge (pixel 1024 of 1024) would step past 0xFFFF, where the device scans no point.
struct SteppedSegment {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    std::uint32_t c = 1;
    // Counts intervals, not points: a segment of n steps has n + 1 points.
    std::int64_t steps = 0;
    std::int64_t rows = 0;  // a map's row steps
};

// Works out the grid the device will really scan, taking on each stepped axis the smaller of the
// plan's steps and those that fit. At resolution 2048, pixels 0 to 1024 with step 1 ask for 1024
// steps of 64 units from 15, but only 1023 fit, so the far end is 65487.
SteppedSegment stepped_segment(const ScanPlan& plan, const ScanTask& task, bool is_map) {
    const DeviceSegment s = device_segment(plan, task);
    const std::uint32_t c = device_step(plan.geometry, task);
    const std::int64_t pixel_step = at_least_one(task.step);
    // Widened before subtracting, so that extreme pixel coordinates cannot overflow.
    const std::int64_t dx = static_cast<std::int64_t>(task.end_pixel.x) - task.start_pixel.x;
    const std::int64_t dy = static_cast<std::int64_t>(task.end_pixel.y) - task.start_pixel.y;
    if (is_map) {
        // Columns and rows as the plan counts them: |delta| / step + 1 each.
        const std::int64_t columns = std::min(std::abs(dx) / pixel_step, steps_in_range(s.x0, dx, c));
        const std::int64_t rows = std::min(std::abs(dy) / pixel_step, steps_in_range(s.y0, dy, c));
        return {s.x0, s.y0, far_end(s.x0, dx, columns * c), far_end(s.y0, dy, rows * c), c, columns, rows};
    }
    // The plan's points along the longer axis; the shorter axis keeps the line's slope.
    const std::int64_t extent = std::max(std::abs(dx), std::abs(dy));
    // A line at exactly 45 degrees is stepped along x.
    const bool along_x = std::abs(dx) >= std::abs(dy);
    const std::int64_t steps =
        std::min(extent / pixel_step, along_x ? steps_in_range(s.x0, dx, c) : steps_in_range(s.y0, dy, c));
    // Scales an axis by its share of the longer one. With 100 steps of 128 units, deltas of 100
    // and 50 pixels give 12800 and 6400 units. A line of no length is answered first, as it would
    // divide by zero.
    const auto along = [&](std::int64_t delta) {
        return extent == 0 ? 0
                           : std::llround(static_cast<double>(std::abs(delta)) / static_cast<double>(extent) *
                                          static_cast<double>(steps) * c);
    };
    return {s.x0, s.y0, far_end(s.x0, dx, along(dx)), far_end(s.y0, dy, along(dy)), c, steps, 0};
}

// Line and map share their 16-bit layout; the 32-bit layouts carry a step count and a device
// step, so the far end lies on the step grid.
ScanCommandDescriptor make_segment_command(const ScanPlan& plan, const ScanTask& task,
                                           const std::string& protocol_variant, bool is_map) {
    const ImageScanGeometry& g = plan.geometry;
    if (is_protocol16(protocol_variant)) {
        const DeviceSegment s = device_segment(plan, task);
        // The 16-bit layout sends the longer side in device units where the 32-bit one sends a
        // step count and a step size.
        const std::uint32_t extent = std::max(device_distance(s.x1, s.x0), device_distance(s.y1, s.y0));
        return make_descriptor(protocol_variant, is_map ? "SetMapScanParam16" : "SetLineScanParam16",
                               {s.x0, s.y0, s.x1, s.y1, extent, g.dwell_time, g.pulse_pileup_correction});
    }
    const SteppedSegment s = stepped_segment(plan, task, is_map);
    // A segment whose ends coincide has 0 steps but is sent with a count of 1. A map's row count
    // is not sent; it shows only in the far y.
    const auto count = static_cast<std::uint32_t>(std::max<std::int64_t>(1, s.steps));
    return make_descriptor(protocol_variant, is_map ? "SetMapScanParam32" : "SetLineScanParam32",
                           {s.x0, s.y0, s.x1, s.y1, count, s.c, g.dwell_time, g.pulse_pileup_correction});
}

}  // namespace

std::string join_task_id(const std::string& first, const std::string& second) {
    std::string id;
    id.reserve(first.size() + 1 + second.size());
    id.append(first).append("-").append(second);
    return id;
}

// Sorts each axis by itself, so the region is a bounding box and loses the direction of a line.
// Commands therefore read the task's start and end pixels, not its region.
RoiGeometry make_roi_geometry(OverlayShapeKind shape, ScanPoint a, ScanPoint b, std::uint32_t step) {
    RoiGeometry region;
    region.shape = shape;
    region.x1 = std::min(a.x, b.x);
    region.x2 = std::max(a.x, b.x);
    region.y1 = std::min(a.y, b.y);
    region.y2 = std::max(a.y, b.y);
    region.coordinate_space = "image-pixel";
    region.step_x = region.step_y = saturate_i32(at_least_one(step));
    region.valid = true;
    region.label.clear();
    return region;
}

ImageScanGeometry make_image_scan_geometry(std::uint32_t resolution, const std::string& source_asset_id) {
    // In each row the window is exactly resolution - 1 steps long, for example 64 * 1023 = 0xFFDF
    // - 0x001F. Start, end and step must be changed together.
    struct WindowRow {
        std::uint32_t step;
        std::uint32_t start;
        std::uint32_t end;
    };
    // The row for 1024, which also serves any resolution not listed below.
    WindowRow row{64, 0x001F, 0xFFDF};
    switch (resolution) {
        case 256: row = {257, 0x0000, 0xFFFF}; break;
        case 512: row = {128, 0x003F, 0xFFBF}; break;
        case 2048: row = {32, 0x000F, 0xFFEF}; break;
        case 4096: row = {16, 0x0008, 0xFFF8}; break;
        default: break;
    }
    ImageScanGeometry geometry;
    geometry.resolution = resolution;
    // At least 1 even for a resolution of 0, as the width divides the window span.
    geometry.visible_width = geometry.visible_height = resolution > 3 ? resolution / 2 : 1U;
    geometry.coordinate_space = "image-pixel";
    geometry.device_window_start_x = geometry.device_window_start_y = row.start;
    geometry.device_window_end_x = geometry.device_window_end_y = row.end;
    geometry.device_window_step = row.step;
    geometry.source_asset_id = source_asset_id;
    return geometry;
}

// The region, start and end all hold the same point, and the plan counts one point whatever the
// scan mode.
ScanPlan make_spot_scan_plan(const ImageScanGeometry& geometry, ScanPoint point,
                             const std::string& target_slot_node_id, const std::string& name,
                             std::int32_t scan_mode) {
    ScanTask task = make_task(geometry, ScanTaskKind::Spot, "spot", target_slot_node_id, name);
    task.region = make_roi_geometry(OverlayShapeKind::Point, point, point, 1);
    task.start_pixel = task.end_pixel = point;
    task.step = 1;
    task.scan_mode = scan_mode;
    return make_single_task_plan(geometry, std::move(task), 1);
}

// Keeps the ends in the order given, so the scan runs from start to end even when that is right to
// left.
ScanPlan make_line_scan_plan(const ImageScanGeometry& geometry, ScanPoint start, ScanPoint end,
                             std::uint32_t step, const std::string& target_slot_node_id,
                             const std::string& name, std::int32_t scan_mode) {
    ScanTask task = make_task(geometry, ScanTaskKind::Line, "line", target_slot_node_id, name);
    task.region = make_roi_geometry(OverlayShapeKind::Line, start, end, step);
    task.start_pixel = start;
    task.end_pixel = end;
    task.step = at_least_one(step);
    task.scan_mode = scan_mode;
    // Points are counted along the longer axis, both ends of the step grid included: from (0, 0)
    // to (100, 40) with step 8 there are 100 / 8 + 1 = 13. The remainder past the last whole step
    // is not scanned.
    const std::uint64_t extent = std::max(abs_difference(end.x, start.x), abs_difference(end.y, start.y));
    return make_single_task_plan(geometry, std::move(task), extent / at_least_one(step) + 1);
}

ScanPlan make_map_scan_plan(const ImageScanGeometry& geometry, ScanPoint corner_a, ScanPoint corner_b,
                            std::uint32_t step, const std::string& target_slot_node_id,
                            const std::string& name, std::int32_t scan_mode) {
    // Sorting the corners makes both deltas non-negative, so a map steps upwards on both axes
    // whichever corners were picked.
    const ScanPoint low{std::min(corner_a.x, corner_b.x), std::min(corner_a.y, corner_b.y)};
    const ScanPoint high{std::max(corner_a.x, corner_b.x), std::max(corner_a.y, corner_b.y)};
    const std::uint32_t s = at_least_one(step);
    ScanTask task = make_task(geometry, ScanTaskKind::Map, "map", target_slot_node_id, name);
    task.region = make_roi_geometry(OverlayShapeKind::Grid, low, high, step);
    task.start_pixel = low;
    task.end_pixel = high;
    task.step = s;
    task.scan_mode = scan_mode;
    // Pixels 10 to 50 with a step of 20 give 3 columns: 10, 30 and 50.
    const std::uint64_t columns = abs_difference(high.x, low.x) / s + 1;
    const std::uint64_t rows = abs_difference(high.y, low.y) / s + 1;
    return make_single_task_plan(geometry, std::move(task), saturating_multiply(columns, rows));
}

ScanPlan make_image_scan_plan(const ImageScanGeometry& geometry, const std::string& target_slot_node_id,
                              const std::string& name) {
    // The far corner is (resolution, resolution), one past the last pixel; the image command
    // reads only the geometry, so the corner never reaches the device.
    const std::int32_t edge = saturate_i32(geometry.resolution);
    ScanTask task = make_task(geometry, ScanTaskKind::Image, "image", target_slot_node_id, name);
    task.region = make_roi_geometry(OverlayShapeKind::Rectangle, {0, 0}, {edge, edge}, 1);
    task.start_pixel = {0, 0};
    task.end_pixel = {edge, edge};
    task.step = 1;
    // In this mode is_online_scan_complete always answers false, so an image scan does not end by
    // itself when its points are visited.
    task.scan_mode = kScanModeUntilStopped;
    // Widened before squaring, since a side of 65536 would already wrap a 32-bit product to 0.
    const std::uint64_t side = geometry.resolution;
    return make_single_task_plan(geometry, std::move(task), side * side);
}

// Returns a changed copy and leaves the given plan alone. Without a name, the region's id is
// displayed.
ScanPlan apply_roi_identity(const ScanPlan& plan, const RoiBinding& binding, const std::string& name) {
    ScanPlan result = plan;
    for (ScanTask& task : result.tasks) {
        task.roi_id = binding.roi_id;
        task.display_name = name.empty() ? binding.roi_id : name;
    }
    return result;
}

// Checks the binding, settles the task kind, calls the matching plan maker and then stamps the
// region's identity on the task. Refusals come back as an invalid plan with a message, not as an
// exception.
ScanPlan make_scan_plan_from_roi(const ImageScanGeometry& geometry, const RoiBinding& binding,
                                 const std::string& name, std::int32_t scan_mode) {
    if (binding.roi_id.empty() || binding.target_slot_node_id.empty() || !binding.region.valid) {
        return make_refused_plan(geometry, "invalid-roi-binding");
    }
    const std::string& plan_name = name.empty() ? binding.roi_id : name;
    const RoiGeometry& region = binding.region;

    std::int32_t kind = binding.scan_kind;
    // The shape outranks the requested kind, so a rectangle bound as a spot becomes a map. Only a
    // request for a whole image is kept whatever the shape.
    if (kind != static_cast<std::int32_t>(ScanTaskKind::Image)) {
        switch (region.shape) {
            case OverlayShapeKind::Point: kind = static_cast<std::int32_t>(ScanTaskKind::Spot); break;
            case OverlayShapeKind::Line: kind = static_cast<std::int32_t>(ScanTaskKind::Line); break;
            case OverlayShapeKind::Rectangle:
            case OverlayShapeKind::Grid: kind = static_cast<std::int32_t>(ScanTaskKind::Map); break;
            default: break;  // an unknown shape keeps the requested kind
        }
    }
    // Plans have a single step for both axes, so the larger one is taken: 4 and 0 give 4, and two
    // unset steps give 1.
    const std::uint32_t step =
        static_cast<std::uint32_t>(std::max<std::int32_t>(1, std::max(region.step_x, region.step_y)));
    const ScanPoint first{region.x1, region.y1};
    const ScanPoint second{region.x2, region.y2};
    const std::string& target = binding.target_slot_node_id;

    ScanPlan plan;
    switch (kind) {
        case static_cast<std::int32_t>(ScanTaskKind::Spot):
            plan = make_spot_scan_plan(geometry, first, target, plan_name, scan_mode);
            break;
        case static_cast<std::int32_t>(ScanTaskKind::Line):
            // Mode 0 is replaced by scan time for a line and by pulse count for a map below. A
            // spot passes it on unchanged, and an image ignores the mode altogether.
            plan = make_line_scan_plan(geometry, first, second, step, target, plan_name,
                                       scan_mode == 0 ? kScanModeScanTime : scan_mode);
            break;
        case static_cast<std::int32_t>(ScanTaskKind::Map):
            plan = make_map_scan_plan(geometry, first, second, step, target, plan_name,
                                      scan_mode == 0 ? kScanModePulseCount : scan_mode);
            break;
        case static_cast<std::int32_t>(ScanTaskKind::Image):
            plan = make_image_scan_plan(geometry, target, plan_name);
            break;
        default:
            return make_refused_plan(geometry, "unsupported-roi-scan-kind");
    }
    return apply_roi_identity(plan, binding, plan_name);
}

// Pulls a region's corners into the visible image and works out its validity anew. The bounds are
// inclusive, so a coordinate may equal the width, which is the region's far edge.
RoiGeometry clamp_roi_to_image(const ImageScanGeometry& geometry, const RoiGeometry& region) {
    const auto clamp_axis = [](std::int32_t value, std::uint32_t bound) {
        // The bound is limited to the int32 maximum so that a very large width still leaves a
        // result that fits the cast.
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, std::min<std::int64_t>(bound, kInt32Max)));
    };
    RoiGeometry clamped = region;
    clamped.x1 = clamp_axis(region.x1, geometry.visible_width);
    clamped.x2 = clamp_axis(region.x2, geometry.visible_width);
    clamped.y1 = clamp_axis(region.y1, geometry.visible_height);
    clamped.y2 = clamp_axis(region.y2, geometry.visible_height);
    switch (clamped.shape) {
        case OverlayShapeKind::Rectangle:
        case OverlayShapeKind::Grid:
            if (clamped.x1 > clamped.x2) {
                std::swap(clamped.x1, clamped.x2);
            }
            if (clamped.y1 > clamped.y2) {
                std::swap(clamped.y1, clamped.y2);
            }
            clamped.valid = true;
            break;
        case OverlayShapeKind::Line:
            // A line lying wholly outside can collapse to one point: with width 512, x from 600 to
            // 700 becomes 512 to 512. It is then invalid, and make_scan_plan_from_roi refuses it.
            // Its ends are not swapped, which would alter its direction.
            clamped.valid = !(clamped.x1 == clamped.x2 && clamped.y1 == clamped.y2);
            break;
        default:
            clamped.valid = true;
            break;
    }
    return clamped;
}

// Maps a pixel linearly onto the device window. One pitch, taken from the x window and width,
// serves both axes, so the geometry must be square, as make_image_scan_geometry builds it. The
// result can lie outside the device range; callers clamp it.
PixelToDevice pixel_to_device(const ImageScanGeometry& geometry, ScanPoint pixel) {
    // The difference is taken as signed so that a window given end-before-start yields a
    // negative pitch instead of a wrapped 32-bit one.
    const double span =
        static_cast<double>(geometry.device_window_end_x) - static_cast<double>(geometry.device_window_start_x);
    const double factor = span / static_cast<double>(std::max<std::uint32_t>(geometry.visible_width, 1U));
    PixelToDevice result;
    result.pixel = pixel;
    result.pixel_x = static_cast<double>(pixel.x);
    result.pixel_y = static_cast<double>(pixel.y);
    // At resolution 1024, pixel 100 gives 31 + 100 * 127.875 = 12818.5, truncated to 12818.
    result.device.x = truncate_to_i32(static_cast<double>(geometry.device_window_start_x) + result.pixel_x * factor);
    result.device.y = truncate_to_i32(static_cast<double>(geometry.device_window_start_y) + result.pixel_y * factor);
    return result;
}

// Moves end to the nearest whole number of steps from start, in either direction. From 100 with
// step 50, an end of 160 becomes 150 and an end of 175 becomes 200.
std::uint32_t snap_to_step(std::uint32_t start, std::uint32_t end, std::uint32_t step) {
    const std::int64_t d = at_least_one(step);
    const std::int64_t distance = end >= start ? static_cast<std::int64_t>(end) - start
                                               : static_cast<std::int64_t>(start) - end;
    const std::int64_t n = (2 * distance + d) / (2 * d);  // nearest, halves up
    const std::int64_t sign = end >= start ? 1 : -1;
    const std::int64_t candidate = static_cast<std::int64_t>(start) + sign * n * d;
    // Rounding overshoots by at most half a step, so for an end inside the range one step back is
    // enough. From 65500 to 65535 with step 64, the candidate 65564 falls back to 65500.
    if (candidate < 0) {
        return static_cast<std::uint32_t>(candidate + d);
    }
    if (candidate > static_cast<std::int64_t>(kDeviceCoordinateMax)) {
        return static_cast<std::uint32_t>(candidate - d);
    }
    return static_cast<std::uint32_t>(candidate);
}

// The number of points the device will visit, which can be below the plan's total when the device
// range cuts a 32-bit line or map short. The 16-bit layout sends no step grid, so its plan total
// stands.
std::uint64_t commanded_point_count(const ScanPlan& plan, const std::string& protocol_variant) {
    if (plan.tasks.empty() || is_protocol16(protocol_variant)) {
        return plan.total_points;
    }
    const ScanTask& task = plan.tasks.front();
    if (task.kind != ScanTaskKind::Line && task.kind != ScanTaskKind::Map) {
        return plan.total_points;
    }
    const bool is_map = task.kind == ScanTaskKind::Map;
    const SteppedSegment s = stepped_segment(plan, task, is_map);
    const auto points = static_cast<std::uint64_t>(s.steps) + 1;
    // Steps are at least one unit wide, so there are at most 65536 points on an axis and the
    // product cannot overflow.
    return is_map ? points * (static_cast<std::uint64_t>(s.rows) + 1) : points;
}

// Encodes the first task as a line without looking at its kind; make_map_scan_command does the
// same for a map. Use make_scan_start_command to go by the task's own kind.
std::optional<ScanCommandDescriptor> make_line_scan_command(const ScanPlan& plan,
                                                            const std::string& protocol_variant) {
    if (plan.tasks.empty()) {
        return std::nullopt;
    }
    return make_segment_command(plan, plan.tasks.front(), protocol_variant, false);
}

std::optional<ScanCommandDescriptor> make_map_scan_command(const ScanPlan& plan,
                                                           const std::string& protocol_variant) {
    if (plan.tasks.empty()) {
        return std::nullopt;
    }
    return make_segment_command(plan, plan.tasks.front(), protocol_variant, true);
}

// Reads only the geometry, never a task, so it needs no check for an empty plan. A resolution of 0
// is sent as 1.
ScanCommandDescriptor make_image_scan_command(const ScanPlan& plan, const std::string& protocol_variant) {
    const ImageScanGeometry& g = plan.geometry;
    const std::uint32_t resolution = at_least_one(g.resolution);
    if (is_protocol16(protocol_variant)) {
        return make_descriptor(protocol_variant, "SetImageScanParam16",
                               {g.pg_reverse_x, g.pg_reverse_y, clamp_device(g.device_window_start_x),
                                clamp_device(g.device_window_start_y), clamp_device(g.device_window_end_x),
                                clamp_device(g.device_window_end_y), resolution, g.dwell_time});
    }
    // This layout adds the window step, sample count and line delay, and has no words for the two
    // pg_reverse fields.
    return make_descriptor(protocol_variant, "SetImageScanParam32",
                           {clamp_device(g.device_window_start_x), clamp_device(g.device_window_start_y),
                            clamp_device(g.device_window_end_x), clamp_device(g.device_window_end_y),
                            std::max<std::uint32_t>(g.device_window_step, 1U), resolution, g.dwell_time,
                            g.sample_count, g.line_delay});
}

std::optional<ScanCommandDescriptor> make_scan_start_command(const ScanPlan& plan,
                                                             const std::string& protocol_variant) {
    if (plan.tasks.empty()) {
        return std::nullopt;
    }
    const ScanTask& task = plan.tasks.front();
    switch (task.kind) {
        case ScanTaskKind::Spot: return make_spot_command(plan, task, protocol_variant);
        case ScanTaskKind::Line: return make_segment_command(plan, task, protocol_variant, false);
        case ScanTaskKind::Map: return make_segment_command(plan, task, protocol_variant, true);
        case ScanTaskKind::Image: return make_image_scan_command(plan, protocol_variant);
    }
    // Reached only by a kind outside the listed values; prepare_online_scan reports it as an
    // unsupported task kind.
    return std::nullopt;
}

}  // namespace tyx::scan
