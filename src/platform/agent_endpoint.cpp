#include "platform/agent_endpoint.hpp"

#include "platform/profile_folder.hpp"

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr const char* socket_name = "pemvitra-ssh-agent";

using Failure = support::unexpected<SystemError>;

std::error_code errno_code(int value) { return {value, std::system_category()}; }

Failure fail_with(int value, std::string text) { return Failure(SystemError{errno_code(value), std::move(text)}); }

Failure fail_errno() { return Failure(last_system_error()); }

// A file descriptor closed on release.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool fill_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool trusted_owner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// A folder on the way to ours must not let another user swap what it holds: it belongs to root or to us (so
// no one else can change its mode), and no one else may write in it, unless its sticky bit leaves renaming
// and removing an entry to the entry's owner (root or us: every entry is checked too).
bool guards_its_entries(const struct stat& folder) {
    return trusted_owner(folder.st_uid) && ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX));
}

Failure changeable_by_others(const std::string& path) {
    return fail_with(EACCES, "the path " + path + " can be changed by another user");
}

std::deque<std::string> components_of(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

support::expected<std::string, SystemError> read_link(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return fail_errno();
    if (static_cast<std::size_t>(length) == target.size())
        return fail_with(ENAMETOOLONG, display_text(errno_code(ENAMETOOLONG)));
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Walks to `folder` one entry at a time, never letting the system follow a link: every folder on the way
// must guard its entries, every link must belong to root or to us, and a link's target is walked the same
// way. Missing folders are made with mode 0700. Yields the folder's path with links resolved. No other user
// can then re-point or swap any step of the way between this check and our use.
support::expected<std::string, SystemError> walk_to_folder(const std::string& folder) {
    constexpr int max_links = 40;
    std::string start = folder;
    if (!start.starts_with('/')) {
        std::string cwd(PATH_MAX, '\0');
        if (::getcwd(cwd.data(), cwd.size()) == nullptr) return fail_errno();
        start = std::string(cwd.c_str()) + "/" + start;
    }
    std::deque<std::string> rest = components_of(start);
    std::string current = "/";
    int links = 0;
    while (!rest.empty()) {
        std::string name = std::move(rest.front());
        rest.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            current = parent_of(current);
            continue;
        }
        struct stat holder {};
        if (::lstat(current.c_str(), &holder) != 0) return fail_errno();
        if (!guards_its_entries(holder)) return changeable_by_others(current);

        std::string next = (current == "/" ? "" : current) + "/" + name;
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) {
            if (errno != ENOENT) return fail_errno();
            if (::mkdir(next.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno();
            if (::lstat(next.c_str(), &info) != 0) return fail_errno();
        }
        if (S_ISLNK(info.st_mode)) {
            if (!trusted_owner(info.st_uid)) return changeable_by_others(next);
            if (++links > max_links) return fail_with(ELOOP, display_text(errno_code(ELOOP)));
            auto target = KV_TRY(read_link(next));
            auto parts = components_of(target);
            rest.insert(rest.begin(), parts.begin(), parts.end());
            if (target.starts_with('/')) current = "/";
            continue;
        }
        if (!S_ISDIR(info.st_mode)) return fail_with(ENOTDIR, display_text(errno_code(ENOTDIR)));
        current = std::move(next);
    }
    return current;
}

// The socket's folder: ours, and writable by no one else, so no one else can replace what is in it; and no
// step of the way to it within another user's reach.
support::expected<void, SystemError> ensure_private_folder(const std::string& folder) {
    auto resolved = KV_TRY(walk_to_folder(folder));
    struct stat info {};
    if (::lstat(resolved.c_str(), &info) != 0) return fail_errno();
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail_with(EACCES, "the folder " + folder +
                                     " is not private: it must belong to this user and be "
                                     "writable by no one else");
    return {};
}

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

std::string lock_path_of(const std::string& path) { return path + ".lock"; }

struct SetupLock {
    Fd fd;
    FileId file;
};

enum class Create { yes, no };

// Serialises the check-and-replace of the socket between copies that start at the same moment; released
// when closed. The lock file is removed only under this lock, at the normal end of the copy that serves the
// socket; a copy that locked the file as it was being removed sees that the path no longer names it, and
// starts over.
support::expected<SetupLock, SystemError> lock_setup(const std::string& path, Create create = Create::yes) {
    const std::string lock_path = lock_path_of(path);
    for (;;) {
        const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create == Create::yes ? O_CREAT : 0);
        Fd lock(::open(lock_path.c_str(), flags, 0600));
        if (lock.get() < 0) return fail_errno();
        while (::flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return fail_errno();
        }
        struct stat held {
        }, named{};
        if (::fstat(lock.get(), &held) != 0) return fail_errno();
        if (::lstat(lock_path.c_str(), &named) == 0) {
            if (id_of(named) == id_of(held)) return SetupLock{std::move(lock), id_of(held)};
        } else if (errno != ENOENT) {
            return fail_errno();
        }
    }
}

// The files of the listeners this process has opened, for their removal at the normal end of the process.
// Never destroyed: threads that outlive main may still reach it.
struct EndpointFiles {
    std::string socket_path;
    FileId socket;
    FileId lock;
};

struct Registry {
    std::mutex mutex;
    std::vector<EndpointFiles> files;
};

Registry& registry() {
    static auto* the_registry = new Registry;
    return *the_registry;
}

bool path_names_socket(const std::string& path, FileId socket) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && id_of(info) == socket;
}

