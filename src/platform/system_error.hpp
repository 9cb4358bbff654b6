// A failure of an operating-system service, with the text the user sees.
#pragma once

#include <string>
#include <system_error>

namespace platform {

struct SystemError {
    std::error_code code;
    // The display text: the system's message, then " (os error N)"; or a text of our own where the
    // failure is not the system's (it then still carries the nearest system code).
    std::string text;
};

// "No such file or directory (os error 2)".
std::string display_text(std::error_code code);
SystemError system_error(std::error_code code);
// The error that errno holds now.
SystemError last_system_error();

}  // namespace platform
