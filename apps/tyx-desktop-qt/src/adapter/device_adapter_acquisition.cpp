// The acquisition road of the adapter: request reading and planning, start, polling through the
// frame-window gate, the snapshot map, and the two stops.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <QVariantList>

#include "adapter/acquisition_request.h"
#include "adapter/device_adapter.h"
#include "tyx/driver/device_payloads.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/models/instrument_defaults.h"

namespace tyx::desktop {

namespace {

using tyx::foundation::format_fixed;
using tyx::foundation::format_integer;
using tyx::scan::OnlineScanState;
using tyx::scan::ScanTaskKind;

constexpr const char* kCategory = "acquisition";
constexpr std::size_t kMaxFramesPerPoll = 2048;
constexpr int kSkipWarningLimit = 5;
constexpr int kGateGiveUpSkips = 64;
constexpr std::size_t kRateHistoryLimit = 600;
// A pulse height is 16 bits: more channels than distinct heights would only leave gaps, and
// the count comes from outside, so it is bounded before anything is allocated from it.
constexpr std::uint32_t kMaxChannelNumber = 65536;
constexpr const char* kDwellRangeError = "point dwell time must be in range 1..42949672 us";
constexpr const char* kNotConnectedError = "device is not connected";
constexpr auto kDebug = tyx::foundation::logging::LogLevel::Debug;
constexpr auto kInfo = tyx::foundation::logging::LogLevel::Info;
constexpr auto kWarn = tyx::foundation::logging::LogLevel::Warn;
constexpr const char* kPoll = "pollAcquisition";

// Log lines of a helper step carry the name of the public operation they belong to.
#define TYX_ACQUISITION_LOG(level, function, message)                                                            \
    do {                                                                                                         \
        auto& tyx_logger_ = ::tyx::foundation::logging::Logger::instance();                                      \
        if (tyx_logger_.enabled(level)) {                                                                        \
            tyx_logger_.log(::tyx::foundation::logging::to_int(level), kCategory, (message), __FILE__, __LINE__, \
                            function);                                                                           \
        }                                                                                                        \
    } while (0)

// --- value readers --------------------------------------------------------------------------

// The whole number a request value stands for: integers as they are, doubles rounded (halves
// away from zero), numeric text parsed; nothing for anything else or a value beyond 64 bits.
std::optional<std::int64_t> wholeNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = value.toDouble();
            if (!std::isfinite(d) || std::fabs(d) >= 9.0e18) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(std::llround(d));
        }
        case QMetaType::ULongLong:
        case QMetaType::ULong: {
            const qulonglong u = value.toULongLong();
            if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(u);
        }
        default: break;
    }
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (ok) {
        return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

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
    if (request.contains(key(name))) {
        return readI(request, name, 0);
    }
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

std::uint32_t liveTimeTarget(const QVariantMap& request) {
    return readU(request, "targetLiveTimeS", readU(request, "maxLiveTimeS", 0));
}

std::uint32_t pulseCountTarget(const QVariantMap& request) {
    return readU(request, "targetPulseCount", readU(request, "maxPulseCount", 0));
}

std::uint32_t scanTimeTarget(const QVariantMap& request) {
    return readU(request, "targetScanTimeS", readU(request, "maxScanTimeS", 0));
}

std::int32_t saturatedInt32(std::uint64_t value) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Nearest integer, halves away from zero; saturated, and 0 for a value that is not a number.
std::int32_t roundToInt32(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(rounded);
}

std::int32_t channelNumberOf(const QVariantMap& request) {
    const std::uint32_t requested = readU(request, "channelNumber", kDefaultChannelNumber);
    return static_cast<std::int32_t>(std::clamp<std::uint32_t>(requested, 1, kMaxChannelNumber));
}

bool isLineOrMap(const tyx::scan::OnlineScanRun& run) {
    if (run.plan.tasks.empty()) {
        return false;
    }
    const ScanTaskKind kind = run.plan.tasks.front().kind;
    return kind == ScanTaskKind::Line || kind == ScanTaskKind::Map;
}

QString stateNameOf(OnlineScanState state) { return acquisitionStateName(static_cast<std::int32_t>(state)); }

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
    return text.isEmpty() ? fallback : text;
}

QString requestScanKind(const QVariantMap& request) {
    return readStringValue(request, key("taskKind"), readS(request, "scanKind", "Spot"));
}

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

