#include "platform/fail_fast.hpp"

#include "platform/thread_name.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

void fail_fast(std::string_view message, std::source_location where) {
    std::string thread = current_thread_name();
    if (thread.empty()) thread = "<unnamed>";
    std::fprintf(stderr, "thread '%s' stopped at %s:%u: %.*s\n", thread.c_str(), where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
