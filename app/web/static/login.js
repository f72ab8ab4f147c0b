"use strict";
// The login: says why it is shown (a session that ended), and leads back to the page that was asked for.
const asked = new URLSearchParams(location.search);
// Only a page of this console: an address of another site is never followed.
const next = /^\/(fleet|terminal|runs)\b[^\\]*$/.test(asked.get("next") || "") ? asked.get("next") : "/fleet";
if (asked.get("why") === "ended") {
  const message = document.getElementById("message");
  message.textContent = "登入已結束（閒置過久或已登出），請重新登入。";
  message.className = "message info";
  message.hidden = false;
}
document.getElementById("user").focus();
document.getElementById("login-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const message = document.getElementById("message");
  message.hidden = true;
  const response = await fetch("/api/login", {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      user: document.getElementById("user").value,
      password: document.getElementById("password").value,
    }),
  });
  if (response.ok) {
    location.href = next;
    return;
  }
  const wait = Number(response.headers.get("Retry-After") || 0);
  message.textContent = response.status === 429 ? "登入失敗次數過多，請在 " + waitText(wait) + " 後再試。" : "帳號或密碼錯誤";
  message.className = "message error";
  message.hidden = false;
});

function waitText(seconds) {
  return seconds >= 60 ? Math.ceil(seconds / 60) + " 分鐘" : Math.max(seconds, 1) + " 秒";
}
