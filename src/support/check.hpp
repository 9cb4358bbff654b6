// Checks of the program's own invariants that stay in every build (the program is built with NDEBUG, where
// assert() is compiled out). A broken invariant is a bug: the report goes to standard error and the process
// stops at once, as platform::fail_fast does; support sits below the platform and so calls abort() itself.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace support {

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace support

// Stops the process when `condition` is false; `what` says which invariant broke.
#define KV_CHECK(condition, what)                                             \
    (__builtin_expect(static_cast<bool>(condition), 1) ? static_cast<void>(0) \
                                                       : ::support::check_failed(what, __FILE__, __LINE__))