std::uint32_t requestDwellTimeUs(const QVariantMap& request, const QString& kind) {
    const auto atLeastOne = [](std::uint32_t value) { return std::max<std::uint32_t>(value, 1); };
    if (request.contains(key("dwellTimeUs"))) {
        const std::uint32_t value = readU(request, "dwellTimeUs", 1000);
        return kind == QLatin1String("Spot") ? value : atLeastOne(value);
    }
    if (kind == QLatin1String("Line") && request.contains(key("linePixelDwellTimeUs"))) {
        return atLeastOne(readU(request, "linePixelDwellTimeUs", 1000));
    }
    if (kind == QLatin1String("Map") && request.contains(key("mapPixelDwellTimeUs"))) {
        return atLeastOne(readU(request, "mapPixelDwellTimeUs", 1000));
    }
    if (request.contains(key("pointDwellTimeUs"))) {
        return readU(request, "pointDwellTimeUs", 1000);
    }
    return 1000;
}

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
    const std::int32_t width = std::max(readI(request, "imageWidth", 1024), 1);
    const std::int32_t height = std::max(readI(request, "imageHeight", width), 1);
    const QString sourceAssetId =
        readStringValue(request, key("sourceAssetId"), readS(request, "imageAssetId", "live-acquisition"));
    const std::string targetSlot = readS(request, "targetSlotNodeId", "live-acquisition").toStdString();
    const std::string name =
        readStringValue(request, key("name"), readS(request, "roiId", "Live Acquisition")).toStdString();
    const tyx::scan::ScanPoint start = readRequestPoint(request, "startPixelX", "startPixelY", "x1", "y1");
    const tyx::scan::ScanPoint end = readRequestPoint(request, "endPixelX", "endPixelY", "x2", "y2");
    const std::uint32_t step = std::clamp<std::uint32_t>(readU(request, "step", 1), 1, kMaxRequestStep);

    tyx::scan::ImageScanGeometry geometry =
        tyx::scan::make_image_scan_geometry(static_cast<std::uint32_t>(width), sourceAssetId.toStdString());
    geometry.visible_width = static_cast<std::uint32_t>(width);
    geometry.visible_height = static_cast<std::uint32_t>(height);

    if (kind == QLatin1String("Line")) {
        return tyx::scan::make_line_scan_plan(geometry, start, end, step, targetSlot, name, 4);
    }
    if (kind == QLatin1String("Map")) {
        return tyx::scan::make_map_scan_plan(geometry, start, end, step, targetSlot, name, 2);
    }
    return tyx::scan::make_spot_scan_plan(geometry, start, targetSlot, name, 0);
}

// Dwell time, line delay and pile-up correction of the plan's geometry.
void applyGeometryOptions(tyx::scan::ScanPlan& plan, const QVariantMap& request, const QString& kind) {
    plan.geometry.dwell_time = std::min(requestDwellTimeUs(request, kind), kMaxDwellTimeUs) * 100U;
    if (const std::optional<std::uint32_t> delay = optionalUInt(request, key("lineDelayUs"))) {
        plan.geometry.line_delay = std::min(*delay, kMaxDwellTimeUs) * 100U;
    }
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
    std::optional<std::uint32_t> sampleCount;
};

TaskTargets readTaskTargets(const QVariantMap& request, const QString& mode) {
    TaskTargets targets;
    targets.liveTime = liveTimeTarget(request);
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
        case ScanTaskKind::Image: plan.geometry.sample_count = std::max(plan.geometry.sample_count, sampleCount); break;
    }
}

void applyTaskTargets(tyx::scan::ScanPlan& plan, const TaskTargets& targets, const QString& mode) {
    const std::int32_t code = scanModeCode(mode);
    for (tyx::scan::ScanTask& task : plan.tasks) {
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
        if (targets.sampleCount) {
            applySampleCount(plan, task, *targets.sampleCount);
        }
        task.target_frame_count = targets.frameCount;
        if (task.scan_mode == tyx::scan::kScanModeScanTime && task.target_scan_time_s == 0) {
            task.target_scan_time_s = 120;
        }
        if (task.scan_mode == tyx::scan::kScanModeFrameCount && targets.frameCount == 0) {
            task.target_frame_count = 1;
        }
    }
}

}  // namespace

tyx::scan::ScanPlan buildAcquisitionPlan(const QVariantMap& request) {
    const QString kind = requestScanKind(request);
    tyx::scan::ScanPlan plan = planOfKind(request, kind);
    const QString mode = requestScanMode(request);
    applyGeometryOptions(plan, request, kind);
    applyTaskTargets(plan, readTaskTargets(request, mode), mode);
    return plan;
}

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
    return session.dispatch_scan_command(stop);
}

void DeviceAdapter::takeRequestTargetsLocked(const QVariantMap& request) {
    scanMode = requestScanMode(request);
    targetLiveTimeS = saturatedInt32(liveTimeTarget(request));
    targetPulseCount = saturatedInt32(pulseCountTarget(request));
    targetScanTimeS = saturatedInt32(scanTimeTarget(request));
    targetFrameCount = saturatedInt32(readU(request, "targetFrameCount", 0));
}

