// The framework's own error texts (English; the page shows or ignores them).
#pragma once

#include <string>
#include <string_view>

namespace framework::texts {

// Commands, keys and labels are passed as they came from the page; the definitions quote and
// shorten them.
std::string command_not_found(std::string_view command);
std::string command_refused(std::string_view command);
std::string no_answer(std::string_view command);
std::string command_failed(std::string_view command, std::string_view reason);
// Only `reason` goes into the text unchanged.
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
std::string state_not_registered(std::string_view command, std::string_view key);
std::string window_gone(std::string_view label);
std::string window_not_found(std::string_view label);
std::string not_supported(std::string_view command);
std::string not_on_this_platform(std::string_view command);
// Takes no argument; its text never varies.
std::string no_channel_data();

}  // namespace framework::texts
