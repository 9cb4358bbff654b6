// The program's main function.
#pragma once

#include "framework/config.hpp"

namespace kivlomar {

// Assembles the desktop shell and hands the calling thread to the event loop. Never returns: the process
// exits with the loop's exit code, or through the fatal stop when start-up fails.
[[noreturn]] void desktop_main();

// The configuration thread's work: the AppContext built around the asset table.
framework::AppContext context_thread_body(framework::AssetTable assets);

}  // namespace kivlomar