void DeviceAdapter::resetRefusedStartLocked(const QVariantMap& request) {
    acquisitionActive = false;
    acquisitionState = QStringLiteral("error");
    scanRun.reset();
    pointSpectraHandle.reset();
    spectrum.clear();
    rateHistory.clear();
    rateWindow.clear();
    lastRateSampleSeconds = -1.0;
    liveTimeS = realTimeS = processTimeS = progressPercent = countRate = 0;
    liveTimeSeconds = 0.0;
    pulseCount = totalCount = 0;
    scanQueueFramesDropped = 0;
    runFramesReceived = 0;
    takeRequestTargetsLocked(request);
    deadTime = 0.0;
    remainingTime = QStringLiteral("--:--:--");
}

void DeviceAdapter::adoptStartedRunLocked(const tyx::scan::OnlineScanResult& started, const QVariantMap& request,
                                          const tyx::device_session::DeviceSessionSnapshot& snapshot) {
    scanRun = started.run;
    pointSpectraHandle.reset();
    pendingFrames.clear();
    frameWindowGateEnabled = !scanRun->plan.tasks.empty();
    frameWindowSkipsTotal = 0;
    frameWindowSkipsConsecutive = 0;
    frameWindowAcceptedAny = false;
    acquisitionStartTime = std::chrono::steady_clock::now();
    acquisitionActive = true;
    acquisitionState = stateNameOf(scanRun->status.state);
    channelNumber = channelNumberOf(request);
    spectrum.assign(static_cast<std::size_t>(channelNumber), 0.0);
    rateHistory.clear();
    liveTimeS = realTimeS = processTimeS = progressPercent = countRate = 0;
    liveTimeSeconds = 0.0;
    rateWindow.clear();
    lastRateSampleSeconds = -1.0;
    pulseCount = totalCount = 0;
    scanQueueFramesDropped = 0;
    runFramesReceived = 0;
    takeRequestTargetsLocked(request);
    deadTime = snapshot.dead_time;
    remainingTime = QStringLiteral("--:--:--");
}

bool DeviceAdapter::admitStartRequest(const QVariantMap& request) {
    {
        std::lock_guard lock(adapterMutex);
        session.set_command_timeout_ms(commandTimeoutMs == 0 ? 30000 : commandTimeoutMs);
        TYX_LOG_INFO(kCategory, std::string("DeviceAdapter::startAcquisition entered; connected=") +
                                    trueFalse(connected.load()) + ", " + describeAcquisitionRequest(request));
        lastErrorText.clear();
        if (!connected.load()) {
            TYX_LOG_WARN(kCategory, std::string("DeviceAdapter::startAcquisition rejected before command dispatch: ") +
                                        kNotConnectedError);
            lastErrorText = QString::fromLatin1(kNotConnectedError);
            resetRefusedStartLocked(request);
            return false;
        }
    }

    QString dwellError;
    if (!validatePointDwellTime(request, dwellError)) {
        TYX_LOG_WARN(kCategory,
                     "DeviceAdapter::startAcquisition rejected before command dispatch: " + dwellError.toStdString());
        std::lock_guard lock(adapterMutex);
        lastErrorText = dwellError;
        return false;
    }
    return true;
}

void DeviceAdapter::endScansBeforeStart() {
    if (const auto stale = session.take_scan_frames(); !stale.empty()) {
        TYX_LOG_INFO(kCategory, "DeviceAdapter::startAcquisition cleared stale scan frames before dispatch; frames=" +
                                    format_integer(stale.size()));
    }

    bool stopNeeded = false;
    {
        std::lock_guard lock(adapterMutex);
        stopNeeded = acquisitionActive || scanRun.has_value() || imageReceiver.active();
        if (acquisitionActive || scanRun) {
            scanRun.reset();
            pointSpectraHandle.reset();
            acquisitionActive = false;
        }
        if (imageReceiver.active()) {
            imageReceiver.end();
        }
    }
    if (stopNeeded) {
        (void)dispatchStopDataCompute();
        (void)session.take_scan_frames();
    }
}

bool DeviceAdapter::adoptStartOutcomeLocked(const tyx::scan::OnlineScanResult& started, const QVariantMap& request,
                                            const tyx::device_session::DeviceSessionSnapshot& snapshot) {
    if (started.ok) {
        adoptStartedRunLocked(started, request, snapshot);
        TYX_LOG_INFO(kCategory,
                     "DeviceAdapter::startAcquisition command accepted; command=" + started.command.command_name +
                         ", parameter_count=" + format_integer(started.command.parameters.size()) +
                         ", channel_number=" + format_integer(channelNumber) +
                         ", state=" + acquisitionState.toStdString());
        return true;
    }
    TYX_LOG_WARN(kCategory,
                 "DeviceAdapter::startAcquisition command dispatch failed; command=" + started.command.command_name +
                     ", parameter_count=" + format_integer(started.command.parameters.size()) +
                     ", message=" + started.message);
    lastErrorText = fromUtf8(started.message);
    resetRefusedStartLocked(request);
    return false;
}

