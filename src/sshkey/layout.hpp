// Per-kind layouts of the OpenSSH key encodings: which fields a private key lists, in which order,
// and which of them, in which order, make the public key.
#pragma once

#include "sshkey/error.hpp"
#include "sshkey/key_pair.hpp"
#include "sshkey/key_type.hpp"
#include "sshkey/wire.hpp"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace sshkey::detail {

// OpenSSH's bounds on RSA moduli.
inline constexpr std::size_t min_rsa_bits = 1024;
inline constexpr std::size_t max_rsa_bits = 16384;

enum class FieldKind { mpint, string, u8 };

struct FieldSpec {
    FieldKind kind;
    std::size_t exact_size = 0;  // 0: any size
};

struct KeyLayout {
    KeyType type;
    std::span<const FieldSpec> private_fields;
    std::span<const std::size_t> public_fields;  // indices into private_fields, in blob order
    std::string_view curve_id;                   // for the ECDSA kinds
};

const KeyLayout& layout_of(KeyType type);

// Reads the fields of a key of the given type (its name already read) from the reader.
Result<std::vector<support::SecretBytes>> read_fields(WireReader& reader, std::span<const FieldSpec> specs);

// The checks every public half gets: field sizes, curve names, EC points on their curve,
// RSA size.
Result<void> check_public_fields(KeyType type, std::span<const support::SecretBytes> fields,
                                 std::span<const std::size_t> public_indices);

std::vector<std::uint8_t> encode_public_blob(const KeyPair& pair);

}  // namespace sshkey::detail
