#pragma once

#include <string_view>

namespace platform {

// Writes the bytes to standard error exactly as given (no line-end translation), after whatever the C
// library still holds for it, in one write of the system's where it takes them whole.
void write_standard_error(std::string_view text) noexcept;

}  // namespace platform