enum class Probe { live, stale, gone };

// Non-blocking: a blocking connect to a live listener whose queue is full would wait for room in it.
support::expected<Probe, SystemError> probe(const sockaddr_un& address) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail_errno();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return Probe::live;
    switch (errno) {
    case ECONNREFUSED: return Probe::stale;
    case ENOENT: return Probe::gone;
    case EAGAIN: return Probe::live;  // a listener whose queue is full
    default: return fail_errno();
    }
}

// The first-instance rule: nothing at the path, or a socket that no one listens on any more.
support::expected<void, SystemError> clear_the_way(const std::string& path, const sockaddr_un& address) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return fail_errno();
    }
    if (!S_ISSOCK(info.st_mode)) return fail_with(EEXIST, path + " exists and is not a socket");
    auto found = KV_TRY(probe(address));
    if (found == Probe::live) return fail_with(EADDRINUSE, "another agent is already serving " + path);
    if (found == Probe::stale && ::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_errno();
    return {};
}

// Asio makes its reactor with the first socket of a context and reports a failure there (no descriptors
// left) by throwing. Made before anything touches the path, so a failure leaves nothing behind.
support::expected<asio::local::stream_protocol::acceptor, SystemError> new_acceptor(
    const asio::any_io_executor& executor) {
    try {
        return asio::local::stream_protocol::acceptor(executor);
    } catch (const std::system_error& e) {
        return Failure(system_error(e.code()));
    }
}

// Asio gives system errors a category of its own, which no std::errc value compares equal to.
bool is_system_error(const std::error_code& error, std::initializer_list<int> values) {
    for (int value : values)
        if (error == std::error_code(value, asio::error::get_system_category())) return true;
    return false;
}

bool peer_is_our_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return false;
    return credentials.uid == ::geteuid();
}

}  // namespace

support::expected<std::string, SystemError> agent_socket_path() {
    if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"); runtime_dir != nullptr && runtime_dir[0] == '/') {
        std::string folder(runtime_dir);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder == "/") folder.clear();
        return folder + "/" + socket_name;
    }
    auto profile = KV_TRY(profile_folder());
    return profile + "/.pemvitra/agent/" + socket_name;
}

