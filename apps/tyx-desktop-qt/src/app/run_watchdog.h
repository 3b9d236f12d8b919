#pragma once

// The watchdog of a running acquisition: a run whose frame count has not moved for the
// acquisition settings' "scanTimeoutMs" is silent too long, and the acquisition road ends it.
// Fed by each poll's snapshot; its clock is monotonic milliseconds, which tests set.

#include <QVariantMap>
#include <cstdint>
#include <functional>

namespace tyx::desktop {

class SettingsStore;

class RunWatchdog {
public:
    explicit RunWatchdog(const SettingsStore& settings);

    // None: the real clock.
    void setClock(std::function<std::int64_t()> nowMs);
    // A new run: its first poll starts the count.
    void restart() { changedAtMs_ = -1; }
    // True once the snapshot's "framesReceived" has stood still for the time-out.
    bool silentTooLong(const QVariantMap& snapshot);

private:
    const SettingsStore& settings_;
    std::function<std::int64_t()> nowMs_;
    std::uint64_t frames_ = 0;     // frames seen at the last change
    std::int64_t changedAtMs_ = -1;  // when that was; -1: no poll of this run yet
};

}  // namespace tyx::desktop
