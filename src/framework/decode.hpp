// Strict decoding of JSON argument values: the declared JSON type, no conversion.
//
// A type is decodable when `Decoder<T>::decode(const nlohmann::json&)` exists and returns
// support::expected<T, std::string>, the error being a JSON-reader style reason ("invalid type: ...",
// "invalid length ...", "missing field ..."). Records specialise Decoder themselves; ObjectFields helps.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"

namespace framework {

template <class T>
struct Decoder;

template <class T>
using Decoded = support::expected<T, std::string>;

// "string \"true\"", "integer 1", "boolean true", "null", "array", "object", "floating point 1.5".
std::string describe_json(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);

template <class T>
Decoded<T> decode_json(const nlohmann::json& value) {
    return Decoder<T>::decode(value);
}

template <>
struct Decoder<bool> {
    static Decoded<bool> decode(const nlohmann::json& v) {
        if (!v.is_boolean()) return support::unexpected(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct Decoder<std::string> {
    static Decoded<std::string> decode(const nlohmann::json& v) {
        if (!v.is_string()) return support::unexpected(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};

template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
struct Decoder<T> {
    static Decoded<T> decode(const nlohmann::json& v) {
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
        } else if (v.is_number_integer()) {
            const auto n = v.get<std::int64_t>();
            if (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
                return static_cast<T>(n);
        } else {
            return support::unexpected(invalid_type(v, "an integer"));
        }
        return support::unexpected("invalid value: " + describe_json(v) + ", expected an integer in range");
    }
};

template <>
struct Decoder<double> {
    static Decoded<double> decode(const nlohmann::json& v) {
        if (!v.is_number()) return support::unexpected(invalid_type(v, "a number"));
        return v.get<double>();
    }
};

// Any JSON value, unchecked.
template <>
struct Decoder<nlohmann::json> {
    static Decoded<nlohmann::json> decode(const nlohmann::json& v) { return v; }
};

// Null counts as none. (An absent argument counts as none too; the request handles that.)
template <class T>
struct Decoder<std::optional<T>> {
    static Decoded<std::optional<T>> decode(const nlohmann::json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = KV_TRY(Decoder<T>::decode(v));
        return std::optional<T>(std::move(inner));
    }
};

// The first element that fails decides the error; the elements decoded so far are released.
template <class T>
struct Decoder<std::vector<T>> {
    static Decoded<std::vector<T>> decode(const nlohmann::json& v) {
        if (!v.is_array()) return support::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto item = KV_TRY(Decoder<T>::decode(element));
            out.push_back(std::move(item));
        }
        return out;
    }
};

// Field access for record decoders over a JSON object.
class ObjectFields {
public:
    explicit ObjectFields(const nlohmann::json& object) : object_(object) {}

    template <class T>
    Decoded<T> required(std::string_view name) const {
        auto it = object_.find(name);
        if (it == object_.end()) return support::unexpected(missing_field(name));
        return Decoder<T>::decode(*it);
    }
    // Absent or null: none.
    template <class T>
    Decoded<std::optional<T>> optional(std::string_view name) const {
        auto it = object_.find(name);
        if (it == object_.end()) return std::optional<T>{};
        return Decoder<std::optional<T>>::decode(*it);
    }

private:
    const nlohmann::json& object_;
};

}  // namespace framework
