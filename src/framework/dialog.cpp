/*
 * Shows a native GTK message dialog for a worker thread and hands the answer back through a
 * promise. show_message_dialog_blocking posts open_dialog to the UI thread and waits on the
 * future. open_dialog builds the dialog. Its "response" and "destroy" handlers share one heap-held
 * shared_ptr to a PendingAnswer, which sets the promise at most once. The page script reroutes the
 * page's alert and confirm to dialog commands.
 */
#include "framework/dialog.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <memory>

#include "framework/app.hpp"
#include "framework/ui_thread.hpp"

namespace framework {
namespace {

// The caller's side of one open dialog: answered exactly once, from "response" or, when the dialog goes
// away without one, from "destroy".
struct PendingAnswer {
    std::promise<DialogAnswer> promise;
    std::atomic<bool> answered{false};

    void answer(DialogAnswer value) {
        // exchange lets only the first caller set the promise. The response handler answers first,
        // and then gtk_widget_destroy fires "destroy". That handler's refused answer is dropped
        // rather than setting the promise a second time, which would throw.
        if (!answered.exchange(true)) promise.set_value(value);
    }
};

GtkMessageType message_type(MessageLevel level) {
    switch (level) {
    case MessageLevel::warning: return GTK_MESSAGE_WARNING;
    case MessageLevel::error: return GTK_MESSAGE_ERROR;
    case MessageLevel::info: break;
    }
    return GTK_MESSAGE_INFO;
}

void open_dialog(const MessageDialog& wanted, std::shared_ptr<PendingAnswer> pending) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(wanted.level),
                                               GTK_BUTTONS_NONE, "%s", wanted.message.c_str());
    // Answering here when no widget was made keeps the waiting thread from blocking forever.
    if (dialog == nullptr) return pending->answer(DialogAnswer::not_shown);
    gtk_window_set_title(GTK_WINDOW(dialog), wanted.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), wanted.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), wanted.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

    // This one heap copy of the shared_ptr is the data of both handlers. The notifier on the
    // "destroy" connection deletes it when that connection is released.
    auto* holder = new std::shared_ptr<PendingAnswer>(pending);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                         auto& p = *static_cast<std::shared_ptr<PendingAnswer>*>(data);
                         // Any response other than accept counts as refused, including cancel and
                         // the delete response from Escape or the close box.
                         p->answer(response == GTK_RESPONSE_ACCEPT ? DialogAnswer::accepted : DialogAnswer::refused);
                         gtk_widget_destroy(GTK_WIDGET(self));
                     }),
                     holder);
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            (*static_cast<std::shared_ptr<PendingAnswer>*>(data))->answer(DialogAnswer::refused);
        }),
        holder, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingAnswer>*>(data); },
        GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
}

// alert becomes a fire-and-forget message call whose failures are swallowed. confirm returns the
// invoke promise, so confirm in the page becomes asynchronous.
constexpr const char* dialog_page_script = R"JS((() => {
  const desktop = window.__DESKTOP__;
  if (!desktop) return;
  window.alert = (message) => { desktop.invoke("plugin:dialog|message", { message: String(message) }).catch(() => {}); };
  window.confirm = (message) => desktop.invoke("plugin:dialog|confirm", { message: String(message) });
})();
)JS";

}  // namespace

DialogAnswer show_message_dialog_blocking(const App& app, MessageDialog dialog) {
    if (on_ui_thread()) return DialogAnswer::not_shown;  // the dialog is started from there: it would never come
    auto pending = std::make_shared<PendingAnswer>();
    auto answer = pending->promise.get_future();
    // Only the posted work holds the promise: if the loop has ended and the work is dropped, the answer
    // breaks instead of never coming.
    app.run_on_ui_thread([dialog = std::move(dialog), pending = std::move(pending)] { open_dialog(dialog, pending); });
    try {
        // get blocks until one of the dialog's handlers answers. A dropped promise surfaces here
        // as std::future_error.
        return answer.get();
    } catch (const std::future_error&) {
        return DialogAnswer::not_shown;
    }
}

std::string DialogModule::page_script() const { return dialog_page_script; }

}  // namespace framework
