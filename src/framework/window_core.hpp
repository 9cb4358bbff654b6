// Inside a window handle (framework-internal).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/bridge.hpp"
#include "framework/config.hpp"
#include "framework/window.hpp"
#include "framework/window_event.hpp"

namespace framework {

struct AppCore;

// Calls on their way to the page (each the JSON text of [path, arguments]). They go as one call of a fixed
// function at a time, all that waited in one argument, so that a page slower than its events (an agent
// signing thousands of times a second) leaves a bounded queue here instead of an ever longer one inside the
// engine, and the page compiles nothing per event.
struct PageOutbox {
    static constexpr std::size_t max_waiting = 4096;  // beyond it the oldest call is dropped

    std::mutex mutex;
    std::deque<std::string> waiting;
    bool busy = false;  // a send is scheduled or an evaluation is under way
};

struct WindowCore {
    std::string label;
    std::weak_ptr<AppCore> app;
    GtkWindow* window = nullptr;  // null once destroyed
    WebKitWebView* web_view = nullptr;
    // A maximise or restore asked of the window manager and not yet reported back: until then it is
    // the state the window is taken to have, so that two toggles in a row undo each other.
    std::optional<bool> requested_maximized;
    PageOutbox outbox;
};

// What a new window needs from its application.
struct WindowEnvironment {
    std::weak_ptr<AppCore> app;
    WebKitWebContext* web_context = nullptr;
    std::string origin;
    std::vector<std::string> page_scripts;
    std::optional<RgbaImage> icon;
    std::string default_title;
    std::function<void(const Window&, WindowEvent&)> on_event;
    std::function<void(const Window&, BridgeCall, Responder)> on_call;
};

support::expected<Window, std::string> create_window(const WindowConfig& config, const WindowEnvironment& environment);

}  // namespace framework