bool DeviceAdapter::startAcquisition(const QVariantMap& request) {
    if (!admitStartRequest(request)) {
        return false;
    }
    endScansBeforeStart();

    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    if (!snapshot) {
        static constexpr const char* kNoSnapshot = "device session snapshot is not available";
        TYX_LOG_WARN(kCategory,
                     std::string("DeviceAdapter::startAcquisition rejected before command dispatch: ") + kNoSnapshot);
        std::lock_guard lock(adapterMutex);
        lastErrorText = QString::fromLatin1(kNoSnapshot);
        resetRefusedStartLocked(request);
        return false;
    }

    const tyx::scan::ScanPlan plan = buildAcquisitionPlan(request);
    TYX_LOG_INFO(kCategory, std::string("DeviceAdapter::startAcquisition planning complete; plan_valid=") +
                                trueFalse(plan.valid) + ", task_count=" + format_integer(plan.tasks.size()) +
                                ", total_points=" + format_integer(plan.total_points));

    const tyx::scan::ScanCommandDispatcher dispatcher = [this](const tyx::models::ScanCommandDescriptor& command) {
        const tyx::device_session::DeviceSessionCommandResult sent = session.dispatch_scan_command(command);
        return tyx::scan::OnlineScanCommandDispatchResult{sent.success, sent.message};
    };
    const tyx::scan::OnlineScanResult started = tyx::scan::start_online_scan(plan, snapshot, dispatcher);

    std::lock_guard lock(adapterMutex);
    return adoptStartOutcomeLocked(started, request, *snapshot);
}

// --- polling --------------------------------------------------------------------------------------

void DeviceAdapter::endAcquisitionWithErrorLocked() {
    acquisitionActive = false;
    acquisitionState = QStringLiteral("error");
}

void DeviceAdapter::completeRunLocked() {
    acquisitionState = QStringLiteral("completed");
    acquisitionActive = false;
    progressPercent = 100;
    remainingTime = QStringLiteral("00:00:00");
}

bool DeviceAdapter::spotEndsByLiveTimeLocked() const {
    return scanRun && !scanRun->plan.tasks.empty() && scanRun->plan.tasks.front().kind == ScanTaskKind::Spot &&
           scanRun->plan.tasks.front().scan_mode == tyx::scan::kScanModeLiveTime;
}

std::int32_t DeviceAdapter::acquisitionProgressPercentLocked() const {
    double numerator = 0.0;
    double denominator = 0.0;
    if (scanMode == QLatin1String("live-time") || (scanMode == QLatin1String("auto") && spotEndsByLiveTimeLocked())) {
        numerator = liveTimeS;
        denominator = targetLiveTimeS;
    } else if (scanMode == QLatin1String("scan-time")) {
        // A fixed scan time is the clock's, stalls and all: it is what ends the run.
        numerator = scanRun ? std::max(scanRun->scan_time_s, 0.0) : 0.0;
        denominator = targetScanTimeS;
    } else if (scanMode == QLatin1String("pulse")) {
        numerator = static_cast<double>(totalCount);
        denominator = targetPulseCount;
    } else if (scanMode == QLatin1String("frame-count")) {
        if (scanRun) {
            numerator = static_cast<double>(scanRun->counted_frames);
            denominator = static_cast<double>(scanRun->status.total_points) * targetFrameCount;
        }
    } else {
        return -1;  // "auto", "long-run", "until-stop": no defined end
    }
    if (denominator <= 0.0) {
        return -1;
    }
    return static_cast<std::int32_t>(std::clamp(numerator / denominator * 100.0, 0.0, 100.0));
}

