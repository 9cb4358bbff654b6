/*
 * Routes a page command by name to its handler through a fixed table, searched in order with exact
 * string comparison.
 */
#include "vault_desktop/invoke_handler.hpp"

#include <string_view>

#include "vault_desktop/agent_commands.hpp"
#include "vault_desktop/ssh_file_commands.hpp"
#include "vault_desktop/window_commands.hpp"

namespace vault_desktop {
namespace {

struct DesktopCommand {
    std::string_view name;
    void (*run)(framework::CommandRequest&);
};

// If a name appeared twice, only its first entry would ever run, because the search stops at the
// first match.
constexpr DesktopCommand desktop_commands[] = {
    {"win_close", win_close},
    {"win_minimize", win_minimize},
    {"win_is_maximized", win_is_maximized},
    {"win_toggle_maximize", win_toggle_maximize},
    {"win_start_dragging", win_start_dragging},
    {"vault_agent_set", vault_agent_set},
    {"vault_agent_clear", vault_agent_clear},
    {"vault_agent_status", vault_agent_status},
    {"vault_lock_on_sleep", vault_lock_on_sleep},
    {"vault_ssh_dir_read", vault_ssh_dir_read},
    {"vault_ssh_config_write", vault_ssh_config_write},
    {"vault_open_terminal", vault_open_terminal},
};

}  // namespace

// Returns true once a handler has run; the handler answers the request itself. Returns false,
// leaving the request untouched, when no name matches, for example a name that differs only in
// letter case.
bool desktop_invoke_handler(framework::CommandRequest& request) {
    const std::string_view name = request.name();
    for (const auto& command : desktop_commands) {
        if (command.name == name) {
            command.run(request);
            return true;
        }
    }
    return false;
}

}  // namespace vault_desktop
