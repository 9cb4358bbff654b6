/*
 * Tests the listener that serves agent clients over a Unix socket: where its path comes from, what
 * it does with whatever already sits at that path, which folders it accepts, how it reports system
 * failures and how its files are removed. A fixture runs an io_context on its own thread inside a
 * fresh temporary folder. Tests open listeners on that executor and start accept as a coroutine
 * that hands its result to a future, while plain blocking client sockets connect from the test
 * thread. Tests that need a second user fork a child that drops to another uid, and they are
 * skipped unless run as root.
 */
#include "platform/agent_endpoint.hpp"
#include "platform/descriptor_limit.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <grp.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::AgentListener;

// The uid a forked child switches to when a test needs a client of another user; it also owns the
// folder that the folder-privacy test must refuse.
constexpr uid_t nobody = 65534;

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies size() + 1 bytes so that the terminating null lands in sun_path; callers pass paths
    // short enough to fit with it.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A plain client socket connected to `path`, or -1.
int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(path);
    // On a Unix stream socket, connect returns once the listener's queue holds the connection,
    // before accept runs, so a test may connect first and wait on the accept future afterwards.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket file that no one listens on, as a process that died leaves it.
void leave_stale_socket(const std::string& path) {
    // Binding creates the socket file, and closing without unlinking leaves that file on disk with
    // no listener behind it, so later connects to it are refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
}

mode_t mode_of(const std::string& path) {
    struct stat info {};
    // lstat rather than stat, so a symlink reports its own mode and not its target's; the
    // not-a-socket test relies on this for its link.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // If lstat fails, the zeroed info gives mode 0, so the checks that follow fail instead of
    // reading stale bits.
    return info.st_mode;
}

using Accepted = support::expected<AgentListener::Socket, platform::SystemError>;

// Runs on the I/O thread, waits for one client and passes the listener's result, value or error,
// to the promise; the shared_ptr copy keeps the promise alive for the coroutine's whole run.
asio::awaitable<void> accept_into(AgentListener& listener, std::shared_ptr<std::promise<Accepted>> promise) {
    promise->set_value(co_await listener.accept());
}

class AgentEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/agent-endpoint-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern then names the new folder, which is
        // private to its creator; each test gets its own.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/pemvitra-ssh-agent";
        // run() does not return while work_ exists, even with nothing queued, so the thread stays
        // up for accepts started later.
        io_thread_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        // Releasing the guard and stopping the context lets run() return, which the join needs;
        // the folder is removed only after the thread is gone.
        work_.reset();
        io_.stop();
        io_thread_.join();
        fs::remove_all(dir_);
    }

    support::expected<AgentListener, platform::SystemError> open(const std::string& path) {
        return AgentListener::open(io_.get_executor(), path);
    }

    // Starts accept on the I/O thread.
    std::future<Accepted> start_accept(AgentListener& listener) {
        auto promise = std::make_shared<std::promise<Accepted>>();
        auto future = promise->get_future();
        asio::co_spawn(io_, accept_into(listener, promise), asio::detached);
        return future;
    }

    asio::io_context io_;
    // Declared after io_ because it is built from io_'s executor, and members are initialized in
    // declaration order.
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread io_thread_;
    std::string dir_, path_;
};

