#pragma once

// SIGTERM (a logout, a system shutdown) and SIGHUP (a closed terminal) end the application the
// way its window's close does rather than at once: the handler only writes the signal's number
// into a pipe (async-signal-safe); the pipe's reading end wakes the event loop, where the
// callback runs on the GUI thread like any other event.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tyx::desktop {

class TerminationSignals {
public:
    // Installs the handlers of SIGTERM and SIGHUP; one object at a time. Needs a
    // QCoreApplication. When the pipe or a handler cannot be had the signals keep their
    // default action and installed() is false.
    explicit TerminationSignals(std::function<void(int signal)> onSignal);
    // Puts the default actions back.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool installed() const { return notifier_ != nullptr; }

private:
    void drain();

    std::function<void(int)> onSignal_;
    int readFd_ = -1;
    int writeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// "SIGTERM", "SIGHUP", or "signal <n>".
const char* terminationSignalName(int signal);

}  // namespace tyx::desktop
