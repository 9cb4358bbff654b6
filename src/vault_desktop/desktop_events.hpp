// Events from the shell to the page, and the shell's side of the agent's user hooks.
#pragma once

#include "framework/app.hpp"
#include "vault_agent/agent_ui.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vault_desktop {

// To every listener of the application, then as a DOM CustomEvent in the window "main". Failures are dropped.
void emit_desktop_event(const framework::App& app, std::string_view name, nlohmann::json payload);

// The window "main" with its web view, or nothing.
std::optional<framework::Window> main_window(const framework::App& app);

// The agent asks the user through a warning dialog and reports each signature as "vault-agent-used".
class DesktopAgentUi final : public vault_agent::AgentUi {
public:
    explicit DesktopAgentUi(framework::App app) : app_(std::move(app)) {}

    bool confirm_key_use(std::string_view name, std::string_view client) override;
    void notify_key_used(std::string_view id, std::string_view name, std::string_view client) override;

private:
    framework::App app_;
};

// The question of the confirmation dialog.
std::string confirmation_message(std::string_view name, std::string_view client);

}  // namespace vault_desktop
