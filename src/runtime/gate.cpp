#include "runtime/gate.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

namespace runtime::detail {

namespace {

// Registered in each context that parks a handler. Contexts shut their services down in the reverse order
// of registration, so this one closes its gate before the scheduler destroys its queued handlers: no post
// can reach the context after that.
class GateService final : public asio::execution_context::service {
public:
    inline static asio::execution_context::id id;

    explicit GateService(asio::execution_context& context)
        : asio::execution_context::service(context), gate_(std::make_shared<Gate>()) {}

    const std::shared_ptr<Gate>& gate() const { return gate_; }

private:
    void shutdown() override {
        // The parked handlers own suspended coroutines of this context; destroy them while it still exists.
        auto parked = gate_->close();
        parked.clear();
    }

    std::shared_ptr<Gate> gate_;
};

}  // namespace

std::uint64_t Gate::park(std::unique_ptr<ParkedBase> parked) {
    std::unique_lock lock(mutex_);
    std::uint64_t id = next_id_++;
    if (closed_) {
        lock.unlock();
        parked.reset();
        return id;
    }
    parked_.emplace(id, std::move(parked));
    return id;
}

std::vector<std::unique_ptr<ParkedBase>> Gate::close() {
    std::vector<std::unique_ptr<ParkedBase>> taken;
    std::lock_guard lock(mutex_);
    closed_ = true;
    taken.reserve(parked_.size());
    for (auto& entry : parked_) taken.push_back(std::move(entry.second));
    parked_.clear();
    return taken;
}

std::shared_ptr<Gate> gate_of(const asio::any_io_executor& executor) {
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    return asio::use_service<GateService>(context).gate();
}

}  // namespace runtime::detail
