#include "platform/files.hpp"

#include "platform/win32/symbolic_link.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <winioctl.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace platform {
namespace {

using Failure = support::unexpected<SystemError>;

Failure fail_last() { return Failure(last_system_error()); }
Failure fail_with(DWORD code) {
    return Failure(system_error(std::error_code(static_cast<int>(code), std::system_category())));
}
// The failure of one file among several: its text names the file.
Failure fail_at(DWORD code, const std::wstring& path) {
    auto error = system_error(std::error_code(static_cast<int>(code), std::system_category()));
    error.text += ": " + win32::to_utf8(path);
    return Failure(std::move(error));
}

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    // Closes now and reports the result, which for a written file is the last word on the write.
    bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE handle_;
};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Opens what the path names, links followed, for reading its attributes only (a folder too).
Handle open_for_attributes(const std::wstring& path) {
    return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

FileKind kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::other;
    return FileKind::regular;
}

support::expected<BY_HANDLE_FILE_INFORMATION, SystemError> information(const std::wstring& path) {
    Handle handle = open_for_attributes(path);
    if (!handle.valid()) return fail_last();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return fail_last();
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) info.dwFileAttributes |= FILE_ATTRIBUTE_DEVICE;
    return info;
}

// What a symbolic link names, as a path.
support::expected<std::wstring, SystemError> read_symbolic_link(const std::wstring& link) {
    Handle handle(CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return fail_last();
    unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD size = 0;
    if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data, &size, nullptr))
        return fail_last();
    return win32::symbolic_link_target(link, std::span(data, size));
}

// Six letters or digits; only uniqueness matters, the exclusive create does the rest.
std::string unique_ending() {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        static unsigned counter = 0;
        const auto seed = static_cast<unsigned long long>(GetTickCount64()) * 2654435761u + ++counter;
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string out;
    for (unsigned char c : random) out += letters[c % letters.size()];
    return out;
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
    out.append(name);
    return out;
}

