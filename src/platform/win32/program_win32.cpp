#include "platform/program.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>

#include <vector>

namespace platform {
namespace {

// One argument quoted so that the program's C runtime (CommandLineToArgvW's rules) reads it back unchanged.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring system_folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH];
    const UINT n = get(folder, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(folder, n) : std::wstring();
}

// A name without a folder is looked for in the folders of PATH, then the system folders, with ".exe" added
// when it has no extension; never in the current folder, where anyone who can write there could put a
// program of that name.
support::expected<std::wstring, SystemError> locate(const std::wstring& program) {
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
    std::vector<std::wstring> folders;
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    if (size > 0) path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (!folder.empty()) folders.push_back(std::move(folder));
        start = end + 1;
    }
    folders.push_back(system_folder(GetSystemDirectoryW));
    folders.push_back(system_folder(GetWindowsDirectoryW));
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        wchar_t found[MAX_PATH];
        const DWORD n = SearchPathW(folder.c_str(), program.c_str(), L".exe", MAX_PATH, found, nullptr);
        if (n > 0 && n < MAX_PATH && !(GetFileAttributesW(found) & FILE_ATTRIBUTE_DIRECTORY))
            return std::wstring(found, n);
    }
    return support::unexpected(system_error(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())));
}

}  // namespace

// No handle of ours is inherited; the program gets the system's default settings.
support::expected<void, SystemError> start_program(const std::string& program, std::span<const std::string> arguments) {
    auto located = KV_TRY(locate(win32::to_wide(program)));
    std::wstring line;
    append_argument(line, win32::to_wide(program));
    for (const auto& argument : arguments) {
        line += L' ';
        append_argument(line, win32::to_wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(located.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return support::unexpected(last_system_error());
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
}

}  // namespace platform
