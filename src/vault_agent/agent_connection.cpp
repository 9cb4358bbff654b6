#include "vault_agent/agent_connection.hpp"

#include "vault_agent/agent_protocol.hpp"
#include "vault_agent/sign_request.hpp"

#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>

namespace vault_agent {

namespace {

asio::awaitable<Bytes> identities_from(AgentShared& store) {
    auto list = co_await store.keys.read();
    std::vector<Identity> identities;
    identities.reserve(list->size());
    for (const auto& key : *list) identities.push_back({key.public_key_blob, key.name});
    co_return identities_answer(identities);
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
        std::uint32_t length = read_uint32(length_octets);
        if (length == 0 || length > max_request_length) co_return;

        Bytes message(length);
        co_await asio::async_read(socket, asio::buffer(message), on_error);
        if (error) co_return;

        Bytes reply;
        switch (message[0]) {
            case agentc_request_identities:
                reply = co_await identities_from(*key_store);
                break;
            case agentc_sign_request: {
                auto response = co_await handle_sign_request(*key_store, std::span(message).subspan(1), client);
                reply = response ? std::move(*response) : failure_reply();
                break;
            }
            default:
                reply = failure_reply();
        }

        Bytes framed = frame(reply);
        co_await asio::async_write(socket, asio::buffer(framed), on_error);
        if (error) co_return;
    }
}

}  // namespace vault_agent
