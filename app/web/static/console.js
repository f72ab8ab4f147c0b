"use strict";
// What every page of the console shares: the session, requests, texts, times and live updates.
const Z = {
  session: null,
  states: {
    in_sync: "已同步",
    changes_waiting: "有待傳資料",
    failing: "失敗",
    never_fed: "從未傳送",
    not_compared: "未比對",
  },
  modes: { full: "全部傳送", changes: "異動傳送" },
  purposes: { transfer: "傳送", "dry-run": "試傳", verify: "驗證" },
  statuses: { finished: "完成", failed: "失敗", interrupted: "中斷", skipped: "略過" },

  async api(path) {
    const response = await fetch(path, { credentials: "same-origin" });
    if (response.status === 401) {
      location.href = "/login";
      throw new Error("login needed");
    }
    const answer = await response.json();
    if (!response.ok) throw new Error(answer.error || response.statusText);
    return answer;
  },

  async post(path, body) {
    const response = await fetch(path, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-CSRF-Token": Z.session.csrf_token },
      body: JSON.stringify(body),
    });
    const answer = response.status === 204 ? {} : await response.json().catch(() => ({}));
    return { status: response.status, ok: response.ok, answer };
  },

  // Builds an element; children are nodes or texts (texts never become markup).
  el(tag, attributes, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === "class") element.className = value;
      else if (name === "text") element.textContent = value;
      else element.setAttribute(name, value === true ? "" : value);
    }
    for (const child of children) {
      if (child === null || child === undefined) continue;
      element.append(child instanceof Node ? child : String(child));
    }
    return element;
  },

  // "2026-12-17T14:03:07+08:00" as "2026-12-17 14:03:07 (UTC+08:00)": the history's local time with its zone.
  time(iso) {
    if (!iso) return "-";
    const match = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)(.*)$/.exec(iso);
    if (!match) return iso;
    const zone = match[3] === "Z" ? "+00:00" : match[3];
    return match[1] + " " + match[2] + " (UTC" + zone + ")";
  },

  category(number) {
    if (number === -1 || number === null || number === undefined) return "版面檢查";
    const found = (Z.session.categories || []).find((c) => c.number === number);
    return found ? number + " " + found.caption : String(number);
  },

  queueName(table) {
    return table.replace(/_TEMP$/, "");
  },

  operator() {
    return Z.session && Z.session.role === "operator";
  },

  async start(page) {
    Z.session = await Z.api("/api/session");
    document.getElementById("who").textContent = Z.session.user + "（" + (Z.operator() ? "操作員" : "檢視者") + "）";
    for (const link of document.querySelectorAll("header nav a"))
      if (link.dataset.page === page) link.classList.add("current");
    document.getElementById("logout").addEventListener("click", async () => {
      await Z.post("/api/logout", {});
      location.href = "/login";
    });
  },

  // Calls `refresh` whenever a run writes the history or a run in flight moves on (server-sent events); the
  // page keeps its filters, only its data is read again.
  follow(refresh) {
    let pending = null;
    const source = new EventSource("/api/events");
    source.addEventListener("change", () => {
      if (pending) return;
      pending = setTimeout(() => {
        pending = null;
        refresh();
      }, 100);
    });
    return source;
  },
};
