/*
 * Runs blocking jobs on threads that submit starts on demand and that stay until shutdown. One
 * mutex guards all state: submit queues a job, then wakes an idle thread, starts a new one, or
 * leaves the job for a busy thread. Each thread empties the queue, then waits. idle_ counts
 * waiting threads and wakeups_ the notifications not yet taken, so two quick submits wake two
 * threads rather than one twice.
 */
#include "runtime/blocking_pool.hpp"

#include "platform/thread_name.hpp"
#include "support/fail_fast.hpp"

#include <system_error>

namespace runtime::detail {

BlockingPool::BlockingPool(std::size_t max_threads, std::string thread_name)
    : max_threads_(max_threads == 0 ? 1 : max_threads), thread_name_(std::move(thread_name)) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(std::unique_ptr<BlockingJob> job) {
    std::unique_lock lock(mutex_);
    if (shut_down_) {
        lock.unlock();
        // The refused job is destroyed after unlocking, since destroying it cancels it and that
        // must not run under the pool's mutex.
        job.reset();
        return;
    }
    queue_.push_back(std::move(job));
    // With idle_ 2 and wakeups_ 1, one waiting thread is still unclaimed and is woken for this
    // job.
    if (idle_ > wakeups_) {
        ++wakeups_;
        work_available_.notify_one();
        return;
    }
    if (threads_.size() >= max_threads_) return;  // waits for a busy thread
    try {
        threads_.emplace_back([this] { thread_main(); });
    } catch (const std::system_error&) {
        // No thread for it: with none at all the job could never run, so it ends cancelled now.
        if (!threads_.empty()) return;
        std::unique_ptr<BlockingJob> orphan = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        orphan.reset();
    }
}

void BlockingPool::shutdown() {
    std::deque<std::unique_ptr<BlockingJob>> cancelled;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor's after an explicit shutdown, finds nothing left
        // to do.
        if (shut_down_ && threads_.empty()) return;
        shut_down_ = true;
        cancelled.swap(queue_);
        threads.swap(threads_);
        work_available_.notify_all();
    }
    // Pending jobs are cancelled outside the lock, then running ones are awaited by joining.
    cancelled.clear();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id())
            support::fail_fast("a runtime was dropped by one of its own blocking jobs");
        thread.join();
    }
}

void BlockingPool::thread_main() {
    platform::set_current_thread_name(thread_name_);
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!queue_.empty()) {
            std::unique_ptr<BlockingJob> job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job->run();
            job.reset();
            lock.lock();
        }
        if (shut_down_) return;
        ++idle_;
        // Wakes for a claimed notification or for shutdown; a spurious wake finds neither and
        // waits again.
        work_available_.wait(lock, [this] { return wakeups_ > 0 || shut_down_; });
        --idle_;
        // A thread woken by shutdown may find no wakeup to consume, so the count never drops below
        // zero.
        if (wakeups_ > 0) --wakeups_;
    }
}

}  // namespace runtime::detail
