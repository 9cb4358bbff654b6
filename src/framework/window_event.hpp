// Events of a window that the window-event hooks receive.
#pragma once

namespace framework {

enum class WindowEventKind {
    close_requested,  // by the system (window manager) or by Window::close; a hook may prevent it
    destroyed,
    focused,
    unfocused,
    moved,
    resized,
};

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}

    WindowEventKind kind() const { return kind_; }
    // Only a close request can be prevented; for other events this does nothing.
    void prevent_close() {
        if (kind_ == WindowEventKind::close_requested) close_prevented_ = true;
    }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

}  // namespace framework
