// Load on our agent through its socket: C clients, each on its own connection, send N requests in turn of
// identities and of signatures with every key kind (Ed25519, ECDSA P-256, P-384 and P-521, RSA with the
// SHA-256 and the SHA-512 flag), while another thread pushes the keys and clears them in a loop. Every
// answer is checked: an identities answer lists all keys in push order or none; a signature has the
// algorithm the key and flags call for and verifies against the key; P-521 and a cleared list get the
// failure reply. Then 1,000 connections each send half of a frame that announces the most a request may
// hold. Prints requests, wrong answers (must be 0), drops (requests without an answer) and the process's RSS
// (the agent and the clients) along the way.
//
//   agent_load [--clients C] [--requests N]     (64 and 10,000 by default)
#include "agent_client.hpp"
#include "process.hpp"
#include "running_agent.hpp"
#include "test_keys.hpp"
#include "verify_signature.hpp"

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace agent_test;
using Clock = std::chrono::steady_clock;

namespace {

struct Kind {
    const char* label;
    int key;  // index into the pushed keys; -1 for the identities request
    std::uint32_t flags;
    std::string algorithm;  // the signature's algorithm; empty when the answer is the failure reply
};

struct Counts {
    std::atomic<std::uint64_t> requests{0}, signatures{0}, identities{0}, empty_identities{0}, refused_p521{0},
        refused_cleared{0}, wrong{0}, drops{0};
};

struct Pushed {
    std::vector<TestKey> keys;
    std::vector<std::string> names;
};

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// One client's run: a fresh connection after a drop, every answer checked.
void run_client(const std::string& socket, const Pushed& pushed, const std::vector<Kind>& kinds, int client,
                int requests, Counts& counts) {
    std::mt19937_64 random(static_cast<std::uint64_t>(client) * 7919 + 17);
    auto connection = std::make_unique<AgentClient>(socket);
    for (int i = 0; i < requests; ++i) {
        const Kind& kind = kinds[static_cast<std::size_t>(i + client) % kinds.size()];
        Bytes data(48);
        for (auto& octet : data) octet = static_cast<std::uint8_t>(random());
        const Bytes request =
            kind.key < 0 ? identities_request()
                         : sign_request(pushed.keys[static_cast<std::size_t>(kind.key)].blob, data, kind.flags);
        ++counts.requests;
        auto reply = connection->request(request);
        if (!reply) {
            ++counts.drops;
            connection = std::make_unique<AgentClient>(socket);
            continue;
        }
        const bool failure = *reply == failure_message;
        if (kind.key < 0) {
            auto listed = parse_identities(*reply);
            bool right = listed && (listed->empty() || listed->size() == pushed.keys.size());
            for (std::size_t k = 0; right && k < listed->size(); ++k)
                right = (*listed)[k].blob == pushed.keys[k].blob && (*listed)[k].comment == pushed.names[k];
            ++(!right ? counts.wrong : listed->empty() ? counts.empty_identities : counts.identities);
            continue;
        }
        // Failures come fast and signatures slowly, so the cleared moments weigh more than their share of time.
        if (failure) {
            ++(kind.algorithm.empty() ? counts.refused_p521 : counts.refused_cleared);
            continue;
        }
        auto signature = parse_sign_response(*reply);
        const bool right = !kind.algorithm.empty() && signature && signature->algorithm == kind.algorithm &&
                           signature_verifies(pushed.keys[static_cast<std::size_t>(kind.key)].blob, data, *signature);
        ++(right ? counts.signatures : counts.wrong);
    }
}

std::vector<vault_agent::KeyInput> inputs_of(const Pushed& pushed) {
    std::vector<vault_agent::KeyInput> inputs;
    for (std::size_t k = 0; k < pushed.keys.size(); ++k)
        inputs.push_back(key_input(pushed.keys[k], "id-" + std::to_string(k), pushed.names[k]));
    return inputs;
}

// Frames that announce 262,144 octets and send one, held open at once.
void half_sent_frames(const std::string& socket) {
    const long before = resident_kib();
    Bytes half;
    append_u32(half, 262144);
    half.push_back(11);
    std::vector<AgentClient> waiting;
    int sent = 0;
    for (int i = 0; i < 1000; ++i) {
        waiting.emplace_back(socket);
        if (waiting.back().send_raw(half)) ++sent;
    }
    AgentClient(socket).request(identities_request());  // accepted in order: all the above have their task
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long holding = resident_kib();
    waiting.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("half-sent frames: %d open, RSS %.1f MB before, %.1f MB while open, %.1f MB after they closed\n", sent,
                mib(before), mib(holding), mib(resident_kib()));
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 64, requests = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--clients") clients = std::atoi(argv[i + 1]);
        if (flag == "--requests") requests = std::atoi(argv[i + 1]);
    }

