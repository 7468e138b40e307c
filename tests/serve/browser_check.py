#!/usr/bin/env python3
"""The example page (examples/web) in headless Chromium against quendal serve, the simulated
terminal and hosts: from an allowed origin it takes an approved payment showing the live status
texts and the outcome; from an origin not on the list it fails in the browser and the terminal
sees nothing; a request whose Host names another site is refused. Where Chromium is told to take
the page's address as public, the local network access permission decides, and a policy that
grants it lets the payment through.

usage: browser_check.py QUENDAL SOURCE_DIR OUT_DIR
Keeps OUT_DIR/payment-approved.png. Prints 'N passed, N failed' last.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

QUENDAL, SOURCE, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(OUT, exist_ok=True)
passed, failed = 0, 0
procs = []


def check(name, ok, detail=""):
    global passed, failed
    passed, failed = (passed + 1, failed) if ok else (passed, failed + 1)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(argv, wait_for=None, log=None, env=None, cwd=None):
    out = open(log, "w+") if log else subprocess.DEVNULL
    p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                         env=env, cwd=cwd)
    procs.append(p)
    for _ in range(400):
        if not wait_for:
            break
        out.seek(0)
        if wait_for in out.read() or p.poll() is not None:
            break
        time.sleep(0.05)
    return p


class DevTools:
    """Just enough of the DevTools protocol over a WebSocket (RFC 6455, client side)."""

    def __init__(self, ws_url):
        host_port, path = ws_url[len("ws://"):].split("/", 1)
        host, port = host_port.split(":")
        self.s = socket.create_connection((host, int(port)), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        assert b" 101 " in head.split(b"\r\n")[0], head
        self.next_id = 0

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.s.recv(n - len(data))
            if not chunk:
                raise EOFError("DevTools closed")
            data += chunk
        return data

    def _send(self, text):
        payload = text.encode()
        n = len(payload)
        head = bytes([0x81])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
        else:
            head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
        mask = os.urandom(4)
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _receive(self):
        message = b""
        while True:
            b0, b1 = self._exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self._exact(2), "big")
            elif n == 127:
                n = int.from_bytes(self._exact(8), "big")
            message += self._exact(n)
            if b0 & 0x80:
                return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            m = self._receive()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m["result"]

    def js(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                      returnByValue=True)
        return r["result"].get("value")

    def wait(self, expression, seconds=60):
        for _ in range(int(seconds / 0.1)):
            value = self.js(expression)
            if value:
                return value
            time.sleep(0.1)
        return None


def browser(work, name, extra=()):
    """A headless Chromium of its own profile; returns (process, DevTools of its page)."""
    profile = os.path.join(work, "profile-" + name)
    log = os.path.join(work, f"chromium-{name}.log")
    p = start(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--remote-debugging-port=0", f"--user-data-dir={profile}", "--window-size=900,1000",
               "--host-resolver-rules=MAP rebind.example 127.0.0.1", *extra, "about:blank"],
              "DevTools listening on", log)
    text = open(log).read()
    ws = text[text.index("ws://"):].split()[0]
    port = ws.split(":")[2].split("/")[0]
    for _ in range(100):
        try:
            targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list"))
            page = next(t for t in targets if t["type"] == "page")
            return p, DevTools(page["webSocketDebuggerUrl"])
        except (OSError, StopIteration):
            time.sleep(0.1)
    raise RuntimeError("no page in Chromium: " + text)


def frames_at_terminal(log):
    # The simulated terminal names each frame it receives from the library in its output.
    return open(log, errors="replace").read().count("library->terminal") + \
        open(log, errors="replace").read().count("<- ")


def main():
    work = tempfile.mkdtemp(prefix="browser-check.")
    page_port, other_port, service_port = free_port(), free_port(), free_port()
    origin = f"http://127.0.0.1:{page_port}"
    com = os.path.join(work, "com1")
    env = dict(os.environ, QUENDAL_COM1=com)
    term_log = os.path.join(work, "terminal.log")
    start([QUENDAL, "sim-hosts", "--bank-port", "0", "--business-port", "0", "--seconds", "600"],
          "business host on", os.path.join(work, "hosts.log"))
    hosts_text = open(os.path.join(work, "hosts.log")).read()
    bank = int(hosts_text.split("bank host on 127.0.0.1:")[1].split(",")[0])
    business = int(hosts_text.split("business host on 127.0.0.1:")[1].split()[0])
    start([QUENDAL, "sim-terminal", "--link", com, "--relays", "1", "--text", "批准 1.00",
           "--split", "3:100", "--seconds", "600"], "use:", term_log)

    settings = os.path.join(work, "serve.json")
    subprocess.run([QUENDAL, "serve", "--init-settings", settings], check=True,
                   capture_output=True)
    s = json.load(open(settings))
    s.update(port=service_port, allowed_origins=[origin],
             bank_host={"address": "127.0.0.1", "port": bank, "timeout": 30},
             business_host={"address": "127.0.0.1", "port": business, "timeout": 30},
             journal=os.path.join(work, "journal.jsonl"))
    with open(settings, "w") as f:
        json.dump(s, f)
    token_file = os.path.join(work, "token")
    start([QUENDAL, "serve", "--settings", settings, "--token-file", token_file], "listening on",
          os.path.join(work, "serve.log"), env=env)
    token = open(token_file).read().strip()

    # The web application's files: the example page and the config.js it writes from its
    # settings.
    site = os.path.join(work, "site")
    shutil.copytree(os.path.join(SOURCE, "examples", "web"), site)
    with open(os.path.join(site, "config.js"), "w") as f:
        f.write("window.QUENDAL_BRIDGE = " + json.dumps(
            {"url": f"http://127.0.0.1:{service_port}", "token": token}) + ";\n")
    for port in (page_port, other_port):
        start([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(port)],
              cwd=site)
    time.sleep(0.5)

    chromium, tab = browser(work, "main")
    tab.call("Page.enable")
    tab.call("Page.navigate", url=origin + "/index.html")
    tab.wait("document.readyState === 'complete' && !!document.getElementById('pay')")
    tab.js("document.getElementById('pay').click()")
    result = tab.wait("['approved','failed'].includes(document.getElementById('outcome')"
                      ".className) && document.getElementById('outcome').className", 90)
    statuses = tab.js("[...document.querySelectorAll('#statuses li')].map(li => li.textContent)")
    outcome = tab.js("document.getElementById('outcome').textContent")
    shot = tab.call("Page.captureScreenshot", format="png")
    path = os.path.join(OUT, "payment-approved.png")
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    print(f"screenshot: {path}")
    check("allowed origin: the payment is approved in the page",
          result == "approved" and "批准" in outcome, (result, outcome))
    check("allowed origin: the live status texts are shown",
          statuses is not None and len(statuses) >= 3 and any("交易成功" in t for t in statuses),
          statuses)

    before = open(term_log, errors="replace").read()
    tab.call("Page.navigate", url=f"http://127.0.0.1:{other_port}/index.html")
    tab.wait("document.readyState === 'complete' && !!document.getElementById('pay')"
             " && location.port === '%d'" % other_port)
    tab.js("document.getElementById('reference').value = 'R-OTHER'" if False else "0")
    tab.js("document.querySelector('[name=reference]').value = 'R-OTHER'")
    tab.js("document.getElementById('pay').click()")
    result = tab.wait("document.getElementById('outcome').className === 'failed' && "
                      "document.getElementById('outcome').textContent", 30)
    time.sleep(0.5)
    after = open(term_log, errors="replace").read()
    check("an origin not on the list: the browser stops the page", bool(result) and
          "cannot be used" in result, result)
    check("an origin not on the list: the terminal saw nothing", before == after,
          after[len(before):][:300])
    health = json.loads(urllib.request.urlopen(urllib.request.Request(
        f"http://127.0.0.1:{service_port}/v1/health",
        headers={"Authorization": "Bearer " + token})).read())
    check("an origin not on the list: no payment runs", health["payment_running"] is False, health)

    # A page that reaches the service under another name (DNS rebinding) is refused by Host.
    tab.call("Page.navigate", url=origin + "/index.html")
    tab.wait("document.readyState === 'complete'")
    answer = tab.js(f"""fetch('http://rebind.example:{service_port}/v1/health',
                       {{mode: 'no-cors'}}).then(r => 'sent', e => 'failed: ' + e.message)""")
    served = subprocess.run(["grep", "-c", "", os.path.join(work, "serve.log")],
                            capture_output=True, text=True)
    raw = socket.create_connection(("127.0.0.1", service_port), timeout=10)
    raw.sendall(f"GET /v1/health HTTP/1.1\r\nHost: rebind.example:{service_port}\r\n"
                "Connection: close\r\n\r\n".encode())
    status_line = raw.recv(200).split(b"\r\n")[0]
    raw.close()
    check("a request whose Host names another site: 421",
          answer is not None and b" 421 " in status_line, (answer, status_line))

    permission_path(work, origin, page_port)

    for p in procs:
        if p.poll() is None:
            p.terminate()


def permission_path(work, origin, page_port):
    """With the page's address taken as public (a switch for tests), the local network access
    permission decides. Headless Chromium cannot ask the cashier, so without a grant the request
    is refused; the enterprise policy that grants it for the insurer's origin is the way a till is
    set up (the policy file is the system's, so that part runs only where it may be written)."""
    _, tab = browser(work, "public", [f"--ip-address-space-overrides=127.0.0.1:{page_port}=public"])
    tab.call("Page.navigate", url=origin + "/index.html")
    tab.wait("document.readyState === 'complete' && !!document.getElementById('pay')")
    tab.js("document.querySelector('[name=reference]').value = 'R-PUBLIC'")
    tab.js("document.getElementById('pay').click()")
    result = tab.wait("['approved','failed'].includes(document.getElementById('outcome')"
                      ".className) && document.getElementById('outcome').textContent", 60)
    print(f"public page, no permission: {result}")
    check("a public page without the local network permission: refused by the browser",
          bool(result) and "cannot be used" in result, result)
    # The cashier's "Allow", given here as the browser's own permission grant.
    try:
        tab.call("Browser.grantPermissions", origin=origin, permissions=["loopbackNetwork", "localNetwork", "localNetworkAccess"])
    except RuntimeError as e:
        check("the local network permission can be granted", False, e)
        return
    tab.js("document.querySelector('[name=reference]').value = 'R-GRANTED'")
    tab.js("document.getElementById('outcome').className = ''")
    tab.js("document.getElementById('pay').click()")
    result = tab.wait("['approved','failed'].includes(document.getElementById('outcome')"
                      ".className) && document.getElementById('outcome').textContent", 90)
    print(f"public page, permission granted: {result}")
    check("a public page with the local network permission: approved",
          bool(result) and result.startswith("Approved"), result)


try:
    main()
finally:
    for p in procs:
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
