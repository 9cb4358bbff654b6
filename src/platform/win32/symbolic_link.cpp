#include "platform/win32/symbolic_link.hpp"

#include <windows.h>

#include <cstring>

namespace platform::win32 {

namespace {

support::unexpected<SystemError> fail_with(DWORD code) {
    return support::unexpected(system_error(std::error_code(static_cast<int>(code), std::system_category())));
}

// The documented layout of a symbolic link's reparse data up to its name buffer, which holds the substitute
// and print names as UTF-16 text at the offsets given (in bytes, from the buffer's start).
struct SymbolicLinkHeader {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
    ULONG flags;
};
static_assert(sizeof(SymbolicLinkHeader) == 20);

constexpr ULONG relative_flag = 1;  // SYMLINK_FLAG_RELATIVE

}  // namespace

support::expected<std::wstring, SystemError> symbolic_link_target(std::wstring_view link,
                                                                  std::span<const unsigned char> reparse_data) {
    SymbolicLinkHeader header{};
    if (reparse_data.size() < sizeof header) return fail_with(ERROR_INVALID_REPARSE_DATA);
    std::memcpy(&header, reparse_data.data(), sizeof header);
    if (header.tag != IO_REPARSE_TAG_SYMLINK) return fail_with(ERROR_FILE_NOT_FOUND);
    const auto names = reparse_data.subspan(sizeof header);
    if (std::size_t{header.substitute_offset} + header.substitute_length > names.size() ||
        header.substitute_length % sizeof(wchar_t) != 0 || header.substitute_length == 0)
        return fail_with(ERROR_INVALID_REPARSE_DATA);
    std::wstring target(header.substitute_length / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), names.data() + header.substitute_offset, header.substitute_length);

    if (header.flags & relative_flag) {
        if (target.starts_with(L'\\')) {
            if (link.size() >= 2 && link[1] == L':') return std::wstring(link.substr(0, 2)) + target;
            return target;
        }
        const auto separator = link.find_last_of(L"\\/");
        if (separator == std::wstring_view::npos) return target;
        return std::wstring(link.substr(0, separator + 1)) + target;
    }
    if (!target.starts_with(L"\\??\\")) return target;
    // "\??\C:\..." is "C:\..." and "\??\UNC\server\share\..." is "\\server\share\..."; any other (a volume by its
    // name) keeps the form that names it whole, "\\?\...".
    if (target.size() >= 6 && target[5] == L':') return target.substr(4);
    if (target.starts_with(L"\\??\\UNC\\")) return L"\\\\" + target.substr(8);
    return L"\\\\?\\" + target.substr(4);
}

}  // namespace platform::win32
