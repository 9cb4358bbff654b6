#include "framework/ui_thread.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace framework {
namespace {

std::atomic<std::thread::id> ui_thread_id{};

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_ui_thread() { ui_thread_id.store(std::this_thread::get_id()); }

bool on_ui_thread() { return ui_thread_id.load() == std::this_thread::get_id(); }

void run_on_ui_thread(std::function<void()> work) {
    if (on_ui_thread()) {
        work();
        return;
    }
    // An idle source on the default context, rather than g_main_context_invoke: invoke runs the work on
    // the calling thread whenever it can acquire the context, which it can before the loop runs.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), drop);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace framework
