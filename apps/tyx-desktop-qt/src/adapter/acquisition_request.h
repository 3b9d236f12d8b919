#pragma once

// The acquisition request map as the controller builds it, and its translation into a one-task
// scan plan. Keys are compared exactly (case-sensitive); a missing, empty or non-numeric value
// takes its default and never fails. Only a spot's dwell time can refuse a request.

#include <cstdint>
#include <string>

#include <QString>
#include <QVariantMap>

#include "tyx/scan/scan_plan.h"

namespace tyx::desktop {

// 42949672 us is the largest dwell whose tick count (x 100, 10 ns ticks) fits in 32 bits.
inline constexpr std::uint32_t kMaxDwellTimeUs = 42949672;
inline constexpr std::uint32_t kMaxRequestStep = 512;
inline constexpr std::uint32_t kDefaultChannelNumber = 4096;

// "Spot", "Line" or "Map" as requested ("taskKind", else "scanKind", else "Spot"); any other
// text plans a spot.
QString requestScanKind(const QVariantMap& request);
// "auto", "live-time", "pulse", "long-run", "scan-time", "frame-count" or "until-stop"; any
// other text is "auto".
QString requestScanMode(const QVariantMap& request);
// The task code of a mode name; "until-stop" shares 0 with "auto".
std::int32_t scanModeCode(const QString& mode);

std::uint32_t requestDwellTimeUs(const QVariantMap& request, const QString& kind);
// Spots only, before anything is sent: "dwellTimeUs" (else "pointDwellTimeUs") in
// 1..42949672 us. On refusal `error` holds the message.
bool validatePointDwellTime(const QVariantMap& request, QString& error);

tyx::scan::ScanPlan buildAcquisitionPlan(const QVariantMap& request);

// What a request sets for the run it starts: its mode, its targets as the snapshot shows them
// (saturated to 32 bits) and its channel count (1..65536).
struct RunTargets {
    QString scanMode = QStringLiteral("auto");
    std::int32_t liveTimeS = 0;
    std::int32_t pulseCount = 0;
    std::int32_t scanTimeS = 0;
    std::int32_t frameCount = 0;
    std::int32_t channelNumber = static_cast<std::int32_t>(kDefaultChannelNumber);
};
RunTargets requestRunTargets(const QVariantMap& request);

// One-line summary for the start log.
std::string describeAcquisitionRequest(const QVariantMap& request);

// The value readers. A number is taken only when it fits the target type exactly (a negative
// value is not an unsigned one); otherwise the default applies.
std::int32_t readIntValue(const QVariantMap& request, const QString& key, std::int32_t fallback);
std::uint32_t readUIntValue(const QVariantMap& request, const QString& key, std::uint32_t fallback);
QString readStringValue(const QVariantMap& request, const QString& key, const QString& fallback);

}  // namespace tyx::desktop
