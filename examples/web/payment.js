// A till's web page taking one card payment through quendal serve: start it with a key of the
// page's own, follow the terminal's status texts as they are shown, then show the outcome.
"use strict";

const bridge = window.QUENDAL_BRIDGE;
const $ = (id) => document.getElementById(id);

function headers(extra) {
  return Object.assign({ Authorization: "Bearer " + bridge.token }, extra || {});
}

// The payment's events: the status texts so far and as they come, then the outcome. Read with
// fetch, which sends the token in its header (EventSource cannot).
async function follow(url, onEvent) {
  const response = await fetch(bridge.url + url, { headers: headers() });
  if (!response.ok) throw new Error("events: HTTP " + response.status);
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffer += value;
    let end;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const name = (block.match(/^event: (.*)$/m) || [])[1];
      const data = (block.match(/^data: (.*)$/m) || [])[1];
      if (name && data) onEvent(name, JSON.parse(data));
    }
  }
}

function show(outcome) {
  const p = $("outcome");
  if (outcome.approved) {
    p.className = "approved";
    p.textContent = "Approved: " + outcome.result.response_text;
  } else {
    p.className = "failed";
    const error = outcome.error || {};
    p.textContent = "Not approved (" + outcome.state + "): " + (error.text || "");
  }
}

async function pay(event) {
  event.preventDefault();
  const form = new FormData($("payment"));
  const fields = { operation: "sale" };
  for (const [k, v] of form.entries()) if (v !== "") fields[k] = v;
  // One key per intended payment: a retry after a lost answer sends the same key and never
  // charges twice.
  const key = sessionStorage.getItem("key:" + fields.reference) || fields.reference + "-" + Date.now();
  sessionStorage.setItem("key:" + fields.reference, key);
  $("pay").disabled = true;
  $("outcome").className = "";
  $("outcome").textContent = "Starting…";
  $("statuses").textContent = "";
  try {
    const response = await fetch(bridge.url + "/v1/payments", {
      method: "POST",
      headers: headers({ "Content-Type": "application/json", "Idempotency-Key": key }),
      body: JSON.stringify(fields),
    });
    const body = await response.json();
    if (response.status === 409) throw new Error("another payment is running on this till");
    if (response.status !== 202 && response.status !== 200) {
      throw new Error("HTTP " + response.status + ": " + body.error);
    }
    $("progress").hidden = false;
    $("outcome").textContent = "Follow the terminal…";
    await follow(response.headers.get("Location") + "/events", (name, data) => {
      if (name === "status") {
        const li = document.createElement("li");
        li.textContent = data.text;
        $("statuses").appendChild(li);
      } else if (name === "outcome") {
        show(data);
      }
    });
  } catch (e) {
    // A page the service does not allow sees no answer at all: the browser stops it.
    $("outcome").className = "failed";
    $("outcome").textContent = "The payment service cannot be used: " + e.message;
  } finally {
    $("pay").disabled = false;
  }
}

$("payment").addEventListener("submit", pay);
