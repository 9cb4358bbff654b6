// The report of the fatal stop, for both systems' support::fail_fast.
#pragma once

#include <source_location>
#include <string_view>

namespace platform {

// "thread 'NAME' stopped at FILE:LINE: MESSAGE" and a line feed on standard error, built on the stack (a
// very long message is cut) and written in one piece. It allocates nothing: the stop may be the answer to
// exhausted memory.
void write_fatal_report(std::string_view message, std::source_location where) noexcept;

}  // namespace platform
