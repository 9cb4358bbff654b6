/*
 * Implements the Window handle over a shared WindowCore. Queries and actions go through ask and
 * act, which assert the UI thread and turn a destroyed window (no core, or a null GtkWindow) into
 * the window-gone text. call_page may run on any thread: it appends to the outbox under its mutex,
 * and only the call that finds busy false schedules send_waiting_calls on the UI thread. That
 * function drains every waiting call into one JSON array for the fixed page_calls_body. Its
 * completion callback drains again, so busy is cleared only when a drain finds nothing waiting.
 * eval bypasses the outbox.
 */
#include "framework/window.hpp"

#include "framework/app.hpp"
#include "framework/strict_json.hpp"
#include "framework/texts.hpp"
#include "framework/ui_thread.hpp"
#include "framework/window_core.hpp"

namespace framework {
namespace {

// Lets label() return a reference even for an empty handle.
const std::string no_label;

WindowResult gone(const WindowCore* core) {
    return support::unexpected(texts::window_gone(core ? core->label : no_label));
}

// A window not yet realized has no GdkWindow, so its state is empty and is_minimized reports
// false.
GdkWindowState gdk_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk == nullptr ? GdkWindowState{} : gdk_window_get_state(gdk);
}

// Holds a GtkWindow reference taken in start_dragging and released by the idle source's destroy
// notify.
struct DragRequest {
    GtkWindow* window;
};

// A move drag begun without the left button held would follow the pointer until the next click.
gboolean begin_drag(gpointer data) {
    // Runs later from the idle queue, so each step checks again: a window destroyed meanwhile has
    // no GdkWindow and is skipped.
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
    // gdk_device_get_position gives screen coordinates, which begin_move_drag expects.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(request->window, 1, x, y, GDK_CURRENT_TIME);
    return G_SOURCE_REMOVE;
}

// A window operation: UI thread only, and an error once the window is gone.
template <class Operation>
WindowResult act(const std::shared_ptr<WindowCore>& core, Operation operation) {
    KV_ASSERT_UI_THREAD();
    // A default-constructed handle has no core, which is why gone accepts null.
    if (!core || core->window == nullptr) return gone(core.get());
    operation(*core);
    return {};
}

template <class Query>
support::expected<bool, std::string> ask(const std::shared_ptr<WindowCore>& core, Query query) {
    KV_ASSERT_UI_THREAD();
    // Reuses gone's text, rewrapped for a bool result.
    if (!core || core->window == nullptr) return support::unexpected(gone(core.get()).error());
    return query(*core);
}

// Runs every waiting call; the calls' own failures stay inside.
constexpr const char* page_calls_body = R"JS(
for (const [path, args] of JSON.parse(batch)) {
  try {
    let owner = window, target = window;
    for (const name of path.split(".")) { owner = target; target = target == null ? undefined : target[name]; }
    if (typeof target === "function") target.apply(owner, args);
  } catch (error) {}
}
)JS";

// Declared ahead because on_calls_done and send_waiting_calls call each other.
void send_waiting_calls(const std::shared_ptr<WindowCore>& core);

void on_calls_done(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes ownership of the heap shared_ptr passed at the call, which kept the core alive while
    // the page ran the batch.
    std::unique_ptr<std::shared_ptr<WindowCore>> core(static_cast<std::shared_ptr<WindowCore>*>(data));
    GError* error = nullptr;
    // Result and error are both dropped, so a failed batch does not stop the next from going.
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    send_waiting_calls(*core);
}

