// Helpers the commands share for taking arguments and answering.
#pragma once

#include <optional>
#include <string_view>

#include "framework/command.hpp"

namespace vault_desktop {

// One argument the page sends; when it does not decode, the framework's text is answered and nothing
// is returned, so the command stops before its body.
template <class T>
std::optional<T> take_arg(framework::CommandRequest& request, std::string_view key) {
    auto value = request.template arg<T>(key);
    if (!value) {
        request.responder().reject_text(value.error());
        return std::nullopt;
    }
    return std::move(*value);
}

// The registered state a command takes as its shell-supplied argument `state`.
template <class T>
T* take_state(framework::CommandRequest& request) {
    auto state = request.template state<T>("state");
    if (!state) {
        request.responder().reject_text(state.error());
        return nullptr;
    }
    return *state;
}

inline void answer_null(framework::CommandRequest& request) { request.responder().resolve_json_text("null"); }

}  // namespace vault_desktop
