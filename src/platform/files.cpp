#include "platform/files.hpp"

#include "support/text.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using Failure = support::unexpected<SystemError>;

Failure fail_errno() { return Failure(last_system_error()); }
Failure fail_with(int code) { return Failure(system_error(std::error_code(code, std::system_category()))); }
// The failure of one file among several: its text names the file.
Failure fail_at(int code, const std::string& path) {
    auto error = system_error(std::error_code(code, std::system_category()));
    error.text += ": " + support::to_valid_utf8(path);
    return Failure(std::move(error));
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the result, which for a written file is the last word on the write.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    return FileKind::other;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

support::expected<void, SystemError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) return fail_with(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Six letters or digits; only uniqueness matters, the exclusive create does the rest.
std::string unique_ending() {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        const auto seed = static_cast<unsigned long>(::getpid()) * 2654435761u + ++counter;
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string out;
    for (unsigned char c : random) out += letters[c % letters.size()];
    return out;
}

// What is at the path, links followed. Where statx itself is refused (a sandbox's filter), stat tells the
// rest, without the attributes.
bool status_of(const std::string& path, struct statx& info) {
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_MODE, &info) == 0) return true;
    if (errno == ENOENT) return false;
    struct stat fallback {};
    if (::stat(path.c_str(), &fallback) != 0) return false;
    info = {};
    info.stx_mode = static_cast<std::uint16_t>(fallback.st_mode);
    info.stx_dev_major = major(fallback.st_dev);
    info.stx_dev_minor = minor(fallback.st_dev);
    return true;
}

// Whether something is mounted at the path (a container's bind mount of ~/.ssh/config, say). The mount may
// come from the same file system, so the device cannot tell; the mount-root attribute can. Kernels before 5.8
// do not report it, and there only a mount from another file system is seen.
bool is_mount_point(const std::string& path, const struct statx& info) {
    if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat folder {};
    return ::stat(parent_of(path).c_str(), &folder) == 0 &&
           folder.st_dev != makedev(info.stx_dev_major, info.stx_dev_minor);
}

// Why a rename over the file is certain to be refused, or 0: something mounted over it (EBUSY), or a file
// that may not be removed or replaced, immutable or append-only (EPERM).
int rename_refusal(const std::string& path, const struct statx& info) {
    if (is_mount_point(path, info)) return EBUSY;
    constexpr auto fixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if (info.stx_attributes_mask & info.stx_attributes & fixed) return EPERM;
    return 0;
}

// The folder's entry of a renamed file reaches the disk only when the folder is flushed. File systems
// that cannot flush a folder say so with EINVAL; there is nothing more to do on them.
support::expected<void, SystemError> flush_folder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail_errno();
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail_errno();
    return {};
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out.append(name);
    return out;
}

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

support::expected<std::vector<FolderEntry>, SystemError> list_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        auto error = last_system_error();
        ::close(fd);
        return Failure(std::move(error));
    }
    std::vector<FolderEntry> entries;
    // A read error ends the listing with what was read so far.
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(::dirfd(folder), entry->d_name, &info, 0) != 0) continue;
        entries.push_back({std::string(name), join_path(path, name), kind_of(info.st_mode),
                           static_cast<std::uint64_t>(info.st_size)});
    }
    ::closedir(folder);
    return entries;
}

support::expected<FileKind, SystemError> file_kind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail_errno();
    return kind_of(info.st_mode);
}

support::expected<std::string, SystemError> read_file(const std::string& path, std::size_t max_size) {
    // Non-blocking, so that opening a pipe whose writer never comes does not hang us.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail_errno();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail_errno();
    if (S_ISDIR(info.st_mode)) return fail_with(EISDIR);
    if (!S_ISREG(info.st_mode)) return fail_with(EINVAL);
    if (static_cast<std::uint64_t>(info.st_size) > max_size) return fail_with(EFBIG);

    std::string content;
    char buffer[16384];
    // A file larger than memory (a sparse one costs nothing on disk) is a failure like any other, not an
    // exception out of the caller's command.
    try {
        content.reserve(static_cast<std::size_t>(info.st_size));
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail_errno();
            }
            if (n == 0) break;
            // The file may have grown since fstat.
            if (content.size() + static_cast<std::size_t>(n) > max_size) return fail_with(EFBIG);
            content.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        return fail_with(ENOMEM);
    } catch (const std::length_error&) {
        return fail_with(ENOMEM);
    }
    ::explicit_bzero(buffer, sizeof buffer);
    return content;
}

