/*
 * Starts the desktop program. It registers the dialog module, the command handler, the
 * window-event hook and the setup hook with an AppBuilder, builds the AppContext on a separate
 * thread with an 8 MiB stack, then builds and runs the app. Any failure to start ends the process
 * through fail_fast. At exit the run callback removes the agent's endpoint files.
 */
#include "main/desktop_main.hpp"

#include <pthread.h>

#include <optional>
#include <string>
#include <system_error>

#include "framework/app_builder.hpp"
#include "main/app_config.hpp"
#include "main/embedded_assets.hpp"
#include "platform/agent_endpoint.hpp"
#include "platform/system_error.hpp"
#include "platform/thread_name.hpp"
#include "framework/dialog.hpp"
#include "support/fail_fast.hpp"
#include "vault_desktop/invoke_handler.hpp"
#include "vault_desktop/setup.hpp"
#include "vault_desktop/tray.hpp"

namespace kivlomar {
namespace {

constexpr std::size_t context_thread_stack = 8u * 1024 * 1024;

// What the configuration thread is started with and hands back.
struct ContextJoinSlot {
    framework::AssetTable assets;
    std::optional<framework::AppContext> context;
};

// Writes only into the slot its creator owns. The creator reads the slot only after joining, so no
// lock is needed.
void* context_thread_main(void* data) {
    platform::set_current_thread_name("app-config");
    auto* slot = static_cast<ContextJoinSlot*>(data);
    slot->context = context_thread_body(std::move(slot->assets));
    return nullptr;
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
framework::AppContext build_context_on_own_thread(framework::AssetTable assets) {
    // The slot lives on the caller's stack, which is safe because the caller blocks in join until
    // the thread is done.
    ContextJoinSlot slot{std::move(assets), std::nullopt};
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) error = pthread_attr_setstacksize(&attributes, context_thread_stack);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attributes, context_thread_main, &slot);
    // The attributes are destroyed whether or not the thread was created; the thread's stack size
    // is already fixed by then.
    pthread_attr_destroy(&attributes);
    if (error != 0)
        support::fail_fast("unable to create thread with 8MiB stack: " +
                           platform::display_text(std::error_code(error, std::system_category())));
    error = pthread_join(thread, nullptr);
    // A join error, or a thread that returned without a context, is fatal.
    if (error != 0 || !slot.context) support::fail_fast("the configuration thread ended without a configuration");
    return std::move(*slot.context);
}

}  // namespace

framework::AppContext context_thread_body(framework::AssetTable assets) { return build_app_context(std::move(assets)); }

void desktop_main() {
    framework::AppBuilder builder;
    builder.add_module(std::make_unique<framework::DialogModule>());
    builder.set_command_handler(vault_desktop::desktop_invoke_handler);
    builder.add_window_event_hook(vault_desktop::on_main_window_event);
    framework::AppContext context = build_context_on_own_thread(embedded_asset_table());
    builder.set_setup_hook(vault_desktop::setup_desktop);
    auto app = builder.build(std::move(context));
    // build takes the context by move, so the context cannot be used after this point.
    if (!app) support::fail_fast("桌面殼層啟動失敗: " + app.error());
    // The agent thread is never stopped, so its socket and lock file are removed here, at the normal end.
    app->run([](const framework::App&, framework::RunEvent& event) {
        // Only the exit event triggers removal; every other run event is ignored.
        if (event.kind() == framework::RunEventKind::exit) platform::remove_agent_endpoint_files();
    });
}

}  // namespace kivlomar
