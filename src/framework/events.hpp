// Application events: the pages register listeners through the event module ("plugin:event|listen"), and
// the native side emits to every listener.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/module.hpp"
#include "support/expected.hpp"

namespace framework {

class App;
class Window;

// Letters and digits (in the Unicode sense), "-", "/", ":" and "_"; not empty.
bool is_valid_event_name(std::string_view name);

// Delivers the payload to every listener of the event in every web view. Any thread. Fails for a name
// outside the event alphabet; delivery itself is not awaited.
support::expected<void, std::string> emit_event(const App& app, std::string_view name, const nlohmann::json& payload);

// Dispatches a DOM `CustomEvent` named `name` with `detail` on the window of the page in `window`; any
// thread. Goes with the event module's deliveries, in order, and like them compiles nothing per event.
void dispatch_dom_event(const Window& window, std::string_view name, const nlohmann::json& detail);

class EventModule final : public Module {
public:
    std::string_view name() const override { return "event"; }
    std::string page_script() const override;
    bool handle(CommandRequest& request) override;

    support::expected<void, std::string> emit(const App& app, std::string_view event, const nlohmann::json& payload,
                                              std::string_view only_window = {});

private:
    struct Listener {
        std::string window;
        std::string page;  // the listening document's own token
        std::string event;
        std::uint64_t id;
        std::uint64_t handler;  // the page's own number for its callback
    };

    std::mutex mutex_;
    std::vector<Listener> listeners_;
    std::uint64_t next_id_ = 1;
};

}  // namespace framework
