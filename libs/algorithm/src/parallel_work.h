#pragma once

// Independent pieces of one analysis run side by side on the cores the process may use. Each
// piece must write only what is its own and read only what no piece writes, so that the result is
// the same whichever thread runs it and in whatever order.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

namespace tyx::algorithm {

// The threads worth starting for this many pieces: one each, up to the cores the process may run
// on (read once) and kMostThreads (past which starting a thread costs more than it takes over).
inline constexpr std::size_t kMostThreads = 8;
std::size_t threads_for(std::size_t pieces);

// While one lives, threads_for gives at most this many: the tests compare the work done on one
// thread with the same work shared out.
class MostThreads {
public:
    explicit MostThreads(std::size_t most);
    ~MostThreads();
    MostThreads(const MostThreads&) = delete;
    MostThreads& operator=(const MostThreads&) = delete;

private:
    std::size_t before_;
};

// Runs body on this many threads at once, the calling one among them (fewer where the system
// starts no more), and returns once all have ended; the first exception thrown on any of them is
// thrown again here. The bodies share the work out among themselves.
void run_on_threads(std::size_t threads, const std::function<void()>& body);

// work(i) for every i below count, spread over threads_for(count) threads in runs of indices
// (about eight a thread, so that a thread that finishes early takes more and thousands of small
// pieces do not queue on one counter).
template <typename Work>
void for_each_index(std::size_t count, const Work& work) {
    const std::size_t threads = threads_for(count);
    const std::size_t run = std::max<std::size_t>(count / (8 * threads), 1);
    std::atomic<std::size_t> next{0};
    run_on_threads(threads, [&] {
        for (std::size_t begin = next.fetch_add(run); begin < count; begin = next.fetch_add(run)) {
            for (std::size_t i = begin; i < std::min(begin + run, count); ++i) {
                work(i);
            }
        }
    });
}

}  // namespace tyx::algorithm
