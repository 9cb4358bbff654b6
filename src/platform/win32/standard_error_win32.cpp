#include "platform/standard_error.hpp"

#include <windows.h>

#include <cstdio>

namespace platform {

// Straight to the handle: the C runtime's text mode would turn each line feed into CR LF.
void write_standard_error(std::string_view text) noexcept {
    std::fflush(stderr);
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

}  // namespace platform
