// libFuzzer target for the agent's side of a connection. The input is what one client writes: frames of
// identities, sign and other requests, possibly cut short or oversized. It runs the real connection task on
// a socket pair, and checks every reply against the framing read independently from the input: one reply
// per whole frame before the first bad length, the identities of the loaded keys, a signature exactly when
// the key and flags allow one, and every signature verified against its key. Each input is also handed to
// the sign request parser, checked against a plain reading of its three fields.
//
// KV_FUZZ_AGENT_KEYS names a folder of private keys made by ssh-keygen (scripts/fuzz makes it); a key whose
// file name holds "confirm" asks for confirmation, which is given. With KV_FUZZ_WRITE_SEEDS=DIR as well,
// the target writes seed inputs for those keys into DIR and exits.
#include "agent_client.hpp"
#include "runtime/runtime.hpp"
#include "verify_signature.hpp"
#include "vault_agent/agent_connection.hpp"
#include "vault_agent/agent_protocol.hpp"
#include "vault_agent/key_store.hpp"

#include <asio/local/stream_protocol.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using agent_test::Bytes;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "agent_protocol_fuzz: %s\n", what);
    std::abort();
}

class AllowingUi : public vault_agent::AgentUi {
public:
    bool confirm_key_use(std::string_view, std::string_view) override { return true; }
    void notify_key_used(std::string_view, std::string_view, std::string_view) override {}
};

struct LoadedKey {
    Bytes blob;
    std::string name;
    std::string algorithm;  // the blob's own: "ssh-rsa", "ecdsa-sha2-nistp521", ...
};

struct Agent {
    std::unique_ptr<runtime::Runtime> runtime;
    std::shared_ptr<vault_agent::AgentShared> store;
    std::vector<LoadedKey> keys;
};

Agent* the_agent = nullptr;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A plain reading of one SSH string, for the checks below.
std::optional<std::span<const std::uint8_t>> take_string(std::span<const std::uint8_t>& data) {
    if (data.size() < 4) return std::nullopt;
    const std::uint32_t n = be32(data.data());
    if (data.size() - 4 < n) return std::nullopt;
    auto out = data.subspan(4, n);
    data = data.subspan(4 + std::size_t{n});
    return out;
}

std::string algorithm_of(std::span<const std::uint8_t> blob) {
    auto name = take_string(blob);
    return name ? std::string(name->begin(), name->end()) : std::string();
}

Agent* start_agent() {
    const char* folder = std::getenv("KV_FUZZ_AGENT_KEYS");
    if (folder == nullptr) fail("KV_FUZZ_AGENT_KEYS must name a folder of private keys (scripts/fuzz makes one)");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() != ".pub") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<vault_agent::KeyInput> inputs;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        vault_agent::KeyInput input;
        input.id = input.name = file.filename().string();
        input.private_key = support::SecretString(text);
        input.confirm = input.name.find("confirm") != std::string::npos;
        inputs.push_back(std::move(input));
    }
    if (inputs.empty()) fail("no keys in KV_FUZZ_AGENT_KEYS");

    auto* agent = new Agent;
    auto built = runtime::Runtime::build({.worker_threads = 2, .thread_name = "fuzz-agent"});
    if (!built) fail("no runtime");
    agent->runtime = std::move(*built);
    agent->store = std::make_shared<vault_agent::AgentShared>(std::make_shared<AllowingUi>());
    for (const auto& result : runtime::block_on(vault_agent::set_agent_keys(*agent->store, std::move(inputs))))
        if (!result.fingerprint) fail("a key did not load");
    auto list = agent->store->keys.try_read();
    if (!list) fail("the key list is locked");
    for (const auto& key : **list)
        agent->keys.push_back({key.public_key_blob, key.name, algorithm_of(key.public_key_blob)});
    return agent;
}

