#include "platform/program.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace platform {
namespace {

SystemError error_of(int code) { return system_error(std::error_code(code, std::system_category())); }

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    int status = 0;
    bool have_attributes = false;
    bool have_actions = false;

    SpawnSetup() {
        if ((status = posix_spawnattr_init(&attributes)) != 0) return;
        have_attributes = true;
        if ((status = posix_spawn_file_actions_init(&actions)) != 0) return;
        have_actions = true;
        // The program starts with no signal blocked and every signal at its default, whatever the
        // calling thread blocks or the process ignores.
        sigset_t none, all;
        sigemptyset(&none);
        sigemptyset(&all);
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP) sigaddset(&all, signal);
        if ((status = posix_spawnattr_setsigmask(&attributes, &none)) != 0 ||
            (status = posix_spawnattr_setsigdefault(&attributes, &all)) != 0 ||
            (status = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0)
            return;
        // Descriptors other threads open without close-on-exec (the agent's client sockets among
        // them) would otherwise leak into the program; closing in the child leaves no window for a race.
        status = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~SpawnSetup() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attributes) posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void* wait_for_child(void* argument) {
    const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(argument));
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return nullptr;
}

// A small detached thread waits for this one child, so no SIGCHLD handler of ours is needed and the
// handlers of others (GLib's, for the web engine's processes) are left alone: they wait only for their
// own children. If no thread can be made, the child stays a zombie until we exit; it still runs.
void reap_when_done(pid_t pid) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);  // the thread takes no signal meant for the process
    pthread_t thread;
    pthread_create(&thread, &attributes, wait_for_child, reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace

support::expected<void, SystemError> start_program(const std::string& program, std::span<const std::string> arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (setup.status != 0) return support::unexpected(error_of(setup.status));
    pid_t pid = -1;
    // glibc reports a failed exec here (and has reaped that child already).
    const int status = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (status != 0) return support::unexpected(error_of(status));
    reap_when_done(pid);
    return {};
}

}  // namespace platform
