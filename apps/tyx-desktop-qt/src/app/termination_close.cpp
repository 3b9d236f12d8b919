#include "app/termination_close.h"

#include <QObject>
#include <QTimer>
#include <utility>
#include <vector>

#include "app/analysis_object_store.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace {

// The close waits this long at most for a stopped run's end, checking at this pace: a shutdown
// kills the process a few seconds after its SIGTERM.
constexpr int kPatienceS = 4;
constexpr int kCheckMs = 50;

}  // namespace

TerminationClose::TerminationClose(QObject& context, const AnalysisObjectStore& objects, Callbacks callbacks)
    : context_(context), objects_(objects), callbacks_(std::move(callbacks)), now_([] {
          return std::chrono::steady_clock::now();
      }) {}

void TerminationClose::setClock(Clock now) { now_ = std::move(now); }

void TerminationClose::close(const QString& signalName, std::function<void()> quit) {
    TYX_LOG_WARN("app", signalName.toStdString() + " received: closing as the window's close does");
    if (requested_) {
        return;
    }
    requested_ = true;
    quit_ = std::move(quit);
    deadline_ = now_() + std::chrono::seconds(kPatienceS);
    callbacks_.stopRuns();
    quitOnceRunsEnded();
}

void TerminationClose::quitOnceRunsEnded() {
    const bool ending = callbacks_.runsGoing();
    if (ending && now_() < deadline_) {
        QTimer::singleShot(kCheckMs, &context_, [this] { quitOnceRunsEnded(); });
        return;
    }
    // Out of patience: a map still being analysed is saved as it is.
    callbacks_.saveRunsAwaitingAnalysis();
    // A save that failed is tried once more, as the close dialog's "retry" would; a partial run
    // held over a complete spectrum is not saved over it unasked.
    std::vector<std::string> failed;
    for (const AcquisitionObjectState& record : objects_.objects) {
        if (!record.saveError.empty() && !record.heldPartial) {
            failed.push_back(record.id);
        }
    }
    for (const std::string& id : failed) {
        callbacks_.retrySave(id);
    }
    for (const AcquisitionObjectState& record : objects_.objects) {
        if (!record.saveError.empty()) {
            TYX_LOG_ERROR("app", "closing with the spectrum of " + record.id + " not saved: " + record.saveError);
        }
    }
    TYX_LOG_INFO("app", ending ? "closing for a termination signal before the stop ended"
                               : "closing for a termination signal");
    const std::function<void()> quit = std::move(quit_);
    if (quit) {
        quit();
    }
}

}  // namespace tyx::desktop
