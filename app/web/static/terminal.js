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
    labels: ordered.map((t) => t.ended.substring(5, 16).replace("T", " ")),
    datasets: [
      { type: "bar", label: "傳送筆數", data: ordered.map((t) => t.sent), yAxisID: "rows", backgroundColor: "#7aa7d6" },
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

async function refresh() {
  const terminal = await Z.api("/api/terminals/" + encodeURIComponent(machineNumber));
  document.getElementById("title").textContent = terminal.machine_number + " " + terminal.name + "（" + terminal.address + "）";
  const problem = document.getElementById("problem");
  problem.hidden = !terminal.problem;
  problem.textContent = terminal.problem || "";
  const waiting = Z.session.queues.map((q) => Z.queueName(q.table) + " " + (terminal.backlog[q.table] || 0)).join("、");
  const summary = [Z.el("div", { class: "state state-" + terminal.state }, "狀態：" + (Z.states[terminal.state] || terminal.state)),
                   Z.el("div", {}, "待傳送：" + terminal.waiting + "（" + waiting + "）")];
  if (terminal.in_flight)
    summary.push(Z.el("div", { class: "in-flight" }, "傳送中：" + Z.category(terminal.in_flight.category) + "，" + terminal.in_flight.rows + " 筆"));
  document.getElementById("summary").replaceChildren(...summary);
  fillTable("turns", terminal.turns.map((t) => Z.el("tr", {},
    Z.el("td", {}, Z.time(t.started)), Z.el("td", {}, Z.time(t.ended)), Z.el("td", {}, Z.modes[t.mode] || t.mode),
    Z.el("td", {}, Z.statuses[t.status] || t.status), Z.el("td", { class: "number" }, t.sent),
    Z.el("td", { class: "number" }, t.refused), Z.el("td", { class: "number" }, t.skipped),
    Z.el("td", { class: "number" }, t.seconds.toFixed(1)), Z.el("td", { class: "reason" }, t.reason || ""))));
  fillTable("failures", terminal.failures.map((t) => Z.el("tr", {}, Z.el("td", {}, Z.time(t.ended)), Z.el("td", { class: "reason" }, t.reason || ""))));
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
  await refresh();
  Z.follow(refresh);
})();
