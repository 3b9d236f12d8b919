/*
 * Turns successive poll snapshots into a time-out verdict by remembering the last frame count and
 * the moment it changed.
 */
#include "app/run_watchdog.h"

#include <algorithm>
#include <utility>

#include "app/controller_helpers.h"
#include "app/settings_store.h"

namespace tyx::desktop {

RunWatchdog::RunWatchdog(const SettingsStore& settings) : settings_(settings), nowMs_(monotonicMs) {}

void RunWatchdog::setClock(std::function<std::int64_t()> nowMs) {
    nowMs_ = nowMs ? std::move(nowMs) : std::function<std::int64_t()>(monotonicMs);
}

bool RunWatchdog::silentTooLong(const QVariantMap& snapshot) {
    const std::int64_t now = nowMs_();
    const std::uint64_t frames = snapshot.value(QStringLiteral("framesReceived")).toULongLong();
    if (changedAtMs_ < 0 || frames != frames_) {
        frames_ = frames;
        changedAtMs_ = now;
        return false;
    }
    // The floor of 1 ms matters: with a time-out of zero, a second poll within the same
    // millisecond would already count as silence.
    const std::int64_t timeoutMs = std::max<std::int64_t>(settings_.current().acquisition.scanTimeoutMs, 1);
    return now - changedAtMs_ >= timeoutMs;
}

}  // namespace tyx::desktop
