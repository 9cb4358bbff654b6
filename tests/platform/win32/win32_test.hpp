// Small helpers of the Windows tests.
#pragma once

#include "process.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace win32_test {

// Wine has its own ways in a few places (the pipe flags it ignores); tests that depend on them say so.
inline bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A program built beside the running test program.
inline std::string sibling_program(const std::string& name) {
    wchar_t own[MAX_PATH];
    const DWORD size = GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring folder(own, size);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    std::string path;
    for (wchar_t c : folder) path += static_cast<char>(c);  // build folders are ASCII
    return path + name;
}

inline agent_test::ProcessResult run(const std::vector<std::string>& argv) { return agent_test::run_process(argv); }

}  // namespace win32_test
