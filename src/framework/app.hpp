// The running application: a cheap handle that any thread may copy.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config.hpp"
#include "framework/state.hpp"
#include "framework/window.hpp"

namespace framework {

class Module;
struct AppCore;

enum class RunEventKind {
    ready,           // the loop's first event: windows created, setup hook done
    exit_requested,  // App::exit or the last window closed; the callback may prevent it
    exit,            // the loop has ended; the process exits next
};

class RunEvent {
public:
    RunEvent(RunEventKind kind, int code) : kind_(kind), code_(code) {}
    RunEventKind kind() const { return kind_; }
    int exit_code() const { return code_; }
    void prevent_exit() {
        if (kind_ == RunEventKind::exit_requested) prevented_ = true;
    }
    bool exit_prevented() const { return prevented_; }

private:
    RunEventKind kind_;
    int code_;
    bool prevented_ = false;
};

class App;
using RunEventCallback = std::function<void(const App&, RunEvent&)>;

class App {
public:
    App() = default;
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    // False for an empty handle.
    explicit operator bool() const { return core_ != nullptr; }

    const AppContext& context() const;
    const std::optional<RgbaImage>& default_window_icon() const;
    const PackageInfo& package_info() const;

    StateRegistry& state() const;
    template <class T>
    bool manage(T value) const {
        return state().manage(std::move(value));
    }
    template <class T>
    T* try_state() const {
        return state().template try_get<T>();
    }

    // Any thread.
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;
    Module* module(std::string_view name) const;
    // Asks the loop to end with `code` (through the run-event callback's exit request). Any thread.
    void exit(int code) const;
    void run_on_ui_thread(std::function<void()> work) const;
    // "scheme://host" of the page's own origin.
    const std::string& asset_origin() const;

    // Creates the configured windows, runs the setup hook, then the event loop on the calling thread.
    // Never returns: when the loop ends the process exits with the loop's exit code.
    [[noreturn]] void run(RunEventCallback callback) const;

private:
    std::shared_ptr<AppCore> core_;
};

}  // namespace framework
