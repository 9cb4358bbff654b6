/*
 * Implements the fatal stop: one report on standard error, then the process aborts at once.
 */
#include "support/fail_fast.hpp"

#include "platform/fatal_report.hpp"

#include <cstdlib>

namespace support {

void fail_fast(std::string_view message, std::source_location where) noexcept {
    platform::write_fatal_report(message, where);
    // std::abort runs no destructors or exit handlers, so the report above is the only output.
    std::abort();
}

}  // namespace support
