#include "vault_desktop/agent_commands.hpp"

#include <nlohmann/json.hpp>

#include "vault_desktop/command_args.hpp"

namespace vault_desktop {
namespace {

// Until the agent's store is wired to the shell these commands decode what the page sends and answer
// this text.
constexpr std::string_view not_available = "not available yet";

}  // namespace

void vault_agent_set(framework::CommandRequest& request) {
    auto keys = take_arg<std::vector<nlohmann::json>>(request, "keys");
    if (!keys) return;
    request.responder().reject_text(not_available);
}

void vault_agent_clear(framework::CommandRequest& request) {
    request.responder().reject_text(not_available);
}

void vault_agent_status(framework::CommandRequest& request) {
    request.responder().reject_text(not_available);
}

void vault_lock_on_sleep(framework::CommandRequest& request) {
    auto enabled = take_arg<bool>(request, "enabled");
    if (!enabled) return;
    request.responder().reject_text(not_available);
}

}  // namespace vault_desktop
