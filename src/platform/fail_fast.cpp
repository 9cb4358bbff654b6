#include "support/fail_fast.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace support {

// Nothing here allocates: the stop may be the answer to exhausted memory.
void fail_fast(std::string_view message, std::source_location where) noexcept {
    char thread[64] = {};
    if (pthread_getname_np(pthread_self(), thread, sizeof thread) != 0 || thread[0] == '\0')
        std::snprintf(thread, sizeof thread, "<unnamed>");
    std::fprintf(stderr, "thread '%s' stopped at %s:%u: %.*s\n", thread, where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace support
