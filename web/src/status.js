// The status area: the SSH agent's state and the notices the shell sends.
import { errorText, invoke, listen } from "./desktop.js";

const REFRESH_MS = 10000;
const MAX_NOTICES = 5;
// One formatter for every notice (what toLocaleTimeString gives): each call of toLocaleTimeString builds a
// formatter whose native memory the engine does not count, so a notice per signature would pile them up.
const noticeTime = new Intl.DateTimeFormat("zh-Hant", { hour12: false, hour: "numeric", minute: "numeric", second: "numeric" });

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function row(list, label, value) {
  list.append(element("dt", "", label), value);
}

function renderStatus(body, status) {
  const keys = Array.isArray(status?.keys) ? status.keys : [];
  const running = status?.running === true;
  const list = element("dl", "agent-facts");
  const state = element("dd", running ? "agent-running" : "agent-stopped", running ? "執行中" : "未執行");
  row(list, "狀態", state);
  row(list, "通訊端", element("dd", "agent-socket", String(status?.socket_path ?? "")));
  row(list, "已載入金鑰", element("dd", "agent-count", String(status?.key_count ?? keys.length)));

  const items = element("ul", "agent-keys");
  for (const key of keys) {
    const item = element("li");
    item.append(element("span", "agent-key-name", String(key?.name ?? "")));
    item.append(element("span", "agent-key-fingerprint", String(key?.fingerprint ?? "")));
    items.append(item);
  }
  body.replaceChildren(list);
  if (keys.length > 0) body.append(items);
  body.dataset.running = String(running);
}

function renderError(body, error) {
  body.replaceChildren(element("p", "agent-error", `無法取得代理狀態：${errorText(error)}`));
  delete body.dataset.running;
}

function agentUsedText(payload) {
  const client = typeof payload?.client === "string" ? payload.client : "";
  const label = client === "" ? "有程式" : `「${client}」`;
  return `${label}已使用 SSH 金鑰「${String(payload?.name ?? "")}」`;
}

function systemLockText(payload) {
  const reason = typeof payload?.reason === "string" ? payload.reason : "";
  if (reason === "tray") return "已從系統匣鎖定保險箱";
  return reason === "" ? "保險箱已鎖定" : `保險箱已鎖定（${reason}）`;
}

export function createStatusArea() {
  const area = element("main", "status");

  const agent = element("section", "card agent");
  agent.id = "agent-status";
  const head = element("div", "card-head");
  const refreshButton = element("button", "card-action", "重新整理");
  refreshButton.type = "button";
  refreshButton.id = "agent-refresh";
  head.append(element("h2", "", "SSH 代理"), refreshButton);
  const body = element("div", "agent-body");
  body.append(element("p", "agent-loading", "讀取中…"));
  agent.append(head, body);

  const notices = element("section", "card notices");
  notices.id = "notices";
  const noticeList = element("ul", "notice-list");
  noticeList.id = "notice-list";
  noticeList.setAttribute("aria-live", "polite");
  const empty = element("p", "notice-empty", "目前沒有通知");
  notices.append(element("h2", "", "通知"), empty, noticeList);
  area.append(agent, notices);

  // Answers can arrive out of order; only the newest request draws.
  let generation = 0;
  const refresh = async () => {
    const mine = ++generation;
    try {
      const status = await invoke("vault_agent_status");
      if (mine === generation) renderStatus(body, status);
    } catch (error) {
      if (mine === generation) renderError(body, error);
    }
  };

  const notify = (kind, text) => {
    const item = element("li", `notice notice-${kind}`);
    const time = noticeTime.format(new Date());
    item.append(element("time", "notice-time", time), element("span", "notice-text", text));
    noticeList.prepend(item);
    while (noticeList.children.length > MAX_NOTICES) noticeList.lastElementChild.remove();
    empty.hidden = true;
  };

  listen("vault-system-lock", (payload) => {
    notify("lock", systemLockText(payload));
    refresh();
  });
  listen("vault-agent-used", (payload) => {
    notify("used", agentUsedText(payload));
  });

  refreshButton.addEventListener("click", refresh);
  window.addEventListener("focus", refresh);
  setInterval(() => {
    if (document.visibilityState === "visible") refresh();
  }, REFRESH_MS);
  refresh();
  return area;
}
