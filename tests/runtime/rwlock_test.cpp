#include "runtime/rwlock.hpp"

#include "platform/thread_name.hpp"
#include "runtime/runtime.hpp"
#include "wait.hpp"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using runtime::AsyncRwLock;

std::unique_ptr<runtime::Runtime> agent_runtime() {
    auto built = runtime::Runtime::build({.worker_threads = 2, .thread_name = "agent"});
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
}

class Log {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

TEST(AsyncRwLock, ReadersShareAndTryReadFailsWhileAWriterHolds) {
    AsyncRwLock lock;
    auto first = lock.try_read();
    auto second = lock.try_read();
    ASSERT_TRUE(first && second);
    first.reset();
    second.reset();

    auto writer = runtime::block_on(lock.write());
    EXPECT_FALSE(lock.try_read());
    { auto gone = std::move(writer); }
    EXPECT_TRUE(lock.try_read());
}

// A writer waits for the read in progress; a reader that comes after the waiting writer queues behind it
// (try_read refuses, and a waiting read is served after the writer).
TEST(AsyncRwLock, WriterWaitsForReadsAndIsNotStarvedByNewReaders) {
    AsyncRwLock lock;
    auto rt = agent_runtime();
    Log log;
    auto writer = [&]() -> asio::awaitable<void> {
        auto held = co_await lock.write();
        log.add("write");
    };
    auto reader = [&]() -> asio::awaitable<void> {
        auto held = co_await lock.read();
        log.add("read");
    };

    auto in_progress = lock.try_read();
    ASSERT_TRUE(in_progress);
    rt->spawn(writer());
    ASSERT_TRUE(wait_until([&] { return lock.waiting() == 1; }));
    EXPECT_FALSE(lock.try_read()) << "a new reader overtook the waiting writer";
    runtime::shared_runtime().spawn(reader());
    ASSERT_TRUE(wait_until([&] { return lock.waiting() == 2; }));
    EXPECT_TRUE(log.entries().empty());

    in_progress.reset();
    ASSERT_TRUE(wait_until([&] { return log.entries().size() == 2; }));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"write", "read"}));
    EXPECT_TRUE(lock.try_read());
}

// The UI thread takes the write lock through the shared runtime while a task of the agent runtime reads:
// each waiter resumes on its own runtime's threads.
TEST(AsyncRwLock, WaitersOnDifferentRuntimesResumeOnTheirOwn) {
    AsyncRwLock lock, hold_reader;
    auto rt = agent_runtime();
    std::atomic<bool> reading{false};
    std::string reader_resumed_on, writer_resumed_on;

    auto release_reader = runtime::block_on(hold_reader.write());
    auto reader = [&]() -> asio::awaitable<void> {
        auto held = co_await lock.read();
        reading = true;
        auto until_released = co_await hold_reader.read();
        reader_resumed_on = platform::current_thread_name();
    };
    rt->spawn(reader());
    ASSERT_TRUE(wait_until([&] { return reading.load(); }));

    std::thread ui([&] {
        runtime::block_on([&]() -> asio::awaitable<void> {
            auto held = co_await lock.write();
            writer_resumed_on = platform::current_thread_name();
        }());
    });
    ASSERT_TRUE(wait_until([&] { return lock.waiting() == 1; }));
    { auto gone = std::move(release_reader); }
    ui.join();
    EXPECT_EQ(reader_resumed_on, "agent-worker");
    EXPECT_EQ(writer_resumed_on, "shared-worker");
}

// A waiter whose runtime is dropped while it waits is destroyed with its runtime; the lock then passes
// over it and stays usable.
TEST(AsyncRwLock, AWaiterOfADroppedRuntimeIsPassedOver) {
    AsyncRwLock lock;
    auto rt = agent_runtime();
    std::atomic<bool> acquired{false};
    auto reader = [&]() -> asio::awaitable<void> {
        auto held = co_await lock.read();
        acquired = true;
    };

    auto writer = runtime::block_on(lock.write());
    rt->spawn(reader());
    rt->spawn(reader());
    ASSERT_TRUE(wait_until([&] { return lock.waiting() == 2; }));
    rt.reset();
    { auto gone = std::move(writer); }

    EXPECT_FALSE(acquired);
    EXPECT_EQ(lock.waiting(), 0u);
    EXPECT_TRUE(lock.try_read());
    auto again = runtime::block_on(lock.write());
}

// Readers and writers from two runtimes hammer one value: writers are exclusive (no lost update) and no
// reader ever sees a writer inside.
TEST(RwLock, WritersAreExclusiveUnderContention) {
    runtime::RwLock<long> counter(0);
    auto rt = agent_runtime();
    std::atomic<int> writers_inside{0}, overlaps{0}, finished{0};
    constexpr int tasks = 40, rounds = 50;

    auto worker = [&](bool writes) -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
            if (writes) {
                auto value = co_await counter.write();
                if (++writers_inside != 1) ++overlaps;
                long seen = *value;
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                *value = seen + 1;
                --writers_inside;
            } else {
                auto value = co_await counter.read();
                if (writers_inside != 0) ++overlaps;
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            }
        }
        ++finished;
    };
    for (int i = 0; i < tasks; ++i) {
        runtime::Runtime& on = (i % 2 == 0) ? *rt : runtime::shared_runtime();
        on.spawn(worker(i % 4 < 2));
    }
    ASSERT_TRUE(wait_until([&] { return finished == tasks; }, std::chrono::seconds(60)));
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(*counter.try_read().value(), long(tasks / 2) * rounds);
}

}  // namespace