support::expected<AgentListener, SystemError> AgentListener::open(const asio::any_io_executor& executor,
                                                                  const std::string& path) {
    sockaddr_un address{};
    if (!fill_address(path, address)) return fail_with(ENAMETOOLONG, display_text(errno_code(ENAMETOOLONG)));
    auto acceptor = KV_TRY(new_acceptor(executor));
    KV_TRY(ensure_private_folder(parent_of(path)));
    auto setup_lock = KV_TRY(lock_setup(path));
    KV_TRY(clear_the_way(path, address));

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail_errno();
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EADDRINUSE) return fail_with(EADDRINUSE, "another agent is already serving " + path);
        return fail_errno();
    }
    // No client can connect before listen(), so the mode is right before anyone can reach the socket.
    struct stat info {};
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        SystemError error = last_system_error();
        ::unlink(path.c_str());
        return Failure(std::move(error));
    }

    std::error_code assigned;
    acceptor.assign(asio::local::stream_protocol(), fd.get(), assigned);
    if (assigned) {
        ::unlink(path.c_str());
        return Failure(system_error(assigned));
    }
    fd.release();
    {
        auto& files = registry();
        std::lock_guard guard(files.mutex);
        files.files.push_back({path, id_of(info), setup_lock.file});
    }
    return AgentListener(std::move(acceptor), path, info.st_dev, info.st_ino);
}

AgentListener::AgentListener(asio::local::stream_protocol::acceptor acceptor, std::string path, dev_t device,
                             ino_t inode)
    : acceptor_(std::move(acceptor)), path_(std::move(path)), device_(device), inode_(inode) {}

AgentListener::AgentListener(AgentListener&& other) noexcept
    : acceptor_(std::move(other.acceptor_)), path_(std::exchange(other.path_, {})),
      device_(std::exchange(other.device_, 0)), inode_(std::exchange(other.inode_, 0)) {}

AgentListener& AgentListener::operator=(AgentListener&& other) noexcept {
    if (this != &other) {
        remove_socket_file();
        acceptor_ = std::move(other.acceptor_);
        path_ = std::exchange(other.path_, {});
        device_ = std::exchange(other.device_, 0);
        inode_ = std::exchange(other.inode_, 0);
    }
    return *this;
}

AgentListener::~AgentListener() { remove_socket_file(); }

void AgentListener::remove_socket_file() {
    if (path_.empty()) return;
    std::error_code ignored;
    acceptor_.close(ignored);
    if (path_names_socket(path_, {device_, inode_})) ::unlink(path_.c_str());
    path_.clear();
}

void remove_agent_endpoint_files() {
    auto& files = registry();
    std::lock_guard guard(files.mutex);
    for (const auto& listener : files.files) {
        auto lock = lock_setup(listener.socket_path, Create::no);
        if (!lock) continue;
        if (path_names_socket(listener.socket_path, listener.socket)) ::unlink(listener.socket_path.c_str());
        if (lock->file == listener.lock) ::unlink(lock_path_of(listener.socket_path).c_str());
    }
    files.files.clear();
}

asio::awaitable<support::expected<AgentListener::Socket, SystemError>> AgentListener::accept() {
    constexpr auto first_pause = std::chrono::milliseconds(10);
    constexpr auto longest_pause = std::chrono::milliseconds(100);
    auto pause = first_pause;
    for (;;) {
        std::error_code error;
        Socket client = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            // A client that gave up before it was accepted is not a failure of the server.
            if (is_system_error(error, {ECONNABORTED, EINTR, EPROTO})) continue;
            // Descriptors or memory run short: they come back as clients leave (any local process of the
            // user can bring this about), so wait a little and accept again.
            if (is_system_error(error, {EMFILE, ENFILE, ENOBUFS, ENOMEM})) {
                asio::steady_timer timer(acceptor_.get_executor(), pause);
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
                pause = std::min(pause * 2, longest_pause);
                continue;
            }
            co_return Failure(system_error(error));
        }
        pause = first_pause;
        if (peer_is_our_user(client.native_handle())) co_return std::move(client);
        // Another user's client: closed unserved as `client` goes.
    }
}

}  // namespace platform
