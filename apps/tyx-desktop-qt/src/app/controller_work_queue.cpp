#include "app/controller_work_queue.h"

#include <QMetaObject>
#include <exception>
#include <utility>

#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

ControllerWorkQueue::ControllerWorkQueue(QObject* receiver) : receiver_(receiver) {}

ControllerWorkQueue::~ControllerWorkQueue() { shutdown(); }

void ControllerWorkQueue::start() { thread_ = std::thread([this] { runLoop(); }); }

bool ControllerWorkQueue::enqueue(std::string kind, std::function<void()> task, std::function<void()> onFailure) {
    Task queued{std::move(kind), std::move(task), std::move(onFailure)};
    {
        std::lock_guard lock(mutex_);
        if (stop_) {
            return false;  // dropped unrun; destroyed outside the lock
        }
        queue_.push_back(std::move(queued));
    }
    wake_.notify_one();
    return true;
}

void ControllerWorkQueue::postToOwner(std::function<void()> call) {
    QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
}

void ControllerWorkQueue::shutdown() {
    std::deque<Task> discarded;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        discarded.swap(queue_);
    }
    wake_.notify_one();
    discarded.clear();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::size_t ControllerWorkQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void ControllerWorkQueue::runLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stop requested and nothing left
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        runOne(task);
        task = {};  // what it captured goes before the next task starts
        lock.lock();
    }
}

void ControllerWorkQueue::runOne(Task& task) {
    if (!task.run) {
        return;
    }
    std::string failure;
    try {
        task.run();
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown exception";
    }
    // One failing task must not end the process with the session open: say what it was and let
    // its owner's part end the way a refusal does.
    if (!failure.empty()) {
        TYX_LOG_ERROR("app", "worker task failed: kind=" + task.kind + " error=" + failure);
        if (task.onFailure) {
            postToOwner(std::move(task.onFailure));
        }
    }
}

}  // namespace tyx::desktop
