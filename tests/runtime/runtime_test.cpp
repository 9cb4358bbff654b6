#include "runtime/runtime.hpp"

#include "platform/thread_name.hpp"
#include "wait.hpp"

#ifdef _WIN32
#include <asio/windows/stream_handle.hpp>
#include <windows.h>
#else
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#endif
#include <asio/read.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The jobs below are named before they are awaited: GCC 12 destroys a closure built inside a co_await
// expression twice.

std::unique_ptr<runtime::Runtime> agent_runtime(std::size_t max_blocking = 512) {
    auto built =
        runtime::Runtime::build({.worker_threads = 2, .max_blocking_threads = max_blocking, .thread_name = "agent"});
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
}

asio::awaitable<std::string> thread_name_task() { co_return platform::current_thread_name(); }

// Counts arrivals and lets everyone go once `expected` have arrived; gives up after a bound.
class Meeting {
public:
    explicit Meeting(int expected) : expected_(expected) {}
    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (++arrived_ == expected_) changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return arrived_ >= expected_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int expected_;
    int arrived_ = 0;
};

TEST(Runtime, BlockOnRunsTheTaskOnTheRuntimesWorkers) {
    EXPECT_EQ(runtime::block_on(thread_name_task()), "shared-worker");
    auto rt = agent_runtime();
    EXPECT_EQ(rt->worker_count(), 2u);
    EXPECT_EQ(rt->block_on(thread_name_task()), "agent-worker");

    std::atomic<int> ran{0};
    rt->block_on([&]() -> asio::awaitable<void> {
        ++ran;
        co_return;
    }());
    EXPECT_EQ(ran, 1);
}

TEST(Runtime, SpawnedTasksRunDetached) {
    auto rt = agent_runtime();
    std::atomic<int> done{0};
    // A coroutine lambda reads its captures through the closure, which must outlive the task.
    auto task = [&]() -> asio::awaitable<void> {
        ++done;
        co_return;
    };
    for (int i = 0; i < 20; ++i) rt->spawn(task());
    EXPECT_TRUE(wait_until([&] { return done == 20; }));
}

TEST(RuntimeDeathTest, BlockOnFromAWorkerThreadIsAFatalStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto nested = [] {
        auto rt = agent_runtime();
        rt->block_on([]() -> asio::awaitable<void> {
            runtime::block_on(thread_name_task());
            co_return;
        }());
    };
    EXPECT_DEATH(nested(), "block_on was called on a worker thread");
}

// A task reaches the pool of its own runtime through the runtime that runs it.
TEST(BlockingPool, AwaitsTheJobsResultFromACoroutine) {
    auto rt = agent_runtime();
    auto result = rt->block_on([&]() -> asio::awaitable<std::optional<std::string>> {
        EXPECT_EQ(&runtime::Runtime::current(), rt.get());
        auto name = [] { return platform::current_thread_name(); };
        co_return co_await runtime::spawn_blocking(name);
    }());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "agent-block");
}

// Each open confirmation holds a pool thread until the user answers: many must be open at once, more
// than the runtime has workers.
TEST(BlockingPool, GrowsSoManyJobsBlockAtOnce) {
    auto rt = agent_runtime();
    constexpr int jobs = 12;
    Meeting meeting(jobs);
    std::atomic<int> met{0};
    auto task = [&]() -> asio::awaitable<void> {
        auto meet = [&] { return meeting.arrive_and_wait(); };
        auto all_met = co_await rt->spawn_blocking(meet);
        if (all_met.value_or(false)) ++met;
    };
    for (int i = 0; i < jobs; ++i) rt->spawn(task());
    EXPECT_TRUE(wait_until([&] { return met == jobs; })) << met << " of " << jobs << " jobs met";
}

// Holds the only thread of a one-thread pool with a job that waits for the queued task to answer, starts
// `queued(runtime, answer)` from another runtime so that its job queues behind, and drops the runtime.
// Answers whether the holding job was waited for; `queued` has answered by then.
template <class Queued>
bool drop_runtime_with_a_job_queued(Queued queued) {
    auto rt = agent_runtime(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, answered = false, held_finished = false;

    auto hold_the_only_thread = [&] {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return answered; });
        held_finished = true;
        return 0;
    };
    auto holder = [&]() -> asio::awaitable<void> { co_await rt->spawn_blocking(hold_the_only_thread); };
    auto answer = [&] {
        std::lock_guard lock(mutex);
        answered = true;
        changed.notify_all();
    };
    rt->spawn(holder());
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
    }
    // On a strand, a handler posted after the spawn runs once the task has queued its job.
    auto strand = asio::make_strand(runtime::shared_runtime().executor());
    asio::co_spawn(strand, queued(*rt, answer), asio::detached);
    asio::post(strand, asio::use_future).get();

    rt.reset();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answered);
    return held_finished;
}

