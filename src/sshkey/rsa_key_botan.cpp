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
// that signs at the same moment.
struct RsaKey::Impl {
    std::unique_ptr<Botan::RSA_PrivateKey> key;
    std::size_t k = 0;
    std::mutex mutex;
    std::vector<std::unique_ptr<Botan::PK_Signer>> idle;

    std::unique_ptr<Botan::PK_Signer> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto signer = std::move(idle.back());
                idle.pop_back();
                return signer;
            }
        }
        // "Raw": the input is already EMSA-PKCS1-v1_5 encoded, so this is EM^d mod n.
        return std::make_unique<Botan::PK_Signer>(*key, Botan::system_rng(), "Raw");
    }
    void give_back(std::unique_ptr<Botan::PK_Signer> signer) {
        std::lock_guard lock(mutex);
        idle.push_back(std::move(signer));
    }
};

RsaKey::RsaKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RsaKey::~RsaKey() = default;

std::size_t RsaKey::modulus_octets() const { return impl_->k; }

Result<std::vector<std::uint8_t>> RsaKey::private_operation(std::span<const std::uint8_t> em) const {
    if (em.size() != impl_->k) return fail(Error::length_invalid);
    try {
        auto signer = impl_->take();
        // Botan raises the result to e and compares it with the input before it hands the result out, so a
        // fault in the private-key operation never leaves the agent (it throws Internal_Error instead).
        auto signature = signer->sign_message(em.data(), em.size(), Botan::system_rng());
        impl_->give_back(std::move(signer));
        if (signature.size() != impl_->k) return fail(Error::crypto);
        return signature;
    } catch (const Botan::Internal_Error&) {
        return fail(Error::verification_failed);
    } catch (const Botan::Exception&) {
        return fail(Error::crypto);
    }
}

Result<std::unique_ptr<RsaKey>> prepare_rsa(const KeyPair& pair) {
    auto numbers = read_rsa_numbers(pair);
    if (!numbers) return fail(numbers.error());
    try {
        auto impl = std::make_unique<RsaKey::Impl>();
        impl->key = std::make_unique<Botan::RSA_PrivateKey>(numbers->p, numbers->q, numbers->e, numbers->d, numbers->n);
        impl->k = numbers->n.bytes();
        return std::make_unique<RsaKey>(std::move(impl));
    } catch (const Botan::Exception&) {
        return fail(Error::crypto);
    }
}

}  // namespace sshkey::detail
