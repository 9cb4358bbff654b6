// Our SSH agent next to OpenSSH's ssh-agent, the same keys in both, driven through their sockets by C
// concurrent clients. Each case alternates short runs of the two (machines drift over minutes) and prints
// ops/s, p50 and p99 latency of each and their ratios (ours / ssh-agent).
//
//   agent_bench [--seconds S] [--rounds R] [--filter TEXT]
#include "agent_client.hpp"
#include "process.hpp"
#include "running_agent.hpp"
#include "test_keys.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace agent_test;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    double seconds = 0.4;  // one short run
    int rounds = 4;        // runs of each agent per case, in alternating order
    std::string filter;
};

struct Sample {
    std::uint64_t ops = 0;
    std::uint64_t failures = 0;
    double elapsed = 0;
    std::vector<std::uint32_t> latencies_us;
};

// C clients, each on its own connection, send `request` and wait for the reply until the time is up.
Sample drive(const std::string& socket, const Bytes& request, int clients, double seconds) {
    std::vector<Sample> per_client(static_cast<std::size_t>(clients));
    // The barrier counts every client plus the main thread, so the timer below starts only once
    // each client has opened its connection and reached the wait.
    std::barrier start(clients + 1);
    // Clients check the flag only between requests, so each may finish one request after it is
    // set; the joins come before the elapsed time is read, so that time covers those last
    // requests.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            AgentClient client(socket);
            auto& mine = per_client[static_cast<std::size_t>(c)];
            mine.latencies_us.reserve(1 << 16);
            start.arrive_and_wait();
            while (!stop.load(std::memory_order_relaxed)) {
                auto t0 = Clock::now();
                auto reply = client.request(request);
                auto t1 = Clock::now();
                // A reply that is empty or whose first byte is 5 counts as a failure and the loop
                // goes on. A missing reply also counts, but it ends this client's loop, since its
                // connection is not reopened.
                if (!reply || reply->empty() || (*reply)[0] == 5) {
                    ++mine.failures;
                    if (!reply) break;
                    continue;
                }
                ++mine.ops;
                // Only successful replies get a latency, in whole microseconds; a uint32 holds
                // about 71 minutes, far above any single request.
                mine.latencies_us.push_back(
                    static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
            }
        });
    }
    // Main arrives last and releases all clients at once, so t0 is taken only after the clients
    // are released.
    start.arrive_and_wait();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    Sample total;
    // Elapsed runs until every client has joined, so it is slightly longer than `seconds`.
    total.elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& s : per_client) {
        total.ops += s.ops;
        total.failures += s.failures;
        total.latencies_us.insert(total.latencies_us.end(), s.latencies_us.begin(), s.latencies_us.end());
    }
    return total;
}

struct Summary {
    double ops_per_s = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    std::uint64_t failures = 0;
};

// Pools every round: ops/s is total ops over total elapsed, not a mean of per-round rates.
// Percentiles come from all latencies sorted together, e.g. 1,000 latencies give p50 at index 500
// and p99 at index 990.
Summary summarise(std::vector<Sample>& samples) {
    Summary s;
    std::uint64_t ops = 0;
    double elapsed = 0;
    std::vector<std::uint32_t> all;
    for (auto& sample : samples) {
        ops += sample.ops;
        elapsed += sample.elapsed;
        s.failures += sample.failures;
        all.insert(all.end(), sample.latencies_us.begin(), sample.latencies_us.end());
    }
    // Zero elapsed gives 0 ops/s rather than a division by zero.
    s.ops_per_s = elapsed > 0 ? static_cast<double>(ops) / elapsed : 0;
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        s.p50_ms = all[all.size() / 2] / 1000.0;
        s.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
    }
    return s;
}

// One benchmark row: the same request is sent to both agents with the same client count and judged
// against its targets.
struct Case {
    std::string name;
    Bytes request;
    int clients;
    double min_ratio;  // the target for ours / ssh-agent in ops/s
    bool p99_target;   // p99 must not be above ssh-agent's
};