    TempDir dir;
    Pushed pushed;
    const KeyKind key_kinds[] = {KeyKind::ed25519, KeyKind::ecdsa_p256, KeyKind::ecdsa_p384, KeyKind::ecdsa_p521,
                                 KeyKind::rsa2048};
    for (KeyKind kind : key_kinds) {
        pushed.keys.push_back(generate_key(dir.path(), kind, "key-" + kind_label(kind)));
        pushed.names.push_back("load " + kind_label(kind));
    }
    const std::vector<Kind> kinds{
        {"identities", -1, 0, ""},
        {"Ed25519", 0, 0, "ssh-ed25519"},
        {"ECDSA P-256", 1, 0, "ecdsa-sha2-nistp256"},
        {"ECDSA P-384", 2, 0x02, "ecdsa-sha2-nistp384"},
        {"ECDSA P-521", 3, 0, ""},
        {"RSA SHA-256", 4, 0x02, "rsa-sha2-256"},
        {"RSA SHA-512", 4, 0x06, "rsa-sha2-512"},
    };

    const std::string socket = dir.file("agent.sock");
    RunningAgent agent(std::make_shared<AllowingUi>(), socket);
    if (!agent.started()) {
        std::fprintf(stderr, "the agent did not start\n");
        return 2;
    }
    for (const auto& result : agent.push(inputs_of(pushed))) {
        if (!result.fingerprint) {
            std::fprintf(stderr, "a key did not load: %s\n", result.error.value_or("").c_str());
            return 2;
        }
    }
    const long rss_before = resident_kib();

    Counts counts;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> pushes{0};
    std::thread pusher([&] {
        while (!done.load()) {
            agent.push(inputs_of(pushed));
            ++pushes;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            agent.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        agent.push(inputs_of(pushed));
    });
    std::barrier start(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            start.arrive_and_wait();
            run_client(socket, pushed, kinds, c, requests, counts);
        });
    start.arrive_and_wait();
    const auto t0 = Clock::now();
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
    pusher.join();
    const long rss_after = resident_kib();

    std::printf("%d clients x %d requests in %.1f s (%.0f requests/s), %llu pushes and clears meanwhile\n", clients,
                requests, elapsed, static_cast<double>(counts.requests) / elapsed,
                static_cast<unsigned long long>(pushes.load()));
    auto n = [](const std::atomic<std::uint64_t>& count) { return static_cast<unsigned long long>(count.load()); };
    std::printf(
        "requests %llu: signatures verified %llu, identities answers %llu with every key and %llu empty, "
        "failure replies %llu for P-521 (always) and %llu for other kinds (list cleared meanwhile)\n",
        n(counts.requests), n(counts.signatures), n(counts.identities), n(counts.empty_identities),
        n(counts.refused_p521), n(counts.refused_cleared));
    std::printf("wrong answers %llu, drops %llu\n", n(counts.wrong), n(counts.drops));
    std::printf("RSS %.1f MB before, %.1f MB after\n", mib(rss_before), mib(rss_after));
    half_sent_frames(socket);
    std::printf("agent running: %s\n", agent.running() ? "yes" : "NO");
    return counts.wrong == 0 && counts.drops == 0 && agent.running() ? 0 : 1;
}
