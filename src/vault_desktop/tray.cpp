/*
 * Builds the tray icon at most once per AgentState, routes its show, lock and quit items, and
 * turns a main-window close into a hide while keys are loaded. The shared tray_ready flag is
 * claimed before a build and given back when the build fails, and the close handler reads it
 * before hiding.
 */
#include "vault_desktop/tray.hpp"

#include "vault_desktop/desktop_events.hpp"

namespace vault_desktop {

framework::TrayIconBuilder vault_tray_builder() { return framework::TrayIconBuilder("vault"); }

framework::TrayIconBuilder& with_vault_tray_tooltip(framework::TrayIconBuilder& builder) {
    return builder.tooltip("Kivlomar保險箱");
}

void build_vault_tray(const framework::App& app, AgentState& state) {
    // exchange returns the old value, so of several callers only the first builds and the rest
    // return at once.
    if (state.tray_ready.exchange(true)) return;
    auto builder = vault_tray_builder();
    builder.menu({
        {.id = "show", .text = "顯示Kivlomar"},
        {.id = "lock", .text = "鎖定保險箱"},
        {.id = "quit", .text = "結束"},
    });
    with_vault_tray_tooltip(builder);
    builder.on_menu_event(on_tray_menu_event);
    if (const auto& icon = app.default_window_icon()) builder.icon(*icon);
    // Resetting the flag lets the next call try the build again.
    if (!builder.build(app)) state.tray_ready.store(false);
}

void on_tray_menu_event(const framework::App& app, const framework::MenuEvent& event) {
    if (event.id == "show") {
        if (auto window = main_window(app)) {
            (void)window->show();
            (void)window->unminimize();
            (void)window->set_focus();
        }
    } else if (event.id == "lock") {
        auto* state = app.try_state<AgentState>();
        if (state == nullptr) return;
        // The keys are cleared before the page hears of the lock.
        vault_agent::clear_agent_keys_blocking(*state->key_store);
        emit_desktop_event(app, "vault-system-lock", nlohmann::json{{"reason", "tray"}});
    } else if (event.id == "quit") {
        app.exit(0);
    }
}

void on_main_window_event(const framework::Window& window, framework::WindowEvent& event) {
    // Only close requests matter here; every other event passes unchanged.
    if (event.kind() != framework::WindowEventKind::close_requested) return;
    const framework::App app = window.app();
    if (!app) return;
    auto* state = app.try_state<AgentState>();
    if (state == nullptr) return;
    std::size_t loaded = 0;
    {
        // Never wait here: a busy key list lets the window close.
        auto keys = state->key_store->keys.try_read();
        if (!keys) return;
        loaded = (*keys)->size();
    }
    // With no keys loaded, or no icon built, the close goes ahead as usual.
    if (loaded == 0 || !state->tray_ready.load()) return;
    // A tray that went away after the icon was built would leave a hidden window with no way back.
    if (!framework::tray_icon_shown("vault")) return;
    event.prevent_close();
    (void)window.hide();
}

}  // namespace vault_desktop
