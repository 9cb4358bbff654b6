#include "framework/window.hpp"

#include "framework/app.hpp"
#include "framework/texts.hpp"
#include "framework/ui_thread.hpp"
#include "framework/window_core.hpp"

namespace framework {
namespace {

const std::string no_label;

WindowResult gone(const WindowCore* core) {
    return support::unexpected(texts::window_gone(core ? core->label : no_label));
}

GdkWindowState gdk_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk == nullptr ? GdkWindowState{} : gdk_window_get_state(gdk);
}

struct DragRequest {
    GtkWindow* window;
};

// A move drag begun without the left button held would follow the pointer until the next click.
gboolean begin_drag(gpointer data) {
    auto* request = static_cast<DragRequest*>(data);
    GtkWidget* widget = GTK_WIDGET(request->window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr) return G_SOURCE_REMOVE;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return G_SOURCE_REMOVE;
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk, nullptr, &mask);
    if ((mask & GDK_BUTTON1_MASK) == 0) return G_SOURCE_REMOVE;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(request->window, 1, x, y, GDK_CURRENT_TIME);
    return G_SOURCE_REMOVE;
}

// A window operation: UI thread only, and an error once the window is gone.
template <class Operation>
WindowResult act(const std::shared_ptr<WindowCore>& core, Operation operation) {
    KV_ASSERT_UI_THREAD();
    if (!core || core->window == nullptr) return gone(core.get());
    operation(*core);
    return {};
}

template <class Query>
support::expected<bool, std::string> ask(const std::shared_ptr<WindowCore>& core, Query query) {
    KV_ASSERT_UI_THREAD();
    if (!core || core->window == nullptr) return support::unexpected(gone(core.get()).error());
    return query(*core);
}

void send_waiting_scripts(const std::shared_ptr<WindowCore>& core);

void on_scripts_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<WindowCore>> core(static_cast<std::shared_ptr<WindowCore>*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    send_waiting_scripts(*core);
}

// Sends every waiting script as one evaluation; the next goes once this one is done.
void send_waiting_scripts(const std::shared_ptr<WindowCore>& core) {
    KV_ASSERT_UI_THREAD();
    std::deque<std::string> scripts;
    {
        std::lock_guard lock(core->outbox.mutex);
        scripts.swap(core->outbox.waiting);
        if (scripts.empty() || core->web_view == nullptr) {
            core->outbox.busy = false;
            return;
        }
    }
    std::string text;
    for (const auto& script : scripts) {
        text += "try {\n";
        text += script;
        text += "\n} catch (error) {}\n";
    }
    text += "undefined;";
    webkit_web_view_evaluate_javascript(core->web_view, text.c_str(), static_cast<gssize>(text.size()), nullptr,
                                        nullptr, nullptr, on_scripts_done, new std::shared_ptr<WindowCore>(core));
}

}  // namespace

const std::string& Window::label() const {
    return core_ ? core_->label : no_label;
}

App Window::app() const {
    return core_ ? App(core_->app.lock()) : App();
}

bool Window::exists() const {
    return core_ && core_->window != nullptr;
}

GtkWindow* Window::gtk_window() const {
    return core_ ? core_->window : nullptr;
}

WebKitWebView* Window::web_view() const {
    return core_ ? core_->web_view : nullptr;
}

support::expected<bool, std::string> Window::is_maximized() const {
    return ask(core_, [](const WindowCore& c) {
        return c.requested_maximized.value_or(gtk_window_is_maximized(c.window) != FALSE);
    });
}

support::expected<bool, std::string> Window::is_minimized() const {
    return ask(core_, [](const WindowCore& c) { return (gdk_state(c.window) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

support::expected<bool, std::string> Window::is_visible() const {
    return ask(core_, [](const WindowCore& c) { return gtk_widget_get_visible(GTK_WIDGET(c.window)) != FALSE; });
}

WindowResult Window::maximize() const {
    return act(core_, [](WindowCore& c) {
        c.requested_maximized = true;
        gtk_window_maximize(c.window);
    });
}

WindowResult Window::unmaximize() const {
    return act(core_, [](WindowCore& c) {
        c.requested_maximized = false;
        gtk_window_unmaximize(c.window);
    });
}

WindowResult Window::minimize() const {
    return act(core_, [](WindowCore& c) { gtk_window_iconify(c.window); });
}

WindowResult Window::unminimize() const {
    return act(core_, [](WindowCore& c) { gtk_window_deiconify(c.window); });
}

WindowResult Window::show() const {
    return act(core_, [](WindowCore& c) { gtk_widget_show(GTK_WIDGET(c.window)); });
}

WindowResult Window::hide() const {
    return act(core_, [](WindowCore& c) { gtk_widget_hide(GTK_WIDGET(c.window)); });
}

WindowResult Window::set_focus() const {
    return act(core_, [](WindowCore& c) { gtk_window_present(c.window); });
}

// Queued by GTK as a delete event, so it reaches the close-request hooks from the loop.
WindowResult Window::close() const {
    return act(core_, [](WindowCore& c) {
        gtk_widget_realize(GTK_WIDGET(c.window));
        gtk_window_close(c.window);
    });
}

WindowResult Window::start_dragging() const {
    return act(core_, [](WindowCore& c) {
        auto* request = new DragRequest{GTK_WINDOW(g_object_ref(c.window))};
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, begin_drag, request, [](gpointer data) {
            auto* r = static_cast<DragRequest*>(data);
            g_object_unref(r->window);
            delete r;
        });
    });
}

std::string Window::url() const {
    KV_ASSERT_UI_THREAD();
    if (!exists()) return {};
    const char* uri = webkit_web_view_get_uri(core_->web_view);
    return uri ? uri : "";
}

void Window::eval(std::string script) const {
    if (!core_) return;
    {
        std::lock_guard lock(core_->outbox.mutex);
        auto& waiting = core_->outbox.waiting;
        if (waiting.size() >= PageOutbox::max_waiting) waiting.pop_front();
        waiting.push_back(std::move(script));
        if (core_->outbox.busy) return;
        core_->outbox.busy = true;
    }
    run_on_ui_thread([core = core_] { send_waiting_scripts(core); });
}

}  // namespace framework
