// Stops the process the way the program does, so that a test can look at the exit status and the report.
//   platform_probe fail-fast     names its thread, then makes the fatal stop
//   platform_probe check         names its thread, then breaks an invariant check
//   platform_probe unreachable   names its thread, then reaches a state the code rules out
//   platform_probe long          names its thread in Chinese, then stops with a message too long for the report
#include "platform/thread_name.hpp"
#include "support/expected.hpp"
#include "support/fail_fast.hpp"
#include "support/unreachable.hpp"

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    platform::set_current_thread_name("main");
    if (std::strcmp(argv[1], "fail-fast") == 0) support::fail_fast("the key list lost its lock");
    if (std::strcmp(argv[1], "check") == 0) {
        const support::expected<int, std::string> failed = support::unexpected(std::string("no key"));
        return *failed;
    }
    if (std::strcmp(argv[1], "unreachable") == 0) support::unreachable("a key type without a layout");
    if (std::strcmp(argv[1], "long") == 0) {
        platform::set_current_thread_name("保險箱代理");
        std::string message;
        while (message.size() < 6000) message += "鑰匙";
        support::fail_fast(message);
    }
    return 2;
}
