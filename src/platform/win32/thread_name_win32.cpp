#include "platform/thread_name.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>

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

}  // namespace platform
