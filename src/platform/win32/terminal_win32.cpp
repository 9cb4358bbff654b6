#include "platform/terminal.hpp"

namespace platform {

// Windows Terminal, else the console window that cmd's "start" opens.
std::array<ProgramStart, 2> terminal_programs(std::string_view alias) {
    const std::string host(alias);
    return {ProgramStart{"wt.exe", {"ssh", host}}, ProgramStart{"cmd", {"/C", "start", "ssh", host}}};
}

}  // namespace platform
