// A stand-in for a program that the tests start: writes the arguments it was given, one a line, to a file
// named after itself with ".ran" added, then ends.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t own[MAX_PATH];
    const std::wstring record = std::wstring(own, GetModuleFileNameW(nullptr, own, MAX_PATH)) + L".ran";
    std::string text;
    for (int i = 1; i < argc; ++i) {
        char buffer[4096];
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, buffer, sizeof buffer, nullptr, nullptr);
        text.append(buffer, n > 0 ? static_cast<std::size_t>(n - 1) : 0);
        text += '\n';
    }
    // Written under another name and renamed, so that a reader never sees half a record.
    const std::wstring part = record + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(part.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