// Sends every waiting call in one; the next goes once this one is done.
void send_waiting_calls(const std::shared_ptr<WindowCore>& core) {
    KV_ASSERT_UI_THREAD();
    std::deque<std::string> calls;
    {
        std::lock_guard lock(core->outbox.mutex);
        // Takes all waiting calls at once; calls that arrive afterwards wait for the next drain.
        calls.swap(core->outbox.waiting);
        // Clearing busy under the same lock means a call_page that comes later sees it false and
        // schedules a fresh send. If the web view is gone, the swapped calls are dropped with the
        // local deque.
        if (calls.empty() || core->web_view == nullptr) {
            core->outbox.busy = false;
            return;
        }
    }
    // For example, waiting ["a",[1]] and ["b",[]] become [["a",[1]],["b",[]]]; a size above 1
    // means something follows the "[".
    std::string batch = "[";
    for (const auto& call : calls) {
        if (batch.size() > 1) batch += ',';
        batch += call;
    }
    batch += ']';
    GVariantBuilder builder;
    // WebKit passes each key of this dictionary to the function as a parameter of that name, which
    // is how page_calls_body sees batch.
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    // Held here and released after the call: the engine does not take over the floating reference, so
    // left floating every delivery would leak its argument.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    // A length of -1 means the body is nul-terminated.
    webkit_web_view_call_async_javascript_function(core->web_view, page_calls_body, -1, arguments, nullptr, nullptr,
                                                   nullptr, on_calls_done, new std::shared_ptr<WindowCore>(core));
    g_variant_unref(arguments);
}

}  // namespace

const std::string& Window::label() const { return core_ ? core_->label : no_label; }

App Window::app() const { return core_ ? App(core_->app.lock()) : App(); }

bool Window::exists() const { return core_ && core_->window != nullptr; }

GtkWindow* Window::gtk_window() const { return core_ ? core_->window : nullptr; }

WebKitWebView* Window::web_view() const { return core_ ? core_->web_view : nullptr; }

// While a request is pending, it wins over GTK's report. For example, calling maximize and then
// unmaximize before the window manager answers gives false. on_state clears it.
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

// Recorded before asking the window manager, so an is_maximized that follows at once already
// agrees.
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
        // Realizing first lets a window that was never shown still receive the close request.
        gtk_widget_realize(GTK_WIDGET(c.window));
        gtk_window_close(c.window);
    });
}

WindowResult Window::start_dragging() const {
    return act(core_, [](WindowCore& c) {
        // The reference keeps the GtkWindow object alive until the idle source runs, even if the
        // window is destroyed first.
        auto* request = new DragRequest{GTK_WINDOW(g_object_ref(c.window))};
        // Default idle priority lets pending events run before the button check.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, begin_drag, request, [](gpointer data) {
            auto* r = static_cast<DragRequest*>(data);
            g_object_unref(r->window);
            delete r;
        });
    });
}

std::string Window::url() const {
    KV_ASSERT_UI_THREAD();
    // Empty for a destroyed window, and also when the view has no address yet.
    if (!exists()) return {};
    const char* uri = webkit_web_view_get_uri(core_->web_view);
    return uri ? uri : "";
}

void Window::eval(std::string script) const {
    // The core is copied into the task, and the web view is checked on the UI thread, because the
    // window may be destroyed before the task runs.
    run_on_ui_thread([core = core_, script = std::move(script)] {
        if (!core || core->web_view == nullptr) return;
        webkit_web_view_evaluate_javascript(core->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

void Window::call_page(std::string_view path, const nlohmann::json& arguments) const {
    if (!core_) return;
    // Serialized here on the calling thread, outside the lock.
    std::string call = json_text(nlohmann::json::array({std::string(path), arguments}));
    {
        std::lock_guard lock(core_->outbox.mutex);
        auto& waiting = core_->outbox.waiting;
        // When 4096 calls are waiting, the oldest is dropped to make room.
        if (waiting.size() >= PageOutbox::max_waiting) waiting.pop_front();
        waiting.push_back(std::move(call));
        // A send already scheduled or under way will pick this call up.
        if (core_->outbox.busy) return;
        core_->outbox.busy = true;
    }
    // Kept outside the lock: on the UI thread this runs at once, and send_waiting_calls takes the
    // same mutex.
    run_on_ui_thread([core = core_] { send_waiting_calls(core); });
}

}  // namespace framework
