// Key loading: parse_private_key on OpenSSH keys encrypted with 16 and 64 bcrypt rounds, next to
// `ssh-keygen -y -P` on the same files in the same run. ssh-keygen's start-up, measured on an
// unencrypted key, is subtracted, so both figures are the derivation and decryption alone.
// Then 8 encrypted keys pushed at once (set_agent_keys, as the shell runs it) next to `ssh-add` of
// the same 8 files to a real ssh-agent started here; the target is at most 0.35 of ssh-add's time
// on 8 hardware threads. Then signing throughput per key kind on one thread, with Botan's own RSA
// for comparison.
//
//   key_loading [repetitions [part]]   repetitions default 15, the pushes run half as many;
//                                      part: loading, pushing or signing (default all three)
#include "runtime/runtime.hpp"
#include "sshkey/openssh_container.hpp"
#include "sshkey/sign.hpp"
#include "vault_agent/key_store.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"
#include "vault_agent/private_key_reader.hpp"

#include <botan/bigint.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <botan/system_rng.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* passphrase = "benchmark passphrase";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs a program (no shell) that must succeed; the wall time in seconds. `env` ("NAME=value") is set over
// this process's own environment.
double time_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    test_support::ProcessOptions options;
    options.env = env;
    const auto start = Clock::now();
    const auto result = test_support::run_process(args, options);
    const double elapsed = seconds_since(start);
    if (result.exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), result.err.c_str());
        std::exit(1);
    }
    return elapsed;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string keygen(const std::filesystem::path& dir, const std::string& name, const std::string& type, int rounds) {
    const auto path = (dir / name).string();
    std::vector<std::string> command{"ssh-keygen", "-q"};
    std::istringstream words(type);
    for (std::string word; words >> word;) command.push_back(word);
    command.insert(command.end(), {"-C", "bench", "-f", path, "-N", rounds == 0 ? "" : passphrase});
    if (rounds != 0) command.insert(command.end(), {"-a", std::to_string(rounds)});
    time_program(command);
    return path;
}

double time_parse(const std::string& text, bool with_passphrase) {
    vault_agent::KeyInput input{"id", "name", support::SecretString(text), std::nullopt, false};
    if (with_passphrase) input.passphrase.emplace(passphrase);
    const auto start = Clock::now();
    auto key = vault_agent::parse_private_key(input);
    const double elapsed = seconds_since(start);
    if (!key) {
        std::fprintf(stderr, "parse failed: %s\n", key.error().c_str());
        std::exit(1);
    }
    return elapsed;
}

void loading(const std::filesystem::path& dir, int repetitions) {
    const auto plain = keygen(dir, "plain", "-t ed25519", 0);
    std::printf("key loading, Ed25519, aes256-ctr, %d repetitions, medians in ms\n", repetitions);
    std::printf("%-8s %12s %12s %12s %12s %8s\n", "rounds", "ssh-keygen", "start-up", "openssh kdf", "ours", "ratio");
    for (int rounds : {16, 64}) {
        const auto path = keygen(dir, "enc" + std::to_string(rounds), "-t ed25519", rounds);
        const auto text = read_file(path);
        std::vector<double> startup, openssh, ours;
        for (int i = 0; i < repetitions; ++i) {  // interleaved, so that drift touches all three alike
            startup.push_back(time_program({"ssh-keygen", "-y", "-f", plain}));
            openssh.push_back(time_program({"ssh-keygen", "-y", "-P", passphrase, "-f", path}));
            ours.push_back(time_parse(text, true));
        }
        const double base = median(startup), theirs = median(openssh) - base, mine = median(ours);
        std::printf("%-8d %12.2f %12.2f %12.2f %12.2f %8.3f\n", rounds, median(openssh) * 1e3, base * 1e3, theirs * 1e3,
                    mine * 1e3, mine / theirs);
    }
    std::vector<double> unencrypted;
    const auto plain_text = read_file(plain);
    for (int i = 0; i < repetitions; ++i) unencrypted.push_back(time_parse(plain_text, false));
    std::printf("unencrypted Ed25519 parse: %.3f ms\n\n", median(unencrypted) * 1e3);
}

