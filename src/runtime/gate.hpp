// Where coroutines wait for a wake-up that may come from any thread: the parked completion handlers of one
// execution context. When the context shuts down, the gate closes and destroys what is parked in it, so a
// late wake-up finds nothing instead of posting into a context that is gone.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace runtime::detail {

class ParkedBase {
public:
    explicit ParkedBase(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    virtual ~ParkedBase() = default;
    const asio::any_io_executor& executor() const { return executor_; }

private:
    asio::any_io_executor executor_;
};

template <class Arg>
class Parked : public ParkedBase {
public:
    using ParkedBase::ParkedBase;
    virtual void complete(Arg arg) = 0;
};

template <class Arg, class Handler>
class ParkedHandler final : public Parked<Arg> {
public:
    ParkedHandler(asio::any_io_executor executor, Handler handler)
        : Parked<Arg>(std::move(executor)), handler_(std::move(handler)) {}
    void complete(Arg arg) override { std::move(handler_)(std::move(arg)); }

private:
    Handler handler_;
};

class Gate {
public:
    std::uint64_t park(std::unique_ptr<ParkedBase> parked);

    // Posts the completion with `arg` to the parked handler's own executor and moves from `arg`. Returns
    // false, leaving `arg` alone, when nothing is parked under `id` any more (its context shut down).
    template <class Arg>
    bool resume(std::uint64_t id, Arg& arg) {
        std::lock_guard lock(mutex_);
        auto found = parked_.find(id);
        if (found == parked_.end()) return false;
        std::unique_ptr<ParkedBase> parked = std::move(found->second);
        parked_.erase(found);
        // Posting under the mutex keeps the context alive until the post is done: closing waits for it.
        asio::any_io_executor executor = parked->executor();
        asio::post(executor, [parked = std::move(parked), arg = std::move(arg)]() mutable {
            static_cast<Parked<Arg>&>(*parked).complete(std::move(arg));
        });
        return true;
    }

    // Takes everything parked out of the gate and refuses what comes after.
    std::vector<std::unique_ptr<ParkedBase>> close();

private:
    std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<ParkedBase>> parked_;
};

// The gate of the execution context that runs `executor`.
std::shared_ptr<Gate> gate_of(const asio::any_io_executor& executor);

// A handler parked in its context's gate, found again by id.
struct Parking {
    std::shared_ptr<Gate> gate;
    std::uint64_t id = 0;
};

template <class Arg, class Handler>
Parking park(Handler handler) {
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    std::shared_ptr<Gate> gate = gate_of(executor);
    std::uint64_t id = gate->park(std::make_unique<ParkedHandler<Arg, Handler>>(executor, std::move(handler)));
    return {std::move(gate), id};
}

}  // namespace runtime::detail
