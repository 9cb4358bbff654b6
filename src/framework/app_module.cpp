/*
 * Answers the application-information commands of AppModule: package name and version, framework
 * version, identifier, bundle type, multi-window support, and listener bookkeeping. handle returns
 * false for a command it does not know, leaving the caller to answer "not found", and true
 * otherwise. Listeners are kept in a list under mutex_, so calls from several windows can register
 * and remove them.
 */
#include <algorithm>

#include "framework/app.hpp"
#include "framework/core_modules.hpp"
#include "framework/events.hpp"
#include "framework/module_support.hpp"

#ifndef KV_FRAMEWORK_VERSION
#error "the build gives the framework its version"
#endif

namespace framework {

bool AppModule::handle(CommandRequest& request) {
    const std::string_view command = module_command(request);
    auto& responder = request.responder();
    const AppContext& context = request.app().context();

    if (command == "version") responder.resolve(context.package_info.version.to_string());
    else if (command == "name") responder.resolve(context.package_info.name);
    else if (command == "framework_version") responder.resolve(KV_FRAMEWORK_VERSION);
    else if (command == "identifier") responder.resolve(context.config.identity.identifier);
    // The program runs as built, from no installer package.
    else if (command == "bundle_type") responder.resolve(nullptr);
    else if (command == "supports_multiple_windows") responder.resolve(true);
    else if (command == "register_listener" || command == "remove_listener") {
        // Listeners are kept per window. The framework raises no application event on this platform, so
        // a registered handler is never called; registering is still exact about what it kept.
        auto event = take_arg<std::string>(request, "event");
        // A missing argument ends the command with true, without an answer from this function.
        if (!event) return true;
        auto handler = take_arg<std::uint64_t>(request, "handler");
        if (!handler) return true;
        if (!is_valid_event_name(*event)) {
            responder.reject_text("invalid event name " + quoted_text(*event));
            return true;
        }
        const std::string& window = request.window().label();
        // A listener is identified by its window, event and handler together.
        const auto same = [&](const Listener& l) {
            return l.window == window && l.event == *event && l.handler == *handler;
        };
        bool removed = false;
        {
            std::lock_guard lock(mutex_);
            if (command == "register_listener") {
                // Registering the same triple twice keeps a single entry and still succeeds.
                if (std::ranges::none_of(listeners_, same)) listeners_.push_back({window, *event, *handler});
            } else {
                // Every matching entry is removed; only removing none is an error.
                removed = std::erase_if(listeners_, same) > 0;
            }
        }
        // The answer is sent after the lock is released.
        if (command == "remove_listener" && !removed)
            responder.reject_text("no listener " + std::to_string(*handler) + " for event " + quoted_text(*event));
        else responder.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace framework