// OpenSSH's own agent on a socket of ours, for the life of the object.
class OpensshAgent {
public:
    explicit OpensshAgent(const std::filesystem::path& dir)
        : socket_((dir / "ssh-agent.sock").string()), agent_({"ssh-agent", "-D", "-a", socket_}, {}, "/dev/null") {
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!std::filesystem::exists(socket_)) {
            std::fprintf(stderr, "ssh-agent did not start\n");
            std::exit(1);
        }
    }
    OpensshAgent(const OpensshAgent&) = delete;
    OpensshAgent& operator=(const OpensshAgent&) = delete;

    const std::string& socket() const { return socket_; }

private:
    std::string socket_;
    test_support::BackgroundProcess agent_;  // stopped and reaped when the object goes
};

class SilentUi : public vault_agent::AgentUi {
public:
    bool confirm_key_use(std::string_view, std::string_view) override { return false; }
    void notify_key_used(std::string_view, std::string_view, std::string_view) override {}
};

// One push of the texts, every one with the passphrase, through the shared runtime as the shell does it.
double time_push(vault_agent::AgentShared& store, const std::vector<std::string>& texts) {
    std::vector<vault_agent::KeyInput> inputs;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        inputs.push_back({"id" + std::to_string(i), "name", support::SecretString(texts[i]), std::nullopt, false});
        inputs.back().passphrase.emplace(passphrase);
    }
    const auto start = Clock::now();
    const auto results = runtime::block_on(vault_agent::set_agent_keys(store, std::move(inputs)));
    const double elapsed = seconds_since(start);
    for (const auto& result : results) {
        if (result.error) {
            std::fprintf(stderr, "push failed: %s\n", result.error->c_str());
            std::exit(1);
        }
    }
    return elapsed;
}

// The same texts read one after another on this thread, as pushes were read before.
double time_one_by_one(const std::vector<std::string>& texts) {
    double total = 0;
    for (const auto& text : texts) total += time_parse(text, true);
    return total;
}

