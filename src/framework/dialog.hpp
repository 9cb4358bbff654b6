// Native message dialogs with a title, a level and custom buttons, and the module that carries them.
#pragma once

#include <string>

#include "framework/module.hpp"

namespace framework {

class App;

enum class MessageLevel { info, warning, error };

struct MessageDialog {
    std::string message;
    std::string title;
    MessageLevel level = MessageLevel::info;
    std::string accept_label;  // the default button
    std::string cancel_label;
};

enum class DialogAnswer { accepted, refused, not_shown };

// Shows the dialog through the UI thread, without an owner window, and blocks the calling thread until it
// is answered. Escape, the close box and the cancel button refuse. Never call it on the UI thread: it
// answers not_shown there.
DialogAnswer show_message_dialog_blocking(const App& app, MessageDialog dialog);

// The message-dialog module: its page script turns the page's alert and confirm into calls of
// "plugin:dialog|message" and "plugin:dialog|confirm", which the page's permissions decide.
class DialogModule final : public Module {
public:
    std::string_view name() const override { return "dialog"; }
    std::string page_script() const override;
};

}  // namespace framework
