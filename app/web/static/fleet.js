"use strict";
// The fleet page: every terminal of MCH_ITEM, found, filtered, sorted and paged here. A live update changes only
// the cells whose text changed and moves only the rows whose place changed, so ticks, focus and selected text
// stay through it.
const PAGE_SIZE = 100;
const MANY_TERMINALS = 10;
const fleet = {
  terminals: [],
  sortKey: "machine_number",
  sortUp: true,
  page: 0,
  picked: new Set(),
  rows: new Map(), // machine number -> its <tr>, kept between updates
  action: null, // the last action started here, until its run has ended: { what, terminals, after }
  clustered: false, // several hosts share the fleet: a column names each terminal's host
};
const collator = new Intl.Collator("zh-Hant", { numeric: true });
const stateOrder = ["failing", "out_of_sync", "never_fed", "changes_waiting", "not_compared", "in_sync"];

function queueCaption(queue) {
  return (Z.caption(queue.category) || Z.queueName(queue.table)) + "待傳";
}

function columns() {
  const list = [
    { key: "store", caption: "門市", value: (t) => t.store },
    { key: "machine_number", caption: "機號", value: (t) => t.machine_number },
    { key: "address", caption: "位址", value: (t) => t.address },
    { key: "state", caption: "狀態", value: (t) => stateOrder.indexOf(t.state), number: true },
    { key: "last_finished", caption: "上次完成", value: (t) => (t.last_finished ? t.last_finished.ended : "") },
    { key: "mode", caption: "傳輸模式", value: (t) => (t.last_finished ? t.last_finished.mode : "") },
    { key: "failure", caption: "上次失敗", value: (t) => (t.last_failure ? t.last_failure.ended : "") },
    { key: "waiting", caption: "待傳送", value: (t) => t.waiting, number: true },
  ];
  for (const queue of Z.session.queues)
    list.push({ key: "q:" + queue.table, caption: queueCaption(queue), title: queue.table, value: (t) => t.backlog[queue.table] || 0, number: true });
  list.push({ key: "verification", caption: "上次驗證", value: (t) => (t.verification ? t.verification.ended : "") });
  if (fleet.clustered) list.push({ key: "host", caption: "主機", value: (t) => t.host || "" });
  return list;
}

function stateCell(terminal) {
  const cell = Z.el("td", { class: "state state-" + terminal.state }, Z.states[terminal.state] || terminal.state);
  if (terminal.in_flight)
    cell.append(Z.el("div", { class: "in-flight" }, "傳送中：" + Z.inFlight(terminal.in_flight)));
  return cell;
}

function verificationCell(verification) {
  if (!verification) return Z.el("td", {}, "-");
  const cell = Z.el("td", { class: "verification" }, Z.time(verification.ended), Z.el("br"));
  if (verification.in_sync) cell.append("一致");
  for (const table of verification.tables)
    cell.append(Z.el("div", { class: "reason", title: table.table }, (Z.caption(table.category) || table.table) + "：缺 " + Z.number(table.missing) + "、多 " + Z.number(table.extra || 0) + "、不同 " + Z.number(table.different)));
  return cell;
}

function cellsOf(terminal) {
  const finished = terminal.last_finished;
  const failure = terminal.last_failure;
  const cells = [
    Z.el("td", {}, terminal.store),
    Z.el("td", {}, Z.el("a", { href: "/terminal?mch=" + encodeURIComponent(terminal.machine_number) }, terminal.machine_number)),
    Z.el("td", {}, terminal.address),
    stateCell(terminal),
    Z.el("td", { class: "last-finished" }, finished ? Z.time(finished.ended) : "未完成"),
    Z.el("td", {}, finished ? Z.modes[finished.mode] || finished.mode : "-"),
    Z.el("td", { class: "failure" }, failure ? Z.el("span", {}, Z.time(failure.ended)) : "-", failure ? Z.reason(failure.reason) : null),
    Z.el("td", { class: "number waiting" }, Z.number(terminal.waiting)),
  ];
  for (const queue of Z.session.queues) cells.push(Z.el("td", { class: "number" }, Z.number(terminal.backlog[queue.table] || 0)));
  cells.push(verificationCell(terminal.verification));
  if (fleet.clustered) cells.push(Z.el("td", { class: "host" }, terminal.host || "-"));
  return cells;
}