void run_cases(const std::vector<Case>& cases, const std::string& ours, const std::string& theirs,
               const Options& options, int& misses) {
    for (const auto& c : cases) {
        // An empty filter runs every case; otherwise the case name must contain the filter text as
        // a substring.
        if (!options.filter.empty() && c.name.find(options.filter) == std::string::npos) continue;
        // These 0.1 s warm-up runs are thrown away.
        drive(ours, c.request, c.clients, 0.1);  // warm both up
        drive(theirs, c.request, c.clients, 0.1);
        std::vector<Sample> our_samples, their_samples;
        for (int round = 0; round < options.rounds; ++round) {
            // Even rounds run ours first and odd rounds run ssh-agent first, so with the default 4
            // rounds each agent goes first twice and slow drift falls on both alike.
            if (round % 2 == 0) {
                our_samples.push_back(drive(ours, c.request, c.clients, options.seconds));
                their_samples.push_back(drive(theirs, c.request, c.clients, options.seconds));
            } else {
                their_samples.push_back(drive(theirs, c.request, c.clients, options.seconds));
                our_samples.push_back(drive(ours, c.request, c.clients, options.seconds));
            }
        }
        Summary a = summarise(our_samples);
        Summary b = summarise(their_samples);
        // If ssh-agent had no successful ops the ratio is 0, so the case misses any positive
        // min_ratio.
        const double ratio = b.ops_per_s > 0 ? a.ops_per_s / b.ops_per_s : 0;
        // A case is met when the ops/s ratio reaches min_ratio, ours has a p99 no higher than
        // ssh-agent's (when p99_target is set), and ours had no failures. Failures of ssh-agent do
        // not count against the case; they only add the "(failures!)" note.
        bool met = ratio >= c.min_ratio && (!c.p99_target || a.p99_ms <= b.p99_ms) && a.failures == 0;
        if (!met) ++misses;
        std::printf("%-22s %2d | %9.0f %7.3f %7.3f | %9.0f %7.3f %7.3f | %5.2f (>=%.1f%s) %s%s\n", c.name.c_str(),
                    c.clients, a.ops_per_s, a.p50_ms, a.p99_ms, b.ops_per_s, b.p50_ms, b.p99_ms, ratio, c.min_ratio,
                    c.p99_target ? ", p99" : "", met ? "ok" : "MISSED", a.failures + b.failures ? " (failures!)" : "");
        // Flushed so that each row shows as soon as its case ends, even when output is piped.
        std::fflush(stdout);
    }
}

