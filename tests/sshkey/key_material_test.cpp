// Where a loaded key's private fields are left: searched for, octet for octet as the key file lists them, in all
// of this process's writable memory. The signing engines keep their numbers as machine words, so a match is a
// copy outside them (or one left unwiped). Ed25519 is not searched: Botan keeps seed and public key as the file
// does.
#include "sshkey/openssh_container.hpp"
#include "sshkey/sign.hpp"
#include "sshkey/wire.hpp"

#include "sshkey/key_tools.hpp"

#include <botan/bigint.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace key_tools;
using Bytes = std::vector<std::uint8_t>;

// The octets to look for are held complemented, so that the search does not find its own copy. An mpint's
// leading zero octets are left out: a copy of the number may be stored with or without them.
Bytes complemented(const support::SecretBytes& octets) {
    const auto first = std::find_if(octets.begin(), octets.end(), [](std::uint8_t o) { return o != 0; });
    Bytes out(octets.end() - first);
    std::transform(first, octets.end(), out.begin(), [](std::uint8_t o) { return std::uint8_t(~o); });
    return out;
}

// How many times each octet string (given complemented) is found in this process's writable memory.
std::vector<std::size_t> copies_in_memory(const std::vector<Bytes>& wanted) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        std::string range, permissions;
        in >> range >> permissions;
        if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') continue;
        const auto dash = range.find('-');
        const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // Larger mappings are reservations, such as a sanitizer's shadow memory, mostly never touched:
        // reading them would make the kernel map them.
        if (end - start <= (std::uint64_t{1} << 30)) ranges.emplace_back(start, end);
    }
    std::size_t longest = 1;
    for (const auto& w : wanted) longest = std::max(longest, w.size());

    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    const auto same = [](std::uint8_t in_memory, std::uint8_t w) { return std::uint8_t(~in_memory) == w; };
    std::vector<std::size_t> found(wanted.size());
    Bytes chunk(1 << 20);
    for (auto [at, end] : ranges) {
        while (at < end) {
            const auto got = ::pread(mem, chunk.data(), std::min<std::uint64_t>(chunk.size(), end - at), off_t(at));
            if (got < static_cast<ssize_t>(longest)) break;
            const auto* last = chunk.data() + got;
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                const auto& w = wanted[i];
                for (const auto* p = chunk.data(); last - p >= static_cast<std::ptrdiff_t>(w.size()); ++p) {
                    p = static_cast<const std::uint8_t*>(std::memchr(p, std::uint8_t(~w[0]), last - p));
                    if (p == nullptr || last - p < static_cast<std::ptrdiff_t>(w.size())) break;
                    if (std::equal(w.begin(), w.end(), p, same)) ++found[i];
                }
            }
            if (at + got >= end) break;
            // The next read starts within this one, so that a copy across the seam is seen.
            at += got - (longest - 1);
        }
    }
    ::close(mem);
    return found;
}

class KeyMaterial : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = std::make_unique<TempDir>(); }
    static void TearDownTestSuite() { dir_.reset(); }

    static sshkey::KeyPair pair_of(const std::string& path) {
        auto container = sshkey::read_openssh_container(read_file(path));
        EXPECT_TRUE(container) << sshkey::describe(container.error());
        auto pair = sshkey::read_openssh_key_pair(*container);
        EXPECT_TRUE(pair) << sshkey::describe(pair.error());
        return std::move(*pair);
    }

    // The private fields of the pair, complemented. Before the pair is released they are all found, which
    // shows that the search sees the memory copies would be in.
    static std::vector<Bytes> private_fields(sshkey::KeyPair pair, std::initializer_list<std::size_t> indices) {
        std::vector<Bytes> out;
        for (auto i : indices) out.push_back(complemented(pair.fields.at(i)));
        for (auto copies : copies_in_memory(out)) EXPECT_GE(copies, 1u);
        return out;
    }

    static void expect_nowhere(const std::vector<Bytes>& fields) {
        const auto copies = copies_in_memory(fields);
        for (std::size_t i = 0; i < copies.size(); ++i)
            EXPECT_EQ(copies[i], 0u) << "private field " << i << " of the pair is still in memory";
    }

    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> KeyMaterial::dir_;

TEST_F(KeyMaterial, LoadedKeysKeepNoPrivateFieldOutsideTheSigningEngine) {
    struct Case {
        const char* name;
        const char* args;
        std::initializer_list<std::size_t> private_indices;
        bool signs;
    };
    const Case cases[] = {
        {"ecdsa256", "-t ecdsa -b 256", {2}, true},
        {"ecdsa384", "-t ecdsa -b 384", {2}, true},
        {"rsa", "-t rsa -b 2048", {2, 3, 4, 5}, true},
        {"ecdsa521", "-t ecdsa -b 521", {2}, false},
        {"dsa", "-t dsa", {4}, false},
    };
    const auto data = Bytes{'d'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = keygen(*dir_, c.name, c.args, "c");
        const auto fields = private_fields(pair_of(path), c.private_indices);

        // As the agent loads an unencrypted key: read the container and take its key.
        std::optional<sshkey::PrivateKey> plain;
        if (auto container = sshkey::read_openssh_container(read_file(path)); container && container->key())
            plain = container->take_key();
        ASSERT_TRUE(plain);
        const auto signature = plain->type() == sshkey::KeyType::rsa
                                   ? sshkey::rsa_sign(*plain, sshkey::RsaHash::sha256, data)
                                   : sshkey::sign(*plain, data);
        EXPECT_EQ(bool(signature), c.signs);
        expect_nowhere(fields);

        // And an encrypted one, decrypted with its passphrase.
        must_run({"ssh-keygen", "-q", "-p", "-a", "4", "-P", "", "-N", "secret", "-f", path});
        std::optional<sshkey::PrivateKey> decrypted;
        if (auto container = sshkey::read_openssh_container(read_file(path)))
            if (auto key = sshkey::decrypt_openssh_container(*container, Bytes{'s', 'e', 'c', 'r', 'e', 't'}))
                decrypted.emplace(std::move(*key));
        ASSERT_TRUE(decrypted);
        expect_nowhere(fields);
    }
}

TEST_F(KeyMaterial, AnRsaKeyThatFailsItsCheckKeepsNone) {
    auto pair = pair_of(keygen(*dir_, "broken", "-t rsa -b 2048", "c"));
    // d + 2: no longer an inverse of e.
    const Botan::BigInt d(pair.fields[2].data(), pair.fields[2].size());
    pair.fields[2] = sshkey::mpint_octets(Botan::BigInt::encode_locked(d + 2));

    const auto fields = private_fields(sshkey::KeyPair(pair), {2, 3, 4, 5});
    auto key = sshkey::make_private_key(std::move(pair), "c");
    ASSERT_TRUE(key);
    const auto signature = sshkey::rsa_sign(*key, sshkey::RsaHash::sha256, Bytes{'d'});
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error(), sshkey::Error::rsa_key_invalid);
    expect_nowhere(fields);
}

}  // namespace
