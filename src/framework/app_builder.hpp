// Putting an application together: modules, the command handler, window-event hooks, the setup hook.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "framework/config.hpp"
#include "framework/module.hpp"
#include "framework/window_event.hpp"
#include "support/expected.hpp"

namespace framework {

// Every hook is called on the UI thread.
using WindowEventHook = std::function<void(const Window&, WindowEvent&)>;
using SetupHook = std::function<support::expected<void, std::string>(const App&)>;

class AppBuilder {
public:
    AppBuilder& add_module(std::unique_ptr<Module> module);
    AppBuilder& set_command_handler(CommandHandler handler);
    AppBuilder& add_window_event_hook(WindowEventHook hook);
    // Called once from the loop's ready event, after the configured windows exist and before any command
    // of a page is delivered.
    AppBuilder& set_setup_hook(SetupHook hook);

    // Initialises GTK and the web engine on the calling thread, which becomes the UI thread, then every
    // module. The error is a printable description.
    support::expected<App, std::string> build(AppContext context);

private:
    std::vector<std::unique_ptr<Module>> modules_;
    CommandHandler handler_;
    std::vector<WindowEventHook> window_hooks_;
    SetupHook setup_;
};

}  // namespace framework
