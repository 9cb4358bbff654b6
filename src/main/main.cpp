#include "main/desktop_main.hpp"
#include "platform/process_privacy.hpp"
#include "platform/thread_name.hpp"

// The program takes no command-line arguments; any given are ignored.
int main() {
    // Before any key can arrive. Linux does not refuse this for a process of its own; were it refused,
    // the program would still work, only without the protection.
    (void)platform::keep_memory_private();
    platform::set_current_thread_name("main");
    kivlomar::desktop_main();
}
