// Helpers the framework's modules share (framework-internal).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/command.hpp"

namespace framework {

// The command part of "plugin:<module>|<command>".
inline std::string_view module_command(const CommandRequest& request) {
    const std::string_view name = request.name();
    const auto bar = name.find('|');
    return bar == std::string_view::npos ? std::string_view{} : name.substr(bar + 1);
}

// A text from the page, cut short and written as a JSON string, for an error text.
inline std::string quoted_text(std::string_view text) {
    constexpr std::size_t limit = 100;
    std::string cut(text.substr(0, limit));
    if (text.size() > limit) cut += "...";
    return nlohmann::json(cut).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One argument; when it does not decode, its error is answered and nothing is returned.
template <class T>
std::optional<T> take_arg(CommandRequest& request, std::string_view key) {
    auto value = request.template arg<T>(key);
    if (!value) {
        request.responder().reject_text(value.error());
        return std::nullopt;
    }
    return std::move(*value);
}

}  // namespace framework
