#include "vault_desktop/ssh_file_commands.hpp"

#include <nlohmann/json.hpp>

#include "vault_desktop/command_args.hpp"

namespace vault_desktop {
namespace {

// Until the SSH file services exist these commands decode what the page sends and answer this text.
constexpr std::string_view not_available = "not available yet";

}  // namespace

void vault_ssh_dir_read(framework::CommandRequest& request) {
    request.responder().reject_text(not_available);
}

void vault_ssh_config_write(framework::CommandRequest& request) {
    auto config = take_arg<std::string>(request, "config");
    if (!config) return;
    auto public_keys = take_arg<std::vector<nlohmann::json>>(request, "publicKeys");
    if (!public_keys) return;
    auto known_hosts = take_arg<std::optional<std::string>>(request, "knownHosts");
    if (!known_hosts) return;
    request.responder().reject_text(not_available);
}

void vault_open_terminal(framework::CommandRequest& request) {
    auto alias = take_arg<std::string>(request, "alias");
    if (!alias) return;
    request.responder().reject_text(not_available);
}

}  // namespace vault_desktop
