// Failures of the key facility, each with a short English description.
#pragma once

#include "support/expected.hpp"

#include <string_view>

namespace sshkey {

enum class Error {
    length_invalid,
    trailing_data,
    encoding,
    pem,
    pem_label,
    base64,
    magic,
    algorithm_unknown,
    cipher_unknown,
    kdf_unknown,
    kdf_rounds,
    key_count,
    crypto,
    check_mismatch,
    padding,
    public_key_incorrect,
    point_invalid,
    scalar_invalid,
    key_size,
    curve_mismatch,
    integer_negative,
    integer_empty,
    rsa_key_invalid,
    modulus_too_short,
    signing_unsupported,
    verification_failed,
    passphrase_required,
};

std::string_view describe(Error error);

// A Result holds either the T an operation produced or the Error that stopped it.
template <class T>
using Result = support::expected<T, Error>;

// Wrapping the Error lets a function returning any Result<T> return fail(...) directly, as
// decode_base64 does with fail(Error::base64).
inline support::unexpected<Error> fail(Error error) { return support::unexpected<Error>(error); }

}  // namespace sshkey