// The terminal's row, made once and brought up to date in place: a cell is replaced only when its content
// differs, the tick box never.
function rowOf(terminal) {
  const number = terminal.machine_number;
  let tr = fleet.rows.get(number);
  const fresh = cellsOf(terminal);
  if (!tr) {
    tr = Z.el("tr", { "data-mch": number });
    if (Z.operator()) {
      const pick = Z.el("input", { type: "checkbox", class: "pick", value: number, "aria-label": "勾選 " + number });
      pick.addEventListener("change", () => {
        if (pick.checked) fleet.picked.add(number);
        else fleet.picked.delete(number);
        showPicked();
      });
      tr.append(Z.el("td", {}, pick));
    }
    tr.append(...fresh);
    fleet.rows.set(number, tr);
  } else {
    const offset = Z.operator() ? 1 : 0;
    fresh.forEach((cell, k) => {
      const old = tr.children[k + offset];
      if (!old) tr.append(cell);
      else if (old.outerHTML !== cell.outerHTML) old.replaceWith(cell);
    });
  }
  tr.className = "row-" + terminal.state;
  const pick = tr.querySelector(".pick");
  if (pick) pick.checked = fleet.picked.has(number);
  return tr;
}

function matches(terminal, words, state, store) {
  if (state && terminal.state !== state) return false;
  if (store && !terminal.store.toLowerCase().includes(store)) return false;
  const text = (terminal.machine_number + " " + terminal.store + " " + terminal.address + " " + terminal.name).toLowerCase();
  return words.every((word) => text.includes(word));
}

function shownTerminals() {
  const words = document.getElementById("search").value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const state = document.getElementById("filter-state").value;
  const store = document.getElementById("filter-store").value.trim().toLowerCase();
  const list = columns();
  const column = list.find((c) => c.key === fleet.sortKey) || list[1];
  return fleet.terminals
    .filter((t) => matches(t, words, state, store))
    .sort((a, b) => {
      const x = column.value(a), y = column.value(b);
      const order = column.number ? x - y : collator.compare(String(x), String(y));
      return (fleet.sortUp ? order : -order) || collator.compare(a.machine_number, b.machine_number);
    });
}

function render() {
  const shown = shownTerminals();
  const pages = Math.max(1, Math.ceil(shown.length / PAGE_SIZE));
  fleet.page = Math.min(fleet.page, pages - 1);
  const rows = shown.slice(fleet.page * PAGE_SIZE, (fleet.page + 1) * PAGE_SIZE).map(rowOf);
  const body = document.getElementById("fleet-body");
  // Only rows out of place move: a row that stays keeps its focus and selection.
  rows.forEach((tr, k) => {
    if (body.children[k] !== tr) body.insertBefore(tr, body.children[k] || null);
  });
  while (body.children.length > rows.length) body.lastChild.remove();
  const total = fleet.terminals.length;
  document.getElementById("shown-count").textContent =
    shown.length === total ? "共 " + Z.number(total) + " 台" : "符合 " + Z.number(shown.length) + " 台（共 " + Z.number(total) + " 台）";
  document.getElementById("pager").hidden = pages === 1;
  document.getElementById("page-at").textContent = "第 " + (fleet.page + 1) + " / " + pages + " 頁";
  document.getElementById("page-back").disabled = fleet.page === 0;
  document.getElementById("page-on").disabled = fleet.page >= pages - 1;
  for (const th of document.querySelectorAll("#fleet-head th[data-key]")) {
    const sorted = th.dataset.key === fleet.sortKey;
    th.classList.toggle("sorted-up", sorted && fleet.sortUp);
    th.classList.toggle("sorted-down", sorted && !fleet.sortUp);
    th.setAttribute("aria-sort", sorted ? (fleet.sortUp ? "ascending" : "descending") : "none");
  }
  const state = document.getElementById("filter-state").value;
  for (const card of document.querySelectorAll("#counts button.count")) card.setAttribute("aria-pressed", String(card.dataset.state === state));
  showPicked();
}

function showPicked() {
  const count = document.getElementById("picked-count");
  if (count) count.textContent = fleet.picked.size ? "已勾選 " + Z.number(fleet.picked.size) + " 台" : "未勾選終端機";
  const failing = fleet.terminals.filter((t) => t.state === "failing").length;
  const resend = document.getElementById("resend-failed");
  if (resend) {
    resend.textContent = "重送失敗的終端機（" + Z.number(failing) + " 台）";
    resend.disabled = failing === 0;
  }
}

