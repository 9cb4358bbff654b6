// Checks of the program's own invariants that stay in every build (the program is built with NDEBUG, where
// assert() is compiled out). A broken invariant is a bug: the process makes its fatal stop at once.
#pragma once

#include "support/fail_fast.hpp"

// Stops the process when `condition` is false; `what`, a string literal, says which invariant broke.
#define KV_CHECK(condition, what)                                             \
    (__builtin_expect(static_cast<bool>(condition), 1) ? static_cast<void>(0) \
                                                       : ::support::fail_fast("check failed: " what))
