#include "vault_desktop/desktop_events.hpp"

#include "framework/dialog.hpp"
#include "framework/events.hpp"

namespace vault_desktop {

void emit_desktop_event(const framework::App& app, std::string_view name, nlohmann::json payload) {
    (void)framework::emit_event(app, name, payload);
    auto window = main_window(app);
    if (!window) return;
    // The same CustomEvent a script "window.dispatchEvent(new CustomEvent(name, { detail: payload }))" would
    // make, sent as data to a fixed page function: nothing is built or compiled per event, however many
    // signatures a second the agent makes.
    framework::dispatch_dom_event(*window, name, payload);
}

std::optional<framework::Window> main_window(const framework::App& app) { return app.get_window("main"); }

std::string confirmation_message(std::string_view name, std::string_view client) {
    std::string requester = client.empty() ? std::string("有程式") : "「" + std::string(client) + "」";
    std::string head = requester + "想用 SSH 金鑰「" + std::string(name) + "」登入";
    return head + "。\n\n要允許這一次嗎？";
}

bool DesktopAgentUi::confirm_key_use(std::string_view name, std::string_view client) {
    framework::MessageDialog dialog{
        .message = confirmation_message(name, client),
        .title = "Kivlomar保險箱",
        .level = framework::MessageLevel::warning,
        .accept_label = "允許",
        .cancel_label = "拒絕",
    };
    auto pressed = framework::show_message_dialog_blocking(app_, std::move(dialog));
    return pressed == framework::DialogAnswer::accepted;
}

void DesktopAgentUi::notify_key_used(std::string_view id, std::string_view name, std::string_view client) {
    nlohmann::json payload = {{"client", std::string(client)}, {"id", std::string(id)}, {"name", std::string(name)}};
    emit_desktop_event(app_, "vault-agent-used", std::move(payload));
}

}  // namespace vault_desktop
