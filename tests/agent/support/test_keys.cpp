/*
 * Makes or loads the test keys. generate_key runs ssh-keygen with an empty passphrase, then reads
 * the files back through read_key, which splits the public line into algorithm, line text and
 * decoded blob. shared_key caches one key per kind under a mutex for the whole process, making it
 * in a static temporary folder, or reading prebuilt files when KV_TEST_KEYS is set and not empty.
 */
#include "test_keys.hpp"

#include "process.hpp"

#include <botan/base64.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace agent_test {

namespace {

// The ssh-keygen type and size flags for each kind; a value outside the enum gets no flags.
std::vector<std::string> keygen_type(KeyKind kind) {
    switch (kind) {
    case KeyKind::ed25519: return {"-t", "ed25519"};
    case KeyKind::ecdsa_p256: return {"-t", "ecdsa", "-b", "256"};
    case KeyKind::ecdsa_p384: return {"-t", "ecdsa", "-b", "384"};
    case KeyKind::ecdsa_p521: return {"-t", "ecdsa", "-b", "521"};
    case KeyKind::rsa2048: return {"-t", "rsa", "-b", "2048"};
    case KeyKind::rsa3072: return {"-t", "rsa", "-b", "3072"};
    case KeyKind::rsa4096: return {"-t", "rsa", "-b", "4096"};
    }
    return {};
}

}  // namespace

std::string kind_label(KeyKind kind) {
    switch (kind) {
    case KeyKind::ed25519: return "Ed25519";
    case KeyKind::ecdsa_p256: return "P256";
    case KeyKind::ecdsa_p384: return "P384";
    case KeyKind::ecdsa_p521: return "P521";
    case KeyKind::rsa2048: return "RSA2048";
    case KeyKind::rsa3072: return "RSA3072";
    case KeyKind::rsa4096: return "RSA4096";
    }
    return "?";
}

TestKey generate_key(const std::string& dir, KeyKind kind, const std::string& file_name, const std::string& comment) {
    TestKey key{kind, dir + "/" + file_name, dir + "/" + file_name + ".pub", {}, {}, {}, {}};
    // -N with an empty argument sets no passphrase and -q silences the output; the type flags are
    // appended after -f.
    std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-C", comment, "-f", key.private_path};
    for (auto& a : keygen_type(kind)) argv.push_back(a);
    auto made = run_process(argv);
    if (made.exit_code != 0) throw std::runtime_error("ssh-keygen failed: " + made.err);
    return read_key(dir, kind, file_name);
}

TestKey read_key(const std::string& dir, KeyKind kind, const std::string& file_name) {
    TestKey key{kind, dir + "/" + file_name, dir + "/" + file_name + ".pub", {}, {}, {}, {}};
    key.private_text = read_text_file(key.private_path);
    std::string line = read_text_file(key.public_path);
    if (key.private_text.empty() || line.empty()) throw std::runtime_error("no key at " + key.private_path);
    // For "ssh-ed25519 AAAA... comment\n", first_space ends the algorithm and second_space ends
    // the base64 text at the next space or newline, so the comment is dropped.
    auto first_space = line.find(' ');
    auto second_space = line.find_first_of(" \n", first_space + 1);
    key.algorithm = line.substr(0, first_space);
    // substr counts from the start here, so public_line is the algorithm, a space and the base64
    // text.
    key.public_line = line.substr(0, second_space);
    // The base64 text lies between the two separators; Botan's decoder throws on text that is not
    // valid base64.
    auto blob = Botan::base64_decode(line.substr(first_space + 1, second_space - first_space - 1));
    key.blob.assign(blob.begin(), blob.end());
    return key;
}

const TestKey& shared_key(KeyKind kind) {
    static std::mutex mutex;
    static TempDir dir;
    static std::map<KeyKind, std::unique_ptr<TestKey>> keys;
    std::lock_guard lock(mutex);
    // operator[] creates an empty slot on first use, so a null slot means this kind has not been
    // made yet; later calls return the cached key.
    auto& slot = keys[kind];
    if (slot) return *slot;
    const std::string name = "key_" + kind_label(kind);
    // Under wine ssh-keygen cannot be run and waited for: the keys are made beforehand (make_test_keys).
    if (const char* made = std::getenv("KV_TEST_KEYS"); made != nullptr && *made != '\0')
        slot = std::make_unique<TestKey>(read_key(made, kind, name));
    else slot = std::make_unique<TestKey>(generate_key(dir.path(), kind, name));
    return *slot;
}

// Builds the input the vault pushes from a key's private text, under the id and name the test
// chooses.
vault_agent::KeyInput key_input(const TestKey& key, std::string id, std::string name, bool confirm) {
    vault_agent::KeyInput input;
    input.id = std::move(id);
    input.name = std::move(name);
    input.private_key = support::SecretString(key.private_text);
    input.confirm = confirm;
    return input;
}

}  // namespace agent_test
