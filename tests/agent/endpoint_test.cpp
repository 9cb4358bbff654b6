// The agent's socket: the first-instance rule, a stale socket left by a crashed copy, the fixed path.
#include "agent_fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace agent_test {
namespace {

using EndpointTest = AgentTest;

TEST_F(EndpointTest, ASecondAgentOnALivePathStopsAtOnce) {
    push(key_list(key_input(shared_key(KeyKind::ed25519), "e", "e")));
    struct stat before {};
    ASSERT_EQ(::lstat(agent_->socket_path().c_str(), &before), 0);

    auto second = run_process({KV_AGENT_PROBE, agent_->socket_path()}, {.timeout = std::chrono::seconds(20)});
    EXPECT_EQ(second.exit_code, 0) << "`running` must be false once the second agent has stopped";
    EXPECT_EQ(second.out, "");
    const std::string prefix = "SSH agent 無法啟動：";
    EXPECT_EQ(second.err.rfind(prefix, 0), 0u) << second.err;
    EXPECT_GT(second.err.size(), prefix.size() + 1);
    EXPECT_EQ(second.err.find('\n'), second.err.size() - 1) << "one line: " << second.err;

    // The first agent is untouched: same socket file, still serving.
    struct stat after {};
    ASSERT_EQ(::lstat(agent_->socket_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(agent_->running());
    auto reply = client().request(identities_request());
    ASSERT_TRUE(reply);
    EXPECT_EQ(identity_count(*reply), 1);
}

int open_descriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1;  // the listing's own
}

// Any local process of the user can use up the agent's descriptors by connecting many times; the agent
// waits that out and serves again once those clients have gone.
TEST_F(EndpointTest, RunningOutOfDescriptorsPassesWhenTheClientsLeave) {
    push(key_list(key_input(shared_key(KeyKind::ed25519), "e", "e")));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", agent_->socket_path().c_str());
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    constexpr int clients = 200;
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only system calls between fork and _exit: the parent has other threads.
        ::close(go[1]);
        char byte;
        if (::read(go[0], &byte, 1) != 1) ::_exit(2);
        for (int i = 0; i < clients; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        }
        ::read(go[0], &byte, 1);  // holds the connections until the test closes its end
        ::_exit(0);
    }
    ::close(go[0]);

    // The agent runs in this process: a low limit here leaves it room for a few of the clients only.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open_descriptors() + 20);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool running_while_out = agent_->running();
    ::close(go[1]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "2: no go, 3: no connection";

    EXPECT_TRUE(running_while_out);
    auto listed = run_process({"ssh-add", "-l"}, {.env = {"SSH_AUTH_SOCK=" + agent_->socket_path()}});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("(ED25519)"), std::string::npos) << listed.out;
    EXPECT_TRUE(agent_->running());
}

TEST(EndpointFileTest, AStaleSocketFileIsReplaced) {
    TempDir dir;
    const std::string path = dir.file("agent.sock");
    {
        // A socket bound and closed without removing its file: what a crashed agent leaves behind.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_FALSE(AgentClient(path).connected());

    RunningAgent agent(std::make_shared<FakeUi>(), path);
    ASSERT_TRUE(agent.started());
    EXPECT_TRUE(agent.running());
    AgentClient c(path);
    auto reply = c.request(identities_request());
    ASSERT_TRUE(reply);
    EXPECT_EQ(identity_count(*reply), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

bool has_thread_named(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string comm = read_text_file(tasks + "/" + entry->d_name + "/comm");
        if (comm == name + "\n") found = true;
    }
    ::closedir(dir);
    return found;
}

TEST(EndpointFileTest, TheProgramServesItsFixedPathOnTheThreadVaultAgent) {
    TempDir runtime_dir;
    const std::string path = runtime_dir.file("pemvitra-ssh-agent");
    BackgroundProcess agent({KV_AGENT_PROBE}, {"XDG_RUNTIME_DIR=" + runtime_dir.path()}, runtime_dir.file("log"));
    ASSERT_TRUE(agent.started());
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        up = AgentClient(path).connected();
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up) << read_text_file(runtime_dir.file("log"));
    auto reply = AgentClient(path).request(identities_request());
    ASSERT_TRUE(reply);
    EXPECT_EQ(framed(*reply), (Bytes{0, 0, 0, 5, 0x0C, 0, 0, 0, 0}));
    EXPECT_TRUE(has_thread_named(agent.pid(), "vault-agent"));
}

}  // namespace
}  // namespace agent_test
