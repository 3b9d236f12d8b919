// The holder lock within one process and across processes: a second taker is refused and told
// the holder; a holder's end, also a crash, frees it.

#include "tyx/foundation/holder_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "tyx/testing/temp_dir.h"

namespace tyx::foundation {
namespace {

TEST(HolderLock, OneHolderInAProcessAndTheNextAfterItLetsGo) {
    tyx::testing::TempDir dir("holder-lock");
    const auto file = dir / "device.lock";
    HolderLock::Attempt first = HolderLock::try_acquire(file);
    ASSERT_TRUE(first.lock) << first.error;

    const HolderLock::Attempt second = HolderLock::try_acquire(file);
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.held_elsewhere);
    EXPECT_TRUE(second.error.empty());
    EXPECT_EQ(second.holder.pid, static_cast<long>(::getpid()));
    EXPECT_FALSE(second.holder.host.empty());

    first.lock.reset();
    EXPECT_TRUE(HolderLock::try_acquire(file).lock);

    const HolderLock::Attempt nowhere = HolderLock::try_acquire(dir / "missing" / "device.lock");
    EXPECT_FALSE(nowhere.lock);
    EXPECT_FALSE(nowhere.held_elsewhere);
    EXPECT_NE(nowhere.error.find("cannot open lock file"), std::string::npos) << nowhere.error;
}

// A child process takes the lock and is then killed: the parent is refused with the child's pid
// while it lives, and takes the lock once it is gone, with no cleaning up by anyone.
TEST(HolderLock, AKilledHolderLeavesNothingStuck) {
    tyx::testing::TempDir dir("holder-lock");
    const auto file = dir / "device.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const HolderLock::Attempt held = HolderLock::try_acquire(file);
        const char mark = held.lock ? 'y' : 'n';
        (void)!::write(ready[1], &mark, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char mark = 0;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(mark, 'y');

    const HolderLock::Attempt refused = HolderLock::try_acquire(file);
    EXPECT_TRUE(refused.held_elsewhere);
    EXPECT_EQ(refused.holder.pid, static_cast<long>(child));

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const HolderLock::Attempt taken = HolderLock::try_acquire(file);
    EXPECT_TRUE(taken.lock) << taken.error;
}

}  // namespace
}  // namespace tyx::foundation
