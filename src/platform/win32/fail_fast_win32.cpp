#include "support/fail_fast.hpp"

#include "platform/fatal_report.hpp"

#include <windows.h>

namespace support {

namespace {

// __fastfail, which this toolchain's headers name but do not define: interrupt 0x29 with the code in ECX.
[[noreturn]] void system_fail_fast(unsigned code) {
    asm volatile("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
}

}  // namespace

void fail_fast(std::string_view message, std::source_location where) noexcept {
    platform::write_fatal_report(message, where);
    // Ends the process at once with STATUS_STACK_BUFFER_OVERRUN: no handler, no unwinding, no dialog.
    system_fail_fast(FAST_FAIL_FATAL_APP_EXIT);
}

}  // namespace support
