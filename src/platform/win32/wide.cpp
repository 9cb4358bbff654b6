/*
 * Converts between UTF-8 and UTF-16 with two calls each: the first measures the result, the second
 * fills a string of exactly that length.
 */
#include "platform/win32/wide.hpp"

#include <windows.h>

namespace platform::win32 {

std::wstring to_wide(std::string_view text) {
    // Empty input returns at once, since a zero input length makes these conversions fail instead
    // of yielding nothing.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int wanted = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wanted), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wanted);
    return out;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int wanted = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(wanted), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), wanted, nullptr, nullptr);
    return out;
}

}  // namespace platform::win32
