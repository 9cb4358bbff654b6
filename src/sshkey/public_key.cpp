/*
 * Reads and checks SSH public-key blobs and formats them. read_public_key_blob names the type from
 * the leading string and reads the public fields with the same layout and check used for private
 * keys, while fingerprint_sha256 and public_key_line turn a blob into its printable forms.
 */
#include "sshkey/public_key.hpp"

#include "sshkey/layout.hpp"
#include "sshkey/base64.hpp"
#include "sshkey/wire.hpp"

#include <botan/hash.h>

namespace sshkey {

Result<PublicKey> read_public_key_blob(std::span<const std::uint8_t> blob) {
    WireReader reader(blob);
    auto name = KV_TRY(reader.text());
    const auto type = key_type_from_name(name);
    if (!type) return fail(Error::algorithm_unknown);

    // Read the public fields into their private-layout slots so that one check serves both.
    const auto& layout = detail::layout_of(*type);
    // Sized to the private layout so that each public field lands at the index check_public_fields
    // expects; the private slots stay empty.
    std::vector<support::SecretBytes> fields(layout.private_fields.size());
    for (auto index : layout.public_fields) {
        const detail::FieldSpec field_spec = layout.private_fields[index];
        auto one = KV_TRY(detail::read_fields(reader, std::span(&field_spec, 1)));
        fields[index] = std::move(one[0]);
    }
    if (!reader.at_end()) return fail(Error::trailing_data);
    if (auto checked = detail::check_public_fields(*type, fields, layout.public_fields); !checked)
        return fail(checked.error());
    // The blob is kept exactly as given, so its fingerprint is taken over these same octets.
    return PublicKey{*type, std::vector<std::uint8_t>(blob.begin(), blob.end())};
}

std::string fingerprint_sha256(std::span<const std::uint8_t> blob) {
    auto sha256 = Botan::HashFunction::create_or_throw("SHA-256");
    sha256->update(blob.data(), blob.size());
    const auto digest = sha256->final_stdvec();
    // The 32-octet digest gives 43 Base64 characters without padding.
    return "SHA256:" + base64_encode(digest, false);
}

std::string public_key_line(KeyType type, std::span<const std::uint8_t> blob, std::string_view comment) {
    std::string line(algorithm_name(type));
    line += ' ';
    line += base64_encode(blob);
    if (!comment.empty()) {
        line += ' ';
        line += comment;
    }
    return line;
}

}  // namespace sshkey
