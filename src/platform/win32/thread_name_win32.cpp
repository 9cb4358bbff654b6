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

// The calling thread's name in memory of the system's (LocalAlloc, which fails softly), or null.
wchar_t* thread_description() noexcept {
    static const auto get = kernel32_function<GetDescription>("GetThreadDescription");
    wchar_t* name = nullptr;
    if (get == nullptr || FAILED(get(GetCurrentThread(), &name))) return nullptr;
    return name;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    static const auto set = kernel32_function<SetDescription>("SetThreadDescription");
    if (set != nullptr) set(GetCurrentThread(), win32::to_wide(name).c_str());
}

std::string current_thread_name() {
    wchar_t* name = thread_description();
    if (name == nullptr) return {};
    std::string text = win32::to_utf8(name);
    LocalFree(name);
    return text;
}

// Converted straight into the caller's buffer: the longest start of the name that fits, never half of a
// surrogate pair. Every unit takes a byte or more, so no more units than bytes can fit.
std::size_t current_thread_name(std::span<char> out) noexcept {
    wchar_t* name = thread_description();
    if (name == nullptr) return 0;
    const std::size_t whole = std::wcslen(name);
    int length = 0;
    for (auto units = std::min(whole, out.size()); units > 0 && length == 0; --units) {
        if (units < whole && IS_HIGH_SURROGATE(name[units - 1])) continue;
        length = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(units), out.data(),
                                     static_cast<int>(out.size()), nullptr, nullptr);
    }
    LocalFree(name);
    return static_cast<std::size_t>(length);
}

}  // namespace platform
