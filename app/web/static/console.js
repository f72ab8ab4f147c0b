"use strict";
// What every page of the console shares: the session, requests, texts, times and live updates.
const Z = {
  session: null,
  states: {
    failing: "失敗",
    out_of_sync: "資料不一致",
    never_fed: "從未傳送",
    changes_waiting: "有待傳資料",
    not_compared: "未比對",
    in_sync: "已同步",
  },
  modes: { full: "全部傳送", changes: "異動傳送" },
  purposes: { transfer: "傳送", "dry-run": "試傳", verify: "驗證" },
  statuses: { finished: "完成", failed: "失敗", interrupted: "中斷", skipped: "略過" },

  // The login page, told why and where to come back to.
  toLogin(why) {
    location.href = "/login?" + new URLSearchParams({ why, next: location.pathname + location.search + location.hash });
  },

  async api(path) {
    const response = await fetch(path, { credentials: "same-origin" });
    if (response.status === 401) {
      Z.toLogin("ended");
      throw new Error("login needed");
    }
    const answer = await response.json().catch(() => {
      throw new Error("主控台的回答無法讀取（HTTP " + response.status + "）");
    });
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

  // A time of the history ("2026-12-17T14:03:07+08:00") in the browser's own time zone, with its age.
  time(iso) {
    if (!iso) return "-";
    const at = new Date(iso);
    if (isNaN(at)) return iso;
    const two = (n) => String(n).padStart(2, "0");
    const shown = at.getFullYear() + "-" + two(at.getMonth() + 1) + "-" + two(at.getDate()) + " " +
                  two(at.getHours()) + ":" + two(at.getMinutes()) + ":" + two(at.getSeconds());
    return shown + "（" + Z.age(at) + "）";
  },

  age(at) {
    const seconds = Math.round((Date.now() - at.getTime()) / 1000);
    if (seconds < 0) return "稍後";
    if (seconds < 60) return "剛剛";
    if (seconds < 3600) return Math.floor(seconds / 60) + " 分鐘前";
    if (seconds < 86400) return Math.floor(seconds / 3600) + " 小時前";
    return Math.floor(seconds / 86400) + " 天前";
  },

  number(value) {
    return typeof value === "number" ? value.toLocaleString("zh-TW") : String(value ?? "-");
  },

  // A failure's reason as operators read it; the database client's own words, when the reason quotes them,
  // behind a details control.
  reason(text) {
    const [said, raw] = String(text || "").split("；原始訊息：");
    const reason = Z.el("div", { class: "reason" }, said);
    if (raw) reason.append(Z.el("details", {}, Z.el("summary", {}, "原始訊息"), raw));
    return reason;
  },

  // A category's caption alone ("商品資料"), or nothing for a number the console does not know.
  caption(number) {
    const found = (Z.session.categories || []).find((c) => c.number === number);
    return found ? found.caption : null;
  },

  category(number) {
    if (number === -1 || number === null || number === undefined) return "版面檢查";
    const caption = Z.caption(number);
    return caption ? number + " " + caption : String(number);
  },

  // Where a terminal in flight is: its step, the rows so far and, while it connects or checks its layout (a
  // silent till keeps the run waiting there), the seconds it has waited.
  inFlight(terminal) {
    if (terminal.category === -1 || terminal.category === null || terminal.category === undefined) {
      const since = terminal.step_started ? Math.max(0, Math.round((Date.now() - new Date(terminal.step_started)) / 1000)) : null;
      return "連線與版面檢查中" + (since === null ? "" : "，已等 " + since + " 秒");
    }
    return Z.category(terminal.category) + "，" + Z.number(terminal.rows) + " 筆";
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
    Z.passwordChange();
    document.getElementById("logout").addEventListener("click", async () => {
      await Z.post("/api/logout", {});
      location.href = "/login";
    });
  },

  // 變更密碼 beside 登出: one's own password, the current one asked again.
  passwordChange() {
    const field = (id, label) => Z.el("label", {}, label, Z.el("input", { id, type: "password", required: true, autocomplete: id === "pw-current" ? "current-password" : "new-password" }));
    const message = Z.el("div", { class: "message error", hidden: true });
    const form = Z.el("form", { method: "dialog", class: "login" }, Z.el("h2", {}, "變更密碼"), message,
      field("pw-current", "目前的密碼"), field("pw-new", "新密碼（至少 10 個字元）"), field("pw-again", "再輸入一次新密碼"),
      Z.el("button", { type: "submit" }, "變更"), " ", Z.el("button", { type: "button", class: "cancel" }, "取消"));
    const dialog = Z.el("dialog", { id: "password-dialog" }, form);
    document.body.append(dialog);
    const open = Z.el("button", { type: "button", id: "change-password" }, "變更密碼");
    document.getElementById("logout").before(open);
    open.addEventListener("click", () => {
      form.reset();
      message.hidden = true;
      dialog.showModal();
    });
    form.querySelector(".cancel").addEventListener("click", () => dialog.close());
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const value = (id) => document.getElementById(id).value;
      const show = (text, error) => {
        message.textContent = text;
        message.className = "message " + (error ? "error" : "info");
        message.hidden = false;
      };
      if (value("pw-new") !== value("pw-again")) return show("兩次輸入的新密碼不一樣", true);
      if (value("pw-new").length < 10) return show("新密碼至少要 10 個字元", true);
      const result = await Z.post("/api/password", { current: value("pw-current"), new: value("pw-new") });
      if (result.status === 204) return show("密碼已變更；下次登入請用新密碼。", false);
      show(result.status === 403 ? "目前的密碼不對" : result.status === 429 ? "嘗試次數過多，請稍後再試" : "無法變更：" + (result.answer.error || result.status), true);
    });
  },

  // A line above the page while what it shows may be out of date, with what to do; none when all is well.
  notice(text, link, linkText) {
    let notice = document.getElementById("connection-notice");
    if (!text) {
      if (notice) notice.hidden = true;
      return;
    }
    if (!notice) {
      notice = Z.el("div", { id: "connection-notice", class: "connection-notice", role: "alert" });
      document.body.prepend(notice);
    }
    notice.replaceChildren(text, link ? Z.el("a", { href: link }, linkText) : "");
    notice.hidden = false;
  },

  // Calls `refresh` whenever a run writes the history or a run in flight moves on (server-sent events); the
  // page keeps its filters, only its data is read again. A lost stream is said at once, never left as silent
  // stale data: an ended session leads to the login, a console that is gone (restarted, upgraded) is tried again
  // until it answers, and the page then reads everything anew.
  follow(refresh) {
    let pending = null;
    let lost = false;
    const safely = async () => {
      try {
        await refresh();
      } catch (error) {
        Z.notice("畫面資料無法更新（" + error.message + "），顯示的可能不是最新狀態。", location.pathname + location.search, "重新整理");
      }
    };
    const connect = () => {
      const source = new EventSource("/api/events");
      source.addEventListener("open", () => {
        if (!lost) return;
        lost = false;
        Z.notice(null);
        safely();
      });
      source.addEventListener("change", () => {
        if (pending) return;
        pending = setTimeout(() => {
          pending = null;
          safely();
        }, 100);
      });
      source.addEventListener("error", async () => {
        lost = true;
        if (source.readyState !== EventSource.CLOSED) {
          Z.notice("與主控台的連線中斷，正在重新連線；畫面暫停更新。");
          return;
        }
        source.close();
        const answer = await fetch("/api/session", { credentials: "same-origin" }).catch(() => null);
        if (answer && answer.status === 401) {
          Z.notice("登入已結束（閒置過久或已登出），畫面不再更新。",
                   "/login?" + new URLSearchParams({ why: "ended", next: location.pathname + location.search }), "重新登入");
          return;
        }
        Z.notice("主控台沒有回應（可能正在重新啟動或更新），畫面暫停更新；稍後自動重試。");
        setTimeout(connect, 5000);
      });
    };
    connect();
  },
};
