// The agent against OpenSSH's own clients: ssh-add, ssh-keygen -Y sign/verify, and ssh into a real sshd.
#include "agent_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace agent_test {
namespace {

using OpensshTest = AgentTest;

// Splits on '\n' and drops the separators. A final newline adds no empty last line, so "a\nb\n"
// gives {"a", "b"} and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// ssh-add exits 1 with a fixed message when the agent holds no keys. With keys pushed, -l and -L
// must print them in push order, with each pushed name where a key file's comment would be.
TEST_F(OpensshTest, SshAddListsThePushedKeysInOrderWithTheirNames) {
    const std::string sock = "SSH_AUTH_SOCK=" + agent_->socket_path();
    auto empty = run_process({"ssh-add", "-l"}, {.env = {sock}});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.out, "The agent has no identities.\n");

    // The kinds are in no sorted order and one name is not ASCII, so the listing must follow push
    // order and carry names through unchanged.
    const std::vector<std::pair<KeyKind, std::string>> pushed{{KeyKind::rsa2048, "deploy key"},
                                                              {KeyKind::ed25519, "筆電"},
                                                              {KeyKind::ecdsa_p384, "p384"},
                                                              {KeyKind::ecdsa_p521, "p521"},
                                                              {KeyKind::ecdsa_p256, "p256"}};
    std::vector<vault_agent::KeyInput> keys;
    std::string expected_l, expected_big_l;
    for (const auto& [kind, name] : pushed) {
        const auto& key = shared_key(kind);
        keys.push_back(key_input(key, "id-" + name, name));
        // ssh-keygen prints "bits fingerprint comment (TYPE)"; the agent's comment is the name instead.
        std::string line = run_process({"ssh-keygen", "-l", "-f", key.public_path}).out;
        // Replaces the key file's "own comment" text with the pushed name, so the line matches
        // what ssh-add -l prints for the agent's copy of the same key.
        line.replace(line.find("own comment"), std::string("own comment").size(), name);
        expected_l += line;
        // For -L, the agent prints the public line followed by the name as its comment.
        expected_big_l += key.public_line + " " + name + "\n";
    }
    push(std::move(keys));

    auto listed = run_process({"ssh-add", "-l"}, {.env = {sock}});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, expected_l);
    auto public_keys = run_process({"ssh-add", "-L"}, {.env = {sock}});
    EXPECT_EQ(public_keys.exit_code, 0) << public_keys.err;
    EXPECT_EQ(public_keys.out, expected_big_l);
    // One line per pushed key, so no key is listed twice or left out.
    EXPECT_EQ(lines_of(public_keys.out).size(), pushed.size());
}

// Runs once per key kind in the instantiation below, and each instance is named with kind_label().
class SshKeygenSignTest : public AgentTest, public ::testing::WithParamInterface<KeyKind> {};

TEST_P(SshKeygenSignTest, SignsThroughTheAgentAndVerifies) {
    const auto& key = shared_key(GetParam());
    push(key_list(key_input(key, "the-id", "the name")));
    // Only the public half lies here: ssh-keygen must ask the agent.
    const std::string pub = dir_.file("signer.pub");
    write_text_file(pub, key.public_line + "\n");
    const std::string message = dir_.file("message.txt");
    write_text_file(message, "a message signed by the agent\n");
    const std::vector<std::string> env{"SSH_AUTH_SOCK=" + agent_->socket_path()};

    // SSH_AUTH_SOCK points at the agent, and ssh-keygen writes the signature to message.txt.sig
    // beside the message.
    auto signed_ = run_process({"ssh-keygen", "-Y", "sign", "-f", pub, "-n", "file", message}, {.env = env});
    // The agent lists P-521 keys but cannot sign with them, so signing must fail and no use may be
    // reported.
    if (GetParam() == KeyKind::ecdsa_p521) {
        EXPECT_NE(signed_.exit_code, 0);
        EXPECT_TRUE(ui_->notices().empty());
        return;
    }
    ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
    // Exactly one notice, because there was exactly one signature, and it is reported under the
    // pushed id.
    ASSERT_EQ(ui_->notices().size(), 1u);
    EXPECT_EQ(ui_->notices()[0].id, "the-id");

    const std::string allowed = dir_.file("allowed_signers");
    // Each allowed_signers line holds a principal and then a public key; -I must name that same
    // principal.
    write_text_file(allowed, "signer@example " + key.public_line + "\n");
    // Verification gets no SSH_AUTH_SOCK and reads the message on stdin, so it checks only the
    // .sig file against the public key.
    auto verified = run_process(
        {"ssh-keygen", "-Y", "verify", "-f", allowed, "-I", "signer@example", "-n", "file", "-s", message + ".sig"},
        {.input = read_text_file(message)});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    // A changed message no longer verifies, so the check above means something.
    auto tampered = run_process(
        {"ssh-keygen", "-Y", "verify", "-f", allowed, "-I", "signer@example", "-n", "file", "-s", message + ".sig"},
        {.input = "another message\n"});
    EXPECT_NE(tampered.exit_code, 0);
}

