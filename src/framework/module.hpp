// A framework module: commands under "plugin:<name>|...", a page script, and its own set-up.
#pragma once

#include <string>
#include <string_view>

namespace framework {

class App;
class CommandRequest;

class Module {
public:
    virtual ~Module() = default;

    // The short name in command names: "plugin:<name>|<command>".
    virtual std::string_view name() const = 0;
    // Called once when the application is built, on the UI thread (register state here).
    virtual void initialise(App&) {}
    // A script run in the page's main world (top frame of local pages) before the page's own scripts.
    virtual std::string page_script() const { return {}; }
    // A call of "plugin:<name>|<command>" that admission granted. Returns false for an unknown command.
    virtual bool handle(CommandRequest&) { return false; }
};

}  // namespace framework
