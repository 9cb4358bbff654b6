// RSA signing on Windows: the key facility's RSA (Botan) next to the system's CNG (BCryptSignHash), the same
// key and data, in one run. Both must give the same signature bytes (RSASSA-PKCS1-v1_5 is deterministic).
//
//   rsa_signing KEY_FILE [signatures]     (an unencrypted OpenSSH RSA key; default 200 signatures)
#include "sshkey/openssh_container.hpp"
#include "sshkey/sign.hpp"

#include "support/cng_rsa.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

using test_support::big_endian;
using test_support::import_cng;

// Both signers use SHA-256, so main can compare their outputs byte for byte.
std::vector<std::uint8_t> cng_sign(BCRYPT_KEY_HANDLE key, const Bytes& data) {
    return test_support::cng_sign(key, sshkey::RsaHash::sha256, data);
}

template <class F>
double per_second(int count, F sign) {
    // Calls sign with indices 0 to count-1 and divides count by the elapsed seconds: 200
    // signatures in 0.5 s give 400.
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) sign(i);
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rsa_signing KEY_FILE [signatures]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto container = sshkey::read_openssh_container(text.str());
    if (!container) {
        std::fprintf(stderr, "not an OpenSSH key\n");
        return 2;
    }
    auto key = sshkey::decrypt_openssh_container(*container, {});
    // The decrypted key signs through the key facility; the key pair read from the container is
    // the one imported into CNG.
    auto pair = sshkey::read_openssh_key_pair(*container);
    if (!key || !pair || key->type() != sshkey::KeyType::rsa) {
        std::fprintf(stderr, "not an unencrypted RSA key\n");
        return 2;
    }

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0);
    // A failed open leaves algorithm null, which ends in the same "CNG refused the key" exit.
    BCRYPT_KEY_HANDLE cng_key = algorithm ? import_cng(*pair, algorithm) : nullptr;
    if (cng_key == nullptr) {
        std::fprintf(stderr, "CNG refused the key\n");
        return 1;
    }

    std::vector<Bytes> data;
    // Each message is four bytes: the index's low byte, its next byte, then 'k' and 'v'; index 300
    // gives {0x2C, 0x01, 'k', 'v'}.
    for (int i = 0; i < count; ++i) data.push_back(Bytes{std::uint8_t(i), std::uint8_t(i >> 8), 'k', 'v'});
    int differing = 0;
    // Only the first 20 messages, or fewer, are compared; a failed signature from the key facility
    // counts as differing.
    for (int i = 0; i < std::min(count, 20); ++i) {
        auto ours = sshkey::rsa_sign(*key, sshkey::RsaHash::sha256, data[i]);
        if (!ours || ours->octets != cng_sign(cng_key, data[i])) ++differing;
    }

    const double botan =
        per_second(count, [&](int i) { (void)sshkey::rsa_sign(*key, sshkey::RsaHash::sha256, data[i]); });
    const double cng = per_second(count, [&](int i) { (void)cng_sign(cng_key, data[i]); });
    // The size printed is the byte length of big_endian of the pair's first field, times eight.
    std::printf("RSA-%zu rsa-sha2-256, %d signatures each, one thread\n", big_endian(pair->fields[0]).size() * 8,
                count);
    std::printf("  key facility (Botan): %8.1f signatures/s\n", botan);
    std::printf("  CNG BCryptSignHash:   %8.1f signatures/s\n", cng);
    std::printf("  ratio Botan/CNG:      %8.2f\n", botan / cng);
    std::printf("  identical signatures: %s\n", differing == 0 ? "yes" : "NO");
    BCryptDestroyKey(cng_key);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    // The exit status tells whether the signatures matched, not how fast they were.
    return differing == 0 ? 0 : 1;
}