// P-521 is included so that the refusal branch in the test runs too.
INSTANTIATE_TEST_SUITE_P(Kinds, SshKeygenSignTest,
                         ::testing::Values(KeyKind::ed25519, KeyKind::ecdsa_p256, KeyKind::ecdsa_p384, KeyKind::rsa2048,
                                           KeyKind::ecdsa_p521),
                         [](const auto& info) { return kind_label(info.param); });

// Binding port 0 on loopback lets the kernel pick a free port, which getsockname() reads back. The
// socket is closed before returning, so sshd can bind the port. It returns -1 if bind or
// getsockname fails.
int free_local_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// True once something accepts a TCP connection on the loopback port; the test polls this to know
// when sshd is listening.
bool port_answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class SshLoginTest : public AgentTest, public ::testing::WithParamInterface<KeyKind> {};

TEST_P(SshLoginTest, LogsInToSshdWithOnlyTheAgent) {
    if (::geteuid() != 0) GTEST_SKIP() << "sshd with a temporary configuration needs root here";
    if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "no /usr/sbin/sshd";
    ::mkdir("/run/sshd", 0755);

    const auto& key = shared_key(GetParam());
    const std::string host_key = dir_.file("host_key");
    // -N "" gives the host key no passphrase, so sshd can load it unattended; -q keeps the output
    // quiet.
    ASSERT_EQ(run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key}).exit_code, 0);
    write_text_file(dir_.file("authorized_keys"), key.public_line + "\n");
    const int port = free_local_port();
    ASSERT_GT(port, 0);
    // StrictModes is off because the files sit in a temporary directory. Password and
    // keyboard-interactive logins are off, so only a public key from the agent can log in. PidFile
    // none and UsePAM no avoid system-wide state.
    write_text_file(dir_.file("sshd_config"),
                    "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + host_key +
                        "\nAuthorizedKeysFile " + dir_.file("authorized_keys") +
                        "\nStrictModes no\nPermitRootLogin prohibit-password\nUsePAM no\nPidFile none\n"
                        "PasswordAuthentication no\nKbdInteractiveAuthentication no\nLogLevel VERBOSE\n");
    // -D keeps sshd in the foreground as a child of the test, and -e sends its log to stderr,
    // which goes to sshd.log for the failure messages.
    BackgroundProcess sshd({"/usr/sbin/sshd", "-D", "-e", "-f", dir_.file("sshd_config")}, {}, dir_.file("sshd.log"));
    ASSERT_TRUE(sshd.started());
    bool up = false;
    // Polls up to 500 times with 10 ms sleeps, so sshd has about 5 seconds to start listening.
    for (int i = 0; i < 500 && !up; ++i) {
        up = port_answers(port);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up) << read_text_file(dir_.file("sshd.log"));

    push(key_list(key_input(key, "login-key", "login")));
    ::mkdir(dir_.file("home").c_str(), 0700);
    // Logs in as the current user, who is root given the check above, which PermitRootLogin
    // prohibit-password allows for key logins.
    const std::string user = ::getpwuid(::geteuid())->pw_name;
    // -F /dev/null ignores any user configuration. IdentityAgent names the agent while
    // SSH_AUTH_SOCK is empty and HOME is a fresh directory, so the only key available is the
    // agent's. BatchMode makes ssh fail instead of prompting.
    auto login =
        run_process({"ssh", "-F", "/dev/null", "-p", std::to_string(port), "-o",
                     "IdentityAgent=" + agent_->socket_path(), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                     "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-l", user, "127.0.0.1", "true"},
                    {.env = {"HOME=" + dir_.file("home"), "SSH_AUTH_SOCK="}, .timeout = std::chrono::seconds(30)});
    EXPECT_EQ(login.exit_code, 0) << login.err << "\n" << read_text_file(dir_.file("sshd.log"));
    // The agent made the signature that logged us in.
    ASSERT_GE(ui_->notices().size(), 1u);
    EXPECT_EQ(ui_->notices()[0].id, "login-key");
}

// P-521 is left out because the agent cannot sign with it, so no login could succeed.
INSTANTIATE_TEST_SUITE_P(Kinds, SshLoginTest,
                         ::testing::Values(KeyKind::ed25519, KeyKind::ecdsa_p256, KeyKind::ecdsa_p384,
                                           KeyKind::rsa2048),
                         [](const auto& info) { return kind_label(info.param); });

}  // namespace
}  // namespace agent_test