std::string_view file_name_of(std::string_view path) {
    const auto separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

support::expected<std::vector<FolderEntry>, SystemError> list_folder(const std::string& path) {
    const std::wstring folder = win32::to_wide(path);
    std::wstring pattern = folder;
    if (pattern.empty() || !is_separator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return fail_last();
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string entry_name = win32::to_utf8(name);
        const std::string entry_path = join_path(path, entry_name);
        FolderEntry entry{entry_name, entry_path, kind_of(found.dwFileAttributes),
                          (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow};
        // A link is followed to what it names, as on every other path.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            auto info = information(win32::to_wide(entry_path));
            if (!info) continue;
            entry.kind = kind_of(info->dwFileAttributes);
            entry.size = (std::uint64_t{info->nFileSizeHigh} << 32) | info->nFileSizeLow;
        }
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

support::expected<FileKind, SystemError> file_kind(const std::string& path) {
    auto info = KV_TRY(information(win32::to_wide(path)));
    return kind_of(info.dwFileAttributes);
}

support::expected<std::string, SystemError> read_file(const std::string& path, std::size_t max_size) {
    Handle file(CreateFileW(win32::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail_last();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return fail_last();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail_with(ERROR_DIRECTORY);
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail_with(ERROR_INVALID_FUNCTION);
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > max_size) return fail_with(ERROR_FILE_TOO_LARGE);

    std::string content;
    char buffer[16384];
    // A file larger than memory is a failure like any other, not an exception out of the caller's command.
    try {
        content.reserve(static_cast<std::size_t>(size));
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return fail_last();
            if (n == 0) break;
            // The file may have grown since its size was read.
            if (content.size() + n > max_size) return fail_with(ERROR_FILE_TOO_LARGE);
            content.append(buffer, n);
        }
    } catch (const std::bad_alloc&) {
        return fail_with(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::length_error&) {
        return fail_with(ERROR_NOT_ENOUGH_MEMORY);
    }
    SecureZeroMemory(buffer, sizeof buffer);
    return content;
}

support::expected<void, SystemError> create_folders(const std::string& path) {
    if (path.empty()) return fail_with(ERROR_PATH_NOT_FOUND);
    const std::wstring wide = win32::to_wide(path);
    for (std::size_t end = 0; end != std::wstring::npos;) {
        end = wide.find_first_of(L"\\/", end + 1);
        const std::wstring part = wide.substr(0, end);
        // The drive ("C:"), a share's root, or a doubled separator: nothing to make.
        if (part.empty() || is_separator(part.back()) || (part.size() == 2 && part[1] == L':')) continue;
        if (CreateDirectoryW(part.c_str(), nullptr)) continue;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) return fail_with(error);
        // Something is there already (or we may not look into its parent): a folder lets us go on.
        auto info = information(part);
        if (!info) return fail_with(error);
        if (!(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail_with(ERROR_ALREADY_EXISTS);
    }
    return {};
}

support::expected<std::string, SystemError> resolve_links(const std::string& path) {
    std::wstring current = win32::to_wide(path);
    for (int hops = 0; hops <= 40; ++hops) {
        const DWORD attributes = GetFileAttributesW(current.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) return win32::to_utf8(current);
            return fail_with(error);
        }
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return win32::to_utf8(current);
        Handle target = open_for_attributes(current);
        if (!target.valid()) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return fail_with(error);
            // A link whose target does not exist yet: writing creates that target and keeps the link.
            current = KV_TRY(read_symbolic_link(current));
            continue;
        }
        std::wstring final_path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n =
                GetFinalPathNameByHandleW(target.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n == 0) return fail_last();
            if (n < final_path.size()) {
                final_path.resize(n);
                break;
            }
            final_path.resize(n + 1);
        }
        // "\\?\C:\..." to "C:\...", and "\\?\UNC\server\share" to "\\server\share".
        if (final_path.starts_with(L"\\\\?\\UNC\\")) final_path = L"\\\\" + final_path.substr(8);
        else if (final_path.starts_with(L"\\\\?\\")) final_path = final_path.substr(4);
        return win32::to_utf8(final_path);
    }
    return fail_with(ERROR_CANT_RESOLVE_FILENAME);
}

support::expected<PreparedFile, SystemError> prepare_replacement(const std::string& path, std::string_view bytes,
                                                                 const std::string& temporary_base) {
    // Only a file is replaced: a folder, or a device or pipe, is left alone rather than swapped for a file.
    const std::wstring wide = win32::to_wide(path);
    if (auto existing = information(wide)) {
        if (existing->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail_with(ERROR_ACCESS_DENIED);
        if (existing->dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return fail_with(ERROR_NOT_SUPPORTED);
        // The replacing rename refuses a read-only file: refused now, before any file of the caller's changes.
        if (existing->dwFileAttributes & FILE_ATTRIBUTE_READONLY) return fail_at(ERROR_ACCESS_DENIED, wide);
    }

    // Made before the temporary file exists, so that from its creation on any way out removes it; the
    // handle, made after it, is closed first (an open file, shared with no one, cannot be deleted).
    PreparedFile prepared(wide);
    Handle file;
    for (int attempt = 0; !file.valid(); ++attempt) {
        auto temporary = win32::to_wide(temporary_base + "." + unique_ending());
        // A new file inherits its folder's permissions, as every file the user makes there does.
        file = Handle(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid() && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)) return fail_last();
        if (file.valid()) prepared.temporary_ = std::move(temporary);
    }

    std::string_view rest = bytes;
    while (!rest.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file.get(), rest.data(), chunk, &n, nullptr)) return fail_last();
        if (n == 0) return fail_with(ERROR_WRITE_FAULT);
        rest.remove_prefix(n);
    }
    if (!FlushFileBuffers(file.get())) return fail_last();
    if (!file.close()) return fail_last();
    return prepared;
}

void PreparedFile::discard() noexcept {
    if (!temporary_.empty()) DeleteFileW(std::exchange(temporary_, {}).c_str());
}

support::expected<void, SystemError> PreparedFile::commit() { return commit_in_order(std::span(this, 1)); }

// MOVEFILE_WRITE_THROUGH returns once the rename is on the disk: there is no folder to flush afterwards.
support::expected<void, SystemError> commit_in_order(std::span<PreparedFile> files) {
    support::expected<void, SystemError> outcome;
    for (auto& file : files) {
        if (file.temporary_.empty()) continue;
        if (!MoveFileExW(file.temporary_.c_str(), file.path_.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            outcome = fail_at(GetLastError(), file.path_);
            break;
        }
        file.temporary_.clear();
    }
    for (auto& file : files) file.discard();
    return outcome;
}

support::expected<void, SystemError> replace_file(const std::string& path, std::string_view bytes,
                                                  const std::string& temporary_base) {
    auto prepared = KV_TRY(prepare_replacement(path, bytes, temporary_base));
    return prepared.commit();
}

}  // namespace platform