bool DeviceAdapter::passesFrameWindowGateLocked(const tyx::driver::FrameData& frame) {
    if (!frameWindowGateEnabled || !scanRun || tyx::scan::frame_in_plan_window(scanRun->plan, frame.x1, frame.y1)) {
        frameWindowSkipsConsecutive = 0;
        frameWindowAcceptedAny = true;
        return true;
    }
    ++frameWindowSkipsTotal;
    ++frameWindowSkipsConsecutive;
    if (frameWindowSkipsConsecutive <= kSkipWarningLimit) {
        TYX_ACQUISITION_LOG(kWarn, kPoll,
                            "DeviceAdapter::pollAcquisition skipped out-of-window scan frame (B3); x=" +
                                format_integer(frame.x1) + ", y=" + format_integer(frame.y1) +
                                ", peakvalue_cnt=" + format_integer(frame.peakvalue_cnt) +
                                ", total_skips=" + format_integer(frameWindowSkipsTotal));
    }
    if (!frameWindowAcceptedAny && frameWindowSkipsConsecutive >= kGateGiveUpSkips) {
        frameWindowGateEnabled = false;
        TYX_ACQUISITION_LOG(kWarn, kPoll,
                            "DeviceAdapter::pollAcquisition disabled B3 frame-window gate after 64 consecutive "
                            "skips with no accepted frame (window likely mis-derived); accepting all frames");
    }
    return false;
}

std::uint64_t DeviceAdapter::addFrameToSpectrumLocked(const tyx::driver::FrameData& frame,
                                                      tyx::driver::FrameData& record) {
    const std::size_t channels = spectrum.size();
    // Channel = floor(v * C / 65536); the frame's own histogram saturates at 65535.
    record.values.assign(frame.values.empty() ? 0 : channels, 0);
    std::uint64_t mapped = 0;
    for (const std::uint16_t value : frame.values) {
        const std::size_t channel = static_cast<std::size_t>((static_cast<std::uint64_t>(value) * channels) >> 16);
        if (channel < channels) {
            spectrum[channel] += 1.0;
            std::uint16_t& bin = record.values[channel];
            if (bin != std::numeric_limits<std::uint16_t>::max()) {
                ++bin;
            }
            ++mapped;
        }
    }
    pulseCount += mapped;
    totalCount += mapped;
    return mapped;
}

void DeviceAdapter::feedRunLocked(const QueuedScanFrame& queued, tyx::driver::FrameData& record,
                                  std::uint64_t mapped) {
    // Only a running acquisition feeds its run: one that ended (stopped, completed, or ended
    // abnormally) keeps the run as it was.
    if (!scanRun || !acquisitionActive) {
        return;
    }
    ++runFramesReceived;
    const tyx::driver::FrameData& frame = queued.frame;
    record.peakvalue_cnt = frame.peakvalue_cnt != 0 ? frame.peakvalue_cnt
                                                    : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                          mapped, std::numeric_limits<std::uint32_t>::max()));
    record.inputCount = frame.inputCount;
    record.y1 = frame.y1;
    record.x1 = frame.x1;
    const double stalledBefore = scanRun->stalled_s;
    const tyx::scan::OnlineScanProgress progress = tyx::scan::accept_scan_frame(*scanRun, queued.header, record);
    if (!progress.ok) {
        return;
    }
    if (scanRun->stalled_s > stalledBefore) {
        TYX_ACQUISITION_LOG(kWarn, kPoll,
                            "DeviceAdapter::pollAcquisition device stalled: " +
                                format_fixed(scanRun->stalled_s - stalledBefore, 1) +
                                " s without frames, counted neither as live nor as real time");
    }
    acquisitionState = stateNameOf(progress.status.state);
    liveTimeSeconds = scanRun->live_time_s;
    liveTimeS = roundToInt32(liveTimeSeconds);
    // The time the received counts stand for, as the device counted: a stall is not in it.
    realTimeS = roundToInt32(scanRun->counted_time_s);
    processTimeS = liveTimeS;
    pulseCount = totalCount = scanRun->total_counts;
    progressPercent = acquisitionProgressPercentLocked();
    if (progress.status.state == OnlineScanState::Completed) {
        completeRunLocked();
    }
}

void DeviceAdapter::logPolledFramesLocked(const PolledFrames& polled, const QString& stateBefore) const {
    // Frames arrive many times a second: they go to DEBUG, a change of the run's state to INFO.
    if (acquisitionState != stateBefore) {
        TYX_ACQUISITION_LOG(kInfo, kPoll,
                            "DeviceAdapter::pollAcquisition state " + stateBefore.toStdString() + " -> " +
                                acquisitionState.toStdString() + ", total_pulses=" + format_integer(pulseCount) +
                                queueDropLogSuffix(scanQueueFramesDropped));
    }
    if (polled.frames == 0 || !tyx::foundation::logging::Logger::instance().enabled(kDebug)) {
        return;
    }
    std::size_t nonzero = 0;
    double maxCount = 0.0;
    for (const double count : spectrum) {
        nonzero += count > 0.0 ? 1 : 0;
        maxCount = std::max(maxCount, count);
    }
    TYX_ACQUISITION_LOG(
        kDebug, kPoll,
        "DeviceAdapter::pollAcquisition received scan frames; frames=" + format_integer(polled.frames) +
            ", first_frame_peaks=" + format_integer(polled.firstFrameValues) +
            ", received_peaks=" + format_integer(polled.receivedValues) +
            ", first_adc=" + (polled.firstValue ? format_integer(*polled.firstValue) : std::string("<none>")) +
            ", mapped_pulses=" + format_integer(polled.mapped) + ", nonzero_channels=" + format_integer(nonzero) +
            ", max_count=" + format_fixed(maxCount, 6) + ", total_pulses=" + format_integer(pulseCount) +
            ", state=" + acquisitionState.toStdString());
}