void pushing(const std::filesystem::path& dir, int repetitions) {
    const auto askpass = (dir / "askpass").string();
    {
        std::ofstream script(askpass);
        script << "#!/bin/sh\necho '" << passphrase << "'\n";
    }
    chmod(askpass.c_str(), 0700);
    OpensshAgent agent(dir);
    const std::vector<std::string> ssh_add_env = {"SSH_AUTH_SOCK=" + agent.socket(), "SSH_ASKPASS=" + askpass,
                                                  "SSH_ASKPASS_REQUIRE=force"};
    vault_agent::AgentShared store(std::make_shared<SilentUi>());

    std::printf(
        "8 encrypted keys pushed at once next to ssh-add of the same files (2 each of Ed25519, ECDSA P-256,\n"
        "ECDSA P-384, RSA-2048; aes256-ctr), %u hardware threads, %d repetitions, medians in ms\n",
        std::thread::hardware_concurrency(), repetitions);
    std::printf("%-8s %12s %12s %8s %14s %8s\n", "rounds", "ssh-add", "push", "ratio", "one by one", "ratio");
    const char* kinds[] = {"-t ed25519", "-t ecdsa -b 256", "-t ecdsa -b 384", "-t rsa -b 2048"};
    for (int rounds : {16, 64}) {
        std::vector<std::string> paths, texts;
        for (int i = 0; i < 8; ++i) {
            paths.push_back(
                keygen(dir, "push" + std::to_string(rounds) + "-" + std::to_string(i), kinds[i % 4], rounds));
            texts.push_back(read_file(paths.back()));
        }
        std::vector<std::string> add = {"ssh-add", "-q"};
        add.insert(add.end(), paths.begin(), paths.end());
        std::vector<double> openssh, ours, serial;
        for (int i = 0; i < repetitions; ++i) {  // interleaved, so that drift touches all three alike
            time_program({"ssh-add", "-D"}, ssh_add_env);
            openssh.push_back(time_program(add, ssh_add_env));
            ours.push_back(time_push(store, texts));
            serial.push_back(time_one_by_one(texts));
        }
        const double theirs = median(openssh), mine = median(ours), one_by_one = median(serial);
        std::printf("%-8d %12.2f %12.2f %8.3f %14.2f %8.3f\n", rounds, theirs * 1e3, mine * 1e3, mine / theirs,
                    one_by_one * 1e3, one_by_one / theirs);
    }
    std::printf("\n");
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Rate {
    double per_second;      // wall time
    double per_cpu_second;  // all threads of the process
};

// Operations per second of fn over about `budget` seconds.
Rate throughput(const std::function<void()>& fn, double budget = 1.0) {
    fn();
    int count = 0;
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    double elapsed = 0;
    do {
        for (int i = 0; i < 8; ++i) fn();
        count += 8;
        elapsed = seconds_since(start);
    } while (elapsed < budget);
    return {count / elapsed, count / (cpu_seconds() - cpu_start)};
}

// An unencrypted key file's container, its key read.
sshkey::OpensshContainer container_of(const std::string& path) {
    auto container = sshkey::read_openssh_container(read_file(path));
    if (!container || !container->key()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::move(*container);
}

sshkey::PrivateKey load(const std::string& path) { return *container_of(path).take_key(); }

// The same RSA key as a Botan key, to compare Botan's own signing with ours.
std::unique_ptr<Botan::RSA_PrivateKey> botan_rsa(const std::string& path) {
    const auto pair = sshkey::read_openssh_key_pair(container_of(path)).value();  // its key was read
    const auto& f = pair.fields;                                                  // n, e, d, iqmp, p, q
    auto big = [&](int i) { return Botan::BigInt(f[i].data(), f[i].size()); };
    return std::make_unique<Botan::RSA_PrivateKey>(big(4), big(5), big(1), big(2), big(0));
}

void signing(const std::filesystem::path& dir) {
    const std::vector<std::uint8_t> data(64, 0x5a);  // about what an SSH session signs
    std::printf("signing on one thread, ops/s\n");
    struct Kind {
        const char* name;
        const char* args;
    };
    int n = 0;
    for (const auto& kind : {Kind{"Ed25519", "-t ed25519"}, Kind{"ECDSA P-256", "-t ecdsa -b 256"},
                             Kind{"ECDSA P-384", "-t ecdsa -b 384"}}) {
        const auto key = load(keygen(dir, "sign" + std::to_string(n++), kind.args, 0));
        const auto rate = throughput([&] { (void)sshkey::sign(key, data); });
        std::printf("  %-24s %10.0f\n", kind.name, rate.per_second);
    }
    for (int bits : {2048, 3072, 4096}) {
        const auto path = keygen(dir, "rsa" + std::to_string(bits), "-t rsa -b " + std::to_string(bits), 0);
        const auto key = load(path);
        const auto botan_key = botan_rsa(path);
        for (auto [hash, hash_name, emsa] : {std::tuple{sshkey::RsaHash::sha256, "SHA-256", "EMSA3(SHA-256)"},
                                             std::tuple{sshkey::RsaHash::sha512, "SHA-512", "EMSA3(SHA-512)"}}) {
            const auto ours = throughput([&] { (void)sshkey::rsa_sign(key, hash, data); });
            Botan::PK_Signer signer(*botan_key, Botan::system_rng(), emsa);
            const auto botan = throughput([&] { (void)signer.sign_message(data, Botan::system_rng()); });
            const bool same =
                signer.sign_message(data, Botan::system_rng()) == sshkey::rsa_sign(key, hash, data)->octets;
            // Botan 2 computes one CRT half on a second thread: its CPU-second rate is its one-thread rate.
            std::printf("  RSA-%d %-14s %10.0f   (Botan: %.0f/s wall, %.0f per CPU-second; same bytes: %s)\n", bits,
                        hash_name, ours.per_second, botan.per_second, botan.per_cpu_second, same ? "yes" : "NO");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const std::string part = argc > 2 ? argv[2] : "";
    const test_support::TempDir folder("kv-bench");
    const std::filesystem::path dir(folder.path());
    if (part.empty() || part == "loading") loading(dir, repetitions);
    if (part.empty() || part == "pushing") pushing(dir, std::max(3, repetitions / 2));
    if (part.empty() || part == "signing") signing(dir);
    return 0;
}
