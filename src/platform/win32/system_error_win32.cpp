#include "platform/system_error.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>

namespace platform {

namespace {

// The system's own message for a Win32 error code, in the user's language, without its final line end.
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return "Unknown error " + std::to_string(code);
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return win32::to_utf8(text);
}

}  // namespace

// Codes of the system category are Win32 error codes here (GetLastError, and what Asio reports).
std::string display_text(std::error_code code) {
    const std::string message =
        code.category() == std::system_category() ? system_message(static_cast<DWORD>(code.value())) : code.message();
    return message + " (os error " + std::to_string(code.value()) + ")";
}

SystemError system_error(std::error_code code) { return {code, display_text(code)}; }

SystemError last_system_error() {
    return system_error(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

}  // namespace platform
