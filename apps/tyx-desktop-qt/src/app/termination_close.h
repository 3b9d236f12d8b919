#pragma once

// The close on a termination signal (SIGTERM, SIGHUP): the application ends as the window's close
// does, with nobody to answer a question. Running work is stopped through the callbacks and the
// quit waits until it has ended, within a system shutdown's patience; what still is not on disk
// then is named in the log.

#include <QString>
#include <chrono>
#include <functional>
#include <string>

class QObject;

namespace tyx::desktop {

struct AnalysisObjectStore;

// GUI thread only.
class TerminationClose {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Callbacks {
        // A running acquisition or image scan is stopped, keeping what it measured.
        std::function<void()> stopRuns;
        // True while a stopped run has not ended: its stop, its poll, a start not answered, or an
        // ended map whose element maps are still being computed.
        std::function<bool()> runsGoing;
        // Ended runs still waiting for their analysis are saved as they are.
        std::function<void()> saveRunsAwaitingAnalysis;
        // The object's spectrum saved once more after a failed save.
        std::function<void(const std::string& objectId)> retrySave;
    };

    // `context` receives the waits' timers; `objects` tells which saves failed.
    TerminationClose(QObject& context, const AnalysisObjectStore& objects, Callbacks callbacks);

    TerminationClose(const TerminationClose&) = delete;
    TerminationClose& operator=(const TerminationClose&) = delete;

    // Tests set their own (none: the steady clock).
    void setClock(Clock now);
    // Stops what runs, then calls `quit` once it has ended (or after a few seconds). A save that
    // had failed is tried once more; a partial run held over a complete spectrum is not saved over
    // it. A second signal while closing changes nothing.
    void close(const QString& signalName, std::function<void()> quit);

private:
    void quitOnceRunsEnded();

    QObject& context_;
    const AnalysisObjectStore& objects_;
    Callbacks callbacks_;
    Clock now_;
    bool requested_ = false;
    std::function<void()> quit_;  // until it runs
    std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace tyx::desktop
