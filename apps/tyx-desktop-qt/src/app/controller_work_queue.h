#pragma once

#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tyx::desktop {

// The controller's one worker thread: tasks run one at a time in queue order, and their results
// come back as calls queued to the owner's thread through a receiver living there. Once shutdown
// began a task is dropped unrun; shutdown discards what is still queued and waits for the task
// that runs.
class ControllerWorkQueue {
public:
    // `receiver` lives on the owner's thread and outlives the queue.
    explicit ControllerWorkQueue(QObject* receiver);
    ~ControllerWorkQueue();

    ControllerWorkQueue(const ControllerWorkQueue&) = delete;
    ControllerWorkQueue& operator=(const ControllerWorkQueue&) = delete;
    ControllerWorkQueue(ControllerWorkQueue&&) = delete;
    ControllerWorkQueue& operator=(ControllerWorkQueue&&) = delete;

    // Starts the worker thread; once.
    void start();
    // Any thread. False when shutdown began (the task is destroyed unrun). A task that throws is
    // logged with its kind, and its failure path (may be empty) runs on the owner's thread.
    bool enqueue(std::string kind, std::function<void()> task, std::function<void()> onFailure);
    // Any thread: queues a call of `call` on the owner's thread.
    void postToOwner(std::function<void()> call);
    // Refuses new tasks, discards the queued ones and joins the worker. Idempotent.
    void shutdown();
    // Tasks queued and not yet taken by the worker.
    std::size_t pendingCount() const;

private:
    struct Task {
        std::string kind;
        std::function<void()> run;
        std::function<void()> onFailure;  // owner's thread; may be empty
    };

    void runLoop();
    void runOne(Task& task);

    QObject* receiver_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;  // mutex_
    bool stop_ = false;       // mutex_
    std::thread thread_;
};

}  // namespace tyx::desktop
