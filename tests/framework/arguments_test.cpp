/*
 * Tests how CommandRequest reads typed arguments out of a parsed body and how it words its
 * failures. request_with parses the body text and builds a request for one fixed command, whose
 * Responder writes into an Answer. Each test calls arg<T> with a key and compares the value or the
 * error text. The Answer lets the tests check that a failed argument does not answer the request
 * by itself.
 */
#include <gtest/gtest.h>

#include "framework/command.hpp"

namespace {

using framework::CommandRequest;
using framework::InvokeBody;

// Records the one answer a Responder sends; given stays false until then.
struct Answer {
    bool given = false;
    bool ok = false;
    std::string text;
};

CommandRequest request_with(std::string_view body, Answer& answer) {
    // Every body in this file parses, so the result is dereferenced unchecked. Repeated keys are
    // recorded rather than failing the parse.
    InvokeBody parsed = std::move(*framework::parse_json_body(body));
    return CommandRequest("vault_ssh_config_write", std::move(parsed), {}, {},
                          framework::Responder("vault_ssh_config_write", [&answer](bool ok, std::string text) {
                              answer = {true, ok, std::move(text)};
                          }));
}

// The common start of every error in the failure table below.
const std::string prefix = "invalid argument \"config\" for command \"vault_ssh_config_write\": ";

TEST(Arguments, DecodeStrictlyByExactKey) {
    Answer answer;
    auto request =
        request_with(R"({"config": "Host a", "Config": 1, "list": [true, false], "n": null, "big": 300})", answer);
    EXPECT_EQ(*request.arg<std::string>("config"), "Host a");
    EXPECT_EQ(*request.arg<std::vector<bool>>("list"), (std::vector<bool>{true, false}));
    // Both a null value and an absent key read as an empty optional.
    EXPECT_EQ(*request.arg<std::optional<std::string>>("n"), std::nullopt);
    EXPECT_EQ(*request.arg<std::optional<std::string>>("absent"), std::nullopt);
    EXPECT_EQ(request.arg<std::uint8_t>("big").error(),
              "invalid argument \"big\" for command \"vault_ssh_config_write\": invalid value: integer 300, "
              "expected an integer in range");
    // Decoding failures are returned to the caller and leave the request unanswered.
    EXPECT_FALSE(answer.given);
}

TEST(Arguments, FailuresNameKeyCommandAndReason) {
    struct Case {
        const char* body;
        std::string reason;
    };
    // A repeated key fails with "duplicate field", and a top-level array fails for every key.
    const Case cases[] = {
        {R"({})", "missing required key \"config\""},
        {R"({"config": null})", "invalid type: null, expected a string"},
        {R"({"config": 1.5})", "invalid type: floating point 1.5, expected a string"},
        {R"({"config": ["Host a"]})", "invalid type: array, expected a string"},
        {R"({"config": "a", "config": "b"})", "duplicate field \"config\""},
        {R"(["config"])", "invalid type: array, expected a map of arguments"},
    };
    for (const auto& c : cases) {
        Answer answer;
        auto request = request_with(c.body, answer);
        auto value = request.arg<std::string>("config");
        ASSERT_FALSE(value) << c.body;
        EXPECT_EQ(value.error(), prefix + c.reason) << c.body;
    }
}

TEST(Arguments, ABytesBodyFailsEveryPageArgument) {
    Answer answer;
    // A bytes payload has no keys to read, even one holding the text "{}".
    CommandRequest request("vault_open_terminal", InvokeBody(std::vector<std::uint8_t>{'{', '}'}), {}, {},
                           framework::Responder("vault_open_terminal", [](bool, std::string) {}));
    EXPECT_EQ(request.arg<std::string>("alias").error(),
              "invalid argument \"alias\" for command \"vault_open_terminal\": expected a JSON object holding key "
              "\"alias\" but received a bytes payload");
    // Even an optional argument fails rather than reading as absent.
    EXPECT_FALSE(request.arg<std::optional<std::string>>("knownHosts"));
}

TEST(Arguments, LongOrControlCharacterNamesAreQuotedAndCut) {
    EXPECT_EQ(framework::texts::command_not_found(std::string("a\0b\n", 4)), R"(command "a\u0000b\n" not found)");
    const std::string long_name(300, 'x');
    // A 300-character name is cut to its first 100 characters, followed by "...".
    EXPECT_EQ(framework::texts::command_not_found(long_name), "command \"" + std::string(100, 'x') + "...\" not found");
}

}  // namespace
