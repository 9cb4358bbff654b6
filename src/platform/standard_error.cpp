#include "platform/standard_error.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <unistd.h>

namespace platform {

// Straight to the descriptor, in one write where the system takes it whole.
void write_standard_error(std::string_view text) noexcept {
    std::fflush(stderr);
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace platform
