// The one module that knows how the page reaches the desktop shell: the bridge object the shell injects
// and the events it sends. Everything else imports from here.

const BRIDGE = "__DESKTOP__";

// Calls a desktop command with a JSON object of arguments. Resolves with the command's JSON result,
// rejects with its error (a text).
export function invoke(name, args = {}) {
  const bridge = window[BRIDGE];
  if (!bridge || typeof bridge.invoke !== "function") {
    return Promise.reject("桌面環境無法使用");
  }
  try {
    return Promise.resolve(bridge.invoke(name, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Calls `handler` with each payload of the desktop event `name`; returns a function that stops listening.
// The shell delivers every event twice, through its event module and as a DOM event on the window; the
// page follows the first, and the DOM event only where the module cannot be reached.
export function listen(name, handler) {
  const bridge = window[BRIDGE];
  if (!bridge || typeof bridge.listen !== "function") return listenToDom(name, handler);

  let stopped = false;
  let stop = () => {
    stopped = true;
  };
  Promise.resolve()
    .then(() => bridge.listen(name, (event) => handler(event?.payload ?? {})))
    .then(
      (unlisten) => {
        if (stopped) {
          unlisten().catch(() => {});
          return;
        }
        stop = () => {
          stopped = true;
          unlisten().catch(() => {});
        };
      },
      () => {
        if (!stopped) stop = listenToDom(name, handler);
      },
    );
  return () => stop();
}

function listenToDom(name, handler) {
  const listener = (event) => handler(payloadOf(event.detail));
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

// The text of a rejected call, shown as it came.
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

function payloadOf(detail) {
  if (typeof detail !== "string") return detail ?? {};
  try {
    return JSON.parse(detail);
  } catch {
    return {};
  }
}
