#pragma once

#include <string_view>

namespace platform {

// Writes the bytes to standard error exactly as given (no line-end translation) and flushes them.
void write_standard_error(std::string_view text);

}  // namespace platform
