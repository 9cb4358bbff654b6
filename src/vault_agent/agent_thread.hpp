// The agent's own thread "vault-agent": its runtime and the server that hands every client to a task.
#pragma once

#include "platform/system_error.hpp"
#include "support/expected.hpp"
#include "vault_agent/key_store.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace vault_agent {

using RunningFlag = std::shared_ptr<std::atomic<bool>>;

// The thread's body: serves the endpoint at `socket_path` (platform::agent_socket_path, worked out once by
// the caller so that what the shell reports is what the agent serves), or stops at once with its error.
void agent_thread_main(RunningFlag running, std::shared_ptr<AgentShared> key_store,
                       support::expected<std::string, platform::SystemError> socket_path);

// Builds the agent runtime (2 workers) and blocks on the server until it stops for good; returns at once,
// with `running` left false, when the runtime cannot be built.
void run_agent_thread(RunningFlag running, std::shared_ptr<AgentShared> key_store, std::string socket_path);

// The name is the design's, after the Windows named pipe; here it serves the Unix socket at `socket_path`.
// Runs on the agent runtime: sets `running`, listens at the path and starts one detached task per client.
// Completes only when the server stops: `running` is cleared, then one line "SSH agent 無法啟動：{}" goes to
// standard error.
asio::awaitable<void> serve_agent_pipe(RunningFlag running, std::shared_ptr<AgentShared> key_store,
                                       std::string socket_path);

}  // namespace vault_agent