template <class T>
bool ready(std::future<T>& future) {
    // Waits at most ten seconds, so a listener that never accepts fails the test instead of
    // hanging it.
    return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST_F(AgentEndpoint, ServesOurClientsFromAPrivateSocket) {
    // None of these folders exist yet; open must make each missing level with mode 0700 and the
    // socket with mode 0600.
    std::string path = dir_ + "/made/for/us/pemvitra-ssh-agent";
    {
        auto listener = open(path);
        ASSERT_TRUE(listener) << listener.error().text;
        EXPECT_TRUE(S_ISSOCK(mode_of(path)));
        EXPECT_EQ(mode_of(path) & 07777, 0600u);
        EXPECT_EQ(mode_of(dir_ + "/made/for/us") & 07777, 0700u);
        EXPECT_EQ(mode_of(dir_ + "/made") & 07777, 0700u);

        auto accepted = start_accept(*listener);
        int client = connect_to(path);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(ready(accepted));
        auto socket = accepted.get();
        ASSERT_TRUE(socket) << socket.error().text;
        // Two bytes written by the raw client must arrive on the accepted asio socket, which
        // proves that the socket is connected to that client.
        ASSERT_EQ(::write(client, "hi", 2), 2);
        char text[2];
        asio::read(*socket, asio::buffer(text));
        EXPECT_EQ(std::string(text, 2), "hi");
        ::close(client);
    }
    // The listener went out of scope at the closing brace, and destroying it must unlink the
    // socket file; symlink_status makes even a dangling entry count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the socket file outlived its listener";
}

TEST_F(AgentEndpoint, AStaleSocketIsReplaced) {
    // The leftover socket file has no listener behind it, so open must replace it and serve at the
    // same path.
    leave_stale_socket(path_);
    auto listener = open(path_);
    ASSERT_TRUE(listener) << listener.error().text;
    auto accepted = start_accept(*listener);
    int client = connect_to(path_);
    EXPECT_GE(client, 0);
    ASSERT_TRUE(ready(accepted));
    EXPECT_TRUE(accepted.get());
    ::close(client);
}

// The first-instance rule: a live listener at the path, ours or anyone's, refuses the second copy and
// keeps serving.
TEST_F(AgentEndpoint, ALiveListenerRefusesASecondCopy) {
    auto first = open(path_);
    ASSERT_TRUE(first) << first.error().text;
    auto second = open(path_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::address_in_use);
    EXPECT_EQ(second.error().text, "another agent is already serving " + path_);

    // The first listener must still accept after the refused attempt, so the failed open neither
    // unlinked nor rebound the live socket.
    auto accepted = start_accept(*first);
    int client = connect_to(path_);
    EXPECT_GE(client, 0);
    ASSERT_TRUE(ready(accepted));
    EXPECT_TRUE(accepted.get());
    ::close(client);

    // This listener is made with plain system calls, not through AgentListener, so open must
    // refuse any live listener at the path, not only one it made itself.
    std::string foreign_path = dir_ + "/other-agent";
    int foreign = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(foreign_path);
    ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(foreign, 1), 0);
    auto refused = open(foreign_path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "another agent is already serving " + foreign_path);
    EXPECT_TRUE(S_ISSOCK(mode_of(foreign_path)));
    ::close(foreign);
}

// A live listener whose queue of pending clients is full is still a live listener: the check must not wait
// for room in that queue.
TEST_F(AgentEndpoint, ABusyListenerWithAFullQueueRefusesWithoutWaiting) {
    std::string busy_path = dir_ + "/busy-agent";
    // Nonblocking, so a connect to the full queue fails at once with EAGAIN instead of blocking
    // the test.
    int busy = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(busy_path);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Backlog 0 makes the queue as small as the system allows. The loop below connects until the
    // system reports EAGAIN, and pending keeps those clients so that their connections stay
    // queued.
    ASSERT_EQ(::listen(busy, 0), 0);
    std::vector<int> pending;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            ::close(fd);
            break;
        }
        pending.push_back(fd);
    }

    // Should the check wait for room after all, make room after a while, so that the fault fails the test
    // instead of hanging it.
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false, had_to_make_room = false;
    // If open returns within ten seconds, the rescuer leaves untouched. Otherwise it drains the
    // queue with accept4 until it fails (busy is nonblocking), which would let a connect blocked
    // inside open go through.
    std::thread rescuer([&] {
        std::unique_lock lock(mutex);
        // The predicate form returns true even when opened was set before the wait began, so an
        // early open cannot be missed.
        if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return opened; })) return;
        had_to_make_room = true;
        for (int fd; (fd = ::accept4(busy, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            pending.push_back(fd);
    });
    auto refused = open(busy_path);
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that it cannot slip in between the rescuer's check of the
        // predicate and its wait.
        opened = true;
        changed.notify_all();
    }
    rescuer.join();

    // Read only after the join, when the rescuer can no longer write it.
    EXPECT_FALSE(had_to_make_room) << "the check waited for room in the listener's queue";
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "another agent is already serving " + busy_path);
    EXPECT_TRUE(S_ISSOCK(mode_of(busy_path)));
    for (int fd : pending) ::close(fd);
    ::close(busy);
}

