/*
 * Collects an application's modules and hooks, and build turns them into the shared AppCore behind
 * an App. build must run on the thread meant to be the UI thread: it marks that thread, starts
 * GTK, creates the web context with its asset scheme and the main loop, and only then initialises
 * the modules. The builder's members are moved out, so a second build gets no application modules,
 * handler or hooks.
 */
#include "framework/app_builder.hpp"

#include <gtk/gtk.h>

#include "framework/app_core.hpp"
#include "framework/core_modules.hpp"
#include "framework/ui_thread.hpp"

namespace framework {

AppBuilder& AppBuilder::add_module(std::unique_ptr<Module> module) {
    modules_.push_back(std::move(module));
    return *this;
}

AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::add_window_event_hook(WindowEventHook hook) {
    window_hooks_.push_back(std::move(hook));
    return *this;
}

AppBuilder& AppBuilder::set_setup_hook(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

support::expected<App, std::string> AppBuilder::build(AppContext context) {
    mark_ui_thread();
    if (!gtk_init_check(nullptr, nullptr)) return support::unexpected(std::string("cannot open the display"));

    auto core = std::make_shared<AppCore>();
    // The core keeps only a weak pointer to itself, which does not keep it alive.
    core->self = core;
    core->context = std::move(context);
    // The framework's own modules come first, then the application's.
    core->modules = core_modules();
    for (auto& module : modules_) core->modules.push_back(std::move(module));
    core->handler = std::move(handler_);
    core->window_hooks = std::move(window_hooks_);
    core->setup = std::move(setup_);
    core->origin = std::string(asset_scheme) + "://" + std::string(asset_host);

    const auto& security = core->context.config.security;
    // serving points into the core, which therefore must outlive the web context the scheme is
    // registered on.
    core->serving.table = &core->context.assets;
    core->serving.policy = security.csp;
    core->serving.modify_policy = security.modify_csp;
    core->serving.extra_headers = security.extra_headers;

    const auto dirs = website_dirs(core->context.config.identity.identifier);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dirs.data.c_str(), "base-cache-directory", dirs.cache.c_str(), nullptr);
    core->web_context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, so the local one is dropped.
    g_object_unref(data);
    if (core->web_context == nullptr) return support::unexpected(std::string("the web context could not be created"));
    register_asset_scheme(core->web_context, &core->serving);

    core->loop = g_main_loop_new(nullptr, FALSE);
    App app(core);
    // Modules are initialised in list order, framework modules first, once the loop and web
    // context exist.
    for (auto& module : core->modules) module->initialise(app);
    return app;
}

}  // namespace framework
