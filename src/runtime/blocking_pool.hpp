// The pool of threads for blocking work: it grows on demand up to its bound, and its threads stay until
// the pool shuts down.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace runtime::detail {

// A job run once on a pool thread. Destroying a job that never ran cancels it.
class BlockingJob {
public:
    virtual ~BlockingJob() = default;
    virtual void run() = 0;
};

class BlockingPool {
public:
    BlockingPool(std::size_t max_threads, std::string thread_name);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    // Queues the job, starting a thread when none is idle and the bound allows. A job that cannot get a
    // thread at all (none could be started, or the pool has shut down) is cancelled.
    void submit(std::unique_ptr<BlockingJob> job);

    // Cancels the jobs not yet started and waits for those running.
    void shutdown();

private:
    void thread_main();

    std::size_t max_threads_;
    std::string thread_name_;
    std::mutex mutex_;
    std::condition_variable work_available_;
    std::deque<std::unique_ptr<BlockingJob>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t wakeups_ = 0;
    bool shut_down_ = false;
};

}  // namespace runtime::detail
