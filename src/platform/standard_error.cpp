#include "platform/standard_error.hpp"

#include <cstdio>

namespace platform {

void write_standard_error(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace platform
