// The acquisition road of the adapter: request reading and planning, the start, the poll and the
// two stops. The run's frames, counts and snapshot are kept by the adapter's AcquisitionRun.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "adapter/acquisition_request.h"
#include "adapter/device_adapter.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/models/instrument_defaults.h"

namespace tyx::desktop {

namespace {

using tyx::foundation::format_integer;
using tyx::scan::ScanTaskKind;

constexpr const char* kCategory = "acquisition";
// A pulse height is 16 bits: more channels than distinct heights would only leave gaps, and
// the count comes from outside, so it is bounded before anything is allocated from it.
constexpr std::uint32_t kMaxChannelNumber = 65536;
// The upper bound keeps the plan's dwell time within 32 bits: applyGeometryOptions multiplies by
// 100, and 42949672 * 100 = 4294967200 still fits below 4294967295.
constexpr const char* kDwellRangeError = "point dwell time must be in range 1..42949672 us";
constexpr const char* kNotConnectedError = "device is not connected";

// --- value readers --------------------------------------------------------------------------

// The whole number a request value stands for: integers as they are, doubles rounded (halves
// away from zero), numeric text parsed; nothing for anything else or a value beyond 64 bits.
std::optional<std::int64_t> wholeNumber(const QVariant& value) {
    // Only floating-point and unsigned 64-bit values need a range check of their own before they
    // become signed 64-bit; integers, booleans and text go through toLongLong below.
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = value.toDouble();
            // llround has no defined result for NaN, infinity or a value outside 64 bits. The
            // limit 9.0e18 lies a little below 2^63 (about 9.22e18), so what passes can be
            // converted; 2.5 gives 3 and -2.5 gives -3.
            if (!std::isfinite(d) || std::fabs(d) >= 9.0e18) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(std::llround(d));
        }
        case QMetaType::ULongLong:
        case QMetaType::ULong: {
            const qulonglong u = value.toULongLong();
            // Without this check a value above 2^63 - 1 would turn negative in the cast.
            if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(u);
        }
        default: break;
    }
    bool ok = false;
    // Text must be a whole number as it stands: "12" gives 12, while "12.5" or "abc" leaves ok
    // false and ends as nothing.
    const qlonglong n = value.toLongLong(&ok);
    if (ok) {
        return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

// A missing key, an unreadable value, a negative one and one above 4294967295 all give the same
// empty result. So -1 leads to the caller's fallback and is not raised to 0.
std::optional<std::uint32_t> optionalUInt(const QVariantMap& request, const QString& key) {
    const auto it = request.constFind(key);
    if (it == request.constEnd()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> n = wholeNumber(*it);
    if (!n || *n < 0 || *n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*n);
}

QString key(const char* latin1) { return QString::fromLatin1(latin1); }

// The fallback also stands in for a value that is present but unreadable or out of range, not just
// for a missing key.
std::uint32_t readU(const QVariantMap& request, const char* name, std::uint32_t fallback) {
    return readUIntValue(request, key(name), fallback);
}

std::int32_t readI(const QVariantMap& request, const char* name, std::int32_t fallback) {
    return readIntValue(request, key(name), fallback);
}

QString readS(const QVariantMap& request, const char* name, const char* fallback) {
    return readStringValue(request, key(name), QString::fromLatin1(fallback));
}

// One coordinate: the top-level key, else "geometry".<geometryKey>, else the top-level
// geometry key, else 0.
std::int32_t readCoordinate(const QVariantMap& request, const char* name, const char* geometryName) {
    // Presence decides, not readability: a top-level key with unreadable text gives 0 here and
    // does not go on to the geometry map.
    if (request.contains(key(name))) {
        return readI(request, name, 0);
    }
    // toMap() gives an empty map when "geometry" is missing or holds something else, so the search
    // then goes on to the top-level geometry key.
    const QVariantMap geometry = request.value(key("geometry")).toMap();
    if (geometry.contains(key(geometryName))) {
        return readI(geometry, geometryName, 0);
    }
    return readI(request, geometryName, 0);
}

tyx::scan::ScanPoint readRequestPoint(const QVariantMap& request, const char* xName, const char* yName,
                                      const char* geometryX, const char* geometryY) {
    return {readCoordinate(request, xName, geometryX), readCoordinate(request, yName, geometryY)};
}

// The "target" key goes before the "max" key, and 0 means that neither gave a value. A target of 0
// is a readable value and wins: target 0 with max 30 gives 0, while target "abc" with max 30 gives
// 30. The pulse and scan time readers below work the same way.
std::uint32_t liveTimeTarget(const QVariantMap& request) {
    return readU(request, "targetLiveTimeS", readU(request, "maxLiveTimeS", 0));
}

std::uint32_t pulseCountTarget(const QVariantMap& request) {
    return readU(request, "targetPulseCount", readU(request, "maxPulseCount", 0));
}

std::uint32_t scanTimeTarget(const QVariantMap& request) {
    return readU(request, "targetScanTimeS", readU(request, "maxScanTimeS", 0));
}

// Request targets are unsigned 32-bit while the run keeps signed ones; 3000000000 becomes
// 2147483647 and not a negative number.
std::int32_t saturatedInt32(std::uint64_t value) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Out-of-range counts are moved to the nearest bound and not refused: 0 becomes 1 and 100000
// becomes 65536. A missing or unreadable count gives the default.
std::int32_t channelNumberOf(const QVariantMap& request) {
    const std::uint32_t requested = readU(request, "channelNumber", kDefaultChannelNumber);
    return static_cast<std::int32_t>(std::clamp<std::uint32_t>(requested, 1, kMaxChannelNumber));
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

const char* trueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

// --- requests and plans -------------------------------------------------------------------------

std::int32_t readIntValue(const QVariantMap& request, const QString& name, std::int32_t fallback) {
    const auto it = request.constFind(name);
    if (it == request.constEnd()) {
        return fallback;
    }
    const std::optional<std::int64_t> n = wholeNumber(*it);
    // The range is tested while the number is still 64 bits wide, so 3000000000 gives the fallback
    // instead of wrapping to a negative number in the cast.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
        return fallback;
    }
    return static_cast<std::int32_t>(*n);
}

std::uint32_t readUIntValue(const QVariantMap& request, const QString& name, std::uint32_t fallback) {
    return optionalUInt(request, name).value_or(fallback);
}

QString readStringValue(const QVariantMap& request, const QString& name, const QString& fallback) {
    const auto it = request.constFind(name);
    if (it == request.constEnd()) {
        return fallback;
    }
    const QString text = it->toString();
    // Empty text counts as missing, which is what lets callers chain a second key as the fallback
    // of the first.
    return text.isEmpty() ? fallback : text;
}

// "taskKind" goes before "scanKind", and "Spot" is used when both are missing or empty. The text
// is returned unchecked and later compared with case: planOfKind builds a spot for whatever is
// neither "Line" nor "Map".
QString requestScanKind(const QVariantMap& request) {
    return readStringValue(request, key("taskKind"), readS(request, "scanKind", "Spot"));
}

// Callers can count on getting one of the names in the table, since an unknown name becomes
// "auto". A mode added to scanModeCode has to be added here too, or it is replaced before it gets
// there.
QString requestScanMode(const QVariantMap& request) {
    const QString mode = readS(request, "scanMode", "auto");
    static const char* const kModes[] = {"auto",      "live-time",   "pulse",     "long-run",
                                         "scan-time", "frame-count", "until-stop"};
    for (const char* known : kModes) {
        if (mode == QLatin1String(known)) {
            return mode;
        }
    }
    return QStringLiteral("auto");
}

// Expects a name from requestScanMode. For "auto" the plan does not use this code:
// applyTaskTargets leaves the planned mode or picks the live-time one.
std::int32_t scanModeCode(const QString& mode) {
    if (mode == QLatin1String("live-time")) {
        return tyx::scan::kScanModeLiveTime;
    }
    if (mode == QLatin1String("pulse")) {
        return tyx::scan::kScanModePulseCount;
    }
    if (mode == QLatin1String("long-run")) {
        return tyx::scan::kScanModeLongRun;
    }
    if (mode == QLatin1String("scan-time")) {
        return tyx::scan::kScanModeScanTime;
    }
    if (mode == QLatin1String("frame-count")) {
        return tyx::scan::kScanModeFrameCount;
    }
    return tyx::scan::kScanModeUntilStopped;  // "auto" and "until-stop"
}

// The first key present wins: "dwellTimeUs", then the one for lines or maps, then
// "pointDwellTimeUs", then 1000. An unreadable value under the winning key gives 1000 and the
// later keys are not tried. A line with "linePixelDwellTimeUs" 50 and "pointDwellTimeUs" 200 gets
// 50.
std::uint32_t requestDwellTimeUs(const QVariantMap& request, const QString& kind) {
    const auto atLeastOne = [](std::uint32_t value) { return std::max<std::uint32_t>(value, 1); };
    if (request.contains(key("dwellTimeUs"))) {
        const std::uint32_t value = readU(request, "dwellTimeUs", 1000);
        // A spot's 0 is passed on as it is, because a start refuses it through
        // validatePointDwellTime; a line or map has no such check and is raised to 1 instead.
        return kind == QLatin1String("Spot") ? value : atLeastOne(value);
    }
    if (kind == QLatin1String("Line") && request.contains(key("linePixelDwellTimeUs"))) {
        return atLeastOne(readU(request, "linePixelDwellTimeUs", 1000));
    }
    if (kind == QLatin1String("Map") && request.contains(key("mapPixelDwellTimeUs"))) {
        return atLeastOne(readU(request, "mapPixelDwellTimeUs", 1000));
    }
    // A line or map without a key of its own ends up here as well, sharing the spot's setting.
    if (request.contains(key("pointDwellTimeUs"))) {
        return readU(request, "pointDwellTimeUs", 1000);
    }
    return 1000;
}

// Only a spot's dwell time can refuse a start; for other kinds the value is brought into range
// while the plan is built. The keys are looked at in the order requestDwellTimeUs uses for a spot,
// so the value checked is the one planned, and with neither key the default of 1000 needs no
// check.
bool validatePointDwellTime(const QVariantMap& request, QString& error) {
    if (requestScanKind(request) != QLatin1String("Spot")) {
        return true;
    }
    QString name;
    if (request.contains(key("dwellTimeUs"))) {
        name = key("dwellTimeUs");
    } else if (request.contains(key("pointDwellTimeUs"))) {
        name = key("pointDwellTimeUs");
    } else {
        return true;
    }
    // Read with wholeNumber and not with readU, which would quietly turn "abc" or -5 into a
    // fallback; here both have to be seen and refused.
    const std::optional<std::int64_t> value = wholeNumber(request.value(name));
    if (!value || *value < 1 || *value > static_cast<std::int64_t>(kMaxDwellTimeUs)) {
        error = QString::fromLatin1(kDwellRangeError);
        return false;
    }
    return true;
}

namespace {

// The one-task plan of the requested kind over the requested image and coordinates.
tyx::scan::ScanPlan planOfKind(const QVariantMap& request, const QString& kind) {
    // A missing height takes the width, giving a square image, and sizes of 0 or less become 1, so
    // that the unsigned casts below cannot wrap.
    const std::int32_t width = std::max(readI(request, "imageWidth", 1024), 1);
    const std::int32_t height = std::max(readI(request, "imageHeight", width), 1);
    const QString sourceAssetId =
        readStringValue(request, key("sourceAssetId"), readS(request, "imageAssetId", "live-acquisition"));
    const std::string targetSlot = readS(request, "targetSlotNodeId", "live-acquisition").toStdString();
    const std::string name =
        readStringValue(request, key("name"), readS(request, "roiId", "Live Acquisition")).toStdString();
    const tyx::scan::ScanPoint start = readRequestPoint(request, "startPixelX", "startPixelY", "x1", "y1");
    const tyx::scan::ScanPoint end = readRequestPoint(request, "endPixelX", "endPixelY", "x2", "y2");
    // A step of 0 becomes 1, and a large one is cut to the limit before the planner sees it.
    const std::uint32_t step = std::clamp<std::uint32_t>(readU(request, "step", 1), 1, kMaxRequestStep);

    tyx::scan::ImageScanGeometry geometry =
        tyx::scan::make_image_scan_geometry(static_cast<std::uint32_t>(width), sourceAssetId.toStdString());
    // The geometry is made from one size, the width; setting the visible height afterwards is what
    // allows an image that is not square.
    geometry.visible_width = static_cast<std::uint32_t>(width);
    geometry.visible_height = static_cast<std::uint32_t>(height);

    if (kind == QLatin1String("Line")) {
        return tyx::scan::make_line_scan_plan(geometry, start, end, step, targetSlot, name, 4);
    }
    if (kind == QLatin1String("Map")) {
        return tyx::scan::make_map_scan_plan(geometry, start, end, step, targetSlot, name, 2);
    }
    // Whatever is neither a line nor a map becomes a spot at the start point, and the end point
    // and step read above go unused.
    return tyx::scan::make_spot_scan_plan(geometry, start, targetSlot, name, 0);
}

// Dwell time, line delay and pile-up correction of the plan's geometry.
void applyGeometryOptions(tyx::scan::ScanPlan& plan, const QVariantMap& request, const QString& kind) {
    // The limit is applied before the multiplication, which would otherwise overflow 32 bits. The
    // geometry counts hundredths of a microsecond: 1000 us becomes 100000.
    plan.geometry.dwell_time = std::min(requestDwellTimeUs(request, kind), kMaxDwellTimeUs) * 100U;
    // Without a usable "lineDelayUs" the geometry keeps the delay it was made with; a delay of 0
    // is a value and is written.
    if (const std::optional<std::uint32_t> delay = optionalUInt(request, key("lineDelayUs"))) {
        plan.geometry.line_delay = std::min(*delay, kMaxDwellTimeUs) * 100U;
    }
    // As with the delay, a missing key leaves the planner's setting alone instead of switching the
    // correction off.
    if (request.contains(key("pulsePileupCorrection"))) {
        plan.geometry.pulse_pileup_correction = request.value(key("pulsePileupCorrection")).toBool() ? 1U : 0U;
    }
}

// The targets a request sets on every task of its plan.
struct TaskTargets {
    std::uint32_t liveTime = 0;
    std::uint32_t pulseCount = 0;
    std::uint32_t scanTime = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t updateCycle = 0;
    double energyMaxKev = tyx::models::kDefaultMaxEnergyKev;
    // Optional because a given 0 differs from a missing count: 0 is still applied and replaces the
    // spot's pulse target or the line's scan time.
    std::optional<std::uint32_t> sampleCount;
};

TaskTargets readTaskTargets(const QVariantMap& request, const QString& mode) {
    TaskTargets targets;
    targets.liveTime = liveTimeTarget(request);
    // A run chosen to end by live time needs a time to end at, so a target that is missing or 0
    // becomes 60 s. In the other modes 0 stays 0.
    if (targets.liveTime == 0 && mode == QLatin1String("live-time")) {
        targets.liveTime = 60;
    }
    targets.pulseCount = pulseCountTarget(request);
    targets.scanTime = scanTimeTarget(request);
    targets.frameCount = readU(request, "targetFrameCount", 0);
    targets.updateCycle = readU(request, "pointUpdateCycleMs", 0);
    if (request.contains(key("energyMaxKev"))) {
        bool ok = false;
        const double value = request.value(key("energyMaxKev")).toDouble(&ok);
        // Unreadable text, NaN and infinity leave the default maximum energy in place.
        if (ok && std::isfinite(value)) {
            targets.energyMaxKev = value;
        }
    }
    targets.sampleCount = optionalUInt(request, key("sampleCount"));
    return targets;
}

// A sample count means a spot's pulses, a line's scan time, and the samples per pixel of a
// map or image.
void applySampleCount(tyx::scan::ScanPlan& plan, tyx::scan::ScanTask& task, std::uint32_t sampleCount) {
    switch (task.kind) {
        case ScanTaskKind::Spot: task.target_pulse_count = sampleCount; break;
        case ScanTaskKind::Line: task.target_scan_time_s = sampleCount; break;
        case ScanTaskKind::Map:
        // The geometry is shared by the plan's tasks, so the count is only ever raised: with 4
        // already set, a request for 2 leaves 4 and one for 8 gives 8.
        case ScanTaskKind::Image: plan.geometry.sample_count = std::max(plan.geometry.sample_count, sampleCount); break;
    }
}

void applyTaskTargets(tyx::scan::ScanPlan& plan, const TaskTargets& targets, const QString& mode) {
    const std::int32_t code = scanModeCode(mode);
    for (tyx::scan::ScanTask& task : plan.tasks) {
        // A named mode replaces the one the planner gave each task. "auto" keeps the planner's
        // mode, except for a spot with a live time: "auto" and a target of 30 s make a live-time
        // run.
        if (mode != QLatin1String("auto")) {
            task.scan_mode = code;
        } else if (task.kind == ScanTaskKind::Spot && targets.liveTime > 0) {
            // "auto" lets the settings' targets end a spot: its live time, as a live-time run.
            task.scan_mode = tyx::scan::kScanModeLiveTime;
        }
        task.target_live_time_s = targets.liveTime;
        task.target_pulse_count = targets.pulseCount;
        task.target_scan_time_s = targets.scanTime;
        task.point_update_cycle_ms = targets.updateCycle;
        task.energy_max_kev = targets.energyMaxKev;
        // Has to come after the targets above, which would overwrite it. A spot with
        // "targetPulseCount" 1000 and "sampleCount" 500 ends up with 500 pulses.
        if (targets.sampleCount) {
            applySampleCount(plan, task, *targets.sampleCount);
        }
        task.target_frame_count = targets.frameCount;
        // Checked after the sample count, since that may have set a line's scan time: a count of
        // 30 stays 30 s, while a count of 0 or no time at all becomes 120 s.
        if (task.scan_mode == tyx::scan::kScanModeScanTime && task.target_scan_time_s == 0) {
            task.target_scan_time_s = 120;
        }
        // A frame-count task always gets at least one frame to reach.
        if (task.scan_mode == tyx::scan::kScanModeFrameCount && targets.frameCount == 0) {
            task.target_frame_count = 1;
        }
    }
}

}  // namespace

// Nothing is refused here: values that cannot be read fall back to defaults. A caller that wants a
// bad spot dwell time turned down has to call validatePointDwellTime first, as admitStartRequest
// does.
tyx::scan::ScanPlan buildAcquisitionPlan(const QVariantMap& request) {
    const QString kind = requestScanKind(request);
    tyx::scan::ScanPlan plan = planOfKind(request, kind);
    const QString mode = requestScanMode(request);
    applyGeometryOptions(plan, request, kind);
    applyTaskTargets(plan, readTaskTargets(request, mode), mode);
    return plan;
}

// Read from the request and not from the plan, so the defaults the plan fills in (60 s live time,
// 120 s scan time, 1 frame) do not appear here; 0 means that the request set no target.
RunTargets requestRunTargets(const QVariantMap& request) {
    RunTargets targets;
    targets.scanMode = requestScanMode(request);
    targets.liveTimeS = saturatedInt32(liveTimeTarget(request));
    targets.pulseCount = saturatedInt32(pulseCountTarget(request));
    targets.scanTimeS = saturatedInt32(scanTimeTarget(request));
    targets.frameCount = saturatedInt32(readU(request, "targetFrameCount", 0));
    targets.channelNumber = channelNumberOf(request);
    return targets;
}

// For the log only. The mode is the one in effect after unknown names became "auto", while the
// channel number is shown before it is limited to 1..65536.
std::string describeAcquisitionRequest(const QVariantMap& request) {
    return "taskKind=" + readS(request, "taskKind", "<empty>").toStdString() +
           ", scanKind=" + readS(request, "scanKind", "<empty>").toStdString() +
           ", scanMode=" + requestScanMode(request).toStdString() +
           ", roiId=" + readS(request, "roiId", "<empty>").toStdString() +
           ", channelNumber=" + format_integer(readU(request, "channelNumber", kDefaultChannelNumber)) +
           ", targetLiveTimeS=" + format_integer(liveTimeTarget(request)) +
           ", targetPulseCount=" + format_integer(pulseCountTarget(request));
}

// --- start ----------------------------------------------------------------------------------------

tyx::device_session::DeviceSessionCommandResult DeviceAdapter::dispatchStopDataCompute() {
    // The session refuses a command whose dialect differs from its own, so the stop names the
    // dialect of the open session (the 32-bit one when there is no snapshot to tell).
    tyx::models::ScanCommandDescriptor stop;
    const std::optional<tyx::device_session::DeviceSessionSnapshot> state = session.snapshot();
    stop.protocol_variant =
        state && !state->identity.protocol_variant.empty() ? state->identity.protocol_variant : "protocol32";
    stop.command_name = "StopDataCompute";
    // This waits on the electronics, so callers release adapterMutex first. The same command ends
    // acquisitions and image scans.
    return session.dispatch_scan_command(stop);
}

// Runs before anything is stopped or sent, so a refused start leaves a scan that is still going on
// the device undisturbed.
bool DeviceAdapter::admitStartRequest(const QVariantMap& request) {
    {
        std::lock_guard lock(adapterMutex);
        // Set again at each start so that a changed timeout takes effect; 0 stands for the default
        // of 30000 ms.
        session.set_command_timeout_ms(commandTimeoutMs == 0 ? 30000 : commandTimeoutMs);
        TYX_LOG_INFO(kCategory, std::string("DeviceAdapter::startAcquisition entered; connected=") +
                                    trueFalse(connected.load()) + ", " + describeAcquisitionRequest(request));
        lastErrorText.clear();
        if (!connected.load()) {
            TYX_LOG_WARN(kCategory, std::string("DeviceAdapter::startAcquisition rejected before command dispatch: ") +
                                        kNotConnectedError);
            lastErrorText = QString::fromLatin1(kNotConnectedError);
            acquisition.refuse(requestRunTargets(request));
            return false;
        }
    }

    // Checked outside the lock, because it reads nothing but the request; the lock is taken again
    // just to store the error.
    QString dwellError;
    if (!validatePointDwellTime(request, dwellError)) {
        TYX_LOG_WARN(kCategory,
                     "DeviceAdapter::startAcquisition rejected before command dispatch: " + dwellError.toStdString());
        std::lock_guard lock(adapterMutex);
        // Only the error text changes. Unlike the refusal above, this one does not reach the
        // acquisition run, which keeps its state.
        lastErrorText = dwellError;
        return false;
    }
    return true;
}

// Call without adapterMutex: it takes the lock itself, and the stop it may send waits on the
// device.
void DeviceAdapter::endScansBeforeStart() {
    // Frames still queued from an earlier scan would otherwise be counted into the new run.
    if (const auto stale = session.take_scan_frames(); !stale.empty()) {
        TYX_LOG_INFO(kCategory, "DeviceAdapter::startAcquisition cleared stale scan frames before dispatch; frames=" +
                                    format_integer(stale.size()));
    }

    bool stopNeeded = false;
    {
        std::lock_guard lock(adapterMutex);
        // Worked out before forget() and end() change the parts it asks. The stop itself is sent
        // after the lock is released.
        stopNeeded = acquisition.active() || acquisition.holdsRun() || imageReceiver.active();
        if (acquisition.active() || acquisition.holdsRun()) {
            acquisition.forget();
        }
        if (imageReceiver.active()) {
            imageReceiver.end();
        }
    }
    // The queue is emptied a second time because the device may go on sending until it has taken
    // the stop. The stop's result is ignored, so a failed one does not hold up the new start.
    if (stopNeeded) {
        (void)dispatchStopDataCompute();
        (void)session.take_scan_frames();
    }
}

bool DeviceAdapter::adoptStartOutcomeLocked(const tyx::scan::OnlineScanResult& started, const QVariantMap& request,
                                            const tyx::device_session::DeviceSessionSnapshot& snapshot) {
    if (started.ok) {
        // The targets come from the request, and the dead time from the session snapshot taken
        // before the start command was sent.
        acquisition.adopt(started, requestRunTargets(request), snapshot.dead_time);
        TYX_LOG_INFO(kCategory,
                     "DeviceAdapter::startAcquisition command accepted; command=" + started.command.command_name +
                         ", parameter_count=" + format_integer(started.command.parameters.size()) +
                         ", channel_number=" + format_integer(acquisition.channelNumber()) +
                         ", state=" + acquisition.state().toStdString());
        return true;
    }
    TYX_LOG_WARN(kCategory,
                 "DeviceAdapter::startAcquisition command dispatch failed; command=" + started.command.command_name +
                     ", parameter_count=" + format_integer(started.command.parameters.size()) +
                     ", message=" + started.message);
    // The dispatcher passes the session's message through the scan layer, so a command the session
    // turned down can be explained to the user in its own words.
    lastErrorText = fromUtf8(started.message);
    acquisition.refuse(requestRunTargets(request));
    return false;
}

// The order matters: admit, end what is running, take the session snapshot, plan, send, adopt. A
// start that fails after endScansBeforeStart has already ended the earlier scan and does not bring
// it back.
bool DeviceAdapter::startAcquisition(const QVariantMap& request) {
    if (!admitStartRequest(request)) {
        return false;
    }
    endScansBeforeStart();

    // The connection was checked under a lock that has since been released, so the session may
    // have gone in the meantime and the snapshot can be empty.
    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    if (!snapshot) {
        static constexpr const char* kNoSnapshot = "device session snapshot is not available";
        TYX_LOG_WARN(kCategory,
                     std::string("DeviceAdapter::startAcquisition rejected before command dispatch: ") + kNoSnapshot);
        std::lock_guard lock(adapterMutex);
        lastErrorText = QString::fromLatin1(kNoSnapshot);
        acquisition.refuse(requestRunTargets(request));
        return false;
    }

    const tyx::scan::ScanPlan plan = buildAcquisitionPlan(request);
    TYX_LOG_INFO(kCategory, std::string("DeviceAdapter::startAcquisition planning complete; plan_valid=") +
                                trueFalse(plan.valid) + ", task_count=" + format_integer(plan.tasks.size()) +
                                ", total_points=" + format_integer(plan.total_points));

    // Gives the scan layer a plain function to send commands with, so that it needs no knowledge
    // of the session; only success and message are handed back.
    const tyx::scan::ScanCommandDispatcher dispatcher = [this](const tyx::models::ScanCommandDescriptor& command) {
        const tyx::device_session::DeviceSessionCommandResult sent = session.dispatch_scan_command(command);
        return tyx::scan::OnlineScanCommandDispatchResult{sent.success, sent.message};
    };
    const tyx::scan::OnlineScanResult started = tyx::scan::start_online_scan(plan, snapshot, dispatcher);

    // Taken only now, because sending the start command can wait on the device for as long as the
    // command timeout.
    std::lock_guard lock(adapterMutex);
    return adoptStartOutcomeLocked(started, request, *snapshot);
}

// --- polling --------------------------------------------------------------------------------------

void DeviceAdapter::endAcquisitionWithoutDeviceLocked() {
    // Does nothing without an active run, so repeated polls while disconnected neither end a
    // finished run again nor set an error for it.
    if (acquisition.active()) {
        acquisition.endWithError();
        // A reason recorded earlier says more than the general text and is kept.
        if (lastErrorText.isEmpty()) {
            lastErrorText = QStringLiteral("device disconnected");
        }
    }
}

// Moves the run forward by one step: queued frames are taken, drops noted, and the frames handed
// to the run. No command goes to the device, so the lock can be held throughout.
QVariantMap DeviceAdapter::pollAcquisition() {
    std::lock_guard lock(adapterMutex);
    std::vector<AcquisitionRun::QueuedScanFrame> frames = acquisition.framesForPoll();
    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    // Done before the connection is looked at, so that a run ending for want of a device still
    // reports its dropped frames.
    acquisition.noteQueueDrops(snapshot);
    if (!connected.load()) {
        endAcquisitionWithoutDeviceLocked();
    } else {
        acquisition.receive(frames, snapshot);
    }
    // The error text belongs to the adapter, not to the run, so it is passed in for each snapshot.
    return acquisition.snapshot(lastErrorText);
}

// Takes no frames and does not check the connection, so it can be called between polls without
// moving the run forward.
QVariantMap DeviceAdapter::acquisitionSnapshot() {
    std::lock_guard lock(adapterMutex);
    return acquisition.snapshot(lastErrorText);
}

// --- stops ------------------------------------------------------------------------------------------

bool DeviceAdapter::stopAcquisition() {
    {
        std::lock_guard lock(adapterMutex);
        lastErrorText.clear();
        // With no device there is nothing to send the stop to; the run is ended as an error here
        // and the caller gets false.
        if (!connected.load()) {
            lastErrorText = QString::fromLatin1(kNotConnectedError);
            acquisition.endWithError();
            return false;
        }
    }
    // Sent whether or not a run is active, and without the lock; the run's state is read again
    // once the lock is back.
    const tyx::device_session::DeviceSessionCommandResult stopped = dispatchStopDataCompute();
    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    std::lock_guard lock(adapterMutex);
    acquisition.noteQueueDrops(snapshot);
    // Read before the run is marked as ended, since the log line below is meant only for a stop
    // that ended a run.
    const bool wasActive = acquisition.active();
    acquisition.dropPendingFrames();
    if (!stopped.success) {
        // A refused stop ends the acquisition abnormally but keeps what the run acquired.
        acquisition.endWithError();
        lastErrorText = fromUtf8(stopped.message);
        return false;
    }
    acquisition.markStopped();
    if (wasActive) {
        TYX_LOG_INFO(kCategory, "DeviceAdapter::stopAcquisition run stopped; total_pulses=" +
                                    format_integer(acquisition.pulseCount()) +
                                    queueDropLogSuffix(acquisition.queueFramesDropped()));
    }
    return true;
}

// Does not ask whether the connection is up, so it also serves a device that is connected but
// silent. Without an active run it changes nothing and just returns the snapshot.
QVariantMap DeviceAdapter::endAcquisitionWithoutDevice() {
    std::lock_guard lock(adapterMutex);
    endAcquisitionWithoutDeviceLocked();
    return acquisition.snapshot(lastErrorText);
}

void DeviceAdapter::releaseEndedRunPointSpectra() {
    std::lock_guard lock(adapterMutex);
    acquisition.releaseEndedPointSpectra();
}

// The lock is held during the copy, so a poll cannot add counts halfway through it.
std::shared_ptr<const tyx::models::PointSpectra> DeviceAdapter::runPointSpectraSoFar() {
    std::lock_guard lock(adapterMutex);
    return acquisition.pointSpectraSoFar();
}

// Tells the device to stop without touching the run's state or lastErrorText: a failure shows only
// in the log and the result. To end the run itself, use stopAcquisition.
bool DeviceAdapter::dispatchAcquisitionCompletionStop() {
    // connected is atomic, so it can be read here without the lock.
    if (!connected.load()) {
        return false;
    }
    const tyx::device_session::DeviceSessionCommandResult stopped = dispatchStopDataCompute();
    (void)session.take_scan_frames();
    {
        std::lock_guard lock(adapterMutex);
        // Frames can wait in two places, the session's queue emptied above and the run itself;
        // both are cleared so that late ones do not reach a later poll.
        acquisition.dropPendingFrames();
    }
    if (!stopped.success) {
        TYX_LOG_WARN(kCategory, "DeviceAdapter::dispatchAcquisitionCompletionStop failed; message=" + stopped.message);
    }
    return stopped.success;
}

}  // namespace tyx::desktop
