/*
 * Builds a window: a web view carrying the bridge and settings, placed inside a GtkWindow
 * configured from WindowConfig. Its GTK and WebKit signals are wired to the application's hooks.
 * WindowBinding is shared by the window's signal handlers and owned by the GtkWindow's object
 * data. OriginGuard is owned by the web view and keeps its top-level page on the asset origin. The
 * core is created first so the bridge can hold a weak reference to it. Handlers are connected
 * before the first load and before showing, so neither goes unchecked or unreported.
 */
#include <memory>

#include "framework/permissions.hpp"
#include "framework/pixbuf.hpp"
#include "framework/texts.hpp"
#include "framework/ui_thread.hpp"
#include "framework/window_core.hpp"

namespace framework {
namespace {

// What the GTK and WebKit signal handlers of one window share; freed with the GtkWindow.
struct WindowBinding {
    // A strong reference, so every handler finds the core valid while the GtkWindow lives.
    std::shared_ptr<WindowCore> core;
    std::function<void(const Window&, WindowEvent&)> on_event;
};

void deliver(WindowBinding* binding, WindowEventKind kind) {
    WindowEvent event(kind);
    binding->on_event(Window(binding->core), event);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    WindowEvent event(WindowEventKind::close_requested);
    binding->on_event(Window(binding->core), event);
    // TRUE stops GTK's default handler, which would destroy the window.
    return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    // A second destroy emission finds the window already cleared and delivers nothing.
    if (binding->core->window == nullptr) return;
    // Cleared before the hook runs, so the hook and every copy of the handle see exists() false.
    binding->core->window = nullptr;
    binding->core->web_view = nullptr;
    deliver(binding, WindowEventKind::destroyed);
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    // Any change of the maximised bit ends the pending request, so queries return to GTK's own
    // state.
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) binding->core->requested_maximized.reset();
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    deliver(static_cast<WindowBinding*>(data), WindowEventKind::focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    deliver(static_cast<WindowBinding*>(data), WindowEventKind::unfocused);
    return FALSE;
}

// Each configure event is delivered as resized.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    deliver(static_cast<WindowBinding*>(data), WindowEventKind::resized);
    return FALSE;
}

// What keeps a web view's top-level page on the asset origin.
struct OriginGuard {
    std::string origin;  // "scheme://host"
    std::string start_url;
};

// The top-level page stays on the asset origin; no page opens windows of its own. A navigation is decided
// before its request is sent: one that would leave the origin never reaches the other host, and the page
// stays as it was. (The policy's frame-src keeps frames on the origin too, so they are decided alike.)
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto& origin = static_cast<const OriginGuard*>(data)->origin;
    // A null address counts as leaving.
    const auto stays = [&](const char* uri) { return uri != nullptr && is_local_page(uri, origin); };
    // Requests for new windows are always refused.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Refused before the request is sent, so the other host is never contacted.
        if (!stays(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Subresources and subframes pass here. Only the main document's response is checked,
        // which catches a navigation that ended elsewhere, for example after a redirect.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!stays(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// Should a top-level page ever commit anywhere else than the origin, the window's own page replaces it.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    const auto* guard = static_cast<const OriginGuard*>(data);
    // Only a commit is checked; earlier load stages pass.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && is_local_page(uri, guard->origin)) return;
    // Replaces the foreign page with the window's start address.
    webkit_web_view_load_uri(view, guard->start_url.c_str());
}

WebKitWebView* make_web_view(const WindowConfig& config, const WindowEnvironment& environment,
                             std::weak_ptr<WindowCore> weak_core) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    auto on_call = environment.on_call;
    install_bridge(manager, environment.origin, environment.page_scripts,
                   [weak_core, on_call](BridgeCall call, Responder responder) {
                       auto core = weak_core.lock();
                       if (!core || core->window == nullptr) return;  // the responder answers "no answer"
                       on_call(Window(core), std::move(call), std::move(responder));
                   });

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    // Developer extras stay off unless devtools is set.
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment.web_context,
                                              "user-content-manager", manager, "settings", settings, "is-ephemeral",
                                              config.incognito ? TRUE : FALSE, nullptr));
    // The view keeps its own references, so the local ones are released.
    g_object_unref(settings);
    g_object_unref(manager);
    return view;
}

}  // namespace

support::expected<Window, std::string> create_window(const WindowConfig& config, const WindowEnvironment& environment) {
    KV_ASSERT_UI_THREAD();
    // Made before the web view so the bridge can hold a weak reference to it.
    auto core = std::make_shared<WindowCore>();
    core->app = environment.app;
    core->label = config.label;

    WebKitWebView* view = make_web_view(config, environment, core);
    // Returned before any GtkWindow exists, so nothing else has to be freed.
    if (view == nullptr) return support::unexpected(std::string("the web view could not be created"));
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    core->window = window;
    core->web_view = view;

    gtk_window_set_title(window, config.title.value_or(environment.default_title).c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry geometry{};
    int hints = 0;
    // Either bound alone sets the hint; the one not given becomes 0.
    if (config.min_width || config.min_height) {
        geometry.min_width = config.min_width.value_or(0);
        geometry.min_height = config.min_height.value_or(0);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        // A missing maximum becomes G_MAXINT16 (32767).
        geometry.max_width = config.max_width.value_or(G_MAXINT16);
        geometry.max_height = config.max_height.value_or(G_MAXINT16);
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    // A position is applied only when both x and y are given; otherwise centring applies if asked.
    if (config.x && config.y) gtk_window_move(window, *config.x, *config.y);
    else if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (environment.icon) {
        if (GdkPixbuf* icon = pixbuf_from(*environment.icon)) {
            gtk_window_set_icon(window, icon);
            g_object_unref(icon);
        }
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // Owned by the window's object data and deleted when the GtkWindow is finalized.
    auto* binding = new WindowBinding{core, environment.on_event};
    g_object_set_data_full(G_OBJECT(window), "framework-window", binding,
                           [](gpointer data) { delete static_cast<WindowBinding*>(data); });
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), binding);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), binding);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), binding);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), binding);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), binding);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), binding);
    std::string path = config.url;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    auto* guard = new OriginGuard{environment.origin, environment.origin + "/" + path};
    g_object_set_data_full(G_OBJECT(view), "framework-origin-guard", guard,
                           [](gpointer data) { delete static_cast<OriginGuard*>(data); });
    // The guard is passed raw; the view's object data owns it.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), guard);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), guard);
    // Loaded only after the policy handlers are connected, so the first navigation is checked too.
    webkit_web_view_load_uri(view, guard->start_url.c_str());

    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(window));
        if (config.focus) gtk_window_present(window);
    } else {
        // The view is shown now because show() later shows only the window, not its children.
        // Realizing gives a hidden window the GdkWindow that close and the state queries use.
        gtk_widget_show(GTK_WIDGET(view));
        gtk_widget_realize(GTK_WIDGET(window));
    }
    return Window(core);
}

}  // namespace framework