void write_seeds(const Agent& agent, const std::string& folder) {
    std::vector<Bytes> seeds{agent_test::framed(agent_test::identities_request()), agent_test::framed(Bytes{17}),
                             Bytes{0, 4, 0, 1, 11}};
    const Bytes data{'s', 'e', 'e', 'd'};
    for (const auto& key : agent.keys) {
        for (std::optional<std::uint32_t> flags : {std::optional<std::uint32_t>{}, {0}, {2}, {4}}) {
            Bytes seed = agent_test::framed(agent_test::sign_request(key.blob, data, flags));
            Bytes next = agent_test::framed(agent_test::identities_request());
            seed.insert(seed.end(), next.begin(), next.end());
            seeds.push_back(std::move(seed));
        }
    }
    fs::create_directories(folder);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(folder + "/seed-" + std::to_string(i), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
}

// Writes the input on `fd` while reading what comes back, until the agent closes its end.
Bytes exchange(int fd, std::span<const std::uint8_t> input) {
    Bytes replies;
    std::size_t sent = 0;
    bool writing = true;
    for (;;) {
        if (writing && sent == input.size()) {
            ::shutdown(fd, SHUT_WR);
            writing = false;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (writing && (p.revents & POLLOUT)) {
            ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
            } else if (errno == EPIPE || errno == ECONNRESET) {
                writing = false;  // the agent ended the connection, at a bad length
            } else if (errno != EAGAIN && errno != EINTR) {
                fail("send");
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buffer[65536];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return replies;
            if (n > 0) replies.insert(replies.end(), buffer, buffer + n);
            else if (errno != EAGAIN && errno != EINTR) fail("recv");
        }
    }
}

// The sign request parser against a plain reading of key blob, data and flags.
void check_sign_request_parser(std::span<const std::uint8_t> payload) {
    auto parsed = vault_agent::parse_sign_request(payload);
    auto rest = payload;
    auto blob = take_string(rest);
    auto data = blob ? take_string(rest) : std::nullopt;
    if (!data) {
        if (parsed) fail("a short sign request was parsed");
        return;
    }
    if (!parsed) fail("a whole sign request was refused");
    const std::uint32_t flags = rest.size() >= 4 ? be32(rest.data()) : 0;
    if (!std::equal(blob->begin(), blob->end(), parsed->key_blob.begin(), parsed->key_blob.end()) ||
        !std::equal(data->begin(), data->end(), parsed->data.begin(), parsed->data.end()) || parsed->flags != flags)
        fail("the sign request parser read other fields");
}

// The one reply a sign request may get, given the loaded keys: a signature exactly when a key matches and
// its kind and the flags allow it, then verified.
void check_sign_reply(const Agent& agent, std::span<const std::uint8_t> payload, std::span<const std::uint8_t> reply) {
    auto request = vault_agent::parse_sign_request(payload);
    const LoadedKey* key = nullptr;
    if (request)
        for (const auto& k : agent.keys)
            if (std::equal(k.blob.begin(), k.blob.end(), request->key_blob.begin(), request->key_blob.end())) {
                key = &k;
                break;
            }
    std::string expected;
    if (key != nullptr) {
        if (key->algorithm == "ssh-rsa")
            expected = request->flags & 4 ? "rsa-sha2-512" : request->flags & 2 ? "rsa-sha2-256" : "";
        else if (key->algorithm != "ecdsa-sha2-nistp521") expected = key->algorithm;
    }
    if (expected.empty()) {
        if (reply.size() != 1 || reply[0] != vault_agent::agent_failure) fail("a sign request that cannot succeed did");
        return;
    }
    auto signature = agent_test::parse_sign_response(reply);
    if (!signature) fail("a sign request that should succeed got no signature");
    if (signature->algorithm != expected) fail("a signature of the wrong algorithm");
    if (!agent_test::signature_verifies(key->blob, request->data, *signature)) fail("a signature that does not verify");
}

void check_identities(const Agent& agent, std::span<const std::uint8_t> reply) {
    auto identities = agent_test::parse_identities(reply);
    if (!identities || identities->size() != agent.keys.size()) fail("an identities answer without every key");
    for (std::size_t i = 0; i < agent.keys.size(); ++i)
        if ((*identities)[i].blob != agent.keys[i].blob || (*identities)[i].comment != agent.keys[i].name)
            fail("an identities answer with other keys");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    the_agent = start_agent();
    if (const char* seeds = std::getenv("KV_FUZZ_WRITE_SEEDS")) {
        write_seeds(*the_agent, seeds);
        std::_Exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check_sign_request_parser(input);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair");
    asio::local::stream_protocol::socket server(the_agent->runtime->executor());
    server.assign(asio::local::stream_protocol(), fds[0]);
    the_agent->runtime->spawn(vault_agent::handle_agent_connection(std::move(server), the_agent->store));
    const Bytes replies = exchange(fds[1], input);
    ::close(fds[1]);

    // The framing, read independently: every whole frame before the first bad length gets one reply.
    std::span<const std::uint8_t> rest = input, answers = replies;
    while (rest.size() >= 4) {
        const std::uint32_t length = be32(rest.data());
        if (length == 0 || length > vault_agent::max_request_length || rest.size() - 4 < length) break;
        const auto message = rest.subspan(4, length);
        rest = rest.subspan(4 + std::size_t{length});
        if (answers.size() < 4 || answers.size() - 4 < be32(answers.data())) fail("a whole frame got no reply");
        const auto reply = answers.subspan(4, be32(answers.data()));
        answers = answers.subspan(4 + reply.size());
        if (message[0] == vault_agent::agentc_request_identities) {
            check_identities(*the_agent, reply);
        } else if (message[0] == vault_agent::agentc_sign_request) {
            check_sign_request_parser(message.subspan(1));
            check_sign_reply(*the_agent, message.subspan(1), reply);
        } else if (reply.size() != 1 || reply[0] != vault_agent::agent_failure) {
            fail("an unsupported request got more than the failure reply");
        }
    }
    if (!answers.empty()) fail("replies beyond the whole frames");
    return 0;
}
