// Our agent in this process: run_agent_thread on a thread of its own at a socket path of the caller's.
// Like the program's, the thread is never joined; it lives until the process ends.
#pragma once

#include "process.hpp"
#include "vault_agent/agent_thread.hpp"
#include "vault_agent/agent_ui.hpp"
#include "vault_agent/key_store.hpp"

#include <memory>
#include <string>
#include <vector>

namespace agent_test {

class RunningAgent {
public:
    // Starts the agent and waits until its socket accepts clients; started() tells whether it did.
    RunningAgent(std::shared_ptr<vault_agent::AgentUi> ui, std::string socket_path);

    bool started() const { return started_; }
    const std::string& socket_path() const { return socket_path_; }
    bool running() const { return running_->load(); }
    vault_agent::AgentShared& store() { return *store_; }

    // Through the shared runtime, as the shell does.
    std::vector<vault_agent::KeyLoadResult> push(std::vector<vault_agent::KeyInput> keys);
    void clear();

private:
    std::shared_ptr<vault_agent::AgentShared> store_;
    vault_agent::RunningFlag running_;
    std::string socket_path_;
    bool started_ = false;
};

// A fresh endpoint for one agent of a test: a socket in `dir`; on Windows a pipe of its own name.
std::string test_endpoint(const TempDir& dir);

// A user who allows every signature and looks at nothing.
class AllowingUi : public vault_agent::AgentUi {
public:
    bool confirm_key_use(std::string_view, std::string_view) override { return true; }
    void notify_key_used(std::string_view, std::string_view, std::string_view) override {}
};

}  // namespace agent_test