support::expected<void, SystemError> create_folders(const std::string& path) {
    if (path.empty()) return fail_with(ENOENT);
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
        const std::string part = path.substr(0, end);
        if (part.empty() || part.back() == '/') continue;  // the root, or a doubled separator
        if (::mkdir(part.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return fail_errno();
        // Something is there already: a folder (or a link to one) lets us go on.
        auto kind = file_kind(part);
        if (!kind || *kind != FileKind::folder) return fail_with(EEXIST);
    }
    return {};
}

support::expected<std::string, SystemError> resolve_links(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            return fail_errno();
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return fail_errno();
        if (static_cast<std::size_t>(n) >= target.size()) return fail_with(ENAMETOOLONG);
        target.resize(static_cast<std::size_t>(n));
        current = target.starts_with('/') ? target : join_path(parent_of(current), target);
    }
    return fail_with(ELOOP);
}

support::expected<PreparedFile, SystemError> prepare_replacement(const std::string& path, std::string_view bytes,
                                                                 const std::string& temporary_base) {
    // A group- or world-writable ~/.ssh/config makes OpenSSH refuse it, and a replaced file keeps
    // whatever its owner chose; a new file is the user's alone.
    mode_t mode = 0600;
    bool keep_mode = false;
    struct statx existing {};
    if (status_of(path, existing)) {
        if (S_ISDIR(existing.stx_mode)) return fail_with(EISDIR);
        // A pipe or a device (a link to /dev/null, say) is not ours to replace: the rename would put a
        // plain file in its place.
        if (!S_ISREG(existing.stx_mode)) return fail_with(EINVAL);
        // Refused now, as the rename would refuse it, before any file of the caller's has changed.
        if (const int refusal = rename_refusal(path, existing)) return fail_at(refusal, path);
        mode = existing.stx_mode & 0777;
        keep_mode = true;
    }

    // Made before the temporary file exists, so that from its creation on any way out removes it.
    PreparedFile prepared(path);
    Fd fd;
    for (int attempt = 0; fd.get() < 0; ++attempt) {
        auto temporary = temporary_base + "." + unique_ending();
        fd = Fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0 && (errno != EEXIST || attempt >= 100)) return fail_errno();
        if (fd.get() >= 0) prepared.temporary_ = std::move(temporary);
    }

    if (keep_mode && ::fchmod(fd.get(), mode) != 0) return fail_errno();
    if (auto all = write_all(fd.get(), bytes); !all) return Failure(all.error());
    if (::fsync(fd.get()) != 0) return fail_errno();
    if (fd.close() != 0) return fail_errno();
    return prepared;
}

void PreparedFile::discard() noexcept {
    if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

support::expected<void, SystemError> PreparedFile::commit() { return commit_in_order(std::span(this, 1)); }

support::expected<void, SystemError> commit_in_order(std::span<PreparedFile> files) {
    support::expected<void, SystemError> outcome;
    std::vector<std::string> folders;
    for (auto& file : files) {
        if (file.temporary_.empty()) continue;
        if (::rename(file.temporary_.c_str(), file.path_.c_str()) != 0) {
            outcome = fail_at(errno, file.path_);
            break;
        }
        file.temporary_.clear();
        auto folder = parent_of(file.path_);
        if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
    }
    for (auto& file : files) file.discard();
    for (const auto& folder : folders) {
        auto flushed = flush_folder(folder);
        if (!flushed && outcome) outcome = std::move(flushed);
    }
    return outcome;
}

support::expected<void, SystemError> replace_file(const std::string& path, std::string_view bytes,
                                                  const std::string& temporary_base) {
    auto prepared = KV_TRY(prepare_replacement(path, bytes, temporary_base));
    return prepared.commit();
}

}  // namespace platform
