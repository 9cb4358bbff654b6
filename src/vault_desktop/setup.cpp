#include "vault_desktop/setup.hpp"

#include "platform/agent_endpoint.hpp"
#include "vault_desktop/agent_state.hpp"
#include "vault_desktop/desktop_events.hpp"

#include <system_error>
#include <thread>

namespace vault_desktop {

namespace {

void start_agent_thread(vault_agent::RunningFlag running, std::shared_ptr<vault_agent::AgentShared> key_store,
                        support::expected<std::string, platform::SystemError> socket_path) {
    try {
        std::thread(vault_agent::agent_thread_main, std::move(running), std::move(key_store), std::move(socket_path))
            .detach();
    } catch (const std::system_error&) {
        // No agent then: keys still load and the status reports it as not running.
    }
}

}  // namespace

support::expected<void, std::string> setup_desktop(const framework::App& app) {
    auto ui = std::make_shared<DesktopAgentUi>(app);
    auto key_store = std::make_shared<vault_agent::AgentShared>(std::move(ui));
    auto running = std::make_shared<std::atomic<bool>>(false);
    // Worked out once: the status reports the very path the agent serves (with no path at all, "").
    auto path = platform::agent_socket_path();
    std::string socket_path = path ? *path : std::string();
    start_agent_thread(running, key_store, std::move(path));
    auto lock_on_sleep = std::make_shared<std::atomic<bool>>(true);
    app.manage(AgentState(std::move(key_store), std::move(running), std::move(socket_path), std::move(lock_on_sleep)));
    return {};
}

}  // namespace vault_desktop
