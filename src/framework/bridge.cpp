/*
 * Connects a web view's pages to native command handling. It installs four kinds of top-frame
 * scripts: the main-world bridge object, the modules' scripts, a freeze, and an isolated-world
 * relay. It also registers a reply-capable message handler that only the relay's world can reach.
 * on_message unmasks and parses each call and builds a Responder. Its sink carries the single
 * answer back to the page as an {ok, value|error} envelope on the UI thread, and the copies that
 * may hold secrets are wiped along the way.
 */
#include "framework/bridge.hpp"

#include <memory>

#include "framework/ui_thread.hpp"
#include "support/secret.hpp"
#include "support/wipe.hpp"

namespace framework {
namespace {

// This name is used three times, for the relay's %HANDLER% substitution, the handler registration
// and the signal detail, so all three must stay equal.
constexpr const char* handler_name = "desktopBridge";
// This must be the same world the relay script is injected into and the handler is registered for,
// or the relay finds no handler.
constexpr const char* world_name = "desktop-bridge";
// Bodies above this size are refused before anything is decoded or allocated.
constexpr std::size_t max_body_text = 64u * 1024 * 1024;

// Main world: the page's bridge object. Calls and answers travel as DOM events holding JSON texts.
constexpr const char* page_bridge_script = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__DESKTOP__")) return;
  const CALL = "desktop-bridge-call", REPLY = "desktop-bridge-reply";
  const pending = new Map();
  let next = 1;
  document.addEventListener(REPLY, (event) => {
    if (typeof event.detail !== "string") return;
    let message, answer;
    try { message = JSON.parse(event.detail); } catch { return; }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    try { answer = JSON.parse(message.reply); } catch { call.reject("malformed answer"); return; }
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
  });
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    let kind = "json", body;
    try {
      if (args instanceof ArrayBuffer) { kind = "bytes"; body = base64(new Uint8Array(args)); }
      else if (ArrayBuffer.isView(args)) {
        kind = "bytes"; body = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else body = JSON.stringify(args === undefined ? {} : args);
    } catch (error) { reject(String(error)); return; }
    const id = next++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent(CALL, { detail: JSON.stringify({ id, command: String(command), kind, body }) }));
  });
  Object.defineProperty(window, "__DESKTOP__", { value: { invoke } });
})();
)JS";

// Runs after the modules' page scripts, which may add their members to the bridge object first.
constexpr const char* page_bridge_seal_script = "Object.freeze(window.__DESKTOP__);";

// Isolated world: the only place where the native handler exists. Relays calls of the top-level page.
constexpr const char* world_relay_script = R"JS((() => {
  if (window.top !== window || location.protocol !== "%SCHEME%:") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.%HANDLER%;
  if (!handler) return;
  const CALL = "desktop-bridge-call", REPLY = "desktop-bridge-reply";
  const send = (id, reply) => document.dispatchEvent(new CustomEvent(REPLY, { detail: JSON.stringify({ id, reply }) }));
  // The body goes masked with a fresh random pad, so that the engine's own copies of the message in the
  // program's process, which the program cannot wipe, never hold it in the clear (it may hold keys).
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const masked = (text) => {
    const bytes = new TextEncoder().encode(text);
    const pad = new Uint8Array(bytes.length);
    for (let i = 0; i < pad.length; i += 0x10000) crypto.getRandomValues(pad.subarray(i, i + 0x10000));
    for (let i = 0; i < bytes.length; i++) bytes[i] ^= pad[i];
    const out = { body: base64(bytes), pad: base64(pad) };
    bytes.fill(0);
    pad.fill(0);
    return out;
  };
  document.addEventListener(CALL, (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch { return; }
    if (!call || typeof call.id !== "number" || typeof call.command !== "string" || typeof call.body !== "string") return;
    const id = call.id;
    const { body, pad } = masked(call.body);
    handler.postMessage({ command: call.command, kind: call.kind === "bytes" ? "bytes" : "json", body, pad })
      .then((reply) => send(id, String(reply)),
            (error) => send(id, JSON.stringify({ ok: false, error: String(error && error.message !== undefined ? error.message : error) })));
  });
})();
)JS";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The whole text, NUL characters included: a name must never be cut short on its way in.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    // A non-object message, or a missing or non-string property, gives nullopt, which on_message
    // turns into "malformed call".
    if (!jsc_value_is_object(object)) return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (value != nullptr && jsc_value_is_string(value)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        auto* data = static_cast<char*>(const_cast<void*>(g_bytes_get_data(bytes, &size)));
        // A null data pointer gives an empty string rather than constructing from nullptr.
        out = std::string(data == nullptr ? "" : data, size);
        // A body may hold private keys; this copy is ours alone (a new GBytes), so it is wiped.
        if (data != nullptr) support::wipe(data, size);
        g_bytes_unref(bytes);
    }
    // The property value is released whether or not it was a string.
    if (value != nullptr) g_object_unref(value);
    return out;
}

