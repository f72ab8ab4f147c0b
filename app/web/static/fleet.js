"use strict";
// The fleet page: every terminal of MCH_ITEM, filtered and sorted here, read again on every change event.
const fleet = { terminals: [], sortKey: "machine_number", sortUp: true, picked: new Set() };
const collator = new Intl.Collator("zh-Hant");

function columns() {
  const list = [
    { key: "store", caption: "門市", value: (t) => t.store },
    { key: "machine_number", caption: "機號", value: (t) => t.machine_number },
    { key: "address", caption: "位址", value: (t) => t.address },
    { key: "state", caption: "狀態", value: (t) => Z.states[t.state] || t.state },
    { key: "last_finished", caption: "上次完成", value: (t) => (t.last_finished ? t.last_finished.ended : "") },
    { key: "mode", caption: "傳輸模式", value: (t) => (t.last_finished ? t.last_finished.mode : "") },
    { key: "failure", caption: "上次失敗", value: (t) => (t.last_failure ? t.last_failure.ended : "") },
    { key: "waiting", caption: "待傳送", value: (t) => t.waiting, number: true },
  ];
  for (const queue of Z.session.queues)
    list.push({ key: "q:" + queue.table, caption: Z.queueName(queue.table), value: (t) => t.backlog[queue.table] || 0, number: true });
  list.push({ key: "verification", caption: "上次驗證", value: (t) => (t.verification ? t.verification.ended : "") });
  return list;
}

function stateCell(terminal) {
  const cell = Z.el("td", { class: "state state-" + terminal.state }, Z.states[terminal.state] || terminal.state);
  if (terminal.in_flight)
    cell.append(Z.el("div", { class: "in-flight" }, "傳送中：" + Z.category(terminal.in_flight.category) + "，" + terminal.in_flight.rows + " 筆"));
  return cell;
}

function verificationCell(verification) {
  if (!verification) return Z.el("td", {}, "-");
  const cell = Z.el("td", {}, Z.time(verification.ended), Z.el("br"));
  if (verification.in_sync) cell.append("一致");
  for (const table of verification.tables)
    cell.append(Z.el("div", { class: "reason" }, table.table + "：缺 " + table.missing + "、多 " + (table.extra || 0) + "、不同 " + table.different));
  return cell;
}

function row(terminal) {
  const tr = Z.el("tr", { "data-mch": terminal.machine_number, class: terminal.state === "failing" ? "failing" : null });
  if (Z.operator()) {
    const pick = Z.el("input", { type: "checkbox", class: "pick", value: terminal.machine_number });
    pick.checked = fleet.picked.has(terminal.machine_number);
    pick.addEventListener("change", () => (pick.checked ? fleet.picked.add(pick.value) : fleet.picked.delete(pick.value)));
    tr.append(Z.el("td", {}, pick));
  }
  const link = Z.el("a", { href: "/terminal?mch=" + encodeURIComponent(terminal.machine_number) }, terminal.machine_number);
  const finished = terminal.last_finished;
  const failure = terminal.last_failure;
  tr.append(
    Z.el("td", {}, terminal.store),
    Z.el("td", {}, link),
    Z.el("td", {}, terminal.address),
    stateCell(terminal),
    Z.el("td", { class: "last-finished" }, finished ? Z.time(finished.ended) : "未完成"),
    Z.el("td", {}, finished ? Z.modes[finished.mode] || finished.mode : "-"),
    Z.el("td", { class: "failure" }, failure ? Z.el("span", {}, Z.time(failure.ended)) : "-", failure ? Z.el("div", { class: "reason" }, failure.reason || "") : null),
    Z.el("td", { class: "number waiting" }, terminal.waiting)
  );
  for (const queue of Z.session.queues) tr.append(Z.el("td", { class: "number" }, terminal.backlog[queue.table] || 0));
  tr.append(verificationCell(terminal.verification));
  return tr;
}

function fillChoice(select, values, captions) {
  const chosen = select.value;
  while (select.options.length > 1) select.remove(1);
  for (const value of values) select.add(new Option(captions ? captions[value] || value : value, value));
  select.value = values.includes(chosen) ? chosen : "";
}

