/*
 * Answers the page's window and web-view commands on the UI thread by reading GTK, GDK and WebKit
 * state and then resolving or rejecting through the request's responder. WindowModule::handle
 * answers the window list and the mobile-only commands itself and toggles maximising. For every
 * other command it finds the window through target_window and passes it to window_query, which
 * maps the command name to one GTK or GDK reading. Positions and sizes leave through point and
 * extent, multiplied by a scale factor. A handle returns false only for a command it does not
 * know, so the request can go elsewhere.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/core_modules.hpp"
#include "framework/module_support.hpp"
#include "framework/ui_thread.hpp"

namespace framework {
namespace {

using nlohmann::json;

// Positions and sizes are answered in physical pixels: GTK's logical pixels times the scale factor.
json point(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// Same scaling as point: a 1180x780 logical size at scale 2 is answered as 2360x1560.
json extent(int width, int height, int scale) { return {{"width", width * scale}, {"height", height * scale}}; }

// A null monitor gives JSON null, so callers can pass a lookup that found nothing straight in. The
// model name may be absent, and GDK's integer scale is sent as a double.
json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{}, work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return {
        {"name", model ? json(model) : json(nullptr)},
        {"size", extent(area.width, area.height, scale)},
        {"position", point(area.x, area.y, scale)},
        {"workArea", {{"position", point(work.x, work.y, scale)}, {"size", extent(work.width, work.height, scale)}}},
        {"scaleFactor", static_cast<double>(scale)}};
}

// Empty while the widget has no GdkWindow yet, that is, before it is realised.
std::optional<GdkWindowState> gdk_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk == nullptr) return std::nullopt;
    return gdk_window_get_state(gdk);
}

// Linear search for the first configuration with this label. The pointer stays valid only as long
// as the app's context does.
const WindowConfig* config_of(const App& app, const std::string& label) {
    for (const auto& config : app.context().config.windows)
        if (config.label == label) return &config;
    return nullptr;
}

// The window named by the optional "label" argument, else the calling window. Answers the error itself.
std::optional<Window> target_window(CommandRequest& request) {
    // An empty outer optional ends the lookup with no rejection from here. An empty inner optional
    // means no label was given.
    auto label = take_arg<std::optional<std::string>>(request, "label");
    if (!label) return std::nullopt;
    if (!*label) {
        if (request.window().exists()) return request.window();
        request.responder().reject_text(texts::window_gone(request.window().label()));
        return std::nullopt;
    }
    // The double dereference reaches the label string inside both optionals.
    auto window = request.app().get_window(**label);
    // A label whose window has already gone is reported the same way as an unknown label.
    if (!window || !window->exists()) {
        request.responder().reject_text(texts::window_not_found(**label));
        return std::nullopt;
    }
    return window;
}

// Dark when GTK's prefer-dark setting is on or the theme name ends in "-dark" or ":dark", so
// "Adwaita-dark" gives dark and "Adwaita" gives light. With no default settings object the answer
// is light. The answer is the same for every window.
bool prefers_dark_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands back a newly allocated theme string, which is copied and then freed.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const std::string name = theme ? theme : "";
    g_free(theme);
    return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

// Sets known to false only for a command it does not recognise. It can reject the request itself
// (monitor_from_point) and still return null, so the caller must check whether the request was
// already answered.
json window_query(std::string_view command, const Window& window, const App& app, CommandRequest& request,
                  bool& known) {
    GtkWindow* gtk = window.gtk_window();
    GtkWidget* widget = GTK_WIDGET(gtk);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    // With no GdkWindow the state has no flags set, so the fullscreen, minimised and always-on-top
    // queries answer false.
    const GdkWindowState state = gdk_state(gtk).value_or(GdkWindowState{});
    GdkDisplay* display = gtk_widget_get_display(widget);
    known = true;

    if (command == "scale_factor") return static_cast<double>(scale);
    if (command == "inner_position") {
        int x = 0, y = 0;
        // The origin is the client area's top-left in root coordinates. It stays at 0,0 when the
        // widget has no GdkWindow.
        if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
        return point(x, y, scale);
    }
    if (command == "outer_position" || command == "outer_size") {
        GdkRectangle frame{};
        // The frame extents include the decorations. They stay all zero when there is no
        // GdkWindow.
        if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
        return command == "outer_position" ? point(frame.x, frame.y, scale) : extent(frame.width, frame.height, scale);
    }
    if (command == "inner_size") {
        // Falls back to the widget's allocation while there is no GdkWindow.
        const int width = gdk ? gdk_window_get_width(gdk) : gtk_widget_get_allocated_width(widget);
        const int height = gdk ? gdk_window_get_height(gdk) : gtk_widget_get_allocated_height(widget);
        return extent(width, height, scale);
    }
    if (command == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (command == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (command == "is_maximized") {
        auto maximized = window.is_maximized();
        // A failed is_maximized lookup is answered as not maximised.
        return maximized && *maximized;
    }
    if (command == "is_focused") return gtk_window_is_active(gtk) != FALSE;
    if (command == "is_decorated") return gtk_window_get_decorated(gtk) != FALSE;
    if (command == "is_resizable") return gtk_window_get_resizable(gtk) != FALSE;
    if (command == "is_maximizable" || command == "is_minimizable") {
        // GTK keeps no such flag: the window's configuration is what was asked of it.
        const WindowConfig* config = config_of(app, window.label());
        // GTK has no such flag, so a window with no configuration entry reports true.
        if (config == nullptr) return true;
        return command == "is_maximizable" ? config->maximizable : config->minimizable;
    }
    if (command == "is_closable") return gtk_window_get_deletable(gtk) != FALSE;
    if (command == "is_visible") return gtk_widget_get_visible(widget) != FALSE;
    if (command == "is_enabled") return gtk_widget_get_sensitive(widget) != FALSE;
    if (command == "is_always_on_top") return (state & GDK_WINDOW_STATE_ABOVE) != 0;
    if (command == "title") {
        const char* title = gtk_window_get_title(gtk);
        return title ? title : "";
    }
    if (command == "theme") return prefers_dark_theme() ? "dark" : "light";
    if (command == "current_monitor")
        return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr);
    if (command == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
    if (command == "available_monitors") {
        json list = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return list;
    }
    if (command == "monitor_from_point") {
        // The point is in physical pixels and is tested against each monitor's geometry scaled by
        // that monitor's own factor. The left and top edges count, the right and bottom do not: a
        // 1920x1080 monitor at x 1920 with scale 1 holds x 1920 but not x 3840.
        auto x = request.arg<double>("x");
        auto y = request.arg<double>("y");
        if (!x || !y) {
            // The error of the first argument that failed is used. The null return is ignored by
            // handle because the request is already answered.
            request.responder().reject_text(!x ? x.error() : y.error());
            return nullptr;
        }
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            const int s = gdk_monitor_get_scale_factor(monitor);
            GdkRectangle area{};
            gdk_monitor_get_geometry(monitor, &area);
            if (*x >= area.x * s && *x < (area.x + area.width) * s && *y >= area.y * s &&
                *y < (area.y + area.height) * s)
                return monitor_json(monitor);
        }
        // A point outside every monitor gives null.
        return nullptr;
    }
    if (command == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        // The screen position is scaled by the window's factor, not by the factor of the monitor
        // under the pointer.
        if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
        return point(x, y, scale);
    }
    known = false;
    return nullptr;
}

}  // namespace

// Every branch except an unknown command answers the responder exactly once before returning true.
bool WindowModule::handle(CommandRequest& request) {
    KV_ASSERT_UI_THREAD();
    const std::string_view command = module_command(request);
    auto& responder = request.responder();
    const App& app = request.app();

    // Needs no label. The labels come in the app's own window order.
    if (command == "get_all_windows") {
        json labels = json::array();
        for (const auto& window : app.windows()) labels.push_back(window.label());
        responder.resolve(labels);
        return true;
    }
    // Mobile systems' own notions: a desktop window has neither.
    if (command == "activity_name" || command == "scene_identifier") {
        responder.reject_text(texts::not_on_this_platform(request.name()));
        return true;
    }
    // A window that may not be maximised still resolves null, with nothing changed.
    if (command == "internal_toggle_maximize") {
        auto window = target_window(request);
        if (!window) return true;
        const WindowConfig* config = config_of(app, window->label());
        // Maximising needs both the configuration's flag (true when there is no entry) and a
        // resizable GTK window.
        const bool maximizable =
            (config == nullptr || config->maximizable) && gtk_window_get_resizable(window->gtk_window()) != FALSE;
        if (maximizable) {
            auto maximized = window->is_maximized();
            // A failed state lookup becomes the rejection; otherwise the window is flipped to the
            // opposite of its current state.
            auto done = !maximized ? WindowResult(support::unexpected(maximized.error()))
                                   : (*maximized ? window->unmaximize() : window->maximize());
            if (!done) {
                responder.reject_text(done.error());
                return true;
            }
        }
        responder.resolve(nullptr);
        return true;
    }

    // The window is chosen before the command is known, so an unknown command with a bad label is
    // rejected here and returns true.
    auto window = target_window(request);
    if (!window) return true;
    bool known = false;
    json answer = window_query(command, *window, app, request, known);
    if (!known) return false;
    // Guards against answering a second time after window_query rejected the request itself.
    if (!responder.answered()) responder.resolve(answer);
    return true;
}

bool WebviewModule::handle(CommandRequest& request) {
    KV_ASSERT_UI_THREAD();
    const std::string_view command = module_command(request);
    auto& responder = request.responder();

    // Each window carries one web view, labelled as the window.
    if (command == "get_all_webviews") {
        json views = json::array();
        for (const auto& window : request.app().windows())
            views.push_back({{"label", window.label()}, {"windowLabel", window.label()}});
        responder.resolve(views);
        return true;
    }
    // Unknown commands return false before any label lookup.
    if (command != "webview_position" && command != "webview_size" && command != "internal_toggle_devtools")
        return false;
    auto window = target_window(request);
    if (!window) return true;
    WebKitWebView* view = window->web_view();
    GtkWidget* widget = GTK_WIDGET(view);
    const int scale = gtk_widget_get_scale_factor(widget);
    GtkAllocation allocation{};
    // The allocation is relative to the parent widget, so the position is the view's offset inside
    // the window.
    gtk_widget_get_allocation(widget, &allocation);

    if (command == "webview_position") {
        responder.resolve(point(allocation.x, allocation.y, scale));
    } else if (command == "webview_size") {
        responder.resolve(extent(allocation.width, allocation.height, scale));
    } else {
        // Only where the window's configuration turned the developer tools on.
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        // An inspector that has its own web view counts as open and is closed; otherwise it is
        // shown. With developer extras off the request still resolves null.
        if (webkit_settings_get_enable_developer_extras(settings)) {
            WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
            if (webkit_web_inspector_get_web_view(inspector) != nullptr) webkit_web_inspector_close(inspector);
            else webkit_web_inspector_show(inspector);
        }
        responder.resolve(nullptr);
    }
    return true;
}

}  // namespace framework
