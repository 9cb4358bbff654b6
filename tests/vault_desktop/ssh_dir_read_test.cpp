// Listing the private keys of ~/.ssh, with keys made by ssh-keygen and openssl in a private home.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "home_fixture.hpp"
#include "sshkey/container_parts.hpp"

namespace {

namespace fs = std::filesystem;
using home_fixture::invoke;
using key_tools::must_run;

class SshDirRead : public home_fixture::TempHome {
protected:
    // An OpenSSH key at `relative` without its .pub; returns the .pub's text as ssh-keygen wrote it.
    std::string openssh_key(const std::string& relative, const std::string& comment,
                            const std::string& passphrase = "") {
        const auto path = at(relative);
        fs::create_directories(fs::path(path).parent_path());
        must_run({"ssh-keygen", "-q", "-t", "ed25519", "-a", "4", "-C", comment, "-N", passphrase, "-f", path});
        const auto public_text = key_tools::read_file(path + ".pub");
        fs::remove(path + ".pub");
        return public_text;
    }
    // The key that `command` writes to `relative`, given `input` on its standard input.
    std::string openssl_key(const std::string& relative, key_tools::Command command, const std::string& input = {}) {
        command.insert(command.end(), {"-out", at(relative)});
        must_run(command, input);
        return read(relative);
    }
};

struct Expected {
    std::string file;
    std::optional<std::string> public_key;
    bool encrypted;
};

TEST_F(SshDirRead, ListsPrivateKeyFilesByTheRules) {
    fs::create_directories(at(".ssh"));
    // The .pub beside a key wins over the key's own public key, trimmed.
    const auto derived_ed25519 = openssh_key(".ssh/id_ed25519", "from-the-key");
    const auto words = key_tools::split_words(derived_ed25519);
    write(".ssh/id_ed25519.pub", "\t" + words[0] + " " + words[1] + " from-the-pub-file \u3000\n\n");
    const auto derived = openssh_key(".ssh/id_derived", "derived here");
    const auto locked = key_tools::split_words(openssh_key(".ssh/id_locked", "hidden comment", "secret"));
    // More bcrypt rounds than unlocking allows: the listing does not unlock, so it is still a locked key.
    write(".ssh/id_many_rounds", container_parts::pem(container_parts::with_bcrypt_rounds(
                                     container_parts::parse(read(".ssh/id_locked")), 1200)));
    const auto pkcs8 = openssl_key(".ssh/id_pkcs8", {"openssl", "genpkey", "-algorithm", "ed25519"});
    openssl_key(".ssh/id_legacy", {"openssl", "ec", "-aes128", "-passout", "pass:pw"},
                must_run({"openssl", "ecparam", "-name", "prime256v1", "-genkey"}) + "\n");
    openssl_key(".ssh/id_pkcs8_locked",
                {"openssl", "genpkey", "-algorithm", "ed25519", "-aes-128-cbc", "-pass", "pass:pw"});
    // A link is followed; the .pub is looked for beside the link's name.
    const auto linked = openssh_key("elsewhere/real", "through the link");
    fs::create_symlink("../elsewhere/real", at(".ssh/linked"));
    // A file name and a key comment that are not UTF-8.
    const auto odd = openssh_key(
        ".ssh/odd\xff"
        "name",
        "bytes \xfe here");

    // Skipped by name, although each holds a private key.
    for (const char* name : {"x.pub", ".hidden", "config", "config.bak", "known_hosts", "known_hosts.old",
                             "authorized_keys", "environment", "pemvitra_config", "pemvitra_config.old"})
        write(std::string(".ssh/") + name, pkcs8);
    write(".ssh/Config", pkcs8);  // names compare byte for byte
    write(".ssh/id", pkcs8);      // a prefix of the others sorts first
    // The size the listing reports decides before the file is read.
    write(".ssh/sized_65536", pkcs8 + std::string(65536 - pkcs8.size(), '\n'));
    write(".ssh/sized_65537", pkcs8 + std::string(65537 - pkcs8.size(), '\n'));
    write(".ssh/latin1", pkcs8 + "\xff\n");
    write(".ssh/notes", "no key in here\n");
    write(".ssh/begin_only", "-----BEGIN SOMETHING-----\nPRIVATE KEY\n");
    fs::create_directories(at(".ssh/id_folder"));
    fs::create_symlink("nowhere", at(".ssh/dangling"));

    const auto answer = invoke("vault_ssh_dir_read", "{}");
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto list = nlohmann::ordered_json::parse(answer.text);

    const std::string odd_comment = "bytes \xef\xbf\xbd here";
    const auto odd_words = key_tools::split_words(odd);
    const std::vector<Expected> expected{
        {"Config", std::nullopt, false},
        {"id", std::nullopt, false},
        {"id_derived", std::string(derived.substr(0, derived.size() - 1)), false},
        {"id_ed25519", words[0] + " " + words[1] + " from-the-pub-file", false},
        {"id_legacy", std::nullopt, true},
        // An encrypted container's comment is encrypted too.
        {"id_locked", locked[0] + " " + locked[1], true},
        {"id_many_rounds", locked[0] + " " + locked[1], true},
        {"id_pkcs8", std::nullopt, false},
        {"id_pkcs8_locked", std::nullopt, true},
        {"linked", linked.substr(0, linked.size() - 1), false},
        {"odd\xef\xbf\xbdname", odd_words[0] + " " + odd_words[1] + " " + odd_comment, false},
        {"sized_65536", std::nullopt, false},
    };
    ASSERT_EQ(list.size(), expected.size()) << answer.text.substr(0, 2000);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = list[i];
        const auto& want = expected[i];
        SCOPED_TRACE(want.file);
        EXPECT_EQ(entry["file"], want.file);
        EXPECT_EQ(entry.contains("public_key"), want.public_key.has_value());
        if (want.public_key && entry.contains("public_key")) {
            EXPECT_EQ(entry["public_key"], *want.public_key);
        }
        EXPECT_EQ(entry["encrypted"], want.encrypted);
        std::vector<std::string> members;
        for (const auto& [key, value] : entry.items()) members.push_back(key);
        if (want.public_key)
            EXPECT_EQ(members, (std::vector<std::string>{"file", "private_key", "public_key", "encrypted"}));
        else EXPECT_EQ(members, (std::vector<std::string>{"file", "private_key", "encrypted"}));
    }
    // The key text exactly as read, not trimmed.
    EXPECT_EQ(list[3]["private_key"], read(".ssh/id_ed25519"));
    EXPECT_EQ(list[11]["private_key"].get<std::string>().size(), 65536u);
}

TEST_F(SshDirRead, NoSshFolderIsAnEmptyList) {
    const auto answer = invoke("vault_ssh_dir_read", "{}");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "[]");
}

}  // namespace