function fillStates() {
  const select = document.getElementById("filter-state");
  if (select.options.length > 1) return;
  for (const state of stateOrder) select.add(new Option(Z.states[state], state));
}

async function refresh(ready) {
  const document_ = ready || (await Z.api("/api/fleet"));
  fleet.terminals = document_.terminals;
  const known = new Set(fleet.terminals.map((t) => t.machine_number));
  for (const number of [...fleet.rows.keys()]) if (!known.has(number)) fleet.rows.delete(number);
  for (const number of [...fleet.picked]) if (!known.has(number)) fleet.picked.delete(number);
  showHosts(document_.hosts);
  const counts = document_.counts;
  const put = (id, value) => (document.getElementById(id).textContent = Z.number(value));
  put("count-terminals", counts.terminals);
  put("count-failing", counts.failing);
  put("count-out_of_sync", counts.out_of_sync);
  put("count-never_fed", counts.never_fed);
  put("count-backlog", counts.with_backlog);
  put("count-waiting", counts.waiting);
  put("count-in-flight", counts.in_flight);
  const problem = document.getElementById("problem");
  problem.hidden = !document_.problem;
  problem.textContent = document_.problem || "";
  const stores = [...new Set(fleet.terminals.map((t) => t.store))].sort(collator.compare);
  const list = document.getElementById("stores");
  if (list.children.length !== stores.length) list.replaceChildren(...stores.map((store) => Z.el("option", { value: store })));
  render();
  await followAction();
  // For whoever measures the page: the table is on screen once the next frame is drawn.
  if (!performance.getEntriesByName("zendrel-fleet-drawn").length)
    requestAnimationFrame(() => setTimeout(() => performance.mark("zendrel-fleet-drawn"), 0));
}

function say(text, error, link) {
  const message = document.getElementById("action-message");
  message.replaceChildren(text, link ? Z.el("a", { href: link.href }, link.text) : "");
  message.className = "message " + (error ? "error" : "info");
  message.hidden = false;
}

function listed(terminals) {
  const first = terminals.slice(0, 5).join("、");
  return terminals.length > 5 ? first + " 等 " + Z.number(terminals.length) + " 台" : first;
}

const actionNames = { changes: "傳送異動", full: "全部傳送", "dry-run": "試傳", verify: "驗證" };

// Once the run an action started has ended, the action's line says how it went and links its report.
async function followAction() {
  const action = fleet.action;
  if (!action) return;
  const runs = await Z.api("/api/runs");
  if (runs.console_run.running) return;
  const run = runs.runs.find((r) => r.id > action.after && r.user === Z.session.user);
  if (!run) {
    if (runs.console_run.problem) {
      fleet.action = null;
      say(actionNames[action.what] + "未能執行：" + runs.console_run.problem, true);
    }
    return;
  }
  fleet.action = null;
  const failed = run.failed > 0 || run.exit_status !== 0;
  say(actionNames[action.what] + "已結束（" + listed(action.terminals) + "）：完成 " + Z.number(run.finished) + " 台、失敗 " + Z.number(run.failed) + " 台。",
      failed, { href: "/runs#run-" + run.id, text: "查看這次的紀錄" });
}

async function act(what, extra, terminals) {
  terminals = terminals || [...fleet.picked];
  if (terminals.length === 0) return say("請先勾選終端機", true);
  const newest = (await Z.api("/api/runs")).runs.reduce((most, run) => Math.max(most, run.id), 0);
  const result = await Z.post("/api/runs", Object.assign({ action: what, terminals }, extra || {}));
  if (result.status === 202) {
    fleet.action = { what, terminals, after: newest };
    say(actionNames[what] + "已開始（" + listed(terminals) + "），結束時這裡會顯示結果。", false);
  } else if (result.status === 409) {
    say("另一個傳送正在進行，這次要求沒有執行；請等它結束後再試。", true);
  } else {
    say("要求被拒絕：" + (result.answer.error || "HTTP " + result.status), true);
  }
}

function chosenCategories() {
  return [...document.querySelectorAll("#categories input:checked")].map((box) => Number(box.value));
}

