// One client of the agent: length-framed requests served strictly one after another.
#pragma once

#include "platform/agent_endpoint.hpp"
#include "vault_agent/key_store.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace vault_agent {

// Runs on the agent runtime. Ends silently at end of stream, a read or write error, or a length outside 1 to
// 262,144.
asio::awaitable<void> handle_agent_connection(platform::AgentListener::Socket socket,
                                              std::shared_ptr<AgentShared> key_store);

}  // namespace vault_agent
