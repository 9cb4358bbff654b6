// The asynchronous runtimes: an owned multi-thread runtime over Asio, and the process-wide shared one.
#pragma once

#include "runtime/blocking_pool.hpp"
#include "runtime/gate.hpp"
#include "support/expected.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace runtime {

struct RuntimeOptions {
    // Threads that run the tasks, with I/O and timers. 0 means one per hardware thread.
    std::size_t worker_threads = 0;
    // Upper bound of the pool for blocking work; it starts empty and grows on demand.
    std::size_t max_blocking_threads = 512;
    // Prefix of the threads' names: "<name>-worker" and "<name>-block".
    std::string thread_name = "runtime";
};

// A multi-thread runtime: worker threads that run tasks, I/O and timers, and a pool for blocking work.
// Dropping it shuts it down: the tasks still pending are destroyed (their sockets close), the workers are
// joined, blocking jobs not yet started end cancelled, and those running are waited for.
class Runtime {
public:
    // Fails when a thread cannot be started.
    static support::expected<std::unique_ptr<Runtime>, std::error_code> build(RuntimeOptions options);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // The runtime whose worker thread calls; a fatal stop on any other thread.
    static Runtime& current();

    asio::any_io_executor executor() { return io_.get_executor(); }
    std::size_t worker_count() const { return workers_.size(); }

    // Starts a detached task on the workers. An exception that escapes it is a fatal stop.
    void spawn(asio::awaitable<void> task);

    // Runs the task on the workers and parks the calling thread until it completes. Refused (a fatal stop)
    // on a worker thread of any runtime, where the wait could never end.
    template <class T>
    T block_on(asio::awaitable<T> task);

    // Runs fn() on the blocking pool; awaiting yields its result, or nothing when the job ended cancelled
    // (the runtime shut down before it started, or no thread could be started for it).
    template <class F, class R = std::invoke_result_t<F&>>
    asio::awaitable<std::optional<R>> spawn_blocking(F fn);

    // Runs fn(0) ... fn(count - 1) on the blocking pool, on as many threads at once as the machine has
    // hardware threads; fn is called concurrently, with a different index each time. Awaiting yields the
    // results in index order, each nothing when its call never ran (the runtime shut down first, or no
    // thread could be started).
    template <class F, class R = std::invoke_result_t<F&, std::size_t>>
    asio::awaitable<std::vector<std::optional<R>>> spawn_blocking_each(std::size_t count, F fn);

private:
    explicit Runtime(RuntimeOptions options);
    void start_workers(std::size_t count, const std::string& name);
    void stop_workers();
    void refuse_blocking_wait() const;

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
    std::vector<std::thread> workers_;
    detail::BlockingPool pool_;
};

// The process-wide shared runtime, built on first use with one worker per hardware thread. It is never
// shut down: it lives until the process ends.
Runtime& shared_runtime();

// Runs the task on the shared runtime and parks the calling thread until it completes.
template <class T>
T block_on(asio::awaitable<T> task) {
    return shared_runtime().block_on(std::move(task));
}

// Runs fn() on the blocking pool of the runtime that runs the calling task.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::optional<R>> spawn_blocking(F fn) {
    return Runtime::current().spawn_blocking(std::move(fn));
}

// Runs fn(0) ... fn(count - 1) at once on the blocking pool of the runtime that runs the calling task.
template <class F, class R = std::invoke_result_t<F&, std::size_t>>
asio::awaitable<std::vector<std::optional<R>>> spawn_blocking_each(std::size_t count, F fn) {
    return Runtime::current().spawn_blocking_each(count, std::move(fn));
}

namespace detail {

[[noreturn]] void fail_on_exception(std::exception_ptr error);
[[noreturn]] void fail_abandoned_task();

// Wakes a parked block_on caller; the caller learns when the task was destroyed without completing.
struct BlockOnState {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    bool abandoned = false;
    std::exception_ptr error;

