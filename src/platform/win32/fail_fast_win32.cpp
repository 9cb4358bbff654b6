#include "support/fail_fast.hpp"

#include "platform/standard_error.hpp"
#include "platform/thread_name.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

namespace support {

namespace {

// __fastfail, which this toolchain's headers name but do not define: interrupt 0x29 with the code in ECX.
[[noreturn]] void system_fail_fast(unsigned code) {
    asm volatile("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
}

}  // namespace

// The report is written piece by piece: the stop may be the answer to exhausted memory.
void fail_fast(std::string_view message, std::source_location where) noexcept {
    std::string thread;
    try {
        thread = platform::current_thread_name();
    } catch (...) {}
    char line[16];
    std::snprintf(line, sizeof line, "%u", static_cast<unsigned>(where.line()));
    platform::write_standard_error("thread '");
    platform::write_standard_error(thread.empty() ? std::string_view("<unnamed>") : std::string_view(thread));
    platform::write_standard_error("' stopped at ");
    platform::write_standard_error(where.file_name());
    platform::write_standard_error(":");
    platform::write_standard_error(line);
    platform::write_standard_error(": ");
    platform::write_standard_error(message);
    platform::write_standard_error("\n");
    // Ends the process at once with STATUS_STACK_BUFFER_OVERRUN: no handler, no unwinding, no dialog.
    system_fail_fast(FAST_FAIL_FATAL_APP_EXIT);
}

}  // namespace support
