// Files and folders as the SSH file services need them. Paths are the system's own: bytes on POSIX,
// UTF-8 on Windows.
#pragma once

#include "platform/system_error.hpp"
#include "support/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class FileKind { regular, folder, other };

struct FolderEntry {
    std::string name;  // the entry's name as the system gives it (not necessarily UTF-8)
    std::string path;  // the folder's path joined with the name
    FileKind kind;     // of what the entry names, links followed
    std::uint64_t size;
};

// The folder's entries in the order the system lists them, without "." and "..". An entry whose kind
// or size cannot be read (a dangling link, a name that vanished meanwhile) is left out.
support::expected<std::vector<FolderEntry>, SystemError> list_folder(const std::string& path);

// The kind of what the path names, links followed.
support::expected<FileKind, SystemError> file_kind(const std::string& path);

// The whole content of a regular file, links followed. Anything else is refused without being opened
// for long (a pipe is never waited on), and so is a file larger than `max_size` bytes.
support::expected<std::string, SystemError> read_file(const std::string& path, std::size_t max_size);

// Makes the folder and every missing parent, each private to the user (0700 on POSIX).
support::expected<void, SystemError> create_folders(const std::string& path);

// Where writing the path ends up: the path itself, or the end of the chain of links at it. A link whose
// target does not exist yet resolves to that target.
support::expected<std::string, SystemError> resolve_links(const std::string& path);

// New content for the file at a path (not a link), written whole to a temporary file beside it and already
// on the disk, waiting to replace the file. Nothing at the path changes until it is committed; dropped
// uncommitted, it removes its temporary file.
class PreparedFile {
public:
    PreparedFile(PreparedFile&& other) noexcept
        : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, {})) {}
    PreparedFile& operator=(PreparedFile&& other) noexcept {
        if (this != &other) {
            discard();
            path_ = std::move(other.path_);
            temporary_ = std::exchange(other.temporary_, {});
        }
        return *this;
    }
    PreparedFile(const PreparedFile&) = delete;
    PreparedFile& operator=(const PreparedFile&) = delete;
    ~PreparedFile() { discard(); }

    // Renames the new content over the file, and sees the folder's entry to the disk. Once committed or
    // discarded there is nothing left to commit, and committing again changes nothing.
    support::expected<void, SystemError> commit();
    // Removes the temporary file, leaving the file at the path as it is.
    void discard() noexcept;

private:
    friend support::expected<PreparedFile, SystemError> prepare_replacement(const std::string& path,
                                                                            std::string_view bytes,
                                                                            const std::string& temporary_base);
    friend support::expected<void, SystemError> commit_in_order(std::span<PreparedFile> files);

    // The system's own form of a path, so that neither committing nor discarding has to convert (and
    // allocate) on the way.
#ifdef _WIN32
    using NativePath = std::wstring;
#else
    using NativePath = std::string;
#endif
    explicit PreparedFile(NativePath path) : path_(std::move(path)) {}

    NativePath path_;
    NativePath temporary_;  // empty until the temporary file exists, and once committed or discarded
};

// Writes `bytes` to a new file named `temporary_base` and a unique ending, beside the file at `path`, with
// the replaced file's permissions (private ones, 0600, for a new file), and flushes it to the disk.
// Something other than a file at the path (a folder, a pipe, a device) is refused and left alone, and so is
// a file that the rename is certain to refuse: one with something mounted over it, or an immutable or
// append-only one, on Linux; a read-only one on Windows (that error's text names the file). A failure leaves no
// temporary file behind.
support::expected<PreparedFile, SystemError> prepare_replacement(const std::string& path, std::string_view bytes,
                                                                 const std::string& temporary_base);

// Renames each prepared file over its file in the given order, each rename reaching the disk (on POSIX by
// flushing each folder's entries once, after the renames).
// Files already committed or discarded are passed over. A failed rename ends it: the files renamed before
// it stay replaced, the rest are discarded, and the failure is returned, its text naming the file.
support::expected<void, SystemError> commit_in_order(std::span<PreparedFile> files);

// prepare_replacement and commit in one: a failure leaves the file as it was.
support::expected<void, SystemError> replace_file(const std::string& path, std::string_view bytes,
                                                  const std::string& temporary_base);

// `folder` and `name` with the system's separator between them.
std::string join_path(std::string_view folder, std::string_view name);

// The last piece of the path: what follows its last separator.
std::string_view file_name_of(std::string_view path);

}  // namespace platform
