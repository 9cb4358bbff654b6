// An asynchronous reader-writer lock. Waiting suspends the coroutine, not its thread, and each waiter is
// resumed on its own executor, so waiters may live on different runtimes. Waiters are served in arrival
// order: a writer waits for the reads in progress, and readers that come after a waiting writer queue
// behind it, so a stream of readers never starves a writer.
#pragma once

#include "runtime/gate.hpp"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace runtime {

class AsyncRwLock;

namespace detail {

// One granted hold of the lock, released when destroyed.
class Grant {
public:
    Grant() = default;
    Grant(AsyncRwLock* lock, bool write) : lock_(lock), write_(write) {}
    Grant(Grant&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), write_(other.write_) {}
    Grant& operator=(Grant&& other) noexcept;
    ~Grant() { reset(); }

    void reset();
    void dismiss() { lock_ = nullptr; }
    bool held() const { return lock_ != nullptr; }

private:
    AsyncRwLock* lock_ = nullptr;
    bool write_ = false;
};

}  // namespace detail

class AsyncRwLock {
public:
    // Shared hold; released on destruction.
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&&) noexcept = default;
        ReadGuard& operator=(ReadGuard&&) noexcept = default;

    private:
        friend class AsyncRwLock;
        explicit ReadGuard(detail::Grant grant) : grant_(std::move(grant)) {}
        detail::Grant grant_;
    };

    // Exclusive hold; released on destruction.
    class WriteGuard {
    public:
        WriteGuard(WriteGuard&&) noexcept = default;
        WriteGuard& operator=(WriteGuard&&) noexcept = default;

    private:
        friend class AsyncRwLock;
        explicit WriteGuard(detail::Grant grant) : grant_(std::move(grant)) {}
        detail::Grant grant_;
    };

    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    asio::awaitable<ReadGuard> read();
    asio::awaitable<WriteGuard> write();
    // A read hold at once, or nothing when a writer holds the lock or waits for it.
    std::optional<ReadGuard> try_read();
    // How many acquisitions are queued now (a snapshot, for diagnostics and tests).
    std::size_t waiting();

private:
    friend class detail::Grant;

    struct Waiter {
        std::shared_ptr<detail::Gate> gate;
        std::uint64_t id;
        bool write;
    };

    template <class Token>
    auto async_acquire(bool write, Token&& token) {
        return asio::async_initiate<Token, void(detail::Grant)>(
            [this, write](auto handler) { enqueue(write, detail::park<detail::Grant>(std::move(handler))); }, token);
    }

    void enqueue(bool write, detail::Parking parking);
    void release(bool write);
    bool can_take(bool write) const;
    void take(bool write);
    std::deque<Waiter> take_ready();
    void wake(std::deque<Waiter> ready);

    std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::deque<Waiter> waiters_;
};

// A value behind an AsyncRwLock; the guards give access to it.
template <class T>
class RwLock {
public:
    class ReadGuard {
    public:
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

    private:
        friend class RwLock;
        ReadGuard(AsyncRwLock::ReadGuard hold, const T* value) : hold_(std::move(hold)), value_(value) {}
        AsyncRwLock::ReadGuard hold_;
        const T* value_;
    };

    class WriteGuard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class RwLock;
        WriteGuard(AsyncRwLock::WriteGuard hold, T* value) : hold_(std::move(hold)), value_(value) {}
        AsyncRwLock::WriteGuard hold_;
        T* value_;
    };

    template <class... Args>
    explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

    asio::awaitable<ReadGuard> read() { co_return ReadGuard(co_await lock_.read(), &value_); }
    asio::awaitable<WriteGuard> write() { co_return WriteGuard(co_await lock_.write(), &value_); }
    std::optional<ReadGuard> try_read() {
        auto hold = lock_.try_read();
        if (!hold) return std::nullopt;
        return ReadGuard(std::move(*hold), &value_);
    }
    std::size_t waiting() { return lock_.waiting(); }

private:
    AsyncRwLock lock_;
    T value_;
};

}  // namespace runtime
