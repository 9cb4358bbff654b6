/*
 * Tests parse_json_body, the strict JSON reader for command bodies, along with json_text and
 * wipe_strings. The reader rejects anything outside RFC 8259 syntax, trailing bytes and nesting
 * beyond max_json_depth. A repeated member does not fail the parse: the first value is kept and
 * the fault is recorded under the top-level member that holds it. json_text writes invalid UTF-8
 * as U+FFFD, and wipe_strings empties every string in a value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "framework/strict_json.hpp"

namespace {

using framework::parse_json_body;

TEST(StrictJson, ReadsObjectsKeepingEveryValue) {
    auto body = parse_json_body(R"({"a": 1, "b": [true, null, {"c": "x"}], "d": {"e": -2.5}})");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->value, nlohmann::json::parse(R"({"a": 1, "b": [true, null, {"c": "x"}], "d": {"e": -2.5}})"));
    // A body without repeated members has no faulty entries.
    EXPECT_TRUE(body->faulty.empty());
}

TEST(StrictJson, ARepeatedMemberMarksOnlyTheTopLevelMemberHoldingIt) {
    struct Case {
        const char* text;
        std::map<std::string, std::string, std::less<>> faulty;
    };
    // A duplicate at any depth is reported under the top-level member holding it, with the
    // repeated name in the message. Equal names in separate objects are fine, and a top-level
    // array reports under the empty key.
    const Case cases[] = {
        {R"({"enabled": true, "enabled": false, "other": 1})", {{"enabled", "duplicate field \"enabled\""}}},
        {R"({"keys": [{"id": "a", "id": "b"}], "other": 1})", {{"keys", "duplicate field \"id\""}}},
        {R"({"a": {"x": {"y": 1, "y": 2}}, "b": {"y": 1}})", {{"a", "duplicate field \"y\""}}},
        {R"({"a": [{"k": 1}, {"k": 2}]})", {}},
        {R"([{"k": 1, "k": 2}])", {{"", "duplicate field \"k\""}}},
    };
    for (const auto& c : cases) {
        auto body = parse_json_body(c.text);
        ASSERT_TRUE(body) << c.text;
        EXPECT_EQ(body->faulty, c.faulty) << c.text;
    }
    // The first value of a repeated member is the one kept.
    EXPECT_EQ(parse_json_body(R"({"a": 1, "a": {"deep": [1]}})")->value, nlohmann::json::parse(R"({"a": 1})"));
}

TEST(StrictJson, ReadsTheTextsAndNumbersOfRfc8259) {
    struct Case {
        std::string text;
        nlohmann::json value;
    };
    // 18446744073709551615 is the largest uint64 and stays an integer, while the next value up
    // becomes a double. 1e-5684 underflows to 0.0, and 4.9e-324 is the smallest subnormal double.
    // A surrogate-pair escape becomes one four-byte UTF-8 character.
    const Case cases[] = {
        {R"(["a\"\\\/\b\f\n\r\t"])", {"a\"\\/\b\f\n\r\t"}},
        {"[\"\\u00e9\\u20AC\\ud83d\\ude00\", \"caf\xc3\xa9 \xf0\x9f\x98\x80\"]",
         {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"}},
        {"[0, -0, 12, -7, 18446744073709551615, -9223372036854775808]",
         {0, 0, 12, -7, 18446744073709551615ull, std::numeric_limits<std::int64_t>::min()}},
        {"[1.5, -2e3, 1E-2, 18446744073709551616, 1e-5684, 4.9e-324]",
         {1.5, -2000.0, 0.01, 18446744073709551616.0, 0.0, 4.9e-324}},
        {" \t\r\n{ \"a\" : [ true , false , null ] } \n", {{"a", {true, false, nullptr}}}},
    };
    for (const auto& c : cases) {
        auto body = parse_json_body(c.text);
        ASSERT_TRUE(body) << c.text << ": " << body.error();
        EXPECT_EQ(body->value, c.value) << c.text;
        // Each result must also match what nlohmann's own parser returns.
        EXPECT_EQ(body->value, nlohmann::json::parse(c.text)) << c.text;  // as nlohmann's own reader has it
    }
    // One above the uint64 range is read as a float, a negative integer as signed, and a
    // non-negative one as unsigned.
    EXPECT_TRUE(parse_json_body("[18446744073709551616]")->value[0].is_number_float());
    EXPECT_TRUE(parse_json_body("[-1]")->value[0].is_number_integer());
    EXPECT_TRUE(parse_json_body("[1]")->value[0].is_number_unsigned());
}

TEST(StrictJson, RejectsBadSyntaxTrailingBytesAndDeepNesting) {
    // Among the refusals: leading zeros, a bare dot or sign, trailing commas, single quotes, and
    // an overflowing 1e999, though underflow is accepted above. Also refused are a raw control
    // byte, lone or mispaired surrogate escapes, and bytes that are not valid UTF-8, including an
    // over-long form and an encoded surrogate.
    for (const char* text : {"",
                             " ",
                             "{",
                             R"({"a": 1} x)",
                             R"({"a": 1}{})",
                             "{'a': 1}",
                             R"({"a": tru})",
                             "[01]",
                             "[1.]",
                             "[.5]",
                             "[-]",
                             "[1e]",
                             "[+1]",
                             "[1,]",
                             R"({"a":1,})",
                             R"({"a" 1})",
                             R"({1: 2})",
                             "[1e999]",
                             "[\"a\x01\"]",
                             "[\"\\x\"]",
                             "[\"\\u12\"]",
                             "[\"\\ud800\"]",
                             "[\"\\udc00\"]",
                             "[\"\\ud800\\u0041\"]",
                             "[\"caf\xe9\"]",
                             "[\"\xc0\xaf\"]",
                             "[\"\xed\xa0\x80\"]",
                             "[\"abc",
                             "NaN"})
        EXPECT_FALSE(parse_json_body(text)) << text;
    // max_json_depth nested arrays are accepted, and wrapping them in one more level is refused.
    const std::string deep_ok =
        std::string(framework::max_json_depth, '[') + std::string(framework::max_json_depth, ']');
    EXPECT_TRUE(parse_json_body(deep_ok));
    const std::string too_deep = "[" + deep_ok + "]";
    EXPECT_FALSE(parse_json_body(too_deep));
}

TEST(StrictJson, WrittenTextsSurviveBytesThatAreNotUtf8) {
    struct Case {
        std::string raw;
        std::string written;
    };
    // Each byte that cannot start or finish a valid sequence becomes U+FFFD, the bytes EF BF BD.
    // The over-long C0 AF gives two replacements, one per byte.
    const Case cases[] = {
        {"caf\xe9", "\"caf\xef\xbf\xbd\""},                            // a Latin-1 byte
        {"a\xc3", "\"a\xef\xbf\xbd\""},                                // cut short inside a sequence
        {"\xc0\xaf!", "\"\xef\xbf\xbd\xef\xbf\xbd!\""},                // an over-long form
        {"run\xe9/\xe2\x82\xac", "\"run\xef\xbf\xbd/\xe2\x82\xac\""},  // valid text around it is kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(framework::json_text(nlohmann::json(c.raw)), c.written) << c.raw;
        // The same replacement applies to string values inside an ordered_json object.
        EXPECT_EQ(framework::json_text(nlohmann::ordered_json{{"k", c.raw}}), "{\"k\":" + c.written + "}");
    }
}

}  // namespace

TEST(StrictJson, WipingReachesEveryNestedText) {
    auto body = framework::parse_json_body(
        R"({"keys": [{"id": "a", "private_key": "secret one"}, ["b", "n", "secret two", null, true]], "x": 1})");
    ASSERT_TRUE(body);
    // Every string, in objects and arrays at any depth, becomes empty, while keys, numbers, null
    // and booleans stay as they were.
    framework::wipe_strings(body->value);
    EXPECT_EQ(body->value.dump(), R"({"keys":[{"id":"","private_key":""},["","","",null,true]],"x":1})");
}