function render() {
  const state = document.getElementById("filter-state").value;
  const store = document.getElementById("filter-store").value;
  const column = columns().find((c) => c.key === fleet.sortKey) || columns()[1];
  const shown = fleet.terminals
    .filter((t) => (!state || t.state === state) && (!store || t.store === store))
    .sort((a, b) => {
      const x = column.value(a), y = column.value(b);
      const order = column.number ? x - y : collator.compare(String(x), String(y));
      return fleet.sortUp ? order : -order;
    });
  document.getElementById("fleet-body").replaceChildren(...shown.map(row));
  for (const th of document.querySelectorAll("#fleet-head th[data-key]")) {
    th.classList.toggle("sorted-up", th.dataset.key === fleet.sortKey && fleet.sortUp);
    th.classList.toggle("sorted-down", th.dataset.key === fleet.sortKey && !fleet.sortUp);
  }
}

async function refresh(ready) {
  const document_ = ready || (await Z.api("/api/fleet"));
  fleet.terminals = document_.terminals;
  const counts = document_.counts;
  document.getElementById("count-terminals").textContent = counts.terminals;
  document.getElementById("count-failing").textContent = counts.failing;
  document.getElementById("count-backlog").textContent = counts.with_backlog;
  document.getElementById("count-waiting").textContent = counts.waiting;
  document.getElementById("count-in-flight").textContent = counts.in_flight;
  const problem = document.getElementById("problem");
  problem.hidden = !document_.problem;
  problem.textContent = document_.problem || "";
  fillChoice(document.getElementById("filter-state"), Object.keys(Z.states), Z.states);
  fillChoice(document.getElementById("filter-store"), [...new Set(fleet.terminals.map((t) => t.store))].sort());
  render();
  // For whoever measures the page: the table is on screen once the next frame is drawn.
  if (!performance.getEntriesByName("zendrel-fleet-drawn").length)
    requestAnimationFrame(() => setTimeout(() => performance.mark("zendrel-fleet-drawn"), 0));
}

function say(text, error) {
  const message = document.getElementById("action-message");
  message.textContent = text;
  message.className = "message " + (error ? "error" : "info");
  message.hidden = false;
}

async function act(action, extra) {
  const terminals = [...fleet.picked];
  if (terminals.length === 0) return say("請先勾選終端機", true);
  const result = await Z.post("/api/runs", Object.assign({ action, terminals }, extra || {}));
  if (result.status === 202) say("已開始：" + terminals.join(", "), false);
  else if (result.status === 409) say("另一個傳送正在進行，這次要求未執行：" + (result.answer.error || ""), true);
  else say("要求被拒絕：" + (result.answer.error || result.status), true);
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
  document.getElementById("send-changes").addEventListener("click", () => act("changes"));
  document.getElementById("verify").addEventListener("click", () => act("verify"));
  document.getElementById("full-transfer").addEventListener("click", () => {
    if (chosenCategories().length === 0) return say("請勾選要全部傳送的資料", true);
    act("full", { categories: chosenCategories(), key_mode: keyMode() });
  });
  document.getElementById("dry-run").addEventListener("click", () => {
    const categories = chosenCategories();
    act("dry-run", Object.assign({ mode: document.getElementById("mode").value, key_mode: keyMode() }, categories.length ? { categories } : {}));
  });
}

function setUpHead() {
  const head = document.getElementById("fleet-head");
  if (Z.operator()) head.append(Z.el("th", {}, ""));
  for (const column of columns()) {
    const th = Z.el("th", { "data-key": column.key }, column.caption);
    th.addEventListener("click", () => {
      fleet.sortUp = fleet.sortKey === column.key ? !fleet.sortUp : true;
      fleet.sortKey = column.key;
      render();
    });
    head.append(th);
  }
}

(async () => {
  // The fleet's data is asked for at once, beside the session: the page waits for the slower of the two only.
  const first = Z.api("/api/fleet");
  await Z.start("fleet");
  setUpHead();
  setUpActions();
  for (const id of ["filter-state", "filter-store"]) document.getElementById(id).addEventListener("change", render);
  await refresh(await first);
  Z.follow(() => refresh());
})();
