/*
 * Keeps the most recent run of each object and moves it through its phases. A run starts in
 * Running; its end sends it to Analysing with its point spectra or straight to Ended, and the
 * analysis coming back closes the detour. A call that finds the run in another phase than it
 * expects changes nothing and answers Nothing, so the caller can act on each answer without
 * tracking repeats itself.
 */
#include "app/measured_runs.h"

#include <algorithm>
#include <utility>

namespace tyx::desktop {

std::uint64_t MeasuredRuns::begin(const std::string& objectId, bool spatial) {
    Run& run = runs_[objectId];
    // Wipes the previous run's phase, reason and points. If that run was still being analysed, its
    // id is gone from the map and analysed() will answer Nothing for it.
    run = Run{};
    // clear() leaves the counter alone, so an analysis begun before a project closed cannot match
    // a run started after it.
    run.id = ++lastId_;
    run.objectId = objectId;
    run.spatial = spatial;
    return run.id;
}

MeasuredRuns::Next MeasuredRuns::end(std::string_view objectId, RunEndReason reason, SharedPointSpectra points) {
    Run* run = find(objectId);
    if (run == nullptr || run->phase != Phase::Running) {
        return Next::Nothing;
    }
    run->endReason = reason;
    // A spatial run without points has nothing to compute and is saved like a spot.
    if (run->spatial && points && !points->empty()) {
        run->points = std::move(points);
        run->phase = Phase::Analysing;
        return Next::Analyse;
    }
    run->phase = Phase::Ended;
    return Next::Save;
}

MeasuredRuns::Next MeasuredRuns::analysed(std::uint64_t runId) {
    const auto it = std::find_if(runs_.begin(), runs_.end(), [runId](const auto& entry) { return entry.second.id == runId; });
    if (it == runs_.end() || it->second.phase != Phase::Analysing) {
        return Next::Nothing;
    }
    it->second.phase = Phase::Ended;
    it->second.points.reset();  // the object's caches hold them from here
    return Next::Save;
}

const MeasuredRuns::Run* MeasuredRuns::latest(std::string_view objectId) const {
    const auto it = runs_.find(std::string(objectId));
    return it == runs_.end() ? nullptr : &it->second;
}

bool MeasuredRuns::running(std::string_view objectId) const {
    const Run* run = latest(objectId);
    return run != nullptr && run->phase == Phase::Running;
}

bool MeasuredRuns::analysing(std::string_view objectId) const {
    const Run* run = latest(objectId);
    return run != nullptr && run->phase == Phase::Analysing;
}

bool MeasuredRuns::anyAnalysing() const {
    return std::any_of(runs_.begin(), runs_.end(), [](const auto& entry) { return entry.second.phase == Phase::Analysing; });
}

void MeasuredRuns::forget(std::string_view objectId) { runs_.erase(std::string(objectId)); }

void MeasuredRuns::clear() { runs_.clear(); }

MeasuredRuns::Run* MeasuredRuns::find(std::string_view objectId) {
    const auto it = runs_.find(std::string(objectId));
    return it == runs_.end() ? nullptr : &it->second;
}

}  // namespace tyx::desktop
