// Stops the process the way the program does, so that a test can look at the exit status and the report.
//   platform_probe fail-fast   names its thread, then makes the fatal stop
#include "platform/fail_fast.hpp"
#include "platform/thread_name.hpp"

#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "fail-fast") == 0) {
        platform::set_current_thread_name("main");
        platform::fail_fast("the key list lost its lock");
    }
    return 2;
}
