// The program's one fatal stop, for a broken invariant, exhausted memory or a start-up that cannot go on:
// one report on standard error that names the thread and the place, then gives the message, and the
// process ends at once through the system's fail-fast, without unwinding or clean-up. It is declared here,
// below every layer, so that the checks of the lowest one stop the same way as the rest of the program; the
// platform layer defines it (and every target that links support links that definition).
#pragma once

#include <source_location>
#include <string_view>

namespace support {

[[noreturn]] void fail_fast(std::string_view message,
                            std::source_location where = std::source_location::current()) noexcept;

}  // namespace support
