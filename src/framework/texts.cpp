/*
 * Builds the framework's English error texts. Each name that comes from the page, such as a
 * command, key or label, passes through shown, which cuts it and writes it as a quoted JSON
 * string. Reasons given by the caller are appended as they stand.
 */
#include "framework/texts.hpp"

#include "framework/strict_json.hpp"

#include <nlohmann/json.hpp>

namespace framework::texts {
namespace {

// Names that come from the page are cut short and written as JSON strings, so that no control
// character or broken UTF-8 reaches a text.
std::string shown(std::string_view name) {
    // The cut counts bytes, so it may split a multibyte character; json_text then replaces the
    // broken tail with U+FFFD. A 150-byte name keeps its first 100 bytes plus "...".
    constexpr std::size_t limit = 100;
    std::string text(name.substr(0, limit));
    if (name.size() > limit) text += "...";
    // The result carries its own quotes and escapes: the name ab"c becomes "ab\"c".
    return json_text(nlohmann::json(text));
}

}  // namespace

std::string command_not_found(std::string_view command) { return "command " + shown(command) + " not found"; }

std::string command_refused(std::string_view command) {
    return "command " + shown(command) + " is not allowed for this page";
}

std::string no_answer(std::string_view command) { return "command " + shown(command) + " ended without an answer"; }

std::string command_failed(std::string_view command, std::string_view reason) {
    // The reason is neither quoted nor cut.
    return "command " + shown(command) + " failed: " + std::string(reason);
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid argument " + shown(key) + " for command " + shown(command) + ": " + std::string(reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
    // The key appears twice: as the faulty argument and again in the reason, e.g. invalid argument
    // "path" for command "x": missing required key "path".
    return invalid_argument(command, key, "missing required key " + shown(key));
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    return invalid_argument(command, key,
                            "expected a JSON object holding key " + shown(key) + " but received a bytes payload");
}

std::string state_not_registered(std::string_view command, std::string_view key) {
    return "state for argument " + shown(key) + " of command " + shown(command) + " is not registered";
}

std::string window_gone(std::string_view label) { return "window " + shown(label) + " no longer exists"; }

std::string window_not_found(std::string_view label) { return "window " + shown(label) + " not found"; }

std::string not_supported(std::string_view command) {
    return "command " + shown(command) + " is not supported by this application";
}

std::string not_on_this_platform(std::string_view command) {
    return "command " + shown(command) + " is not available on this platform";
}

// The one text without a name in it.
std::string no_channel_data() { return "no channel has data to fetch"; }

}  // namespace framework::texts
