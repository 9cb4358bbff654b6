/*
 * Asks the shell for the user's profile folder and returns it as UTF-8, or the failure as a
 * SystemError.
 */
#include "platform/profile_folder.hpp"

#include "platform/win32/wide.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace platform {

support::expected<std::string, SystemError> profile_folder() {
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path);
    if (FAILED(result)) {
        CoTaskMemFree(path);
        // An HRESULT that wraps a Win32 error gives that code, so 0x80070002 reports error 2; any
        // other HRESULT is kept whole.
        const int code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<int>(result);
        return support::unexpected(system_error(std::error_code(code, std::system_category())));
    }
    std::string folder = win32::to_utf8(path);
    CoTaskMemFree(path);
    return folder;
}

}  // namespace platform
