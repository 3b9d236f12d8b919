#pragma once

// Scan plans in image pixels, the image scan geometry that maps pixels onto the scan
// generator's 16-bit device window, and the builders of the commands that start a plan.
// Everything here is a pure function of its arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tyx/models/instrument_defaults.h"
#include "tyx/models/scan_command_descriptor.h"

namespace tyx::scan {

// A position in image pixels or in device units, depending on where it is used.
struct ScanPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const ScanPoint&) const = default;
};

enum class OverlayShapeKind : std::int32_t { Rectangle = 0, Point = 1, Line = 2, Grid = 3 };

enum class ScanTaskKind : std::int32_t { Spot = 0, Line = 1, Map = 2, Image = 3 };

// End conditions of a task (`ScanTask::scan_mode`).
inline constexpr std::int32_t kScanModeUntilStopped = 0;
inline constexpr std::int32_t kScanModeLiveTime = 1;
inline constexpr std::int32_t kScanModePulseCount = 2;
inline constexpr std::int32_t kScanModeLongRun = 3;
inline constexpr std::int32_t kScanModeScanTime = 4;
inline constexpr std::int32_t kScanModeFrameCount = 5;

inline constexpr std::uint32_t kDeviceCoordinateMax = 0xFFFF;

struct RoiGeometry {
    OverlayShapeKind shape = OverlayShapeKind::Rectangle;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
    std::string coordinate_space = "image-pixel";
    std::int32_t step_x = 1;
    std::int32_t step_y = 1;
    bool valid = false;
    std::string label;

    bool operator==(const RoiGeometry&) const = default;
};

struct ImageScanGeometry {
    std::uint32_t resolution = 0;
    std::uint32_t visible_width = 0;
    std::uint32_t visible_height = 0;
    std::string coordinate_space = "image-pixel";
    std::uint32_t device_window_start_x = 0;
    std::uint32_t device_window_start_y = 0;
    std::uint32_t device_window_end_x = 0;
    std::uint32_t device_window_end_y = 0;
    std::uint32_t device_window_step = 0;
    std::uint32_t pg_reverse_x = 0;
    std::uint32_t pg_reverse_y = 0;
    std::uint32_t dwell_time = 0;  // 10 ns units
    std::uint32_t pulse_pileup_correction = 0;
    std::uint32_t sample_count = 0;
    std::uint32_t line_delay = 0;  // 10 ns units
    std::string source_asset_id;
    std::string auxiliary_text;  // opaque, carried unchanged

    bool operator==(const ImageScanGeometry&) const = default;
};

struct ScanTask {
    std::string task_id;
    ScanTaskKind kind = ScanTaskKind::Spot;
    RoiGeometry region;
    ScanPoint start_pixel;
    ScanPoint end_pixel;
    std::uint32_t step = 1;
    std::int32_t scan_mode = kScanModeUntilStopped;
    std::uint32_t target_live_time_s = 0;
    std::uint32_t target_pulse_count = 0;
    std::uint32_t target_scan_time_s = 0;
    std::uint32_t target_frame_count = 0;
    std::uint32_t point_update_cycle_ms = 0;
    double energy_max_kev = models::kDefaultMaxEnergyKev;
    std::string target_slot_node_id;
    std::string name;
    std::string source_asset_id;
    std::string roi_id;
    std::string display_name;

    bool operator==(const ScanTask&) const = default;
};

struct ScanPlan {
    ImageScanGeometry geometry;
    std::vector<ScanTask> tasks;
    bool valid = false;
    std::vector<std::string> messages;
    std::uint64_t total_points = 0;

    bool operator==(const ScanPlan&) const = default;
};

struct RoiBinding {
    std::string roi_id;
    std::string image_asset_id;
    std::string project_node_id;
    std::string target_slot_node_id;
    std::int32_t scan_kind = 0;  // requested ScanTaskKind; may hold values outside it
    RoiGeometry region;
};

// What `pixel_to_device` computed; the builders read only `device`.
struct PixelToDevice {
    ScanPoint pixel;
    double pixel_x = 0.0;
    double pixel_y = 0.0;
    ScanPoint device;
};

std::string join_task_id(const std::string& first, const std::string& second);

RoiGeometry make_roi_geometry(OverlayShapeKind shape, ScanPoint a, ScanPoint b, std::uint32_t step);

ImageScanGeometry make_image_scan_geometry(std::uint32_t resolution, const std::string& source_asset_id);

ScanPlan make_spot_scan_plan(const ImageScanGeometry& geometry, ScanPoint point,
                             const std::string& target_slot_node_id, const std::string& name,
                             std::int32_t scan_mode);
ScanPlan make_line_scan_plan(const ImageScanGeometry& geometry, ScanPoint start, ScanPoint end,
                             std::uint32_t step, const std::string& target_slot_node_id,
                             const std::string& name, std::int32_t scan_mode);
ScanPlan make_map_scan_plan(const ImageScanGeometry& geometry, ScanPoint corner_a, ScanPoint corner_b,
                            std::uint32_t step, const std::string& target_slot_node_id,
                            const std::string& name, std::int32_t scan_mode);
ScanPlan make_image_scan_plan(const ImageScanGeometry& geometry, const std::string& target_slot_node_id,
                              const std::string& name);

// scan_mode 0 lets the kind's default apply (scan time for lines, pulse count for maps).
ScanPlan make_scan_plan_from_roi(const ImageScanGeometry& geometry, const RoiBinding& binding,
                                 const std::string& name, std::int32_t scan_mode);
ScanPlan apply_roi_identity(const ScanPlan& plan, const RoiBinding& binding, const std::string& name);

// Keeps a region inside 0..visible_width x 0..visible_height (both bounds included).
RoiGeometry clamp_roi_to_image(const ImageScanGeometry& geometry, const RoiGeometry& region);

PixelToDevice pixel_to_device(const ImageScanGeometry& geometry, ScanPoint pixel);

// Moves `end` so that it lies a whole number of steps from `start`, inside 0..0xFFFF.
std::uint32_t snap_to_step(std::uint32_t start, std::uint32_t end, std::uint32_t step);

// The points the plan's start command has the device visit: the plan's own, except where a
// 32-bit line or map drawn to the image's far edge would step past the device range (0xFFFF),
// which holds one step fewer.
std::uint64_t commanded_point_count(const ScanPlan& plan, const std::string& protocol_variant);

// The command that starts the plan's first task in the given dialect ("protocol16" selects the
// 16-bit layouts, any other text the 32-bit ones); empty without a task of a known kind.
std::optional<tyx::models::ScanCommandDescriptor> make_scan_start_command(const ScanPlan& plan,
                                                                          const std::string& protocol_variant);
// Per-kind builders. Line and map read the plan's first task and are empty without one; the
// image command is built from the plan's geometry alone.
std::optional<tyx::models::ScanCommandDescriptor> make_line_scan_command(const ScanPlan& plan,
                                                                         const std::string& protocol_variant);
std::optional<tyx::models::ScanCommandDescriptor> make_map_scan_command(const ScanPlan& plan,
                                                                        const std::string& protocol_variant);
tyx::models::ScanCommandDescriptor make_image_scan_command(const ScanPlan& plan, const std::string& protocol_variant);

}  // namespace tyx::scan
