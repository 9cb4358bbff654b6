// The agent's whole state: the keys the vault handed over, in memory only, shared by the shell and the
// agent thread behind one asynchronous reader-writer lock.
#pragma once

#include "runtime/rwlock.hpp"
#include "vault_agent/agent_key.hpp"
#include "vault_agent/agent_ui.hpp"
#include "vault_agent/key_input.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vault_agent {

// The key store. The name is the design's ("shared agent state"); the store is all that state is.
struct AgentShared {
    explicit AgentShared(std::shared_ptr<AgentUi> ui) : ui(std::move(ui)) {}

    std::shared_ptr<AgentUi> ui;
    runtime::RwLock<std::vector<AgentKey>> keys;
};

// The answer for one pushed key: fingerprint and public_key when it loaded, error when it did not.
struct KeyLoadResult {
    std::string id;
    std::optional<std::string> fingerprint;
    std::optional<std::string> public_key;
    std::optional<std::string> error;
};

struct KeySummary {
    std::string id;
    std::string name;
    std::string fingerprint;
};

// Reads every key before the write lock is taken, side by side on the blocking pool of the runtime that
// runs it, then replaces the whole list. One result per input, in input order; never fails as a whole.
asio::awaitable<std::vector<KeyLoadResult>> set_agent_keys(AgentShared& store, std::vector<KeyInput> keys);
asio::awaitable<std::vector<KeySummary>> list_agent_keys(AgentShared& store);
asio::awaitable<void> clear_agent_keys(AgentShared& store);
// The same on the shared runtime, parking the calling thread until each is done: for callers outside any
// runtime (the shell's commands and tray). Not for a thread of a runtime.
std::vector<KeyLoadResult> set_agent_keys_blocking(AgentShared& store, std::vector<KeyInput> keys);
std::vector<KeySummary> list_agent_keys_blocking(AgentShared& store);
void clear_agent_keys_blocking(AgentShared& store);

}  // namespace vault_agent
