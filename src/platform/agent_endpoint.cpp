#include "platform/agent_endpoint.hpp"

#include "platform/profile_folder.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <utility>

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

// Makes the missing folders down to `folder`, each with mode 0700.
support::expected<void, SystemError> make_folders(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) return {};
    if (errno != ENOENT) return fail_errno();
    std::string parent = parent_of(folder);
    if (parent != folder) {
        auto made = make_folders(parent);
        if (!made) return made;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno();
    return {};
}

// The socket's folder: ours, and writable by no one else, so no one else can replace what is in it.
support::expected<void, SystemError> ensure_private_folder(const std::string& folder) {
    auto made = make_folders(folder);
    if (!made) return made;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return fail_errno();
    if (!S_ISDIR(info.st_mode)) return fail_with(ENOTDIR, display_text(errno_code(ENOTDIR)));
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail_with(EACCES, "the folder " + folder + " is not private: it must belong to this user and be "
                                 "writable by no one else");
    return {};
}

// Serialises the check-and-replace of the socket between copies that start at the same moment; released
// when closed. The lock file stays: removing it would reopen the race.
support::expected<Fd, SystemError> lock_setup(const std::string& path) {
    Fd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return fail_errno();
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail_errno();
    }
    return lock;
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
    auto found = probe(address);
    if (!found) return Failure(std::move(found).error());
    if (*found == Probe::live) return fail_with(EADDRINUSE, "another agent is already serving " + path);
    if (*found == Probe::stale && ::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_errno();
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

bool peer_is_our_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return false;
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
    auto profile = profile_folder();
    if (!profile) return Failure(std::move(profile).error());
    return *profile + "/.pemvitra/agent/" + socket_name;
}

support::expected<AgentListener, SystemError> AgentListener::open(const asio::any_io_executor& executor,
                                                                  const std::string& path) {
    sockaddr_un address{};
    if (!fill_address(path, address)) return fail_with(ENAMETOOLONG, display_text(errno_code(ENAMETOOLONG)));
    auto acceptor = new_acceptor(executor);
    if (!acceptor) return Failure(acceptor.error());
    auto folder = ensure_private_folder(parent_of(path));
    if (!folder) return Failure(folder.error());
    auto setup_lock = lock_setup(path);
    if (!setup_lock) return Failure(std::move(setup_lock).error());
    auto cleared = clear_the_way(path, address);
    if (!cleared) return Failure(cleared.error());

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
    acceptor->assign(asio::local::stream_protocol(), fd.get(), assigned);
    if (assigned) {
        ::unlink(path.c_str());
        return Failure(system_error(assigned));
    }
    fd.release();
    return AgentListener(std::move(*acceptor), path, info.st_dev, info.st_ino);
}

AgentListener::AgentListener(asio::local::stream_protocol::acceptor acceptor, std::string path, dev_t device,
                             ino_t inode)
    : acceptor_(std::move(acceptor)), path_(std::move(path)), device_(device), inode_(inode) {}

AgentListener::AgentListener(AgentListener&& other) noexcept
    : acceptor_(std::move(other.acceptor_)),
      path_(std::exchange(other.path_, {})),
      device_(std::exchange(other.device_, 0)),
      inode_(std::exchange(other.inode_, 0)) {}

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
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device_ &&
        info.st_ino == inode_)
        ::unlink(path_.c_str());
    path_.clear();
}

asio::awaitable<support::expected<AgentListener::Socket, SystemError>> AgentListener::accept() {
    for (;;) {
        std::error_code error;
        Socket client = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            // A client that gave up before it was accepted is not a failure of the server.
            if (error == std::errc::connection_aborted || error == std::errc::interrupted ||
                error == std::errc::protocol_error)
                continue;
            co_return Failure(system_error(error));
        }
        if (peer_is_our_user(client.native_handle())) co_return std::move(client);
        // Another user's client: closed unserved as `client` goes.
    }
}

}  // namespace platform
