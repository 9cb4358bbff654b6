// The tray icon, built on the first push that carries keys, and closing to the tray while keys are loaded.
#pragma once

#include "framework/app.hpp"
#include "framework/tray.hpp"
#include "framework/window_event.hpp"
#include "vault_desktop/agent_state.hpp"

namespace vault_desktop {

// Builds the icon once; a failed build is silent and lets the next non-empty push try again.
void build_vault_tray(const framework::App& app, AgentState& state);
framework::TrayIconBuilder vault_tray_builder();
framework::TrayIconBuilder& with_vault_tray_tooltip(framework::TrayIconBuilder& builder);

void on_tray_menu_event(const framework::App& app, const framework::MenuEvent& event);
void on_main_window_event(const framework::Window& window, framework::WindowEvent& event);

}  // namespace vault_desktop
