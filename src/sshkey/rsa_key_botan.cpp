// The RSA private-key operation on Botan, where OpenSSL's libcrypto is not at hand (the Windows build).
#include "sshkey/rsa_key.hpp"

#include <botan/exceptn.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <botan/system_rng.h>

#include <mutex>

namespace sshkey::detail {

// A signer keeps its blinding values between signatures, and making them costs about as much as a
// signature; but a signer serves one thread at a time. So signers are kept for reuse, one per thread
// that signs at the same moment, for each hash.
struct RsaKey::Impl {
    std::unique_ptr<Botan::RSA_PrivateKey> key;
    std::size_t k = 0;
    std::mutex mutex;
    std::vector<std::unique_ptr<Botan::PK_Signer>> idle[2];  // by RsaHash

    static std::size_t slot(RsaHash hash) { return hash == RsaHash::sha256 ? 0 : 1; }

    std::unique_ptr<Botan::PK_Signer> take(RsaHash hash) {
        {
            std::lock_guard lock(mutex);
            auto& pool = idle[slot(hash)];
            if (!pool.empty()) {
                auto signer = std::move(pool.back());
                pool.pop_back();
                return signer;
            }
        }
        // EMSA3 is EMSA-PKCS1-v1_5: Botan hashes, builds the DigestInfo and pads.
        return std::make_unique<Botan::PK_Signer>(*key, Botan::system_rng(),
                                                  hash == RsaHash::sha256 ? "EMSA3(SHA-256)" : "EMSA3(SHA-512)");
    }
    void give_back(RsaHash hash, std::unique_ptr<Botan::PK_Signer> signer) {
        std::lock_guard lock(mutex);
        idle[slot(hash)].push_back(std::move(signer));
    }
};

RsaKey::RsaKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RsaKey::~RsaKey() = default;

std::size_t RsaKey::modulus_octets() const { return impl_->k; }

Result<std::vector<std::uint8_t>> RsaKey::sign(RsaHash hash, std::span<const std::uint8_t> data) const {
    if (!modulus_holds_digest_info(impl_->k, hash)) return fail(Error::modulus_too_short);
    try {
        auto signer = impl_->take(hash);
        // Botan raises the result to e and compares it with the input before it hands the result out, so a
        // fault in the private-key operation never leaves the agent (it throws Internal_Error instead).
        auto signature = signer->sign_message(data.data(), data.size(), Botan::system_rng());
        impl_->give_back(hash, std::move(signer));
        if (signature.size() != impl_->k) return fail(Error::crypto);
        return signature;
    } catch (const Botan::Internal_Error&) {
        return fail(Error::verification_failed);
    } catch (const Botan::Exception&) {
        return fail(Error::crypto);
    }
}

Result<std::unique_ptr<RsaKey>> prepare_rsa(const KeyPair& pair) {
    auto numbers = KV_TRY(read_rsa_numbers(pair));
    try {
        auto impl = std::make_unique<RsaKey::Impl>();
        impl->key = std::make_unique<Botan::RSA_PrivateKey>(numbers.p, numbers.q, numbers.e, numbers.d, numbers.n);
        impl->k = numbers.n.bytes();
        return std::make_unique<RsaKey>(std::move(impl));
    } catch (const Botan::Exception&) {
        return fail(Error::crypto);
    }
}

}  // namespace sshkey::detail
