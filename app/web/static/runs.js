"use strict";
// The runs: those under way in any process, the history's runs, and one run's JSON report.
const reports = new Map();

// A run's report: per terminal what happened in Chinese, the whole JSON report behind a details control; the
// report is brought into view, and its address (#run-N) can be shared.
async function showReport(id) {
  const report = await Z.api("/api/runs/" + id);
  reports.set(id, report);
  document.getElementById("report-title").textContent = "傳送報告 #" + id;
  const rows = (report.terminals || []).map((terminal) => Z.el("tr", {},
    Z.el("td", {}, terminal.machine_number || "-"), Z.el("td", {}, terminal.address || "-"),
    Z.el("td", {}, Z.statuses[terminal.status] || terminal.status || "-"),
    Z.el("td", {}, terminal.differences
      ? terminal.differences.map((t) => t.table + (t.in_sync ? "：一致" : "：缺 " + Z.number(t.missing) + "、不同 " + Z.number(t.different))).join("；") || "-"
      : (terminal.categories || []).map((c) => Z.category(c.category) + " " + Z.number(c.rows ? c.rows.sent : 0)).join("、") || "-"),
    Z.el("td", {}, terminal.reason ? Z.reason(terminal.reason) : "")));
  document.querySelector("#report-summary tbody").replaceChildren(...rows);
  document.getElementById("report").textContent = JSON.stringify(report, null, 2);
  if (location.hash !== "#run-" + id) history.replaceState(null, "", "#run-" + id);
  document.getElementById("report-title").scrollIntoView({ block: "start" });
  return report;
}

function rowsPerCategory(report) {
  const totals = new Map();
  for (const terminal of report.terminals || [])
    for (const category of terminal.categories || []) totals.set(category.category, (totals.get(category.category) || 0) + category.rows.sent);
  return [...totals].map(([category, sent]) => Z.category(category) + " " + sent).join("、");
}

let lastRuns = null;

function showFlying(document_) {
  const flying = [];
  for (const run of document_.in_flight) {
    if (run.terminals.length === 0)
      flying.push(Z.el("tr", {}, Z.el("td", {}, run.program), Z.el("td", {}, Z.purposes[run.purpose] || run.purpose), Z.el("td", {}, Z.time(run.started)), Z.el("td", { colspan: 4 }, "-")));
    for (const terminal of run.terminals)
      flying.push(Z.el("tr", {}, Z.el("td", {}, run.program), Z.el("td", {}, Z.purposes[run.purpose] || run.purpose), Z.el("td", {}, Z.time(run.started)),
        Z.el("td", {}, terminal.machine_number), Z.el("td", {}, terminal.address), Z.el("td", {}, Z.inFlight(terminal)), Z.el("td", { class: "number" }, Z.number(terminal.rows))));
  }
  document.querySelector("#in-flight tbody").replaceChildren(...flying);
}

async function refresh() {
  const document_ = await Z.api("/api/runs");
  lastRuns = document_;
  showFlying(document_);
  const problem = document.getElementById("console-problem");
  problem.hidden = !document_.console_run.problem;
  problem.textContent = document_.console_run.problem ? "上次從網頁開始的傳送未能執行：" + document_.console_run.problem : "";
  const rows = document_.runs.map((run) => {
    const perCategory = Z.el("td", { class: "per-category" }, "…");
    const tr = Z.el("tr", { "data-run": run.id, tabindex: "0", class: run.failed > 0 ? "row-failing" : null },
      Z.el("td", {}, Z.time(run.started)), Z.el("td", {}, Z.time(run.ended)), Z.el("td", {}, Z.purposes[run.purpose] || run.purpose),
      Z.el("td", {}, Z.modes[run.mode] || run.mode), Z.el("td", {}, run.program), Z.el("td", {}, run.user || "-"), Z.el("td", { class: "number" }, Z.number(run.finished)),
      Z.el("td", { class: "number" }, Z.number(run.failed)), Z.el("td", { class: "number" }, Z.number(run.skipped)), Z.el("td", { class: "number" }, run.exit_status), perCategory);
    tr.addEventListener("click", () => showReport(run.id));
    tr.addEventListener("keydown", (event) => {
      if (event.key === "Enter") showReport(run.id);
    });
    const known = reports.get(run.id);
    if (known) perCategory.textContent = rowsPerCategory(known);
    return tr;
  });
  document.querySelector("#runs tbody").replaceChildren(...rows);
  // Rows per category come from the reports: the latest few are read, the rest on a click.
  for (const run of document_.runs.slice(0, 10))
    if (!reports.has(run.id)) {
      const report = await Z.api("/api/runs/" + run.id);
      reports.set(run.id, report);
      const cell = document.querySelector('#runs tr[data-run="' + run.id + '"] .per-category');
      if (cell) cell.textContent = rowsPerCategory(report);
    }
}

// A till that keeps a run waiting changes no file: the seconds it has waited are counted here.
setInterval(() => {
  if (lastRuns && lastRuns.in_flight.some((run) => run.terminals.some((t) => t.category === -1))) showFlying(lastRuns);
}, 1000);

(async () => {
  await Z.start("runs");
  await refresh();
  const asked = /^#run-(\d+)$/.exec(location.hash);
  if (asked) await showReport(Number(asked[1])).catch((error) => Z.notice("找不到這次的紀錄：" + error.message));
  Z.follow(refresh);
})();
