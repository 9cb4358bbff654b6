#include "platform/thread_name.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>

#include <algorithm>
#include <cwchar>

namespace platform {

namespace {

// Windows 10 1607 and later; looked up so that the program still starts where the system has no names.
template <class F>
F kernel32_function(const char* name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

}  // namespace

void set_current_thread_name(std::string_view name) {
    static const auto set = kernel32_function<SetDescription>("SetThreadDescription");
    if (set != nullptr) set(GetCurrentThread(), win32::to_wide(name).c_str());
}

std::string current_thread_name() {
    static const auto get = kernel32_function<GetDescription>("GetThreadDescription");
    if (get == nullptr) return {};
    wchar_t* name = nullptr;
    if (FAILED(get(GetCurrentThread(), &name))) return {};
    std::string text = win32::to_utf8(name);
    LocalFree(name);
    return text;
}

// The system hands the name over in memory of its own (LocalAlloc, which fails softly); it is converted
// straight into the caller's buffer.
std::size_t current_thread_name(std::span<char> out) noexcept {
    static const auto get = kernel32_function<GetDescription>("GetThreadDescription");
    if (get == nullptr || out.empty()) return 0;
    wchar_t* name = nullptr;
    if (FAILED(get(GetCurrentThread(), &name)) || name == nullptr) return 0;
    // The longest start of the name that fits, never half of a surrogate pair. Every unit takes a byte or
    // more, so no more units than bytes can fit.
    const std::size_t whole = std::wcslen(name);
    int units = static_cast<int>(std::min(whole, out.size()));
    if (units > 0 && static_cast<std::size_t>(units) < whole && IS_HIGH_SURROGATE(name[units - 1])) --units;
    int length = 0;
    while (units > 0) {
        length =
            WideCharToMultiByte(CP_UTF8, 0, name, units, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
        if (length > 0) break;
        --units;
        if (units > 0 && IS_HIGH_SURROGATE(name[units - 1])) --units;
    }
    LocalFree(name);
    return static_cast<std::size_t>(length);
}

}  // namespace platform
