#pragma once

#include <source_location>
#include <string_view>

namespace platform {

// The fatal stop: one report on standard error (thread, place, message), then the process ends at once
// without unwinding or clean-up.
[[noreturn]] void fail_fast(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace platform
