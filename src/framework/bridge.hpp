// The page's command bridge.
//
// What the page sees (top frame of a page served from the asset scheme only):
//
//   window.__DESKTOP__.invoke(command, args = {}) -> Promise
//
// `args` is a plain object (sent as JSON) or an ArrayBuffer / typed array (sent as a raw bytes body).
// The promise resolves with the command's JSON result, or rejects with the error value the native side
// answered (for this program's commands always a string). The object cannot be replaced; the modules'
// page scripts run after it is made and may add members to it before it is frozen.
//
// How it travels: a main-world script defines `__DESKTOP__` and posts each call as a DOM event on the
// document; a script in an isolated world (where alone `window.webkit` exists) relays it to the native
// message handler and posts the answer back. Frames never see the handler, and the native side decides
// "local page" from the web view's own address.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/command.hpp"

namespace framework {

inline constexpr std::string_view bridge_object_name = "__DESKTOP__";

// One call as it arrives from the page, before the framework routes it.
struct BridgeCall {
    std::string command;
    InvokeBody body;
};

// Receives every call of one web view, on the UI thread. The responder answers the page.
using BridgeSink = std::function<void(BridgeCall call, Responder responder)>;

// Installs the page scripts and the message handler into a web view's content manager. `origin` is the
// asset scheme's origin ("scheme://host"); `page_scripts` are extra main-world scripts of the modules.
void install_bridge(WebKitUserContentManager* manager, std::string_view origin,
                    const std::vector<std::string>& page_scripts, BridgeSink sink);

}  // namespace framework
