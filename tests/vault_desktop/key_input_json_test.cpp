/*
 * Checks how framework::decode_json turns parsed JSON into vault_agent::KeyInput. An object keyed
 * by field name, or an array of 3 to 5 elements in field order, is accepted, and every other shape
 * is refused with one exact error text. Each table row goes through the local decode helper, which
 * parses the text with nlohmann::json first, so only well-formed JSON ever reaches the decoder.
 * Accepted rows compare every field, including whether the optional passphrase is present. Refused
 * rows compare the whole error string, and a last test shows that a vector decode reports the
 * error of its first failing element.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vault_desktop/key_input_json.hpp"

namespace {

// One input that must decode. Rows without confirm expect false, and passphrase is nullopt where
// the decoded field must be absent, which is not the same as an empty string.
struct Accepted {
    const char* json;
    const char* id;
    const char* name;
    const char* private_key;
    std::optional<std::string> passphrase;
    bool confirm;
};

// One input that must be refused, with the full error text the decoder must return.
struct Refused {
    const char* json;
    const char* reason;
};

// nlohmann::json::parse throws on malformed text, so every table string must be valid JSON; only
// the decode step may fail softly, through the returned Decoded value.
framework::Decoded<vault_agent::KeyInput> decode(const char* text) {
    return framework::decode_json<vault_agent::KeyInput>(nlohmann::json::parse(text));
}

TEST(KeyInputJson, AcceptedForms) {
    const Accepted cases[] = {
        // Object form, as the page sends it.
        {R"({"id":"i","name":"n","private_key":"k","confirm":true})", "i", "n", "k", std::nullopt, true},
        {R"({"id":"i","name":"n","private_key":"k","passphrase":"p","confirm":false})", "i", "n", "k", "p", false},
        {R"({"id":"i","name":"n","private_key":"k"})", "i", "n", "k", std::nullopt, false},
        {R"({"id":"i","name":"n","private_key":"k","passphrase":null})", "i", "n", "k", std::nullopt, false},
        {R"({"id":"i","name":"n","private_key":"k","passphrase":""})", "i", "n", "k", "", false},
        {R"({"confirm":true,"private_key":"k","other":[1,{}],"name":"n","id":"i","x":null})", "i", "n", "k",
         std::nullopt, true},
        {R"({"id":"","name":"","private_key":""})", "", "", "", std::nullopt, false},
        // Array form: 3 to 5 elements in field order.
        {R"(["i","n","k"])", "i", "n", "k", std::nullopt, false},
        {R"(["i","n","k",null])", "i", "n", "k", std::nullopt, false},
        {R"(["i","n","k","p"])", "i", "n", "k", "p", false},
        {R"(["i","n","k","p",true])", "i", "n", "k", "p", true},
        {R"(["i","n","k",null,true])", "i", "n", "k", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto input = decode(c.json);
        // ASSERT ends this row on failure, so the field checks below never dereference an empty
        // result; the streamed error shows why it was refused.
        ASSERT_TRUE(input.has_value()) << input.error();
        EXPECT_EQ(input->id, c.id);
        EXPECT_EQ(input->name, c.name);
        // private_key and passphrase are compared through view(), unlike id and name, which
        // compare directly with the expected text.
        EXPECT_EQ(input->private_key.view(), c.private_key);
        // Presence is checked first, so an absent passphrase and the empty one from the "" row
        // stay distinct.
        ASSERT_EQ(input->passphrase.has_value(), c.passphrase.has_value());
        if (c.passphrase) {
            EXPECT_EQ(input->passphrase->view(), *c.passphrase);
        }
        EXPECT_EQ(input->confirm, c.confirm);
    }
}

TEST(KeyInputJson, RefusedFormsNameTheirReason) {
    const Refused cases[] = {
        // The first missing field in the order id, name, private_key.
        {R"({})", R"(missing field "id")"},
        {R"({"private_key":"k","name":"n"})", R"(missing field "id")"},
        {R"({"id":"i","confirm":true})", R"(missing field "name")"},
        {R"({"id":"i","name":"n","passphrase":"p"})", R"(missing field "private_key")"},
        {R"({"ID":"i","Name":"n","privateKey":"k"})", R"(missing field "id")"},
        // Each member's own type; null is no boolean, and no text stands in for one.
        {R"({"id":"i","name":"n","private_key":"k","confirm":null})", "invalid type: null, expected a boolean"},
        {R"({"id":"i","name":"n","private_key":"k","confirm":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {R"({"id":"i","name":"n","private_key":"k","confirm":1})", "invalid type: integer 1, expected a boolean"},
        {R"({"id":7,"name":"n","private_key":"k"})", "invalid type: integer 7, expected a string"},
        {R"({"id":"i","name":null,"private_key":"k"})", "invalid type: null, expected a string"},
        {R"({"id":"i","name":"n","private_key":["k"]})", "invalid type: array, expected a string"},
        {R"({"id":"i","name":"n","private_key":"k","passphrase":false})",
         "invalid type: boolean false, expected a string"},
        // Array form: too short, too long, and its elements' types.
        {R"([])", "invalid length 0, expected struct KeyInput with 5 elements"},
        {R"(["i","n"])", "invalid length 2, expected struct KeyInput with 5 elements"},
        {R"(["i","n","k",null,false,"extra"])", "invalid length 6, expected fewer elements in array"},
        {R"(["i","n","k",null,null])", "invalid type: null, expected a boolean"},
        {R"(["i",{},"k"])", "invalid type: object, expected a string"},
        // Any other JSON type.
        {R"("i")", R"(invalid type: string "i", expected struct KeyInput)"},
        {R"(3)", "invalid type: integer 3, expected struct KeyInput"},
        {R"(1.5)", "invalid type: floating point 1.5, expected struct KeyInput"},
        {R"(true)", "invalid type: boolean true, expected struct KeyInput"},
        {R"(null)", "invalid type: null, expected struct KeyInput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto input = decode(c.json);
        // Refused rows must hold no value before error() is read.
        ASSERT_FALSE(input.has_value());
        EXPECT_EQ(input.error(), c.reason);
    }
}

// The second element, an array of two, fails the length check before the third, which lacks name,
// is reached; the expected text is that length error, not a missing-field one.
TEST(KeyInputJson, AListStopsAtItsFirstBadElement) {
    auto list = framework::decode_json<std::vector<vault_agent::KeyInput>>(
        nlohmann::json::parse(R"([{"id":"a","name":"n","private_key":"k"},["b","n"],{"id":"c"}])"));
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(), "invalid length 2, expected struct KeyInput with 5 elements");
}

}  // namespace