// A regular file, a folder, a symlink and a fifo must each make open fail with file_exists and
// stay exactly as they were.
TEST_F(AgentEndpoint, SomethingThatIsNotASocketIsLeftAlone) {
    std::string file = dir_ + "/file", folder = dir_ + "/folder", link = dir_ + "/link", fifo = dir_ + "/fifo";
    std::ofstream(file) << "keep me";
    fs::create_directory(folder);
    leave_stale_socket(dir_ + "/stale-target");
    // The link points at a stale socket that open would replace if it followed the link; the last
    // check shows that the target survived.
    fs::create_symlink(dir_ + "/stale-target", link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const std::string& path : {file, folder, link, fifo}) {
        SCOPED_TRACE(path);
        mode_t before = mode_of(path);
        auto listener = open(path);
        ASSERT_FALSE(listener);
        EXPECT_EQ(listener.error().code, std::errc::file_exists);
        EXPECT_EQ(listener.error().text, path + " exists and is not a socket");
        // For the link, mode_of reads the link itself, so this also shows the link was not swapped
        // for a socket.
        EXPECT_EQ(mode_of(path), before);
    }
    std::ifstream kept(file);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_TRUE(S_ISSOCK(mode_of(dir_ + "/stale-target")));
}

TEST_F(AgentEndpoint, TheFolderMustBePrivate) {
    struct Case {
        std::string name;
        mode_t mode;
        uid_t owner;
        bool accepted;
    };
    // Read and execute bits for others are accepted, but any group or other write bit is refused,
    // and the sticky bit does not make a world-writable folder acceptable.
    std::vector<Case> cases = {
        {"private", 0700, ::geteuid(), true},
        {"readable-by-others", 0755, ::geteuid(), true},
        {"group-writable", 0770, ::geteuid(), false},
        {"world-writable", 0777, ::geteuid(), false},
        {"sticky-and-world-writable", 01777, ::geteuid(), false},
    };
    // Only root may give a folder to another user, so that case exists only then; chown to our own
    // euid in the other cases needs no privilege.
    if (::geteuid() == 0) cases.push_back({"owned-by-someone-else", 0700, nobody, false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = dir_ + "/" + c.name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // chmod after mkdir because the umask reduces mkdir's mode, while chmod sets the bits
        // exactly.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        // A gid of -1 leaves the group unchanged.
        ASSERT_EQ(::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        auto listener = open(folder + "/pemvitra-ssh-agent");
        EXPECT_EQ(listener.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(listener.error().text, "the folder " + folder +
                                                 " is not private: it must belong to this user and be writable by "
                                                 "no one else");
            // A refused folder must be left with no socket file in it.
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/pemvitra-ssh-agent")));
        }
    }
}

// A user id that no account has: the other local user of the tests below.
uid_t unused_uid() {
    // Starts at a fixed id and counts up until getpwuid finds no account with that id.
    uid_t user = 61000;
    while (::getpwuid(user) != nullptr) ++user;
    return user;
}

// Makes the link `link` to `target` as `user`, in a child process.
void symlink_as(uid_t user, const std::string& target, const std::string& link) {
    // Only the child changes identity, so the test process stays root for the steps that follow.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls between fork and _exit: the parent has other threads.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(2);
        ::_exit(::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child exit code of 2 means the identity change failed and 3 means the symlink call failed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "2: no setresuid, 3: no symlink";
}

// Every step of the way to the socket's folder, links included, must be out of other users' reach: no link
// or folder another user owns, no folder another user may write in without the sticky bit.
TEST_F(AgentEndpoint, NoStepOfTheWayMayBeChangedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    const uid_t other = unused_uid();
    // The folder from mkdtemp is 0700; opening it to 0755 lets the other user reach shared/ when
    // symlink_as makes a link there as that user.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string shared = dir_ + "/shared", ours = dir_ + "/ours", open_to_all = dir_ + "/open",
                      theirs = dir_ + "/theirs";
    // shared is world-writable with the sticky bit, ours is private, open_to_all is world-writable
    // without the sticky bit, and theirs is handed to the other user below.
    for (auto [folder, mode] : {std::pair{shared, 01777}, {ours, 0700}, {open_to_all, 0777}, {theirs, 0755}}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
    }
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    // Both rt folders are made by the test's own user, so only the folder that holds each one
    // differs.
    ASSERT_EQ(::mkdir((open_to_all + "/rt").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((theirs + "/rt").c_str(), 0700), 0);
    symlink_as(other, ours, shared + "/theirs-link");
    fs::create_symlink(ours, shared + "/our-link");
    fs::create_symlink(theirs + "/rt", dir_ + "/link-into-theirs");
    // A relative link's target is resolved against the folder holding the link, dir_, so this link
    // leads to ours.
    fs::create_symlink("ours", dir_ + "/relative-link");

    // refused_at is the step that open must name in its error, which may lie behind a link rather
    // than on the path as written.
    struct Case {
        std::string folder;
        std::string refused_at;  // empty when the folder is accepted
    } cases[] = {
        {shared + "/theirs-link", shared + "/theirs-link"},  // they can re-point it at a folder of theirs
        {open_to_all + "/rt", open_to_all},                  // they can rename ours away and put theirs there
        {theirs + "/rt", theirs},                            // they own the folder that holds ours
        {dir_ + "/link-into-theirs", theirs},                // a link of ours is walked like any path
        {shared + "/our-link", ""},
        {dir_ + "/relative-link", ""},
        {shared + "/made/for/us", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto listener = open(c.folder + "/pemvitra-ssh-agent");
        if (c.refused_at.empty()) {
            EXPECT_TRUE(listener) << listener.error().text;
            continue;
        }
        ASSERT_FALSE(listener);
        EXPECT_EQ(listener.error().code, std::errc::permission_denied);
        EXPECT_EQ(listener.error().text, "the path " + c.refused_at + " can be changed by another user");
        // Some refused paths lead into ours through links, so a refused open must leave neither
        // the socket nor its lock file there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(ours + "/pemvitra-ssh-agent")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(ours + "/pemvitra-ssh-agent.lock")));
    }
}

// The program's normal end: its agent thread still runs, so its listener is never destroyed.
TEST_F(AgentEndpoint, TheNormalEndRemovesTheSocketAndItsLockFile) {
    auto listener = open(path_);
    ASSERT_TRUE(listener) << listener.error().text;
    // open also makes a lock file next to the socket, named with a ".lock" suffix.
    ASSERT_TRUE(fs::exists(fs::symlink_status(path_ + ".lock")));
    // Called while the listener still lives, as at the program's normal end, and it must remove
    // both files.
    platform::remove_agent_endpoint_files();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_ + ".lock")));

    // Files that another copy made at the same paths meanwhile are not ours to remove.
    auto again = open(path_);
    ASSERT_TRUE(again) << again.error().text;
    // Made before ours go, so that they cannot take over ours' inode numbers.
    leave_stale_socket(dir_ + "/other-socket");
    std::ofstream(dir_ + "/other-lock") << "";
    // rename replaces the listener's files at these names in one step.
    fs::rename(dir_ + "/other-socket", path_);
    fs::rename(dir_ + "/other-lock", path_ + ".lock");
    platform::remove_agent_endpoint_files();
    EXPECT_TRUE(S_ISSOCK(mode_of(path_)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(path_ + ".lock")));
}

TEST_F(AgentEndpoint, SystemFailuresCarryTheSystemsText) {
    std::string blocker = dir_ + "/plain-file";
    std::ofstream(blocker) << "x";
    struct Case {
        std::string path;
        std::string text;
    } cases[] = {
        {blocker + "/pemvitra-ssh-agent", "Not a directory (os error 20)"},
        {dir_ + "/" + std::string(120, 'a'), "File name too long (os error 36)"},
    };
    for (const Case& c : cases) {
        auto listener = open(c.path);
        ASSERT_FALSE(listener);
        EXPECT_EQ(listener.error().text, c.text);
    }
}

// Leaves room for the lock file and the socket only, then opens with a fresh context, whose reactor is made
// with its first socket. Exits 0 when that is refused with the system's error.
[[noreturn]] void open_with_two_descriptors_left(const std::string& path) {
    asio::io_context fresh;
    // Lowers the limit to 64 and fills every free descriptor with /dev/null, then closes the last
    // two, so exactly two remain for open.
    rlimit bound{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &bound);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    ::close(taken.back());
    ::close(taken[taken.size() - 2]);
    auto listener = AgentListener::open(fresh.get_executor(), path);
    // _Exit ends the death-test child with no destructors or exit handlers; code 0 only when open
    // returned an error value with too_many_files_open.
    std::_Exit(!listener && listener.error().code == std::errc::too_many_files_open ? 0 : 1);
}

// Asio reports a reactor it cannot set up by throwing; open() must give that as a value too.
TEST_F(AgentEndpoint, RunningOutOfDescriptorsIsAFailureValue) {
    // The threadsafe style re-runs the test binary for the death test instead of forking this
    // process, which already runs io_thread_.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(open_with_two_descriptors_left(path_), ::testing::ExitedWithCode(0), "");
}

// The socket's own permissions already keep other users out; they are opened here so that a client of
// another user reaches the peer check.
TEST_F(AgentEndpoint, AClientOfAnotherUserIsClosedUnserved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    auto listener = open(path_);
    ASSERT_TRUE(listener) << listener.error().text;
    // 0711 lets other users pass through dir_ without listing it, and 0666 lets them connect to
    // the socket.
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    // Accept is started before the foreign client connects, so a correct listener takes that
    // client, closes it and keeps waiting.
    auto accepted = start_accept(*listener);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls between fork and _exit: the parent has other threads.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = address_of(path_);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        // With a ten-second receive timeout, a listener that keeps the foreign connection open
        // makes read fail with a timeout, which gives exit code 4 instead of a hang.
        timeval bound{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char byte;
        ssize_t got = ::read(fd, &byte, 1);
        ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no setuid, 3: no connect, 4: the foreign client was not closed";
    // The accept must still be pending once the child has ended, so the foreign connection was
    // closed without being returned.
    EXPECT_EQ(accepted.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the foreign client was handed out";

    int ours = connect_to(path_);
    ASSERT_GE(ours, 0);
    // The byte read back shows that accept returned our connection and not the foreign one.
    ASSERT_EQ(::write(ours, "u", 1), 1);
    ASSERT_TRUE(ready(accepted));
    auto socket = accepted.get();
    ASSERT_TRUE(socket) << socket.error().text;
    char byte = 0;
    asio::read(*socket, asio::buffer(&byte, 1));
    EXPECT_EQ(byte, 'u');
    ::close(ours);
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Capped at the hard limit, which setrlimit would not let the soft limit exceed.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    platform::raise_descriptor_limit();
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
    EXPECT_EQ(raised.rlim_max, saved.rlim_max);
}

// Sets or unsets environment variables for one scope.
class ScopedEnv {
public:
    // name_ keeps only the pointer, so the name must outlive the object; the old value is copied
    // because a later setenv may invalidate getenv's pointer. A null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Puts back the old value, or unsets the variable if it had none.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The home folder from the password database for the real uid, or an empty string when no entry
// exists; it is the expected base when HOME is unset or empty.
std::string password_home() {
    passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_dir : "";
}

TEST(AgentSocketPath, FromTheRuntimeFolderElseUnderTheProfile) {
    struct Case {
        const char* runtime_dir;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/run/user/1000", "/home/u", "/run/user/1000/pemvitra-ssh-agent"},
        {"/run/user/1000/", "/home/u", "/run/user/1000/pemvitra-ssh-agent"},
        {nullptr, "/home/u", "/home/u/.pemvitra/agent/pemvitra-ssh-agent"},
        {"", "/home/u", "/home/u/.pemvitra/agent/pemvitra-ssh-agent"},
        {"relative/dir", "/home/u", "/home/u/.pemvitra/agent/pemvitra-ssh-agent"},
        {nullptr, nullptr, password_home() + "/.pemvitra/agent/pemvitra-ssh-agent"},
        {nullptr, "", password_home() + "/.pemvitra/agent/pemvitra-ssh-agent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.runtime_dir ? c.runtime_dir : "<unset>") + " " + (c.home ? c.home : "<unset>"));
        // Both variables are restored at the end of each iteration, in the reverse order of
        // setting.
        ScopedEnv runtime_dir("XDG_RUNTIME_DIR", c.runtime_dir);
        ScopedEnv home("HOME", c.home);
        auto path = platform::agent_socket_path();
        ASSERT_TRUE(path) << path.error().text;
        EXPECT_EQ(*path, c.expected);
    }
}

}  // namespace
