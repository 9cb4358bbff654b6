// The framework's core modules besides the event module: paths, the application, windows, web views, and
// the modules whose commands this framework does not carry out (images, menus, tray icons, resources).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/module.hpp"

namespace framework {

// Lexical path operations on "/"-separated paths, and the user's and application's folders.
class PathModule final : public Module {
public:
    std::string_view name() const override { return "path"; }
    bool handle(CommandRequest& request) override;
};

// The application's identity and version, and listener registration for application events.
class AppModule final : public Module {
public:
    std::string_view name() const override { return "app"; }
    bool handle(CommandRequest& request) override;

private:
    struct Listener {
        std::string window;
        std::string event;
        std::uint64_t handler;
    };
    std::mutex mutex_;
    std::vector<Listener> listeners_;
};

// Queries of the windows, and the framework's own maximise toggle.
class WindowModule final : public Module {
public:
    std::string_view name() const override { return "window"; }
    bool handle(CommandRequest& request) override;
};

// Queries of the web views, and the framework's own developer-tools toggle.
class WebviewModule final : public Module {
public:
    std::string_view name() const override { return "webview"; }
    bool handle(CommandRequest& request) override;
};

// A module whose every command answers that it is not supported.
class UnsupportedModule final : public Module {
public:
    explicit UnsupportedModule(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool handle(CommandRequest& request) override;

private:
    std::string name_;
};

// The core modules in the order an application adds them: paths, events, windows, web views, the
// application, resources, images, menus, tray icons.
std::vector<std::unique_ptr<Module>> core_modules();

// Lexical path operations (exposed for tests): "." and ".." folded, repeated "/" collapsed, no trailing "/".
std::string normalize_path(std::string_view path);
std::string dirname_of(std::string_view path);
std::string basename_of(std::string_view path, std::string_view extension = {});
std::string extname_of(std::string_view path);

}  // namespace framework
