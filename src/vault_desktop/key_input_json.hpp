// The page's JSON form of a pushed key: an object, or an array of 3 to 5 elements in field order.
#pragma once

#include "framework/decode.hpp"
#include "vault_agent/key_input.hpp"

template <>
struct framework::Decoder<vault_agent::KeyInput> {
    static Decoded<vault_agent::KeyInput> decode(const nlohmann::json& value);
};
