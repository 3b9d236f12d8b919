#pragma once

// The acquisition runs' measured data from a run's start until it is complete enough to be
// saved: the one place that knows whether a run goes on, why it ended, and whether its element
// maps or line distributions are still being computed. Every way a run ends (completed, stopped,
// device lost, time-out, device error) comes through end(), once per run: a second report of
// the same end finds the run ended and changes nothing. A line or map that ended with point
// spectra is analysed before it is saved, so that its saved result holds the distributions of
// every measured point; a spot is saved at once. The save's own outcome (failed, held beside a
// complete result) stays on the object's record. GUI thread only; no Qt, no files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/acquisition_maps.h"

namespace tyx::desktop {

enum class RunEndReason { Completed, Stopped, DeviceLost, Timeout, DeviceError };

class MeasuredRuns {
public:
    enum class Phase {
        Running,    // counts are coming in
        Analysing,  // ended; its distributions are being computed from its point spectra
        Ended,      // ended with everything it measured: for the save
    };
    // What the caller does next with the run's data.
    enum class Next { Nothing, Analyse, Save };

    struct Run {
        std::uint64_t id = 0;
        std::string objectId;
        bool spatial = false;  // a line or map
        Phase phase = Phase::Running;
        std::optional<RunEndReason> endReason;
        SharedPointSpectra points;  // the ended run's, for its analysis
    };

    // A run of the object starts; its id names it to the analysis of its end.
    std::uint64_t begin(const std::string& objectId, bool spatial);
    // The object's running run ended. Analyse for a line or map with point spectra, Save for the
    // rest; Nothing when no run of the object is running (already ended, or never started here).
    Next end(std::string_view objectId, RunEndReason reason, SharedPointSpectra points);
    // The analysis of run `runId` came back (or failed: the run is saved without distributions).
    // Save when that run is still its object's latest and was waiting for it; Nothing for a run
    // a newer one replaced, whose own end analyses its own points.
    Next analysed(std::uint64_t runId);

    // The object's latest run; null when none.
    const Run* latest(std::string_view objectId) const;
    bool running(std::string_view objectId) const;
    // A run whose end waits for its analysis before it can be saved.
    bool analysing(std::string_view objectId) const;
    bool anyAnalysing() const;

    // The object was removed, or the project closed: its runs are no longer ours.
    void forget(std::string_view objectId);
    void clear();

private:
    Run* find(std::string_view objectId);

    std::unordered_map<std::string, Run> runs_;  // the latest run of each object
    std::uint64_t lastId_ = 0;
};

}  // namespace tyx::desktop
