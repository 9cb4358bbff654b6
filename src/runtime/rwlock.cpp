#include "runtime/rwlock.hpp"

namespace runtime {

namespace detail {

Grant& Grant::operator=(Grant&& other) noexcept {
    if (this != &other) {
        reset();
        lock_ = std::exchange(other.lock_, nullptr);
        write_ = other.write_;
    }
    return *this;
}

void Grant::reset() {
    if (AsyncRwLock* lock = std::exchange(lock_, nullptr)) lock->release(write_);
}

}  // namespace detail

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
    if (auto held = try_read()) co_return std::move(*held);
    co_return ReadGuard(co_await async_acquire(false, asio::use_awaitable));
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
    co_return WriteGuard(co_await async_acquire(true, asio::use_awaitable));
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
    std::lock_guard lock(mutex_);
    if (!can_take(false)) return std::nullopt;
    take(false);
    return ReadGuard(detail::Grant(this, false));
}

std::size_t AsyncRwLock::waiting() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

bool AsyncRwLock::can_take(bool write) const {
    if (writer_ || !waiters_.empty()) return false;
    return !write || readers_ == 0;
}

void AsyncRwLock::take(bool write) {
    if (write) writer_ = true;
    else ++readers_;
}

void AsyncRwLock::enqueue(bool write, detail::Parking parking) {
    std::deque<Waiter> ready;
    {
        std::lock_guard lock(mutex_);
        Waiter waiter{std::move(parking.gate), parking.id, write};
        if (can_take(write)) {
            take(write);
            ready.push_back(std::move(waiter));
        } else {
            waiters_.push_back(std::move(waiter));
        }
    }
    wake(std::move(ready));
}

void AsyncRwLock::release(bool write) {
    std::deque<Waiter> ready;
    {
        std::lock_guard lock(mutex_);
        if (write) writer_ = false;
        else --readers_;
        ready = take_ready();
    }
    wake(std::move(ready));
}

// Grants the waiters at the front of the queue: one writer once no one holds the lock, or every reader
// up to the next writer. Called with the mutex held.
std::deque<AsyncRwLock::Waiter> AsyncRwLock::take_ready() {
    std::deque<Waiter> ready;
    while (!writer_ && !waiters_.empty()) {
        Waiter& front = waiters_.front();
        if (front.write && readers_ > 0) break;
        take(front.write);
        ready.push_back(std::move(front));
        waiters_.pop_front();
        if (ready.back().write) break;
    }
    return ready;
}

// Hands each granted waiter its hold. A waiter whose context has shut down is gone; its hold is given
// back at once, which may grant the next ones (a loop rather than recursion).
void AsyncRwLock::wake(std::deque<Waiter> ready) {
    while (!ready.empty()) {
        Waiter waiter = std::move(ready.front());
        ready.pop_front();
        detail::Grant grant(this, waiter.write);
        if (waiter.gate->resume(waiter.id, grant)) continue;
        grant.dismiss();
        std::lock_guard lock(mutex_);
        if (waiter.write) writer_ = false;
        else --readers_;
        for (Waiter& next : take_ready()) ready.push_back(std::move(next));
    }
}

}  // namespace runtime
