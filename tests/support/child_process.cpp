/*
 * Starts child programs through posix_spawnp with an explicit argument vector and an environment
 * made from the test's own plus overrides. run_process ties the child's standard streams to three
 * pipes. It feeds the input and collects both outputs in one poll loop until every pipe is closed
 * or the deadline passes, then reaps the child. BackgroundProcess sends output to a log file, and
 * its destructor sends SIGTERM and reaps. resident_kib and the file helpers read /proc and plain
 * files.
 */
#include "support/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace {

// The test's environment with `overrides` ("NAME=value") set over it.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    // Entries whose name matches an override's name, compared case-sensitively, are dropped and
    // the overrides are appended: HOME=/h and PATH=/p with the override PATH=/x give HOME=/h,
    // PATH=/x.
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& o : overrides)
            if (o.substr(0, o.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(std::move(text));
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The pointers point into `texts`, which must outlive them and not change size; the trailing null
// ends the list as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// A child ended by a signal has no exit status, so it gives -1.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        // O_CLOEXEC keeps these ends out of any program this process starts; dup2 in the spawn
        // actions gives the child copies at 0, 1 and 2 without the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read_end = fds[0];
        write_end = fds[1];
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Pipe() {
        close_fd(read_end);
        close_fd(write_end);
    }
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(options.env);
    auto arg_ptrs = pointers(args);
    auto env_ptrs = pointers(env);

    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read_end, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult result;
    // The Pipe destructors close all six descriptors, and exit_code stays -1.
    if (spawned != 0) {
        result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    // The parent drops the child's ends, so that reads see end-of-file once the child exits and
    // writes fail once it stops reading.
    Pipe::close_fd(in.read_end);
    Pipe::close_fd(out.write_end);
    Pipe::close_fd(err.write_end);

    // A child that stops reading its input must not end this process with SIGPIPE.
    static const bool sigpipe_ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)sigpipe_ignored;
    std::size_t written = 0;
    // With no input, stdin is closed at once so a child reading it sees end-of-file.
    if (options.input.empty()) Pipe::close_fd(in.write_end);
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Runs until all three descriptors are closed; closed ones hold -1 and are left out of the
    // poll set.
    while (out.read_end >= 0 || err.read_end >= 0 || in.write_end >= 0) {
        pollfd fds[3];
        int count = 0;
        auto add = [&](int fd, short events) {
            if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
        };
        add(out.read_end, POLLIN);
        add(err.read_end, POLLIN);
        add(in.write_end, POLLOUT);
        // The remaining time is recomputed on each pass, so options.timeout bounds the whole run,
        // not each wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // SIGKILL follows, and the child is reaped by the waitpid after the loop.
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // EINTR goes round again; any other poll error leaves the loop.
        if (::poll(fds, count, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < count; ++i) {
            // revents may report POLLHUP or POLLERR as well as readiness; a read of 0 or less then
            // closes that descriptor.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in.write_end) {
                ssize_t n = ::write(in.write_end, options.input.data() + written, options.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A failed write, such as EPIPE from a child that closed stdin, ends the input
                // just as finishing it does.
                if (n < 0 || written == options.input.size()) Pipe::close_fd(in.write_end);
                continue;
            }
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == out.read_end ? result.out : result.err;
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (fds[i].fd == out.read_end) {
                Pipe::close_fd(out.read_end);
            } else {
                Pipe::close_fd(err.read_end);
            }
        }
    }
    int status = 0;
    // Retried while interrupted by a signal.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exit_code = result.timed_out ? -1 : exit_code_of(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env_overrides, const std::string& log_path) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(env_overrides);
    auto arg_ptrs = pointers(args);
    auto env_ptrs = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appends to the log, creating it with mode 0600; stderr then becomes a copy of the same
    // descriptor.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // pid_ stays -1 on failure, so started() is false and the destructor does nothing.
    if (::posix_spawnp(&pid_, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Reaps the child; a child stopped by this SIGTERM gives -1.
    wait();
}

int BackgroundProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    // Cleared so a second wait or the destructor skips waitpid.
    pid_ = -1;
    return exit_code_of(status);
}

long resident_kib(pid_t pid) {
    std::istringstream status(read_text_file("/proc/" + std::to_string(pid) + "/status"));
    // The line reads like "VmRSS:   1234 kB"; atol skips the spaces and stops at the unit, giving
    // 1234.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    // Also reached when the status file cannot be read, since that gives empty text.
    return -1;
}

std::string read_text_file(const std::string& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace test_support
