#include "vault_agent/key_store.hpp"

#include "runtime/runtime.hpp"
#include "sshkey/container_parts.hpp"
#include "sshkey/key_tools.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace key_tools;
namespace cp = container_parts;

class SilentUi : public vault_agent::AgentUi {
public:
    bool confirm_key_use(std::string_view, std::string_view) override { return false; }
    void notify_key_used(std::string_view, std::string_view, std::string_view) override {}
};

std::vector<vault_agent::KeyLoadResult> push(vault_agent::AgentShared& store, std::vector<vault_agent::KeyInput> keys) {
    return runtime::block_on(vault_agent::set_agent_keys(store, std::move(keys)));
}

std::vector<vault_agent::KeySummary> listed(vault_agent::AgentShared& store) {
    return runtime::block_on(vault_agent::list_agent_keys(store));
}

std::string fingerprint_of(const std::string& path) {
    return split_words(must_run({"ssh-keygen", "-l", "-E", "sha256", "-f", path}))[1];
}

// A push of more keys than the machine has threads, encrypted, plain and bad mixed, is read side by side
// and still answers key by key in the order given.
TEST(KeyStore, AMixedPushAnswersInInputOrderAndKeepsTheKeysThatLoaded) {
    TempDir dir;
    const auto locked_ed = keygen(dir, "locked-ed", "-t ed25519", "ed inside", "pw one", "aes256-ctr");
    const auto locked_ec = keygen(dir, "locked-ec", "-t ecdsa -b 256", "ec inside", "pw two", "aes256-gcm@openssh.com");
    const auto plain_rsa = keygen(dir, "plain-rsa", "-t rsa -b 2048", "rsa comment");
    const auto too_many_rounds = cp::pem(cp::with_bcrypt_rounds(cp::parse(read_file(locked_ed)), 2000));

    struct Case {
        std::string text;
        std::optional<std::string> passphrase;
        std::optional<std::string> fingerprint;  // when it loads
        std::string error;                       // when it does not
    };
    const Case cases[] = {
        {read_file(locked_ed), "pw one", fingerprint_of(locked_ed), ""},
        {read_file(plain_rsa), std::nullopt, fingerprint_of(plain_rsa), ""},
        {read_file(locked_ec), "pw one", std::nullopt, "私鑰密碼不正確"},
        {too_many_rounds, "pw one", std::nullopt, "私鑰格式錯誤：too many key derivation rounds"},
        {read_file(locked_ec), "pw two", fingerprint_of(locked_ec), ""},
        {read_file(locked_ed), std::nullopt, std::nullopt, "這把私鑰有密碼，請在項目裡填上私鑰密碼"},
        {"not a key", std::nullopt, std::nullopt, "私鑰格式錯誤：無法辨識的 PEM 內容"},
    };
    std::vector<vault_agent::KeyInput> inputs;
    std::vector<const Case*> expected;
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            const auto n = std::to_string(expected.size());
            vault_agent::KeyInput in{"id-" + n, "name " + n, support::SecretString(c.text), std::nullopt, false};
            if (c.passphrase) in.passphrase.emplace(*c.passphrase);
            inputs.push_back(std::move(in));
            expected.push_back(&c);
        }
    }

    vault_agent::AgentShared store(std::make_shared<SilentUi>());
    const auto results = push(store, std::move(inputs));
    ASSERT_EQ(results.size(), expected.size());
    std::vector<std::pair<std::string, std::string>> kept;  // id, fingerprint
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& result = results[i];
        EXPECT_EQ(result.id, "id-" + std::to_string(i));
        EXPECT_EQ(result.fingerprint, expected[i]->fingerprint);
        EXPECT_EQ(result.error, expected[i]->fingerprint ? std::nullopt : std::optional(expected[i]->error));
        EXPECT_EQ(result.public_key.has_value(), result.fingerprint.has_value());
        if (result.fingerprint) kept.emplace_back(result.id, *result.fingerprint);
    }
    // The key's own comment, from inside the encrypted part, ends its public line.
    EXPECT_TRUE(results[0].public_key->ends_with(" ed inside"));

    const auto summaries = listed(store);
    ASSERT_EQ(summaries.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(summaries[i].id, kept[i].first);
        EXPECT_EQ(summaries[i].name, "name " + kept[i].first.substr(3));
        EXPECT_EQ(summaries[i].fingerprint, kept[i].second);
    }

    // A push of nothing empties the list.
    EXPECT_TRUE(push(store, {}).empty());
    EXPECT_TRUE(listed(store).empty());
}

}  // namespace