// Polls by connecting up to 500 times, 10 ms apart, so it gives up after about 5 s.
bool wait_for_socket(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (AgentClient(path).connected()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool load_into_ssh_agent(const std::string& socket, const std::vector<const TestKey*>& keys) {
    // ssh-add -D empties ssh-agent first, so it holds only the keys added next.
    if (run_process({"ssh-add", "-D"}, {.env = {"SSH_AUTH_SOCK=" + socket}}).exit_code != 0) return false;
    std::vector<std::string> argv{"ssh-add", "-q"};
    for (const auto* k : keys) argv.push_back(k->private_path);
    auto added = run_process(argv, {.env = {"SSH_AUTH_SOCK=" + socket}, .timeout = std::chrono::seconds(120)});
    if (added.exit_code != 0) std::fprintf(stderr, "ssh-add: %s\n", added.err.c_str());
    return added.exit_code == 0;
}

bool load_into_ours(RunningAgent& agent, const std::vector<const TestKey*>& keys) {
    std::vector<vault_agent::KeyInput> inputs;
    for (std::size_t i = 0; i < keys.size(); ++i)
        inputs.push_back(key_input(*keys[i], "id-" + std::to_string(i), "key " + std::to_string(i)));
    // Fails if any pushed key comes back without a fingerprint.
    for (const auto& result : agent.push(std::move(inputs)))
        if (!result.fingerprint) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Arguments are read in pairs. An unknown flag is skipped together with the word after it, and
    // a last flag with no value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--seconds") options.seconds = std::atof(argv[i + 1]);
        if (flag == "--rounds") options.rounds = std::atoi(argv[i + 1]);
        if (flag == "--filter") options.filter = argv[i + 1];
    }

    TempDir dir;
    std::printf("generating keys...\n");
    std::fflush(stdout);
    struct SigningKind {
        const char* label;
        KeyKind kind;
        std::vector<std::pair<const char*, std::uint32_t>> flags;
    };
    // Each entry gives one case per flags pair: a single case with flags 0 for Ed25519 and ECDSA,
    // and SHA-256 (2) and SHA-512 (4) cases for RSA. That makes 9 cases per client count.
    const std::vector<SigningKind> kinds{
        {"Ed25519", KeyKind::ed25519, {{"", 0}}},
        {"ECDSA P-256", KeyKind::ecdsa_p256, {{"", 0}}},
        {"ECDSA P-384", KeyKind::ecdsa_p384, {{"", 0}}},
        {"RSA-2048", KeyKind::rsa2048, {{" SHA-256", 2}, {" SHA-512", 4}}},
        {"RSA-3072", KeyKind::rsa3072, {{" SHA-256", 2}, {" SHA-512", 4}}},
        {"RSA-4096", KeyKind::rsa4096, {{" SHA-256", 2}, {" SHA-512", 4}}},
    };
    // signing_keys[i] is made from kinds[i], and the loops below rely on that shared index.
    std::vector<TestKey> signing_keys;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        signing_keys.push_back(generate_key(dir.path(), kinds[i].kind, "sign" + std::to_string(i)));
    std::vector<TestKey> many_keys;
    for (int i = 0; i < 200; ++i)
        many_keys.push_back(generate_key(dir.path(), KeyKind::ed25519, "many" + std::to_string(i)));

    const std::string ours_socket = dir.file("ours.sock");
    const std::string theirs_socket = dir.file("ssh-agent.sock");
    RunningAgent ours(std::make_shared<AllowingUi>(), ours_socket);
    BackgroundProcess theirs({"ssh-agent", "-D", "-a", theirs_socket}, {}, dir.file("ssh-agent.log"));
    // Only ssh-agent's socket is polled here.
    if (!ours.started() || !theirs.started() || !wait_for_socket(theirs_socket)) {
        std::fprintf(stderr, "an agent did not start\n");
        return 2;
    }

    std::vector<const TestKey*> signing;
    for (const auto& k : signing_keys) signing.push_back(&k);
    if (!load_into_ours(ours, signing) || !load_into_ssh_agent(theirs_socket, signing)) return 2;

    const Bytes data(128, 0x5A);
    std::vector<Case> sign_cases;
    for (int clients : {1, 8}) {
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            for (const auto& [hash, flags] : kinds[i].flags) {
                // With 1 client ours must at least match ssh-agent's ops/s. With 8 clients ours
                // must reach 1.5 times its ops/s and also have no worse a p99.
                sign_cases.push_back({std::string(kinds[i].label) + hash,
                                      sign_request(signing_keys[i].blob, data, flags), clients,
                                      clients == 1 ? 1.0 : 1.5, clients == 8});
            }
        }
    }

    // Deterministic kinds must give the very bytes OpenSSH gives.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // ECDSA is left out because its signatures are not deterministic.
        if (kinds[i].kind == KeyKind::ecdsa_p256 || kinds[i].kind == KeyKind::ecdsa_p384) continue;
        for (const auto& [hash, flags] : kinds[i].flags) {
            const Bytes request = sign_request(signing_keys[i].blob, data, flags);
            // Each agent is asked on a fresh connection, and the two replies are compared byte for
            // byte.
            auto a = AgentClient(ours_socket).request(request);
            auto b = AgentClient(theirs_socket).request(request);
            std::printf("%-20s signature bytes %s ssh-agent's\n", (std::string(kinds[i].label) + hash).c_str(),
                        a && b && *a == *b ? "identical to" : "DIFFERENT FROM");
        }
    }

    int misses = 0;
    std::printf("\n%-22s %2s | %9s %7s %7s | %9s %7s %7s | ratio\n", "case", "C", "ours op/s", "p50 ms", "p99 ms",
                "ssh-agent", "p50 ms", "p99 ms");
    run_cases(sign_cases, ours_socket, theirs_socket, options, misses);

    std::vector<const TestKey*> many;
    for (const auto& k : many_keys) many.push_back(&k);
    // The 200 Ed25519 keys are loaded only after the signing cases. The listing check below then
    // requires both agents to list exactly 200 keys.
    if (!load_into_ours(ours, many) || !load_into_ssh_agent(theirs_socket, many)) return 2;
    auto listed = AgentClient(ours_socket).request(identities_request());
    auto listed_theirs = AgentClient(theirs_socket).request(identities_request());
    if (!listed || !listed_theirs || parse_identities(*listed)->size() != 200 ||
        parse_identities(*listed_theirs)->size() != 200) {
        std::fprintf(stderr, "the 200 keys are not listed by both agents\n");
        return 2;
    }
    // Both cases share a name and differ only in client count, so any filter that matches one also
    // matches the other.
    std::vector<Case> list_cases{{"identities, 200 keys", identities_request(), 1, 3.0, false},
                                 {"identities, 200 keys", identities_request(), 8, 3.0, false}};
    run_cases(list_cases, ours_socket, theirs_socket, options, misses);
    std::printf("\n%d case(s) missed their target\n", misses);
    // Missed targets are only reported; the exit code is 0 whenever the agents started and loaded
    // their keys.
    return 0;
}
