// Running programs from tests and benchmarks with an argument vector and no shell in between: a program run
// to its end with its output captured, and a background program stopped when its handle goes.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace test_support {

struct ProcessResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::string> env;  // "NAME=value", set over the test's own environment
    std::string input;             // written to standard input, which is then closed
    std::chrono::seconds timeout{60};
};

// exit_code on Windows is the process's exit status (0xC0000409 for a fail-fast, as a negative int).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program left running; standard output and standard error go to `log_path`. Killed and reaped when the
// handle goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& log_path);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits for the program to end on its own; its exit code, or -1.
    int wait();

private:
    pid_t pid_ = -1;
#ifdef _WIN32
    void* process_ = nullptr;  // the process's HANDLE
#endif
};

// The resident set size of a process (VmRSS) in KiB, or -1 when it cannot be read.
long resident_kib(pid_t pid = ::getpid());

std::string read_text_file(const std::string& path);
void write_text_file(const std::string& path, const std::string& text);

}  // namespace test_support
