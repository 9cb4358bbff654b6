/*
 * Decides which module commands the page may call. Only the four event commands are admitted, and
 * only from a local origin in the window labelled main.
 */
#include "main/page_permissions.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kivlomar {
namespace {

// The page follows the desktop events through the event module.
constexpr std::array<std::string_view, 4> granted_commands = {
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
};

constexpr std::string_view granted_window = "main";

}  // namespace

framework::Permissions page_permissions() {
    framework::Permissions permissions;
    permissions.admit_module_command = [](const framework::CallOrigin& origin, std::string_view command) {
        // For example, a local call of plugin:event|emit from main is admitted. The same call from
        // another window, from a non-local origin, or any other command is refused.
        if (!origin.local || origin.window_label != granted_window) return false;
        return std::ranges::find(granted_commands, command) != granted_commands.end();
    };
    return permissions;
}

}  // namespace kivlomar
