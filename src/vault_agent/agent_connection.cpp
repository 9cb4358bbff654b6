#include "vault_agent/agent_connection.hpp"

#include "vault_agent/agent_protocol.hpp"
#include "sshkey/wire.hpp"
#include "support/wipe.hpp"
#include "vault_agent/sign_request.hpp"

#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace vault_agent {

namespace {

asio::awaitable<Bytes> identities_from(AgentShared& store) {
    auto list = co_await store.keys.read();
    std::vector<Identity> identities;
    identities.reserve(list->size());
    for (const auto& key : *list) identities.push_back({key.public_key_blob, key.name});
    co_return identities_answer(identities);
}

// Zero-fills what it releases. Not Botan's secure allocator: its pool is a static object that a normal exit
// destroys while connection tasks may still be running.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        support::wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const {
        return true;
    }
};

using MessageBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// The message grows with the octets that arrive, never past `length`: a frame that announces much and sends
// little holds little. It may carry a key, so every buffer it leaves behind is zero-filled.
asio::awaitable<std::optional<MessageBytes>> read_message(platform::AgentListener::Socket& socket,
                                                          std::uint32_t length) {
    constexpr std::size_t first_size = 4096;
    MessageBytes message;
    std::size_t filled = 0;
    while (filled < length) {
        if (filled == message.size()) message.resize(std::min<std::size_t>(length, std::max(first_size, filled * 2)));
        std::error_code error;
        std::size_t got =
            co_await socket.async_read_some(asio::buffer(message.data() + filled, message.size() - filled),
                                            asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return std::nullopt;
        filled += got;
    }
    co_return message;
}

}  // namespace

asio::awaitable<void> handle_agent_connection(platform::AgentListener::Socket socket,
                                              std::shared_ptr<AgentShared> key_store) {
    const std::string client;  // nothing names the requesting program on this endpoint
    std::error_code error;
    auto on_error = asio::redirect_error(asio::use_awaitable, error);
    for (;;) {
        std::array<std::uint8_t, 4> length_octets{};
        co_await asio::async_read(socket, asio::buffer(length_octets), on_error);
        if (error) co_return;
        std::uint32_t length = sshkey::read_uint32(length_octets);
        if (length == 0 || length > max_request_length) co_return;

        auto message = co_await read_message(socket, length);
        if (!message) co_return;

        Bytes reply;
        switch ((*message)[0]) {
        case agentc_request_identities: reply = co_await identities_from(*key_store); break;
        case agentc_sign_request: {
            auto response = co_await handle_sign_request(*key_store, std::span(*message).subspan(1), client);
            reply = response ? std::move(*response) : failure_reply();
            break;
        }
        default: reply = failure_reply();
        }

        Bytes framed = frame(reply);
        co_await asio::async_write(socket, asio::buffer(framed), on_error);
        if (error) co_return;
    }
}

}  // namespace vault_agent
