/*
 * Builds a PrivateKey from a KeyPair. make_private_key checks each field against the type's layout
 * and the public fields against their type, then encodes the public blob and prepares the signing
 * state, and hands all three to the private constructor. The accessors read only the type, comment
 * and blob, while signing goes through signing_state().
 */
#include "sshkey/private_key.hpp"

#include "sshkey/layout.hpp"
#include "sshkey/public_key.hpp"
#include "sshkey/signing_state.hpp"

namespace sshkey {

PrivateKey::PrivateKey(KeyType type, std::string comment, std::vector<std::uint8_t> blob,
                       std::unique_ptr<detail::SigningState> signing)
    : type_(type), comment_(std::move(comment)), blob_(std::move(blob)), signing_(std::move(signing)) {}

PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;
PrivateKey::~PrivateKey() = default;

std::string_view PrivateKey::algorithm_name() const { return sshkey::algorithm_name(type_); }

std::string PrivateKey::public_key_line() const { return sshkey::public_key_line(type_, blob_, comment_); }

std::string PrivateKey::fingerprint() const { return fingerprint_sha256(blob_); }

Result<PrivateKey> make_private_key(KeyPair pair, std::string comment) {
    const auto& layout = detail::layout_of(pair.type);
    // A field count that differs from the layout's is refused before any field is indexed.
    if (pair.fields.size() != layout.private_fields.size()) return fail(Error::encoding);
    for (std::size_t i = 0; i < pair.fields.size(); ++i) {
        const auto& field_spec = layout.private_fields[i];
        const auto size = pair.fields[i].size();
        if (field_spec.kind == detail::FieldKind::u8 && size != 1) return fail(Error::length_invalid);
        // An exact_size of zero means the layout sets no length for that field.
        if (field_spec.exact_size != 0 && size != field_spec.exact_size) return fail(Error::length_invalid);
        if (field_spec.kind == detail::FieldKind::mpint) {
            if (size > max_mpint_octets) return fail(Error::key_size);
            // A set top bit on the first octet would make the mpint negative; an empty field is
            // zero and passes.
            if (size != 0 && (pair.fields[i][0] & 0x80) != 0) return fail(Error::integer_negative);
        }
    }
    if (auto checked = detail::check_public_fields(pair.type, pair.fields, layout.public_fields); !checked)
        return fail(checked.error());
    auto blob = detail::encode_public_blob(pair);
    // Never fails: a key that cannot sign carries the reason in its signing state.
    auto signing = detail::prepare_signing(pair);
    return PrivateKey(pair.type, std::move(comment), std::move(blob), std::move(signing));
}

}  // namespace sshkey