// A job still queued when its runtime shuts down ends cancelled: its awaiter, on another runtime, gets
// nothing. A running job is waited for.
TEST(BlockingPool, QueuedJobsEndCancelledAtShutdownAndRunningOnesAreWaitedFor) {
    std::optional<int> result{-1};
    auto queued = [&](runtime::Runtime& rt, auto answer) -> asio::awaitable<void> {
        auto two = [] { return 2; };
        result = co_await rt.spawn_blocking(two);
        answer();
    };
    EXPECT_TRUE(drop_runtime_with_a_job_queued(queued));
    EXPECT_EQ(result, std::nullopt);
}

// The calls of one batch run side by side, as many at once as the machine has hardware threads, and come
// back in index order however long each took.
TEST(BlockingPool, RunsABatchSideBySideAndAnswersInIndexOrder) {
    auto rt = agent_runtime();
    const int together = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    constexpr std::size_t calls = 23;
    Meeting meeting(together);
    auto call = [&](std::size_t i) {
        // The first calls meet, which they can only do if each has a thread of its own; later ones take
        // uneven times.
        const bool met = static_cast<int>(i) >= together || meeting.arrive_and_wait();
        std::this_thread::sleep_for(std::chrono::milliseconds((i * 7) % 5));
        return std::pair(i * i, met && platform::current_thread_name() == "agent-block");
    };
    auto results = rt->block_on([&]() -> asio::awaitable<std::vector<std::optional<std::pair<std::size_t, bool>>>> {
        co_return co_await runtime::spawn_blocking_each(calls, call);
    }());
    ASSERT_EQ(results.size(), calls);
    for (std::size_t i = 0; i < calls; ++i) {
        ASSERT_TRUE(results[i].has_value()) << i;
        EXPECT_EQ(results[i]->first, i * i);
        EXPECT_TRUE(results[i]->second) << i;
    }

    auto none = [](std::size_t) { return 0; };
    auto empty = rt->block_on([&]() -> asio::awaitable<std::vector<std::optional<int>>> {
        co_return co_await runtime::spawn_blocking_each(0, none);
    }());
    EXPECT_TRUE(empty.empty());
}

// A batch whose jobs never got a thread before the runtime shut down answers nothing for every call.
TEST(BlockingPool, ABatchQueuedAtShutdownEndsCancelled) {
    std::vector<std::optional<int>> results;
    auto queued = [&](runtime::Runtime& rt, auto answer) -> asio::awaitable<void> {
        auto never = [](std::size_t i) { return static_cast<int>(i); };
        results = co_await rt.spawn_blocking_each(3, never);
        answer();
    };
    EXPECT_TRUE(drop_runtime_with_a_job_queued(queued));
    EXPECT_EQ(results, (std::vector<std::optional<int>>(3)));
}

struct SetOnDestruction {
    std::atomic<bool>* flag;
    ~SetOnDestruction() { *flag = true; }
};

#ifdef _WIN32
using Stream = asio::windows::stream_handle;
#else
using Stream = asio::local::stream_protocol::socket;
#endif

asio::awaitable<void> read_one_byte(Stream socket, std::atomic<bool>* started, std::atomic<bool>* destroyed) {
    SetOnDestruction on_destruction{destroyed};
    *started = true;
    char byte;
    std::error_code error;
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, error));
    ADD_FAILURE() << "the pending read completed";
}

#ifdef _WIN32
TEST(Runtime, DroppingItDestroysPendingTasksAndClosesTheirPipes) {
    auto rt = agent_runtime();
    const wchar_t* name = L"\\\\.\\pipe\\kivlomar-runtime-test";
    HANDLE server =
        CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE peer = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(peer, INVALID_HANDLE_VALUE);
    Stream ours(rt->executor(), server);
    std::atomic<bool> started{false}, destroyed{false};

    rt->spawn(read_one_byte(std::move(ours), &started, &destroyed));
    ASSERT_TRUE(wait_until([&] { return started.load(); }));

    rt.reset();
    EXPECT_TRUE(destroyed);
    char byte;
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(peer, &byte, 1, &read, nullptr)) << "the task's pipe is still open";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(peer);
}
#else
TEST(Runtime, DroppingItDestroysPendingTasksAndClosesTheirSockets) {
    auto rt = agent_runtime();
    asio::local::stream_protocol::socket ours(rt->executor()), theirs(rt->executor());
    asio::local::connect_pair(ours, theirs);
    int peer = ::dup(theirs.native_handle());
    theirs.close();
    std::atomic<bool> started{false}, destroyed{false};

    rt->spawn(read_one_byte(std::move(ours), &started, &destroyed));
    ASSERT_TRUE(wait_until([&] { return started.load(); }));

    rt.reset();
    EXPECT_TRUE(destroyed);
    char byte;
    EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), 0) << "the task's socket is still open";
    ::close(peer);
}
#endif

}  // namespace
