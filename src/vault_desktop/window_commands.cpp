#include "vault_desktop/window_commands.hpp"

#include "vault_desktop/command_args.hpp"

namespace vault_desktop {
namespace {

void answer(framework::CommandRequest& request, const framework::WindowResult& result) {
    if (result) answer_null(request);
    else request.responder().reject_text(result.error());
}

}  // namespace

// The close is queued: it reaches the window-event hooks after this answer, like a close from the system.
void win_close(framework::CommandRequest& request) { answer(request, request.window().close()); }

void win_minimize(framework::CommandRequest& request) { answer(request, request.window().minimize()); }

void win_is_maximized(framework::CommandRequest& request) {
    auto maximized = request.window().is_maximized();
    if (!maximized) return request.responder().reject_text(maximized.error());
    request.responder().resolve(*maximized);
}

void win_toggle_maximize(framework::CommandRequest& request) {
    const auto& window = request.window();
    auto maximized = window.is_maximized();
    if (!maximized) return request.responder().reject_text(maximized.error());
    auto done = *maximized ? window.unmaximize() : window.maximize();
    if (!done) return request.responder().reject_text(done.error());
    request.responder().resolve(!*maximized);
}

// The move begins after the answer, when the loop takes the request, and only while the left button is
// still down.
void win_start_dragging(framework::CommandRequest& request) { answer(request, request.window().start_dragging()); }

}  // namespace vault_desktop
