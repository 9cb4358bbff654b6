/*
 * Keeps a registry of page event listeners and delivers native emits to them. Each listen call
 * carries an event name, the page's own handler number and a per-document token. handle stores one
 * Listener for it under the mutex and answers with a fresh id, which unlisten later removes. emit
 * copies the matching listeners under the lock, then calls each window's __DESKTOP__.__dispatch
 * outside it. The page script parses the payload text and runs the handler only when the token is
 * its own.
 */
#include "framework/events.hpp"

#include <glib.h>

#include <algorithm>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "framework/texts.hpp"

namespace framework {
namespace {

// Main world: `__DESKTOP__.listen(name, handler)` resolves to an async unlisten function; the native side
// delivers through `__DESKTOP__.__dispatch`. Each document names itself with a random token, so that
// listeners a previous document of the window left behind never reach this one's handlers.
constexpr const char* event_page_script = R"JS((() => {
  const desktop = window.__DESKTOP__;
  if (!desktop || Object.isFrozen(desktop) || desktop.listen) return;
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("-");
  const handlers = new Map();
  let next = 1;
  const listen = async (event, handler) => {
    const number = next++;
    handlers.set(number, handler);
    let id;
    try {
      id = await desktop.invoke("plugin:event|listen", { event: String(event), target: { kind: "Any" }, handler: number, page });
    } catch (error) { handlers.delete(number); throw error; }
    return async () => {
      if (!handlers.delete(number)) return;
      await desktop.invoke("plugin:event|unlisten", { event: String(event), eventId: id });
    };
  };
  const dispatch = (token, number, event, id, payload) => {
    if (token !== page) return;
    const handler = handlers.get(number);
    if (!handler) return;
    let value;
    try { value = JSON.parse(payload); } catch { return; }
    handler({ event, id, payload: value });
  };
  // A DOM event on the window from the native side, its detail a JSON value.
  const dom_event = (event, detail) => window.dispatchEvent(new CustomEvent(event, { detail }));
  Object.defineProperty(desktop, "listen", { value: listen, enumerable: true });
  Object.defineProperty(desktop, "__dispatch", { value: dispatch });
  Object.defineProperty(desktop, "__domEvent", { value: dom_event });
})();
)JS";

}  // namespace

bool is_valid_event_name(std::string_view name) {
    // Checking UTF-8 first lets the loop step one character at a time with g_utf8_next_char.
    // "app:ready/é" passes, while "a b" or "a.b" fails on the space or the dot.
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
    for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (!(g_unichar_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    }
    return true;
}

void dispatch_dom_event(const Window& window, std::string_view name, const nlohmann::json& detail) {
    window.call_page("__DESKTOP__.__domEvent", {std::string(name), detail});
}

support::expected<void, std::string> emit_event(const App& app, std::string_view name, const nlohmann::json& payload) {
    // The module is looked up by name and its class is checked. Without an event module of this
    // class, the caller gets an error text.
    auto* module = dynamic_cast<EventModule*>(app.module("event"));
    if (module == nullptr) return support::unexpected(std::string("the event module is not part of the application"));
    return module->emit(app, name, payload);
}

support::expected<void, std::string> EventModule::emit(const App& app, std::string_view event,
                                                       const nlohmann::json& payload, std::string_view only_window) {
    if (!is_valid_event_name(event))
        return support::unexpected("invalid event name " + json_text(nlohmann::json(std::string(event))));
    // The payload is serialised once for all listeners and sent as a string, which the page's
    // dispatch parses with JSON.parse.
    const std::string text = json_text(payload);
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        // Matching listeners are copied under the lock and the pages are called after it is
        // released. This keeps window calls outside the critical section.
        for (const auto& listener : listeners_)
            if (listener.event == event && (only_window.empty() || listener.window == only_window))
                targets.push_back(listener);
    }
    for (const auto& listener : targets) {
        auto window = app.get_window(listener.window);
        // A listener whose window no longer exists is skipped, but it stays in the list.
        if (!window) continue;
        window->call_page("__DESKTOP__.__dispatch",
                          {listener.page, listener.handler, std::string(event), listener.id, text});
    }
    return {};
}

std::string EventModule::page_script() const { return event_page_script; }

bool EventModule::handle(CommandRequest& request) {
    const std::string& name = request.name();
    // For "plugin:event|listen" this leaves "listen". A name without "|" gives npos + 1, which
    // wraps to 0, so the whole name is compared.
    const std::string_view command = std::string_view(name).substr(name.find('|') + 1);
    auto& responder = request.responder();
    const auto refuse = [&](std::string_view text) {
        responder.reject_text(text);
        return true;
    };
    // Every command uses the event argument, so it is decoded once up front. Each branch rejects
    // with its error only when it needs the value, and an unknown command still returns false.
    auto event = request.arg<std::string>("event");

    if (command == "listen") {
        if (!event) return refuse(event.error());
        auto handler = request.arg<std::uint64_t>("handler");
        if (!handler) return refuse(handler.error());
        auto page = request.arg<std::string>("page");
        if (!page) return refuse(page.error());
        if (!is_valid_event_name(*event)) return refuse("invalid event name");
        const std::string& window = request.window().label();
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            // A window shows one document at a time: listeners of any other document are left over.
            std::erase_if(listeners_, [&](const Listener& l) { return l.window == window && l.page != *page; });
            // Ids start at 1 and grow under the lock, so each registration gets a distinct id.
            id = next_id_++;
            listeners_.push_back({window, *page, *event, id, *handler});
        }
        responder.resolve(id);
        return true;
    }
    if (command == "unlisten") {
        if (!event) return refuse(event.error());
        auto id = request.arg<std::uint64_t>("eventId");
        if (!id) return refuse(id.error());
        {
            std::lock_guard lock(mutex_);
            // Both the id and the event must match. An id that matches nothing is not an error,
            // and the call still resolves with null.
            std::erase_if(listeners_, [&](const Listener& l) { return l.id == *id && l.event == *event; });
        }
        responder.resolve(nullptr);
        return true;
    }
    if (command == "emit" || command == "emit_to") {
        if (!event) return refuse(event.error());
        // A missing or null payload is sent as JSON null.
        auto payload = request.arg<std::optional<nlohmann::json>>("payload");
        if (!payload) return refuse(payload.error());
        std::string only_window;
        if (command == "emit_to") {
            auto target = request.arg<nlohmann::json>("target");
            if (!target) return refuse(target.error());
            // The target may be any JSON value. Only an object with a string label narrows
            // delivery to that window. Anything else, such as {kind: "Any"}, leaves only_window
            // empty, so every window receives the event.
            if (target->is_object() && target->contains("label") && (*target)["label"].is_string())
                only_window = (*target)["label"].get<std::string>();
        }
        auto done = emit(request.app(), *event, payload->value_or(nullptr), only_window);
        if (!done) return refuse(done.error());
        responder.resolve(nullptr);
        return true;
    }
    return false;
}

}  // namespace framework
