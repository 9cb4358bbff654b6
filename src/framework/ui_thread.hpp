// The UI thread: the one that runs the event loop and alone may call GTK and WebKit.
#pragma once

#include <functional>

#include "support/check.hpp"

namespace framework {

// Marks the calling thread as the UI thread (the application does this when it is built).
void mark_ui_thread();
bool on_ui_thread();

// Runs `work` on the UI thread: at once when called there, else queued on the event loop (never run on
// the calling thread, even before the loop has started).
void run_on_ui_thread(std::function<void()> work);

}  // namespace framework

#define KV_ASSERT_UI_THREAD() KV_CHECK(::framework::on_ui_thread(), "GTK or WebKit called off the UI thread")
