// The stop for a state the code rules out (a table missing an entry, a switch missing a case): a silent
// default there would carry on with the wrong answer.
#pragma once

#include "support/fail_fast.hpp"

#include <source_location>
#include <string_view>

namespace support {

[[noreturn]] inline void unreachable(std::string_view what,
                                     std::source_location where = std::source_location::current()) noexcept {
    fail_fast(what, where);
}

}  // namespace support
