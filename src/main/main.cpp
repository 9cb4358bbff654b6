#include "main/desktop_main.hpp"
#include "platform/thread_name.hpp"

// The program takes no command-line arguments; any given are ignored.
int main() {
    platform::set_current_thread_name("main");
    kivlomar::desktop_main();
}
