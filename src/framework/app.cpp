/*
 * Gives the App handle its behaviour over a shared AppCore. App::run creates the configured
 * windows with callbacks built by environment_of, sets up assets, runs the setup hook and the
 * ready event, then runs the GLib main loop until an exit request ends it. Each command a page
 * sends arrives through dispatch, which wraps it in a CommandRequest and hands it to route. route
 * asks admit_call whether the calling page may make it, then passes it to the named module or to
 * the application's handler. Destroying the last window requests exit code 0. The window list is
 * shared with other threads under windows_mutex, while request_exit and dispatch run on the UI
 * thread.
 */
#include "framework/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "framework/app_core.hpp"
#include "framework/texts.hpp"
#include "framework/ui_thread.hpp"
#include "framework/window_core.hpp"
#include "support/fail_fast.hpp"

namespace framework {
namespace {

// The run callback sees the request first and may prevent it; only when it does not are the code
// stored and the loop told to quit. quit_requested also keeps run from entering the loop if the
// request comes before it.
void request_exit(const std::shared_ptr<AppCore>& core, int code) {
    KV_ASSERT_UI_THREAD();
    RunEvent event(RunEventKind::exit_requested, code);
    if (core->run_callback) core->run_callback(App(core), event);
    if (event.exit_prevented()) return;
    core->exit_code = code;
    core->quit_requested = true;
    g_main_loop_quit(core->loop);
}

// Linear search in module order, first match wins; since build puts the framework's modules first,
// one of them shadows an application module with the same name.
Module* find_module(AppCore& core, std::string_view name) {
    for (auto& module : core.modules)
        if (module->name() == name) return module.get();
    return nullptr;
}

void on_window_event(const std::shared_ptr<AppCore>& core, const Window& window, WindowEvent& event) {
    // Hooks see every event kind, and they see a destroyed window before it leaves the list.
    for (auto& hook : core->window_hooks) hook(window, event);
    if (event.kind() != WindowEventKind::destroyed) return;
    bool none_left = false;
    {
        std::lock_guard lock(core->windows_mutex);
        std::erase(core->windows, window);
        none_left = core->windows.empty();
    }
    // Called after the lock is released, because the run callback it invokes may itself call
    // App::windows or get_window, which take the same lock.
    if (none_left) request_exit(core, 0);
}

// The module a module command names: "plugin:<module>|<command>".
std::string_view module_name_of(std::string_view command) {
    // The caller has already matched the prefix. Example: "plugin:app|version" gives "app"; a
    // command with no '|' gives an empty name.
    command.remove_prefix(module_command_prefix.size());
    const auto bar = command.find('|');
    return bar == std::string_view::npos ? std::string_view{} : command.substr(0, bar);
}

void route(const std::shared_ptr<AppCore>& core, const Window& window, CommandRequest& request) {
    std::string url = window.url();
    const bool local = is_local_page(url, core->origin);
    // Whether the page is local is judged from the window's current URL against the application's
    // own origin.
    const CallOrigin origin{window.label(), window.label(), local, std::move(url)};
    const std::string& name = request.name();
    switch (admit_call(core->context.permissions.table, origin, name)) {
    case Admission::refused: request.responder().reject_text(texts::command_refused(name)); return;
    case Admission::channel_data:
        // No module of this framework streams through channels, so none has data to fetch.
        request.responder().reject_text(texts::no_channel_data());
        return;
    case Admission::module_command: {
        // A grant for a module the application lacks is refused like any other name no module knows.
        Module* module = find_module(*core, module_name_of(name));
        if (module == nullptr) {
            request.responder().reject_text(texts::command_refused(name));
            return;
        }
        // A module that returns false without answering gets "not found"; one that returns false
        // after answering keeps its own answer.
        if (!module->handle(request) && !request.responder().answered())
            request.responder().reject_text(texts::command_not_found(name));
        return;
    }
    case Admission::app_command:
        // With no handler set, every application command is answered as not found.
        if ((!core->handler || !core->handler(request)) && !request.responder().answered())
            request.responder().reject_text(texts::command_not_found(name));
        return;
    }
}

// A command runs inside a GLib callback, which no exception may leave: a failed command is answered as
// such and the program goes on. Exhausted memory stays a fatal stop.
void dispatch(const std::shared_ptr<AppCore>& core, const Window& window, BridgeCall call, Responder responder) {
    KV_ASSERT_UI_THREAD();
    CommandRequest request(std::move(call.command), std::move(call.body), window, App(core), std::move(responder));
    try {
        route(core, window, request);
    } catch (const std::bad_alloc&) {
        // No text is built here: there may be no memory for it.
        support::fail_fast("out of memory in a command");
    } catch (const std::exception& error) {
        // An exception thrown after the command already answered leaves that answer alone, so the
        // page never gets two replies.
        if (!request.responder().answered())
            request.responder().reject_text(texts::command_failed(request.name(), error.what()));
    }
}

WindowEnvironment environment_of(const std::shared_ptr<AppCore>& core) {
    WindowEnvironment environment;
    environment.app = core;
    environment.web_context = core->web_context;
    environment.origin = core->origin;
    // Page scripts are gathered in module order, framework modules first.
    for (const auto& module : core->modules) environment.page_scripts.push_back(module->page_script());
    environment.icon = core->context.default_window_icon;
    environment.default_title = core->context.config.identity.product_name;
    // The callbacks hold only a weak pointer, so windows do not keep the core alive; once the core
    // is gone their events and calls are dropped.
    std::weak_ptr<AppCore> weak = core;
    environment.on_event = [weak](const Window& window, WindowEvent& event) {
        if (auto c = weak.lock()) on_window_event(c, window, event);
    };
    environment.on_call = [weak](const Window& window, BridgeCall call, Responder responder) {
        if (auto c = weak.lock()) dispatch(c, window, std::move(call), std::move(responder));
    };
    return environment;
}

}  // namespace

const AppContext& App::context() const { return core_->context; }

const std::optional<RgbaImage>& App::default_window_icon() const { return core_->context.default_window_icon; }

const PackageInfo& App::package_info() const { return core_->context.package_info; }

StateRegistry& App::state() const { return core_->state; }

std::optional<Window> App::get_window(std::string_view label) const {
    // Returns a copy of the first window with the label, taken under the lock so any thread may
    // ask.
    std::lock_guard lock(core_->windows_mutex);
    for (const auto& window : core_->windows)
        if (window.label() == label) return window;
    return std::nullopt;
}

std::vector<Window> App::windows() const {
    std::lock_guard lock(core_->windows_mutex);
    // A copy, so the caller iterates without holding the lock.
    return core_->windows;
}

Module* App::module(std::string_view name) const { return find_module(*core_, name); }

void App::exit(int code) const {
    // The request is posted to the UI thread, where request_exit must run; the captured shared
    // pointer keeps the core alive until then.
    run_on_ui_thread([core = core_, code] { request_exit(core, code); });
}

void App::run_on_ui_thread(std::function<void()> work) const { framework::run_on_ui_thread(std::move(work)); }

const std::string& App::asset_origin() const { return core_->origin; }

void App::run(RunEventCallback callback) const {
    KV_ASSERT_UI_THREAD();
    core_->run_callback = std::move(callback);
    const auto environment = environment_of(core_);
    for (const auto& config : core_->context.config.windows) {
        // Windows configured with create false are skipped; a window that cannot be created stops
        // the process with its label and the error.
        if (!config.create) continue;
        auto window = create_window(config, environment);
        if (!window) support::fail_fast("window \"" + config.label + "\" could not be created: " + window.error());
        std::lock_guard lock(core_->windows_mutex);
        core_->windows.push_back(*window);
    }
    App app(core_);
    // Assets are set up after the windows exist and before the setup hook runs.
    core_->context.assets.setup_assets(app);
    if (core_->setup) {
        auto done = core_->setup(app);
        if (!done) support::fail_fast("the setup hook failed: " + done.error());
    }
    RunEvent ready(RunEventKind::ready, 0);
    if (core_->run_callback) core_->run_callback(app, ready);

    // If an exit was requested and not prevented during setup or the ready event, the loop is
    // never entered and the exit event follows at once.
    if (!core_->quit_requested) g_main_loop_run(core_->loop);

    RunEvent ended(RunEventKind::exit, core_->exit_code);
    if (core_->run_callback) core_->run_callback(app, ended);
    // _Exit runs no destructors or atexit handlers, so buffered output has to be flushed here.
    std::fflush(nullptr);
    // No clean-up: threads the application started end with the process.
    std::_Exit(core_->exit_code);
}

}  // namespace framework
