#pragma once

// Host-side bookkeeping of one scan on the electronics: start a plan through a dispatcher,
// fold every accepted scan frame into per-position spectra and decide when the scan is done.
// Free functions over a run the caller owns and serialises; no locks, no blocking.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tyx/models/point_spectra.h"
#include "tyx/models/scan_command_descriptor.h"
#include "tyx/scan/scan_plan.h"

namespace tyx::driver {
struct TyxUploadHeader;
struct FrameData;
}  // namespace tyx::driver

namespace tyx::device_session {
struct DeviceSessionSnapshot;
}

namespace tyx::scan {

// What a dispatcher reports back for one command.
struct OnlineScanCommandDispatchResult {
    bool accepted = false;
    std::string message;
};

using ScanCommandDispatcher =
    std::function<OnlineScanCommandDispatchResult(const tyx::models::ScanCommandDescriptor&)>;

enum class OnlineScanState : std::int32_t {
    Idle = 0,
    Planned = 1,
    Running = 2,
    Stopping = 3,
    Completed = 4,
    Failed = 5,
    Cancelled = 6,
};

enum class OnlineScanError : std::int32_t {
    None = 0,
    NotReady = 1,
    InvalidPlan = 2,
    UnsupportedTaskKind = 3,
    UnsupportedProtocolVariant = 4,
    NotRunning = 5,
    DispatchFailed = 6,
};

// The English message of an error code; empty for None.
const char* online_scan_error_message(OnlineScanError error);

struct OnlineScanStatus {
    OnlineScanState state = OnlineScanState::Idle;
    std::uint64_t task_cursor = 0;
    std::uint64_t tasks_completed = 0;
    std::uint64_t task_count = 0;
    std::uint64_t points_visited = 0;
    std::uint64_t total_points = 0;
    std::string current_task_id;
    std::string message;

    bool operator==(const OnlineScanStatus&) const = default;
};

struct OnlineScanRun {
    ScanPlan plan;
    OnlineScanStatus status;
    tyx::models::ScanCommandDescriptor command;
    tyx::models::PointSpectra point_spectra;                 // by their counts, in order of first arrival
    std::unordered_map<std::uint64_t, std::size_t> point_index;  // (x << 32 | y) -> index
    double live_time_s = 0.0;
    double scan_time_s = 0.0;
    double elapsed_s = -1.0;  // -1 until the first poll
    double last_frame_elapsed_s = 0.0;
    // The real time the accepted frames stand for (each frame's credited interval), and the
    // silences beyond the usual frame pace that were left out of it: a stall is no counting time.
    double counted_time_s = 0.0;
    double stalled_s = 0.0;
    std::uint64_t total_counts = 0;
    std::uint64_t counted_frames = 0;
    std::uint64_t frames_received = 0;  // every accepted frame, for the usual frame interval
    std::vector<std::uint32_t> frames_per_point;
};

struct OnlineScanResult {
    bool ok = false;
    OnlineScanError error = OnlineScanError::None;
    std::string message;
    OnlineScanRun run;
    tyx::models::ScanCommandDescriptor command;
    OnlineScanStatus status;
};

struct OnlineScanProgress {
    bool ok = false;
    OnlineScanError error = OnlineScanError::None;
    std::string message;
    tyx::models::ScanCommandDescriptor command;
    OnlineScanStatus status;
    std::optional<std::string> detail;  // left empty here; for the caller's own annotations
    std::int32_t disposition = 0;
};

// At most this many point spectra are reserved when a run starts; an image plan at 4096 x 4096
// would otherwise reserve hundreds of megabytes before the first frame arrives.
inline constexpr std::size_t kMaxReservedPointSpectra = 65536;

OnlineScanResult prepare_online_scan(const ScanPlan& plan, const tyx::device_session::DeviceSessionSnapshot& session);
OnlineScanResult dispatch_online_scan_start(OnlineScanResult prepared, const ScanCommandDispatcher& dispatcher);

OnlineScanResult start_online_scan(const ScanPlan& plan, const tyx::device_session::DeviceSessionSnapshot& session,
                                   const ScanCommandDispatcher& dispatcher);
// Without a session snapshot the start fails as "device session is not ready".
OnlineScanResult start_online_scan(const ScanPlan& plan,
                                   const std::optional<tyx::device_session::DeviceSessionSnapshot>& session,
                                   const ScanCommandDispatcher& dispatcher);

// The frame-window gate: a position (device units) passes when it lies within 4096 units of
// the box spanned by the plan's first task; a plan without tasks passes everything.
bool frame_in_plan_window(const ScanPlan& plan, std::int32_t x, std::int32_t y);

OnlineScanProgress accept_scan_frame(OnlineScanRun& run, const tyx::driver::TyxUploadHeader& header,
                                     const tyx::driver::FrameData& frame);
OnlineScanProgress poll_online_scan_progress(OnlineScanRun& run, double elapsed_s);

bool is_online_scan_complete(const OnlineScanRun& run);
void complete_online_scan(OnlineScanRun& run);

}  // namespace tyx::scan