void DeviceAdapter::processScanFramesLocked(std::vector<QueuedScanFrame>& frames) {
    PolledFrames polled;
    polled.frames = frames.size();
    std::size_t acceptedFrames = 0;
    std::optional<double> lastDeadTime;
    tyx::driver::FrameData record;
    const QString stateBefore = acquisitionState;

    for (QueuedScanFrame& queued : frames) {
        const tyx::driver::FrameData& frame = queued.frame;
        if (!passesFrameWindowGateLocked(frame)) {
            continue;
        }
        lastDeadTime =
            frame.inputCount == 0
                ? 0.0
                : std::clamp(1.0 - static_cast<double>(frame.peakvalue_cnt) / static_cast<double>(frame.inputCount),
                             0.0, 1.0);
        if (acceptedFrames++ == 0) {
            polled.firstFrameValues = frame.values.size();
        }
        polled.receivedValues += frame.values.size();
        if (!polled.firstValue && !frame.values.empty()) {
            polled.firstValue = frame.values.front();
        }
        const std::uint64_t mapped = addFrameToSpectrumLocked(frame, record);
        polled.mapped += mapped;
        feedRunLocked(queued, record, mapped);
    }

    if (lastDeadTime) {
        deadTime = *lastDeadTime;
    }
    logPolledFramesLocked(polled, stateBefore);
}

void DeviceAdapter::updateCountRateLocked() {
    const double t = scanRun->elapsed_s;
    const double c = static_cast<double>(scanRun->total_counts);
    if (rateWindow.empty() || t > rateWindow.back().seconds) {
        rateWindow.push_back({t, c});
    }
    while (rateWindow.size() > 1 && t - rateWindow[1].seconds >= 1.0) {
        rateWindow.pop_front();
    }
    const RateWindowSample oldest = rateWindow.front();
    if (t - oldest.seconds >= 0.2) {
        countRate = roundToInt32(std::max(c - oldest.totalCounts, 0.0) / (t - oldest.seconds));
    } else if (t >= 0.2) {
        countRate = roundToInt32(c / t);
    }
    if (lastRateSampleSeconds < 0.0 || t - lastRateSampleSeconds >= 1.0) {
        rateHistory.push_back({t, countRate});
        lastRateSampleSeconds = t;
        if (rateHistory.size() > kRateHistoryLimit) {
            rateHistory.erase(rateHistory.begin());
        }
    }
}

void DeviceAdapter::noteQueueDropsLocked(const std::optional<tyx::device_session::DeviceSessionSnapshot>& snapshot) {
    // The session counts since the last scan start, which only this run's start can have been.
    if (snapshot && acquisitionActive && scanRun) {
        scanQueueFramesDropped = snapshot->queue_frames_dropped;
    }
}

QVariantMap DeviceAdapter::pollAcquisition() {
    std::lock_guard lock(adapterMutex);
    // Oldest first: what the last poll carried over, and only once that is done what arrived
    // since, so that a burst waits in the session's bounded queue rather than here; at most
    // kMaxFramesPerPoll now, the rest waits for the next poll.
    std::vector<QueuedScanFrame> frames = std::move(pendingFrames);
    pendingFrames.clear();
    if (frames.empty()) {
        frames = session.take_scan_frames();
    }
    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    noteQueueDropsLocked(snapshot);
    if (frames.size() > kMaxFramesPerPoll) {
        const auto cut = frames.begin() + static_cast<std::ptrdiff_t>(kMaxFramesPerPoll);
        pendingFrames.assign(std::make_move_iterator(cut), std::make_move_iterator(frames.end()));
        frames.erase(cut, frames.end());
    }

    if (!connected.load()) {
        if (acquisitionActive) {
            endAcquisitionWithErrorLocked();
            if (lastErrorText.isEmpty()) {
                lastErrorText = QStringLiteral("device disconnected");
            }
        }
        return acquisitionSnapshotLocked();
    }

    if (snapshot && !scanRun) {
        deadTime = snapshot->dead_time;
    }
    const auto channels = static_cast<std::size_t>(std::max(channelNumber, 1));
    if (spectrum.size() != channels) {
        spectrum.assign(channels, 0.0);
    }

    if (acquisitionActive && scanRun) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - acquisitionStartTime).count();
        const tyx::scan::OnlineScanProgress progress = tyx::scan::poll_online_scan_progress(*scanRun, elapsed);
        progressPercent = acquisitionProgressPercentLocked();
        if (progress.status.state == OnlineScanState::Completed) {
            completeRunLocked();
        }
    }

    processScanFramesLocked(frames);

    if (acquisitionActive && scanRun) {
        updateCountRateLocked();
    }
    return acquisitionSnapshotLocked();
}