    void finish(bool was_abandoned, std::exception_ptr e);
    void wait();
};

class BlockOnCompletion {
public:
    explicit BlockOnCompletion(std::shared_ptr<BlockOnState> state) : state_(std::move(state)) {}
    BlockOnCompletion(BlockOnCompletion&& other) noexcept : state_(std::move(other.state_)) {}
    BlockOnCompletion& operator=(BlockOnCompletion&&) = delete;
    ~BlockOnCompletion() {
        if (state_) state_->finish(true, nullptr);
    }
    void operator()(std::exception_ptr error) { std::exchange(state_, nullptr)->finish(false, error); }

private:
    std::shared_ptr<BlockOnState> state_;
};

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}

template <class R, class F>
class AwaitedJob final : public BlockingJob {
public:
    AwaitedJob(Parking parking, F fn) : parking_(std::move(parking)), fn_(std::move(fn)) {}
    ~AwaitedJob() override {
        std::optional<R> cancelled;
        if (parking_.gate) parking_.gate->resume(parking_.id, cancelled);
    }
    void run() override {
        std::optional<R> result;
        try {
            result.emplace(fn_());
        } catch (...) {
            fail_on_exception(std::current_exception());
        }
        auto parking = std::move(parking_);
        parking.gate->resume(parking.id, result);
    }

private:
    Parking parking_;
    F fn_;
};

// The calls of one spawn_blocking_each. Each of its jobs takes the next index until none is left, so the
// calls are shared out however long each takes; the last job to end, run or cancelled, wakes the awaiter.
template <class R, class F>
struct BlockingBatch {
    BlockingBatch(std::size_t count, std::size_t jobs, F fn)
        : fn(std::move(fn)), results(count), count(count), jobs_left(jobs) {}

    void run_calls() {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                results[i].emplace(fn(i));
            } catch (...) {
                fail_on_exception(std::current_exception());
            }
        }
    }

    void job_ended() {
        if (jobs_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        parking.gate->resume(parking.id, results);
    }

    F fn;
    std::vector<std::optional<R>> results;  // each slot written by the one job that took its index
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> jobs_left;
    Parking parking;
};

template <class R, class F>
class BatchJob final : public BlockingJob {
public:
    explicit BatchJob(std::shared_ptr<BlockingBatch<R, F>> batch) : batch_(std::move(batch)) {}
    ~BatchJob() override {
        if (batch_) batch_->job_ended();
    }
    void run() override {
        batch_->run_calls();
        std::exchange(batch_, nullptr)->job_ended();
    }

private:
    std::shared_ptr<BlockingBatch<R, F>> batch_;
};

std::size_t hardware_threads();

}  // namespace detail

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
    refuse_blocking_wait();
    auto state = std::make_shared<detail::BlockOnState>();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(io_, std::move(task), detail::BlockOnCompletion(state));
        state->wait();
    } else {
        std::optional<T> result;
        asio::co_spawn(io_, detail::store_result(std::move(task), &result), detail::BlockOnCompletion(state));
        state->wait();
        return std::move(*result);
    }
}

template <class F, class R>
asio::awaitable<std::optional<R>> Runtime::spawn_blocking(F fn) {
    static_assert(!std::is_void_v<R>, "a blocking job yields a value");
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
        [this](auto handler, F fn) {
            auto parking = detail::park<std::optional<R>>(std::move(handler));
            pool_.submit(std::make_unique<detail::AwaitedJob<R, F>>(std::move(parking), std::move(fn)));
        },
        asio::use_awaitable, std::move(fn));
}

template <class F, class R>
asio::awaitable<std::vector<std::optional<R>>> Runtime::spawn_blocking_each(std::size_t count, F fn) {
    static_assert(!std::is_void_v<R>, "a blocking job yields a value");
    using Results = std::vector<std::optional<R>>;
    if (count == 0) co_return Results{};
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Results)>(
        [this, count](auto handler, F fn) {
            const std::size_t jobs = std::min(count, detail::hardware_threads());
            auto batch = std::make_shared<detail::BlockingBatch<R, F>>(count, jobs, std::move(fn));
            batch->parking = detail::park<Results>(std::move(handler));
            for (std::size_t i = 0; i < jobs; ++i) pool_.submit(std::make_unique<detail::BatchJob<R, F>>(batch));
        },
        asio::use_awaitable, std::move(fn));
}

}  // namespace runtime
