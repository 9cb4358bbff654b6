// The stop for a state the code rules out (a table missing an entry, a switch missing a case): a silent
// default there would carry on with the wrong answer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace support {

// One report on standard error, then the process ends at once. Layers that may use the platform's
// fail_fast report the thread as well; this one is for the layers below it.
[[noreturn]] inline void unreachable(std::string_view what,
                                     std::source_location where = std::source_location::current()) {
    std::fprintf(stderr, "unreachable at %s:%u: %.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace support
