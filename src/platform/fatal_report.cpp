#include "platform/fatal_report.hpp"

#include "platform/standard_error.hpp"
#include "platform/thread_name.hpp"

#include <cstdio>
#include <string>

namespace platform {

void write_fatal_report(std::string_view message, std::source_location where) noexcept {
    std::string thread;
    try {
        thread = current_thread_name();
    } catch (...) {}
    char line[16];
    std::snprintf(line, sizeof line, "%u", static_cast<unsigned>(where.line()));
    const std::string_view pieces[] = {"thread '",
                                       thread.empty() ? std::string_view("<unnamed>") : thread,
                                       "' stopped at ",
                                       where.file_name(),
                                       ":",
                                       line,
                                       ": ",
                                       message,
                                       "\n"};
    for (const auto piece : pieces) write_standard_error(piece);
}

}  // namespace platform
