"use strict";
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
    location.href = "/fleet";
    return;
  }
  const answer = await response.json().catch(() => ({}));
  message.textContent = response.status === 429 ? "登入失敗次數過多，請稍後再試：" + (answer.error || "")
                                                 : "帳號或密碼錯誤";
  message.hidden = false;
});
