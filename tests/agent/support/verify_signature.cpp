/*
 * Verifies agent signatures with Botan, separately from the agent's own key code. strings_of
 * splits the public blob, and nested SSH encodings, into their strings. signature_verifies picks
 * the key kind from the first string and checks that the reply's algorithm and signature length
 * suit it. ecdsa_rs converts SSH's mpint pair into the fixed-width form that Botan's ECDSA
 * verifier takes, and any Botan exception during key building or verification counts as a failed
 * check.
 */
#include "verify_signature.hpp"

#include <botan/bigint.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/ed25519.h>
#include <botan/exceptn.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>

#include <memory>
#include <optional>
#include <vector>

namespace agent_test {

namespace {

// Every string of an SSH wire encoding made only of strings (RFC 4251 section 5), or nothing.
std::optional<std::vector<Bytes>> strings_of(std::span<const std::uint8_t> data) {
    std::vector<Bytes> out;
    while (!data.empty()) {
        // A trailing fragment shorter than a length field fails the whole parse.
        if (data.size() < 4) return std::nullopt;
        std::uint32_t n =
            (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) | data[3];
        data = data.subspan(4);
        if (data.size() < n) return std::nullopt;
        out.emplace_back(data.begin(), data.begin() + n);
        data = data.subspan(n);
    }
    return out;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// r and s as minimal positive mpints (RFC 4251 section 5), to the fixed-width r || s of IEEE 1363.
std::optional<Bytes> ecdsa_rs(const Bytes& octets, std::size_t width) {
    auto parts = strings_of(octets);
    if (!parts || parts->size() != 2) return std::nullopt;
    Bytes out;
    // Each part is taken by value, so erasing its guard octet leaves parts unchanged.
    for (Bytes part : *parts) {
        // Each mpint must be positive and minimal: the top bit is clear, and a leading zero
        // appears only when the next octet needs it, as in 00 80 for 128.
        if (part.empty() || (part[0] & 0x80) != 0) return std::nullopt;
        if (part[0] == 0) {
            if (part.size() < 2 || (part[1] & 0x80) == 0) return std::nullopt;
            part.erase(part.begin());
        }
        if (part.size() > width) return std::nullopt;
        // Left-pads with zeros to width, so r = 01 02 at width 32 becomes 30 zero octets followed
        // by 01 02.
        out.insert(out.end(), width - part.size(), 0);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

bool verify(const Botan::Public_Key& key, const std::string& emsa, std::span<const std::uint8_t> data,
            const Bytes& signature) {
    Botan::PK_Verifier verifier(key, emsa);
    return verifier.verify_message(data.data(), data.size(), signature.data(), signature.size());
}

}  // namespace

bool signature_verifies(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> data,
                        const SignatureReply& reply) {
    auto fields = strings_of(public_blob);
    if (!fields || fields->empty()) return false;
    const std::string kind = text((*fields)[0]);
    try {
        if (kind == "ssh-ed25519" && fields->size() == 2) {
            if (reply.algorithm != kind || reply.signature.size() != 64) return false;
            // Ed25519 signs the message itself, hence the Pure mode with no separate hash step.
            return verify(Botan::Ed25519_PublicKey((*fields)[1]), "Pure", data, reply.signature);
        }
        if (kind == "ssh-rsa" && fields->size() == 3) {
            std::string emsa;
            if (reply.algorithm == "rsa-sha2-256") emsa = "EMSA3(SHA-256)";
            if (reply.algorithm == "rsa-sha2-512") emsa = "EMSA3(SHA-512)";
            if (emsa.empty()) return false;
            // The blob's mpints are read as unsigned big-endian octets, so a leading zero guard
            // octet does not change the value.
            const Botan::BigInt e((*fields)[1].data(), (*fields)[1].size());
            const Botan::BigInt n((*fields)[2].data(), (*fields)[2].size());
            if (reply.signature.size() != n.bytes()) return false;  // exactly the modulus length
            return verify(Botan::RSA_PublicKey(n, e), emsa, data, reply.signature);
        }
        // Only these two curves are handled here, so a nistp521 blob ends at the final false.
        if ((kind == "ecdsa-sha2-nistp256" || kind == "ecdsa-sha2-nistp384") && fields->size() == 3) {
            const bool p256 = kind == "ecdsa-sha2-nistp256";
            if (reply.algorithm != kind) return false;
            Botan::EC_Group group(p256 ? "secp256r1" : "secp384r1");
            auto rs = ecdsa_rs(reply.signature, p256 ? 32 : 48);
            if (!rs) return false;
            // The third field is the encoded curve point; a bad encoding throws, and the catch
            // turns that into false.
            Botan::ECDSA_PublicKey key(group, group.OS2ECP((*fields)[2]));
            return verify(key, p256 ? "EMSA1(SHA-256)" : "EMSA1(SHA-384)", data, *rs);
        }
    } catch (const Botan::Exception&) {
        return false;
    }
    // Unknown key kinds, and blobs with the wrong number of fields, reach this point.
    return false;
}

}  // namespace agent_test
