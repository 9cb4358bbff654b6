#include "platform/fail_fast.hpp"

#include "platform/standard_error.hpp"
#include "platform/thread_name.hpp"

#include <windows.h>

#include <string>

namespace platform {

namespace {

// __fastfail, which this toolchain's headers name but do not define: interrupt 0x29 with the code in ECX.
[[noreturn]] void system_fail_fast(unsigned code) {
    asm volatile("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
}

}  // namespace

void fail_fast(std::string_view message, std::source_location where) {
    std::string thread = current_thread_name();
    if (thread.empty()) thread = "<unnamed>";
    write_standard_error("thread '" + thread + "' stopped at " + where.file_name() + ":" +
                         std::to_string(where.line()) + ": " + std::string(message) + "\n");
    // Ends the process at once with STATUS_STACK_BUFFER_OVERRUN: no handler, no unwinding, no dialog.
    system_fail_fast(FAST_FAIL_FATAL_APP_EXIT);
}

}  // namespace platform