// --- snapshot -------------------------------------------------------------------------------------

SpatialPointSpectraHandle DeviceAdapter::pointSpectraHandleLocked() {
    const bool ended = acquisitionState == QLatin1String("stopped") || acquisitionState == QLatin1String("completed") ||
                       acquisitionState == QLatin1String("error");
    if (acquisitionActive || !ended || !scanRun || !isLineOrMap(*scanRun)) {
        return {};
    }
    if (!pointSpectraHandle) {
        // No frame reaches an ended run, so its spectra move rather than copy; the run keeps
        // their channel count for the snapshot.
        tyx::models::PointSpectra& points = scanRun->point_spectra;
        std::erase_if(points.points, [](const tyx::models::CompactPointSpectrum& p) { return p.entries.empty(); });
        pointSpectraHandle = std::make_shared<const SpatialPointSpectraHandle::Points>(std::move(points));
        points = tyx::models::PointSpectra{pointSpectraHandle->channel_count, {}};
    }
    return SpatialPointSpectraHandle{pointSpectraHandle};
}

QVariantMap DeviceAdapter::acquisitionSnapshotLocked() {
    const bool spatialRun = scanRun && isLineOrMap(*scanRun);
    double framesDone = 0.0;
    std::int32_t pointCount = 0;
    std::int32_t pointTotal = 0;
    std::int32_t pointChannels = 0;
    if (spatialRun) {
        const tyx::scan::OnlineScanRun& run = *scanRun;
        if (run.plan.total_points != 0) {
            framesDone = static_cast<double>(run.counted_frames) / static_cast<double>(run.plan.total_points);
        }
        pointCount = saturatedInt32(run.status.points_visited);
        pointTotal = saturatedInt32(run.status.total_points);
        pointChannels = pointCount > 0 ? saturatedInt32(run.point_spectra.channel_count) : 0;
    }

    QVariantList spectrumCounts;
    spectrumCounts.reserve(static_cast<qsizetype>(spectrum.size()));
    for (const double count : spectrum) {
        spectrumCounts.append(count);
    }
    QVariantList history;
    history.reserve(static_cast<qsizetype>(rateHistory.size()));
    for (const RateHistorySample& sample : rateHistory) {
        history.append(
            QVariantMap{{QStringLiteral("t"), sample.seconds}, {QStringLiteral("v"), sample.countsPerSecond}});
    }
    double rateElapsed = rateHistory.empty() ? 0.0 : rateHistory.back().seconds;
    if (scanRun) {
        rateElapsed = std::max(rateElapsed, scanRun->elapsed_s);
    }

    QVariantMap map;
    map.insert(QStringLiteral("active"), acquisitionActive);
    map.insert(QStringLiteral("state"), acquisitionState);
    map.insert(QStringLiteral("liveTime"), liveTimeS);
    // What the analysis divides by: a short map's fraction of a second is not rounded to 0.
    map.insert(QStringLiteral("liveTimeSeconds"), liveTimeSeconds);
    map.insert(QStringLiteral("realTime"), realTimeS);
    // Silences of the device beyond its usual pace, left out of both times.
    map.insert(QStringLiteral("stalledSeconds"), scanRun ? scanRun->stalled_s : 0.0);
    map.insert(QStringLiteral("processTime"), processTimeS);
    map.insert(QStringLiteral("countRate"), countRate);
    map.insert(QStringLiteral("pulseCount"), QVariant::fromValue<quint64>(pulseCount));
    map.insert(QStringLiteral("totalCount"), QVariant::fromValue<quint64>(totalCount));
    map.insert(QStringLiteral("scanMode"), scanMode);
    map.insert(QStringLiteral("targetLiveTimeS"), targetLiveTimeS);
    map.insert(QStringLiteral("targetPulseCount"), targetPulseCount);
    map.insert(QStringLiteral("targetScanTimeS"), targetScanTimeS);
    map.insert(QStringLiteral("targetFrameCount"), targetFrameCount);
    map.insert(QStringLiteral("framesDone"), framesDone);
    map.insert(QStringLiteral("channelNum"), channelNumber);
    map.insert(QStringLiteral("deadTime"), deadTime);
    map.insert(QStringLiteral("progress"), progressPercent);
    map.insert(QStringLiteral("remainingTime"), remainingTime);
    map.insert(QStringLiteral("spectrumCounts"), spectrumCounts);
    map.insert(QStringLiteral("pointSpectra"), QVariantList{});
    map.insert(QStringLiteral("pointSpectraHandle"), QVariant::fromValue(pointSpectraHandleLocked()));
    map.insert(QStringLiteral("pointSpectrumCount"), pointCount);
    map.insert(QStringLiteral("pointSpectrumTotalCount"), pointTotal);
    map.insert(QStringLiteral("pointSpectrumChannelCount"), pointChannels);
    map.insert(QStringLiteral("peakLabels"), QVariantList{});
    map.insert(QStringLiteral("rateHistory"), history);
    map.insert(QStringLiteral("rateElapsedSeconds"), rateElapsed);
    map.insert(QStringLiteral("queueFramesDropped"), QVariant::fromValue<quint64>(scanQueueFramesDropped));
    map.insert(QStringLiteral("framesReceived"), QVariant::fromValue<quint64>(runFramesReceived));
    map.insert(QStringLiteral("queueDropNotice"), queueDropNotice(scanQueueFramesDropped));
    map.insert(QStringLiteral("lastError"), lastErrorText);
    return map;
}

