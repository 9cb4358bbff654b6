// The frameless window's own title bar: drag area, minimise, maximise/restore and close.
import { invoke } from "./desktop.js";

const ICONS = {
  minimize: '<svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1 5.5h8"/></svg>',
  maximize: '<svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="1.5" width="7" height="7"/></svg>',
  restore:
    '<svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="3" width="5.5" height="5.5"/>' +
    '<path d="M3 3V1.5h5.5V7H7"/></svg>',
  close: '<svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1.5 1.5l7 7M8.5 1.5l-7 7"/></svg>',
};

const LABELS = { minimize: "最小化", maximize: "最大化", restore: "還原", close: "關閉" };

function button(id, kind) {
  const b = document.createElement("button");
  b.type = "button";
  b.id = id;
  b.className = `titlebar-button titlebar-${kind}`;
  b.title = LABELS[kind];
  b.setAttribute("aria-label", LABELS[kind]);
  b.innerHTML = ICONS[kind];
  return b;
}

// A failed read counts as a window that is not maximised.
async function isMaximized() {
  try {
    return (await invoke("win_is_maximized")) === true;
  } catch {
    return false;
  }
}

export function createTitleBar(title) {
  const bar = document.createElement("header");
  bar.id = "titlebar";
  bar.className = "titlebar";

  const name = document.createElement("span");
  name.className = "titlebar-title";
  name.textContent = title;

  const controls = document.createElement("div");
  controls.className = "titlebar-controls";
  const minimize = button("win-minimize", "minimize");
  const maximize = button("win-maximize", "maximize");
  const close = button("win-close", "close");
  controls.append(minimize, maximize, close);
  bar.append(name, controls);

  const showMaximized = (maximized) => {
    const kind = maximized ? "restore" : "maximize";
    maximize.dataset.maximized = String(maximized);
    maximize.title = LABELS[kind];
    maximize.setAttribute("aria-label", LABELS[kind]);
    maximize.innerHTML = ICONS[kind];
  };
  const refresh = async () => showMaximized(await isMaximized());
  const toggle = async () => {
    try {
      showMaximized((await invoke("win_toggle_maximize")) === true);
    } catch {
      showMaximized(false);
    }
  };

  // The second press of a double click arrives as a mousedown with detail 2; toggling there, and not
  // dragging, keeps the window manager's move grab from swallowing the dblclick. A dblclick that comes
  // without such a press (synthesised, or after a press this bar did not see) still toggles once.
  let toggledOnPress = false;
  bar.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.target.closest("button")) return;
    if (event.detail >= 2) {
      toggledOnPress = true;
      toggle();
      return;
    }
    toggledOnPress = false;
    invoke("win_start_dragging").catch(() => {});
  });
  bar.addEventListener("dblclick", (event) => {
    if (event.button !== 0 || event.target.closest("button")) return;
    if (toggledOnPress) {
      toggledOnPress = false;
      return;
    }
    toggle();
  });

  minimize.addEventListener("click", () => invoke("win_minimize").catch(() => {}));
  maximize.addEventListener("click", toggle);
  close.addEventListener("click", () => invoke("win_close").catch(() => {}));

  // The window manager may maximise or restore the window on its own (keys, screen edges).
  let pending = 0;
  window.addEventListener("resize", () => {
    clearTimeout(pending);
    pending = setTimeout(refresh, 150);
  });

  showMaximized(false);
  refresh();
  return bar;
}
