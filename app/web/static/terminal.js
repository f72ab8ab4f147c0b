"use strict";
// One terminal: its turns (table and chart), failures, last verification and activity lines.
const machineNumber = new URLSearchParams(location.search).get("mch") || "";
let chart = null;

function fillTable(id, rows) {
  document.querySelector("#" + id + " tbody").replaceChildren(...rows);
}

function drawChart(turns) {
  if (typeof Chart === "undefined") return;
  const ordered = [...turns].reverse();
  const data = {
    labels: ordered.map((t) => Z.time(t.ended).substring(5, 16)),
    datasets: [
      // A failed turn's bar is red, so that failures stand out along the line of turns.
      { type: "bar", label: "傳送筆數（紅色：失敗）", data: ordered.map((t) => (t.status === "failed" ? Math.max(t.sent, 1) : t.sent)), yAxisID: "rows",
        backgroundColor: ordered.map((t) => (t.status === "failed" ? "#b3261e" : "#7aa7d6")) },
      { type: "line", label: "秒", data: ordered.map((t) => t.seconds), yAxisID: "seconds", borderColor: "#b3261e" },
    ],
  };
  if (chart) {
    chart.data = data;
    chart.update();
    return;
  }
  chart = new Chart(document.getElementById("turn-chart"), {
    data,
    options: {
      animation: false,
      maintainAspectRatio: false,
      scales: { rows: { position: "left", beginAtZero: true }, seconds: { position: "right", beginAtZero: true } },
    },
  });
}

// What to look at when a till does not answer, beside its last reason.
const deadTillHint = "請確認：終端機已開機、與總部之間的網路連通、終端機的 Firebird 服務正在執行，並且位址與資料庫路徑正確。";

async function act(what) {
  const result = await Z.post("/api/runs", { action: what, terminals: [machineNumber] });
  const message = document.getElementById("action-message");
  message.hidden = false;
  message.className = "message " + (result.status === 202 ? "info" : "error");
  message.textContent = result.status === 202 ? (what === "verify" ? "驗證已開始，結束時下方的紀錄會更新。" : "傳送已開始，結束時下方的紀錄會更新。")
                      : result.status === 409 ? "另一個傳送正在進行，這次要求沒有執行；請等它結束後再試。"
                      : "要求被拒絕：" + (result.answer.error || "HTTP " + result.status);
}

// What a turn sent, per category: its rows and the keys of the first of them ("商品資料 3 筆：P001、P002、P003").
function sentBy(turn) {
  const lines = (turn.categories || []).filter((c) => c.rows && c.rows.sent > 0).map((c) => {
    const keys = c.keys || [];
    const named = keys.length ? "：" + keys.join("、") + (c.rows.sent > keys.length ? " 等" : "") : "";
    return Z.el("div", {}, (c.caption || Z.category(c.category)) + " " + Z.number(c.rows.sent) + " 筆" + named);
  });
  return lines.length ? lines : ["-"];
}

async function refresh() {
  let terminal;
  try {
    terminal = await Z.api("/api/terminals/" + encodeURIComponent(machineNumber));
  } catch (error) {
    if (!/^no terminal /.test(error.message)) throw error;
    document.title = "POS資料下傳管理 · 沒有這台終端機";
    document.querySelector("main").replaceChildren(Z.el("h2", {}, "沒有機號「" + machineNumber + "」的終端機"),
      Z.el("p", {}, "總部的終端機清單（MCH_ITEM）裡沒有這個機號。"), Z.el("a", { href: "/fleet" }, "回到終端機總覽"));
    return;
  }
  document.title = "POS資料下傳管理 · 終端機 " + terminal.machine_number;
  document.getElementById("title").textContent = terminal.machine_number + " " + terminal.name + "（" + terminal.address + "）";
  const problem = document.getElementById("problem");
  problem.hidden = !terminal.problem;
  problem.textContent = terminal.problem || "";
  const waiting = Z.session.queues.map((q) => Z.queueName(q.table) + " " + Z.number(terminal.backlog[q.table] || 0)).join("、");
  const summary = [Z.el("div", { class: "state state-" + terminal.state }, "狀態：" + (Z.states[terminal.state] || terminal.state)),
                   Z.el("div", {}, "待傳送：" + Z.number(terminal.waiting) + "（" + waiting + "）")];
  if (terminal.state === "failing") summary.push(Z.el("div", { class: "hint" }, deadTillHint));
  if (terminal.in_flight)
    summary.push(Z.el("div", { class: "in-flight" }, "傳送中：" + Z.inFlight(terminal.in_flight)));
  document.getElementById("summary").replaceChildren(...summary);
  fillTable("turns", terminal.turns.map((t) => Z.el("tr", { class: t.status === "failed" ? "row-failing" : null },
    Z.el("td", {}, Z.time(t.started)), Z.el("td", {}, Z.time(t.ended)), Z.el("td", {}, Z.modes[t.mode] || t.mode),
    Z.el("td", {}, Z.statuses[t.status] || t.status), Z.el("td", { class: "number" }, Z.number(t.sent)),
    Z.el("td", { class: "number" }, t.refused), Z.el("td", { class: "number" }, t.skipped),
    Z.el("td", { class: "number" }, t.seconds.toFixed(1)), Z.el("td", {}, ...sentBy(t)), Z.el("td", { class: "reason" }, t.reason || ""))));
  fillTable("failures", terminal.failures.map((t) => Z.el("tr", {}, Z.el("td", {}, Z.time(t.ended)), Z.el("td", {}, Z.reason(t.reason)))));
  const verification = terminal.verification;
  document.getElementById("verification-when").textContent = verification
    ? Z.time(verification.ended) + (verification.in_sync ? "：一致" : "：有差異") : "尚未驗證";
  fillTable("verification", (verification ? verification.tables : []).map((t) => Z.el("tr", {},
    Z.el("td", {}, Z.category(t.category)), Z.el("td", {}, t.table), Z.el("td", { class: "number" }, t.compared),
    Z.el("td", { class: "number" }, t.missing), Z.el("td", { class: "number" }, t.extra === undefined ? "-" : t.extra),
    Z.el("td", { class: "number" }, t.different),
    Z.el("td", {}, [].concat((t.samples || {}).missing || [], (t.samples || {}).extra || [],
      (t.samples || {}).different || []).join(", ")))));
  document.getElementById("activity").textContent = terminal.activity.join("\n");
  drawChart(terminal.turns);
}

(async () => {
  await Z.start("fleet");
  if (Z.operator()) {
    document.getElementById("actions").hidden = false;
    document.getElementById("send-now").addEventListener("click", () => act("changes"));
    document.getElementById("verify-now").addEventListener("click", () => act("verify"));
  }
  await refresh();
  Z.follow(refresh);
})();
