// Inside the application handle (framework-internal).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glib.h>
#include <webkit2/webkit2.h>

#include "framework/app_builder.hpp"
#include "framework/asset_protocol.hpp"

namespace framework {

struct AppCore {
    AppContext context;
    StateRegistry state;
    std::vector<std::unique_ptr<Module>> modules;
    CommandHandler handler;
    std::vector<WindowEventHook> window_hooks;
    SetupHook setup;
    RunEventCallback run_callback;

    std::string origin;  // "scheme://host"
    AssetServing serving;
    WebKitWebContext* web_context = nullptr;
    GMainLoop* loop = nullptr;
    bool quit_requested = false;
    int exit_code = 0;

    mutable std::mutex windows_mutex;
    std::vector<Window> windows;

    std::weak_ptr<AppCore> self;
};

// Where the web engine keeps the pages' storage: "<user data dir>/<identifier>" and the cache beside it.
struct WebsiteDirs {
    std::string data;
    std::string cache;
};
WebsiteDirs website_dirs(const std::string& identifier);

}  // namespace framework
