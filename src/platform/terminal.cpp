#include "platform/terminal.hpp"

namespace platform {

// The desktop's chosen terminal, else xterm; no shell in between.
std::array<ProgramStart, 2> terminal_programs(std::string_view alias) {
    const std::string host(alias);
    return {ProgramStart{"x-terminal-emulator", {"-e", "ssh", host}}, ProgramStart{"xterm", {"-e", "ssh", host}}};
}

}  // namespace platform
