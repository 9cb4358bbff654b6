// The programs that open a terminal window running ssh.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProgramStart {
    std::string program;
    std::vector<std::string> arguments;
};

// A terminal running `ssh ALIAS`: the first choice, then the fallback for when it cannot be started.
std::array<ProgramStart, 2> terminal_programs(std::string_view alias);

}  // namespace platform