// The pending reply of one call; released on the UI thread once answered.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // Each holds its own reference, so the reply and the JS context outlive the signal callback
    // until the destructor drops them.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    // An answer may hold private keys (the user's key files): our copies are wiped once the engine has its own.
    void send(bool ok, const std::string& json_text) {
        KV_ASSERT_UI_THREAD();
        // json_text is spliced in unescaped, so it must already be one JSON value. The relay hands
        // this text to the page, which parses it and reads ok with value or error.
        const std::string_view head = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
        std::string envelope;
        envelope.reserve(head.size() + json_text.size() + 1);
        envelope.append(head).append(json_text).push_back('}');
        JSCValue* value = jsc_value_new_string(context, envelope.c_str());
        // The JS string has been created from the envelope by now, so the native copy can be
        // wiped.
        support::wipe(envelope);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

Responder::Sink reply_sink(std::unique_ptr<PendingReply> pending) {
    // std::function needs a copyable callable, which a unique_ptr is not, so ownership moves into
    // a shared_ptr.
    auto shared = std::shared_ptr<PendingReply>(std::move(pending));
    return [shared](bool ok, std::string json_text) mutable {
        // The sink may be called from any thread. The pending reply is moved into the posted task,
        // so send, the wipe of the text and the release of the reference all happen on the UI
        // thread.
        run_on_ui_thread([pending = std::move(shared), ok, text = std::move(json_text)]() mutable {
            pending->send(ok, text);
            support::wipe(text);
            pending.reset();
        });
    };
}

support::expected<InvokeBody, std::string> read_body(const std::string& kind, const std::string& text) {
    // The size is checked before any base64 decode or JSON parse allocates.
    if (text.size() > max_body_text) return support::unexpected(std::string("request body too large"));
    if (kind == "bytes") {
        gsize length = 0;
        guchar* raw = g_base64_decode(text.c_str(), &length);
        // The decoded buffer is copied into the body, then wiped and freed.
        std::vector<std::uint8_t> bytes(raw, raw + length);
        support::wipe(raw, length);
        g_free(raw);
        return InvokeBody(std::move(bytes));
    }
    // Any kind other than "bytes" is parsed as JSON.
    auto json = parse_json_body(text);
    if (!json) return support::unexpected("invalid arguments: " + json.error());
    return InvokeBody(std::move(*json));
}

// The bytes of a base64 text, wiped when released.
support::SecretBytes decode_base64(const std::string& text) {
    gsize length = 0;
    guchar* raw = g_base64_decode(text.c_str(), &length);
    // The temporary GLib buffer is copied into SecretBytes and then wiped, so only the
    // wiped-on-release copy remains.
    support::SecretBytes bytes(raw, raw + length);
    support::wipe(raw, length);
    g_free(raw);
    return bytes;
}

// The body the relay sent: its bytes masked with a pad of the same length.
std::optional<std::string> unmask(const std::string& masked, const std::string& pad) {
    const auto bytes = decode_base64(masked);
    const auto key = decode_base64(pad);
    // A pad of a different length cannot unmask the body, so the call is refused as malformed.
    if (bytes.size() != key.size()) return std::nullopt;
    std::string text(bytes.size(), '\0');
    // Each byte is XORed with the pad byte at the same index, so a masked 0x41 with pad 0x20 gives
    // 0x61, 'a'.
    for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<char>(bytes[i] ^ key[i]);
    return text;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    // Every path returns TRUE. The reply is either answered at once with an error message or kept
    // by a PendingReply until the Responder answers.
    KV_ASSERT_UI_THREAD();
    const auto& sink = *static_cast<BridgeSink*>(data);
    auto command = string_property(message, "command");
    auto kind = string_property(message, "kind");
    auto masked = string_property(message, "body");
    auto pad = string_property(message, "pad");
    // The body is only unmasked when both the masked text and the pad arrived.
    auto text = masked && pad ? unmask(*masked, *pad) : std::nullopt;
    if (masked) support::wipe(*masked);  // together with its pad, as good as the body
    if (pad) support::wipe(*pad);
    // No Responder exists yet, so the structural failure is answered straight through the WebKit
    // reply instead of the JSON envelope.
    if (!command || !kind || !text) {
        webkit_script_message_reply_return_error_message(reply, "malformed call");
        return TRUE;
    }
    // The Responder is made before the body is read, so a body error reaches the page as a
    // rejected promise with its text. A responder the sink drops unanswered still answers through
    // its destructor.
    Responder responder(*command, reply_sink(std::make_unique<PendingReply>(reply, jsc_value_get_context(message))));
    auto body = read_body(*kind, *text);
    // read_body has copied what it needs, so the unmasked text is wiped.
    support::wipe(*text);
    if (!body) {
        responder.reject_text(body.error());
        return TRUE;
    }
    // The sink may keep the responder and answer later, on any thread.
    sink(BridgeCall{std::move(*command), std::move(*body)}, std::move(responder));
    return TRUE;
}

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source, const char* world,
                          const char* const* allow) {
    // A null world injects into the main world, where the page's own code runs. Otherwise the
    // script goes into the named isolated world. Either way it runs only in the top frame, at
    // document start, and on URLs matching `allow`.
    WebKitUserScript* script =
        world == nullptr
            ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr)
            : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The content manager now holds the script, so this reference is dropped.
    webkit_user_script_unref(script);
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, std::string_view origin,
                    const std::vector<std::string>& page_scripts, BridgeSink sink) {
    const std::string pattern = std::string(origin) + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    const std::string scheme(origin.substr(0, origin.find(':')));

    // The order of the next three calls matters. The bridge object is defined first, the modules'
    // scripts may then add members to it, and only then is it frozen.
    add_top_frame_script(manager, page_bridge_script, nullptr, allow);
    for (const auto& script : page_scripts)
        if (!script.empty()) add_top_frame_script(manager, script, nullptr, allow);
    add_top_frame_script(manager, page_bridge_seal_script, nullptr, allow);
    // The scheme and handler name are substituted in, so the relay runs only on pages of the asset
    // scheme and looks up this handler.
    add_top_frame_script(manager,
                         replace_all(replace_all(world_relay_script, "%SCHEME%", scheme), "%HANDLER%", handler_name),
                         world_name, allow);

    // The handler exists only in the isolated world, so main-world page code cannot call it
    // directly.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, world_name);
    const std::string signal = std::string("script-message-with-reply-received::") + handler_name;
    // The connection owns a heap copy of the sink, and the destroy callback deletes it when the
    // handler is disconnected.
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(on_message), new BridgeSink(std::move(sink)),
        [](gpointer data, GClosure*) { delete static_cast<BridgeSink*>(data); }, GConnectFlags{});
}

}  // namespace framework