function setUpActions() {
  if (!Z.operator()) return;
  document.getElementById("actions").hidden = false;
  const boxes = document.getElementById("categories");
  for (const category of Z.session.categories)
    boxes.append(Z.el("label", {}, Z.el("input", { type: "checkbox", value: category.number }), " " + category.number + " " + category.caption));
  const keyMode = () => document.getElementById("key-mode").value;
  document.getElementById("pick-shown").addEventListener("click", () => {
    for (const terminal of shownTerminals()) fleet.picked.add(terminal.machine_number);
    render();
  });
  document.getElementById("pick-none").addEventListener("click", () => {
    fleet.picked.clear();
    render();
  });
  document.getElementById("send-changes").addEventListener("click", () => act("changes"));
  document.getElementById("resend-failed").addEventListener("click", () => {
    const failing = fleet.terminals.filter((t) => t.state === "failing").map((t) => t.machine_number);
    if (failing.length >= MANY_TERMINALS && !confirm("要對 " + Z.number(failing.length) + " 台失敗的終端機重送異動嗎？")) return;
    act("changes", {}, failing);
  });
  document.getElementById("verify").addEventListener("click", () => act("verify"));
  document.getElementById("full-transfer").addEventListener("click", () => {
    if (chosenCategories().length === 0) return say("請勾選要全部傳送的資料", true);
    const many = fleet.picked.size >= MANY_TERMINALS;
    if (many && !confirm("要對 " + Z.number(fleet.picked.size) + " 台終端機全部傳送 " + chosenCategories().length + " 類資料嗎？這會取代它們的資料表。")) return;
    act("full", { categories: chosenCategories(), key_mode: keyMode() });
  });
  document.getElementById("dry-run").addEventListener("click", () => {
    const categories = chosenCategories();
    act("dry-run", Object.assign({ mode: document.getElementById("mode").value, key_mode: keyMode() }, categories.length ? { categories } : {}));
  });
}

// Several hosts sharing the fleet: how many are live, each with its tills in the card's tooltip, and a column
// naming each terminal's host; the table's head and rows are made anew when that comes or goes.
function showHosts(hosts) {
  const clustered = Array.isArray(hosts);
  const card = document.getElementById("hosts-card");
  card.hidden = !clustered;
  if (clustered) {
    document.getElementById("count-hosts").textContent = Z.number(hosts.length);
    card.title = hosts.map((host) => host.name + "：" + Z.number(host.tills.length) + " 台").join("\n");
  }
  if (clustered === fleet.clustered) return;
  fleet.clustered = clustered;
  fleet.rows.clear();
  document.getElementById("fleet-head").replaceChildren();
  setUpHead();
}

function setUpHead() {
  const head = document.getElementById("fleet-head");
  if (Z.operator()) head.append(Z.el("th", { scope: "col" }, Z.el("span", { class: "visually-hidden" }, "勾選")));
  for (const column of columns()) {
    const th = Z.el("th", { "data-key": column.key, scope: "col", tabindex: "0", title: column.title || null }, column.caption);
    const sort = () => {
      fleet.sortUp = fleet.sortKey === column.key ? !fleet.sortUp : true;
      fleet.sortKey = column.key;
      render();
    };
    th.addEventListener("click", sort);
    th.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      sort();
    });
    head.append(th);
  }
}

function setUpFinding() {
  let typing = null;
  const again = () => {
    fleet.page = 0;
    render();
  };
  document.getElementById("search").addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(again, 150);
  });
  document.getElementById("filter-state").addEventListener("change", again);
  document.getElementById("filter-store").addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(again, 150);
  });
  for (const card of document.querySelectorAll("#counts button.count"))
    card.addEventListener("click", () => {
      const select = document.getElementById("filter-state");
      select.value = select.value === card.dataset.state ? "" : card.dataset.state;
      again();
    });
  document.getElementById("page-back").addEventListener("click", () => {
    fleet.page -= 1;
    render();
  });
  document.getElementById("page-on").addEventListener("click", () => {
    fleet.page += 1;
    render();
  });
}

// A till that keeps a run waiting changes no file: the seconds it has waited are counted here (only its cell
// changes).
setInterval(() => {
  if (fleet.terminals.some((t) => t.in_flight && t.in_flight.category === -1)) render();
}, 1000);

(async () => {
  // The fleet's data is asked for at once, beside the session: the page waits for the slower of the two only.
  const first = Z.api("/api/fleet");
  await Z.start("fleet");
  setUpHead();
  fillStates();
  setUpActions();
  setUpFinding();
  await refresh(await first);
  Z.follow(() => refresh());
})();
