// The program's fatal stops: a broken invariant (in the build everyone runs, with NDEBUG, where assert()
// does nothing), a state the code rules out and the explicit stop all end the process the same way, with
// one report that names the thread and the place.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/thread_name.hpp"
#include "support/expected.hpp"
#include "support/fail_fast.hpp"
#include "support/unreachable.hpp"

namespace {

support::expected<std::string, std::string> failed() { return support::unexpected(std::string("no key")); }
support::expected<std::string, std::string> succeeded() { return std::string("key"); }
support::expected<void, int> done() { return {}; }

// The report: "thread 'NAME' stopped at FILE:LINE: MESSAGE", one line.
std::string report(const std::string& file, const std::string& message) {
    return "^thread 'checker' stopped at [^\n]*" + file + ":[0-9]+: " + message + "\n$";
}

template <class Stop>
void stop_on_named_thread(Stop stop) {
    platform::set_current_thread_name("checker");
    stop();
}

TEST(FatalStops, ChecksRuledOutStatesAndTheExplicitStopReportAlike) {
    const auto aborted = testing::KilledBySignal(SIGABRT);
    const std::string expected_header = "expected\\.hpp";
    EXPECT_EXIT(stop_on_named_thread([] { (void)failed().value(); }), aborted,
                report(expected_header, "check failed: value\\(\\) of an error"));
    EXPECT_EXIT(stop_on_named_thread([] { (void)*failed(); }), aborted,
                report(expected_header, "check failed: value\\(\\) of an error"));
    EXPECT_EXIT(stop_on_named_thread([] { (void)succeeded().error(); }), aborted,
                report(expected_header, "check failed: error\\(\\) of a value"));
    EXPECT_EXIT(stop_on_named_thread([] { (void)done().error(); }), aborted,
                report(expected_header, "check failed: error\\(\\) of a value"));
    EXPECT_EXIT(stop_on_named_thread([] { support::unreachable("a key type without a layout"); }), aborted,
                report("checks_test\\.cpp", "a key type without a layout"));
    EXPECT_EXIT(stop_on_named_thread([] { support::fail_fast("the key list lost its lock"); }), aborted,
                report("checks_test\\.cpp", "the key list lost its lock"));
    EXPECT_EQ(succeeded().value(), "key");
}

// The report is one line of bounded length, so that it goes to the system in one write: a long message is
// cut, never inside a character.
TEST(FatalStops, ALongMessageIsCutToOneLine) {
    std::string message;
    while (message.size() < 6000) message += "鑰匙";
    EXPECT_EXIT(stop_on_named_thread([&] { support::fail_fast(message); }), testing::KilledBySignal(SIGABRT),
                "^thread 'checker' stopped at [^\n]*checks_test\\.cpp:[0-9]+: (鑰|匙){300,680}\n$");
}

}  // namespace
