#pragma once

#include <string>
#include <string_view>

namespace platform {

// Names the calling thread as the system shows it (at most 15 bytes on Linux; longer names are cut).
void set_current_thread_name(std::string_view name);
// The calling thread's name, or an empty text when the system has none.
std::string current_thread_name();

}  // namespace platform
