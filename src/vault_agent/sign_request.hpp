// Sign requests (message 13): parse, find the key, ask the user when the key wants it, find it again,
// sign, report the use.
#pragma once

#include "vault_agent/agent_protocol.hpp"
#include "vault_agent/agent_ui.hpp"
#include "vault_agent/key_store.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vault_agent {

// The complete sign response (number 14 and payload), or nothing for the failure reply. Runs on the agent
// runtime; a confirmation runs on that runtime's pool for blocking work.
asio::awaitable<std::optional<Bytes>> handle_sign_request(AgentShared& store, std::span<const std::uint8_t> payload,
                                                          std::string_view client);

// The confirmation's body on a pool thread: asks the user and yields the answer.
bool agent_confirm_task(std::string name, std::string client, std::shared_ptr<AgentUi> ui);

}  // namespace vault_agent