QVariantMap DeviceAdapter::acquisitionSnapshot() {
    std::lock_guard lock(adapterMutex);
    return acquisitionSnapshotLocked();
}

// --- stops ------------------------------------------------------------------------------------------

bool DeviceAdapter::stopAcquisition() {
    {
        std::lock_guard lock(adapterMutex);
        lastErrorText.clear();
        if (!connected.load()) {
            lastErrorText = QString::fromLatin1(kNotConnectedError);
            endAcquisitionWithErrorLocked();
            return false;
        }
    }
    const tyx::device_session::DeviceSessionCommandResult stopped = dispatchStopDataCompute();
    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    std::lock_guard lock(adapterMutex);
    noteQueueDropsLocked(snapshot);
    const bool wasActive = acquisitionActive;
    acquisitionActive = false;
    pendingFrames.clear();
    if (!stopped.success) {
        // A refused stop ends the acquisition abnormally but keeps what the run acquired.
        endAcquisitionWithErrorLocked();
        lastErrorText = fromUtf8(stopped.message);
        return false;
    }
    acquisitionState = QStringLiteral("stopped");
    if (wasActive) {
        TYX_LOG_INFO(kCategory, "DeviceAdapter::stopAcquisition run stopped; total_pulses=" +
                                    format_integer(pulseCount) + queueDropLogSuffix(scanQueueFramesDropped));
    }
    return true;
}

QVariantMap DeviceAdapter::endAcquisitionWithoutDevice() {
    std::lock_guard lock(adapterMutex);
    if (acquisitionActive) {
        endAcquisitionWithErrorLocked();
        if (lastErrorText.isEmpty()) {
            lastErrorText = QStringLiteral("device disconnected");
        }
    }
    return acquisitionSnapshotLocked();
}

void DeviceAdapter::releaseEndedRunPointSpectra() {
    std::lock_guard lock(adapterMutex);
    if (!acquisitionActive && pointSpectraHandle) {
        pointSpectraHandle.reset();
        if (scanRun) {
            scanRun->point_spectra.points.clear();
        }
    }
}

std::shared_ptr<const tyx::models::PointSpectra> DeviceAdapter::runPointSpectraSoFar() {
    std::lock_guard lock(adapterMutex);
    if (!acquisitionActive || !scanRun || !isLineOrMap(*scanRun)) {
        return nullptr;
    }
    const tyx::models::PointSpectra& running = scanRun->point_spectra;
    auto copy = std::make_shared<tyx::models::PointSpectra>();
    copy->channel_count = running.channel_count;
    copy->points.reserve(running.points.size());
    std::copy_if(running.points.begin(), running.points.end(), std::back_inserter(copy->points),
                 [](const tyx::models::CompactPointSpectrum& p) { return !p.entries.empty(); });
    return copy;
}

bool DeviceAdapter::dispatchAcquisitionCompletionStop() {
    if (!connected.load()) {
        return false;
    }
    const tyx::device_session::DeviceSessionCommandResult stopped = dispatchStopDataCompute();
    (void)session.take_scan_frames();
    {
        std::lock_guard lock(adapterMutex);
        pendingFrames.clear();
    }
    if (!stopped.success) {
        TYX_LOG_WARN(kCategory, "DeviceAdapter::dispatchAcquisitionCompletionStop failed; message=" + stopped.message);
    }
    return stopped.success;
}

}  // namespace tyx::desktop
