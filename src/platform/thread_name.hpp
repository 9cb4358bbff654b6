#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Names the calling thread as the system shows it (at most 15 bytes on Linux; longer names are cut).
void set_current_thread_name(std::string_view name);
// The calling thread's name, or an empty text when the system has none.
std::string current_thread_name();
// The same name in UTF-8, into `out` and cut to fit it (never inside a character); gives its length. It
// makes no allocation of its own, for the fatal stop, which may be the answer to exhausted memory.
std::size_t current_thread_name(std::span<char> out) noexcept;

}  // namespace platform
