/*
 * Builds a runtime around an Asio io_context run by a fixed set of worker threads, plus a
 * BlockingPool for blocking jobs. A thread-local pointer marks the runtime whose worker the
 * calling thread is, so current() can find it, and the destructor and refuse_blocking_wait fail
 * fast where waiting for the workers could never end. Exceptions leaving a spawned task, a
 * worker's run or a block_on wait end the process through fail_fast. shared_runtime builds one
 * runtime on first use and never destroys it.
 */
#include "runtime/runtime.hpp"

#include "platform/thread_name.hpp"
#include "support/fail_fast.hpp"

#include <new>
#include <string>

namespace runtime {

namespace {

// The runtime whose worker the calling thread is, if any.
thread_local Runtime* current_worker_of = nullptr;

}  // namespace

namespace detail {

// Rethrows the stored exception only to tell its kind apart.
void fail_on_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        // No text is built here: there may be no memory for it.
        support::fail_fast("an asynchronous task ran out of memory");
    } catch (const std::exception& e) {
        support::fail_fast(std::string("an asynchronous task ended by an exception: ") + e.what());
    } catch (...) {
        support::fail_fast("an asynchronous task ended by an unknown exception");
    }
}

void fail_abandoned_task() { support::fail_fast("a task waited for by block_on was destroyed before it completed"); }

// hardware_concurrency may report 0 when it cannot tell; at least one is returned.
std::size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Sets every result under the mutex so that wait sees done, abandoned and error together.
void BlockOnState::finish(bool was_abandoned, std::exception_ptr e) {
    std::lock_guard lock(mutex);
    done = true;
    abandoned = was_abandoned;
    error = std::move(e);
    done_changed.notify_all();
}

void BlockOnState::wait() {
    std::unique_lock lock(mutex);
    done_changed.wait(lock, [this] { return done; });
    // An exception is reported ahead of abandonment when both are set.
    if (error) fail_on_exception(error);
    if (abandoned) fail_abandoned_task();
}

}  // namespace detail

support::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::build(RuntimeOptions options) {
    std::size_t workers = options.worker_threads;
    // A worker count of 0 means one per hardware thread, and at least one.
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<Runtime> built;
    try {
        built.reset(new Runtime(options));  // Asio's context may throw as well
        built->start_workers(workers, options.thread_name + "-worker");
    } catch (const std::system_error& e) {
        // Joins the workers that did start; the vector is then empty, so the destructor's own
        // stop_workers joins nothing.
        if (built) built->stop_workers();
        return support::unexpected(e.code());
    }
    return built;
}

// The io_context is told how many threads will run it; the work guard keeps run() from returning
// while no task is pending.
Runtime::Runtime(RuntimeOptions options)
    : io_(options.worker_threads == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                      : static_cast<int>(options.worker_threads)),
      keep_running_(io_.get_executor()), pool_(options.max_blocking_threads, options.thread_name + "-block") {}

void Runtime::start_workers(std::size_t count, const std::string& name) {
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Each thread holds its own copy of the name.
        workers_.emplace_back([this, name] {
            platform::set_current_thread_name(name);
            current_worker_of = this;
            try {
                io_.run();
            } catch (...) {
                detail::fail_on_exception(std::current_exception());
            }
            current_worker_of = nullptr;
        });
    }
}

void Runtime::stop_workers() {
    // Dropping the guard lets run() return once idle, and stop() makes it return even with tasks
    // pending, so the joins end.
    keep_running_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
}

Runtime::~Runtime() {
    // Joining its own thread could never finish.
    if (current_worker_of == this) support::fail_fast("a runtime was dropped on one of its own worker threads");
    stop_workers();
    // The pool is shut down after the workers have stopped.
    pool_.shutdown();
    // io_ is destroyed last: the tasks still pending die with it and close what they hold.
}

Runtime& Runtime::current() {
    if (current_worker_of == nullptr) support::fail_fast("Runtime::current was called off the workers of a runtime");
    return *current_worker_of;
}

void Runtime::spawn(asio::awaitable<void> task) {
    // The completion handler sees only whether the task threw; any exception ends the process.
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr error) {
        if (error) detail::fail_on_exception(error);
    });
}

void Runtime::refuse_blocking_wait() const {
    if (current_worker_of != nullptr)
        support::fail_fast("block_on was called on a worker thread of a runtime, where the wait could never end");
}

Runtime& shared_runtime() {
    // Built once, on the first call, by the thread-safe initialisation of a static; the runtime is
    // released from its owner and lives until the process ends.
    static Runtime* const shared = [] {
        auto built = Runtime::build(RuntimeOptions{.thread_name = "shared"});
        if (!built) support::fail_fast("the shared runtime cannot start its threads: " + built.error().message());
        return std::move(*built).release();
    }();
    return *shared;
}

}  // namespace runtime
