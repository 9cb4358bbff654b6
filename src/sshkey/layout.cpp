/*
 * Describes, for each key kind, the wire fields of a private key and which of them form the public
 * key, and uses those tables to read fields, check public halves and re-encode public blobs.
 * layout_of looks a kind up in a static table. read_fields reads a private_fields list in order
 * from a WireReader. check_public_fields tests the fields picked by public_fields, and
 * encode_public_blob writes the algorithm name followed by those same fields. The tables are
 * compile-time data, so the spans inside each KeyLayout stay valid for the whole program.
 */
#include "sshkey/layout.hpp"

#include "sshkey/ec.hpp"
#include "support/unreachable.hpp"

#include <array>

namespace sshkey::detail {

namespace {

using K = FieldKind;

// The ed25519 private key holds a 32-octet public string and a 64-octet private string, and
// read_fields refuses any other sizes with Error::length_invalid.
constexpr std::array<FieldSpec, 2> ed25519_fields{{{K::string, 32}, {K::string, 64}}};
constexpr std::array<std::size_t, 1> ed25519_public{0};
constexpr std::array<FieldSpec, 3> ecdsa_fields{{{K::string}, {K::string}, {K::mpint}}};
constexpr std::array<std::size_t, 2> ecdsa_public{0, 1};
// n, e, d, iqmp, p, q; the public key is e, n.
constexpr std::array<FieldSpec, 6> rsa_fields{{{K::mpint}, {K::mpint}, {K::mpint}, {K::mpint}, {K::mpint}, {K::mpint}}};
constexpr std::array<std::size_t, 2> rsa_public{1, 0};
// p, q, g, y, x
constexpr std::array<FieldSpec, 5> dsa_fields{{{K::mpint}, {K::mpint}, {K::mpint}, {K::mpint}, {K::mpint}}};
constexpr std::array<std::size_t, 4> dsa_public{0, 1, 2, 3};
// public key, application, flags, key handle, reserved
constexpr std::array<FieldSpec, 5> sk_ed25519_fields{{{K::string, 32}, {K::string}, {K::u8}, {K::string}, {K::string}}};
constexpr std::array<std::size_t, 2> sk_ed25519_public{0, 1};
// curve, point, application, flags, key handle, reserved
constexpr std::array<FieldSpec, 6> sk_ecdsa_fields{
    {{K::string}, {K::string}, {K::string}, {K::u8}, {K::string}, {K::string}}};
constexpr std::array<std::size_t, 3> sk_ecdsa_public{0, 1, 2};

// There is one entry per KeyType enumerator, found by linear search. curve_id is set only for the
// ECDSA kinds, and a non-empty curve_id is what turns on the curve and point checks in
// check_public_fields.
const std::array<KeyLayout, 8> layouts{{
    {KeyType::ed25519, ed25519_fields, ed25519_public, {}},
    {KeyType::ecdsa_p256, ecdsa_fields, ecdsa_public, "nistp256"},
    {KeyType::ecdsa_p384, ecdsa_fields, ecdsa_public, "nistp384"},
    {KeyType::ecdsa_p521, ecdsa_fields, ecdsa_public, "nistp521"},
    {KeyType::rsa, rsa_fields, rsa_public, {}},
    {KeyType::dsa, dsa_fields, dsa_public, {}},
    {KeyType::sk_ed25519, sk_ed25519_fields, sk_ed25519_public, {}},
    {KeyType::sk_ecdsa_p256, sk_ecdsa_fields, sk_ecdsa_public, "nistp256"},
}};

std::string_view as_text(const support::SecretBytes& octets) {
    return {reinterpret_cast<const char*>(octets.data()), octets.size()};
}

// Counts the bits of a big-endian magnitude, skipping leading zero octets. For example, {0x00,
// 0x01, 0x80} skips one zero, counts 8 for the one octet below the top, and adds 1 for the top
// octet 0x01, giving 9. An empty or all-zero magnitude gives 0.
std::size_t significant_bits(std::span<const std::uint8_t> magnitude) {
    std::size_t i = 0;
    while (i < magnitude.size() && magnitude[i] == 0) ++i;
    if (i == magnitude.size()) return 0;
    std::size_t bits = (magnitude.size() - i - 1) * 8;
    for (unsigned top = magnitude[i]; top != 0; top >>= 1) ++bits;
    return bits;
}

}  // namespace

const KeyLayout& layout_of(KeyType type) {
    for (const auto& layout : layouts)
        if (layout.type == type) return layout;
    support::unreachable("a key type without a layout");
}

Result<std::vector<support::SecretBytes>> read_fields(WireReader& reader, std::span<const FieldSpec> specs) {
    std::vector<support::SecretBytes> fields;
    fields.reserve(specs.size());
    for (const auto& field_spec : specs) {
        // Starts as a failure so that the variable holds a value before one of the three readers
        // assigns it. A u8 field is read as one raw octet.
        Result<std::span<const std::uint8_t>> octets = fail(Error::encoding);
        if (field_spec.kind == FieldKind::mpint) {
            octets = reader.mpint();
        } else if (field_spec.kind == FieldKind::string) {
            octets = reader.string();
        } else {
            octets = reader.take(1);
        }
        if (!octets) return fail(octets.error());
        if (field_spec.exact_size != 0 && octets->size() != field_spec.exact_size) return fail(Error::length_invalid);
        fields.emplace_back(octets->begin(), octets->end());
    }
    return fields;
}

Result<void> check_public_fields(KeyType type, std::span<const support::SecretBytes> fields,
                                 std::span<const std::size_t> public_indices) {
    const auto& layout = layout_of(type);
    // field(i) is the i-th public field in blob order. For RSA, field(1) is n (private index 0).
    // For the ECDSA kinds, field(0) is the curve name and field(1) the point.
    auto field = [&](std::size_t i) -> const support::SecretBytes& { return fields[public_indices[i]]; };
    if (!layout.curve_id.empty()) {
        if (as_text(field(0)) != layout.curve_id) return fail(Error::curve_mismatch);
        if (!ec_point_valid(type, field(1))) return fail(Error::point_invalid);
    }
    if (type == KeyType::rsa) {
        const auto bits = significant_bits(field(1));  // n
        if (bits < min_rsa_bits || bits > max_rsa_bits) return fail(Error::key_size);
    }
    return {};
}

std::vector<std::uint8_t> encode_public_blob(const KeyPair& pair) {
    const auto& layout = layout_of(pair.type);
    WireWriter out;
    out.string(algorithm_name(pair.type));
    for (auto index : layout.public_fields) {
        const auto& field = pair.fields[index];
        // A u8 field goes out as its single octet. Every other kind is written with the
        // length-prefixed string framing, which is also how an mpint is framed on the wire.
        if (layout.private_fields[index].kind == FieldKind::u8) {
            out.u8(field[0]);
        } else {
            out.string(field);
        }
    }
    return std::move(out).bytes();
}

}  // namespace sshkey::detail
