// A window with its web view: a cheap handle that any thread may copy.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "support/expected.hpp"

namespace framework {

class App;
struct WindowCore;

// Failures of window operations are texts (the window no longer exists, the system refused).
using WindowResult = support::expected<void, std::string>;

class Window {
public:
    Window() = default;
    explicit Window(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

    const std::string& label() const;
    // The application the window belongs to (an empty handle once it has ended).
    App app() const;
    // False once the window has been destroyed (the handle stays valid).
    bool exists() const;

    // Window operations: UI thread only.
    support::expected<bool, std::string> is_maximized() const;
    support::expected<bool, std::string> is_minimized() const;
    support::expected<bool, std::string> is_visible() const;
    WindowResult maximize() const;
    WindowResult unmaximize() const;
    WindowResult minimize() const;
    WindowResult unminimize() const;
    WindowResult show() const;
    WindowResult hide() const;
    WindowResult set_focus() const;
    // Queues a close request; it reaches the window-event hooks like one from the window manager.
    WindowResult close() const;
    // Queues a move drag from the pointer's position, started only while the left button is held.
    WindowResult start_dragging() const;

    // The web view's current address (UI thread).
    std::string url() const;

    // Evaluates a script in the page's main world; any thread (carried out on the UI thread). The
    // outcome is dropped.
    void eval(std::string script) const;
    // Calls the page's function at `path` (names from `window` down, joined by "."; nothing happens when
    // there is none) with `arguments` (a JSON array) in the page's main world; any thread, carried out in
    // the order of the calls. The outcome is dropped, and a call that throws does not stop the ones after
    // it. Calls that wait go together in one call of a fixed function: nothing is compiled per call.
    void call_page(std::string_view path, const nlohmann::json& arguments) const;

    GtkWindow* gtk_window() const;
    WebKitWebView* web_view() const;

    bool operator==(const Window& other) const { return core_ == other.core_; }

private:
    std::shared_ptr<WindowCore> core_;
};

}  // namespace framework
