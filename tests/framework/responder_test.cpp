/*
 * Tests Responder, which answers one command by calling its sink with a success flag and a JSON
 * text. resolve writes compact JSON with object keys sorted, reject_text writes the message as a
 * JSON string, and resolve_json_text passes its text through. Moving hands the duty to answer to
 * the new object, and a Responder destroyed unanswered sends an error naming its command.
 */
#include <gtest/gtest.h>

#include "framework/command.hpp"

namespace {

using framework::Responder;

struct Log {
    std::vector<std::pair<bool, std::string>> answers;
    // The sink appends each answer to answers, so the Log must outlive every Responder that uses
    // it.
    Responder::Sink sink() {
        return [this](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); };
    }
};

TEST(Responder, ResultsAreCompactJsonAndErrorsJsonValues) {
    Log log;
    Responder("c", log.sink()).resolve(nlohmann::json::parse(R"({"b": [1, 2], "a": "x\"y"})"));
    Responder("c", log.sink()).reject_text("打不開");
    Responder("c", log.sink()).resolve_json_text("null");
    ASSERT_EQ(log.answers.size(), 3u);
    EXPECT_EQ(log.answers[0], (std::pair<bool, std::string>{true, R"({"a":"x\"y","b":[1,2]})"}));
    EXPECT_EQ(log.answers[1], (std::pair<bool, std::string>{false, "\"打不開\""}));
    EXPECT_EQ(log.answers[2], (std::pair<bool, std::string>{true, "null"}));
}

TEST(Responder, AnswersOnceEvenWhenMovedOrDroppedUnanswered) {
    Log log;
    {
        Responder first("win_close", log.sink());
        Responder moved = std::move(first);
        // After the move the source counts as answered, so its destruction sends nothing.
        EXPECT_TRUE(first.answered());
        moved.resolve_json_text("null");
    }
    { Responder dropped("vault_agent_status", log.sink()); }
    ASSERT_EQ(log.answers.size(), 2u);
    EXPECT_EQ(log.answers[0].second, "null");
    EXPECT_EQ(log.answers[1],
              (std::pair<bool, std::string>{false, R"("command \"vault_agent_status\" ended without an answer")"}));
}

}  // namespace
