#include <gtest/gtest.h>

#include "framework/ui_thread.hpp"
#include "vault_desktop/invoke_handler.hpp"

namespace {

struct Outcome {
    bool handled = false;
    int answers = 0;
    bool ok = false;
    std::string text;
};

// A request with no window behind it: the window commands then answer the framework's window error.
Outcome call(std::string_view name, std::string_view body = "{}") {
    framework::mark_ui_thread();
    Outcome outcome;
    framework::CommandRequest request(std::string(name), std::move(*framework::parse_json_body(body)), {}, {},
                                      framework::Responder(std::string(name), [&](bool ok, std::string text) {
                                          ++outcome.answers;
                                          outcome.ok = ok;
                                          outcome.text = std::move(text);
                                      }));
    outcome.handled = vault_desktop::desktop_invoke_handler(request);
    if (!outcome.handled) {
        EXPECT_FALSE(request.responder().answered()) << name;
    }
    const Outcome before_release = outcome;
    return before_release;
}

TEST(DesktopInvokeHandler, HandlesExactlyTheTwelveNames) {
    for (const char* name :
         {"win_close", "win_minimize", "win_is_maximized", "win_toggle_maximize", "win_start_dragging",
          "vault_agent_set", "vault_agent_clear", "vault_agent_status", "vault_lock_on_sleep", "vault_ssh_dir_read",
          "vault_ssh_config_write", "vault_open_terminal"}) {
        auto outcome = call(name);
        EXPECT_TRUE(outcome.handled) << name;
        EXPECT_EQ(outcome.answers, 1) << name;
    }
    for (std::string_view name : {"WIN_CLOSE", "win_close ", "win_closee", "win_clos", "", "plugin:window|close"}) {
        auto outcome = call(name);
        EXPECT_FALSE(outcome.handled) << name;
        EXPECT_EQ(outcome.answers, 0) << name;
    }
    EXPECT_FALSE(call(std::string_view("win_close\0", 10)).handled);
}

TEST(DesktopInvokeHandler, WindowOperationFailuresAreAnsweredAsTheirText) {
    auto outcome = call("win_toggle_maximize");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, R"("window \"\" no longer exists")");
}

TEST(DesktopInvokeHandler, ArgumentsDecodeInOrderAndTheFirstFailureDecides) {
    auto outcome = call("vault_ssh_config_write", R"({"publicKeys": 1, "knownHosts": 2})");
    EXPECT_EQ(
        outcome.text,
        R"("invalid argument \"config\" for command \"vault_ssh_config_write\": missing required key \"config\"")");
    outcome = call("vault_ssh_config_write", R"({"config": "", "publicKeys": {}, "knownHosts": 2})");
    EXPECT_EQ(
        outcome.text,
        R"("invalid argument \"publicKeys\" for command \"vault_ssh_config_write\": invalid type: object, expected a sequence")");
    outcome = call("vault_ssh_config_write", R"({"config": "", "publicKeys": [], "knownHosts": 2})");
    EXPECT_EQ(
        outcome.text,
        R"("invalid argument \"knownHosts\" for command \"vault_ssh_config_write\": invalid type: integer 2, expected a string")");
    outcome = call("vault_ssh_config_write", R"({"config": "", "publicKeys": [1], "knownHosts": null})");
    EXPECT_EQ(
        outcome.text,
        R"("invalid argument \"publicKeys\" for command \"vault_ssh_config_write\": invalid type: integer 1, expected struct PublicKeyFile")");
}

}  // namespace
