// Starting another program.
#pragma once

#include "platform/system_error.hpp"
#include "support/expected.hpp"

#include <span>
#include <string>

namespace platform {

// Starts `program`, found on the search path, with `arguments` (after the program's own name) and
// without waiting for it: no shell in between, the standard input and outputs shared, no other
// descriptor or handle of ours inherited. A program that cannot be started (not found, not executable)
// is reported here. What the program does once started is not followed, and it leaves nothing behind
// when it ends.
support::expected<void, SystemError> start_program(const std::string& program, std::span<const std::string> arguments);

}  // namespace platform
