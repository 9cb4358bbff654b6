// The agent's socket: the first-instance rule, a stale socket left by a crashed copy, the fixed path.
#include "agent_fixture.hpp"

#include <dirent.h>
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
