#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/controller_work_queue.h"
#include "tyx/testing/log_records.h"

namespace tyx::desktop {
namespace {

class ControllerWorkQueueTest : public ::testing::Test {
protected:
    testing::LogRecordCapture log;
    QObject owner;  // lives on the test's (owner's) thread
    ControllerWorkQueue queue{&owner};
};

TEST_F(ControllerWorkQueueTest, TasksRunInOrderOffTheOwnerThreadAndTheirResultsComeBackOnIt) {
    queue.start();
    const Qt::HANDLE ownerThread = QThread::currentThreadId();
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // Held until all are queued, so that the order is the queue's and not the enqueue calls' timing.
    ASSERT_TRUE(queue.enqueue("gate", [open] { open.wait(); }, {}));
    std::mutex mutex;
    std::vector<int> ranOnWorker;
    std::atomic<bool> workerWasOwner{false};
    std::vector<int> postedBack;
    bool postedOffOwner = false;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(queue.enqueue(
            "step",
            [&, i] {
                {
                    std::lock_guard lock(mutex);
                    ranOnWorker.push_back(i);
                }
                workerWasOwner = workerWasOwner || QThread::currentThreadId() == ownerThread;
                queue.postToOwner([&, i] {
                    postedOffOwner = postedOffOwner || QThread::currentThreadId() != ownerThread;
                    postedBack.push_back(i);
                });
            },
            {}));
    }
    ASSERT_TRUE(queue.enqueue("empty", {}, {}));  // skipped
    gate.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return postedBack.size() == 10; }));
    const std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(postedBack, expected);
    std::lock_guard lock(mutex);
    EXPECT_EQ(ranOnWorker, expected);
    EXPECT_FALSE(workerWasOwner.load());
    EXPECT_FALSE(postedOffOwner);
    EXPECT_EQ(queue.pendingCount(), 0U);
}

TEST_F(ControllerWorkQueueTest, AThrowingTaskIsLoggedItsFailurePathRunsOnTheOwnerAndTheQueueGoesOn) {
    queue.start();
    const Qt::HANDLE ownerThread = QThread::currentThreadId();
    bool failureOnOwner = false;
    std::atomic<bool> laterRan{false};
    queue.enqueue("acquisition-start", [] { throw std::runtime_error("device gone"); },
                  [&] { failureOnOwner = QThread::currentThreadId() == ownerThread; });
    queue.enqueue("export", [] { throw 42; }, {});
    queue.enqueue("after", [&] { laterRan = true; }, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return failureOnOwner && laterRan.load(); }));
    const std::vector<std::string> expected{"ERROR worker task failed: kind=acquisition-start error=device gone",
                                            "ERROR worker task failed: kind=export error=unknown exception"};
    EXPECT_EQ(log.lines_of("app"), expected);
}

TEST_F(ControllerWorkQueueTest, ShutdownWaitsForTheRunningTaskDiscardsTheQueuedOnesAndRefusesLaterOnes) {
    queue.start();
    std::promise<void> started;
    std::atomic<int> queuedRan{0};
    std::atomic<bool> refusedWhileRunning{false};
    const auto captured = std::make_shared<int>(0);
    queue.enqueue(
        "long",
        [&] {
            started.set_value();
            // Runs until shutdown closed the queue: every probe queued meanwhile is discarded.
            while (queue.enqueue("probe", [&] { ++queuedRan; }, {})) {
                std::this_thread::yield();
            }
            refusedWhileRunning = true;
        },
        {});
    started.get_future().wait();
    for (int i = 0; i < 3; ++i) {
        queue.enqueue("queued", [&, captured] { ++queuedRan; }, {});
    }
    queue.shutdown();
    EXPECT_TRUE(refusedWhileRunning.load());  // joined: the running task ended first
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_EQ(queue.pendingCount(), 0U);
    EXPECT_EQ(captured.use_count(), 1);  // the discarded tasks released what they held
    EXPECT_FALSE(queue.enqueue("late", [&] { ++queuedRan; }, {}));
    queue.shutdown();  // again, as the destructor does
}

TEST_F(ControllerWorkQueueTest, AQueueNeverStartedShutsDownWithoutRunningAnything) {
    bool ran = false;
    ASSERT_TRUE(queue.enqueue("early", [&] { ran = true; }, {}));
    EXPECT_EQ(queue.pendingCount(), 1U);
    queue.shutdown();
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.pendingCount(), 0U);
    EXPECT_FALSE(queue.enqueue("late", [&] { ran = true; }, {}));
}

}  // namespace
}  // namespace tyx::desktop
