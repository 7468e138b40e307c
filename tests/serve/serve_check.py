#!/usr/bin/env python3
"""quendal serve over real loopback sockets: the gate's rules one by one (Host, Origin, token,
body type) and their order, the limits, the settings and token files' refusals, and, where the
simulated terminal runs (--api), the payments API against the simulated terminal and hosts.

usage: serve_check.py QUENDAL [--wine] [--api]
  --wine  QUENDAL is quendal.exe, run under wine (paths given to it as Z:\\...)
  --api   also take payments against `QUENDAL sim-terminal` and `sim-hosts`
Prints 'N passed, N failed' last; exits 1 when anything failed.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

args = [a for a in sys.argv[1:] if not a.startswith("--")]
WINE = "--wine" in sys.argv
API = "--api" in sys.argv
QUENDAL = args[0]
SIM = args[1] if len(args) > 1 else QUENDAL  # the Linux command that runs the simulators
ORIGIN = "http://127.0.0.1:9"  # allowed in the settings below; nothing listens there
passed, failed = 0, 0
procs = []


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok   {name}")
    else:
        failed += 1
        print(f"FAIL {name}: {detail}")


def native(path):
    return "Z:" + path.replace("/", "\\") if WINE else path


def quendal(*argv):
    return ([os.environ.get("WINE", "wine"), QUENDAL] if WINE else [QUENDAL]) + list(argv)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, raw, timeout=20):
    """Sends `raw` bytes on a new connection and reads the answer until the server closes or the
    answer's length is in; returns (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            if sep:
                for line in head.split(b"\r\n")[1:]:
                    k, _, v = line.partition(b":")
                    if k.strip().lower() == b"content-length" and len(body) >= int(v):
                        return parse(data)
    return parse(data)


def parse(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    try:
        status = int(lines[0].split()[1])
    except (IndexError, ValueError):
        return 0, {}, body
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    return status, headers, body


def http(port, method="GET", path="/v1/health", host=None, headers=None, body=b"", close=True):
    h = {"Host": host if host is not None else f"127.0.0.1:{port}"}
    h.update(headers or {})
    if body or method == "POST":
        h["Content-Length"] = str(len(body))
    if close:
        h.setdefault("Connection", "close")
    lines = [f"{method} {path} HTTP/1.1"] + [f"{k}: {v}" for k, v in h.items() if v is not None]
    return request(port, ("\r\n".join(lines) + "\r\n\r\n").encode() + body)


def start(argv, wait_for, log):
    out = open(log, "w+")
    p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    procs.append(p)
    for _ in range(600 if WINE else 200):
        out.seek(0)
        text = out.read()
        if wait_for in text:
            return p, text
        if p.poll() is not None:
            return p, text
        time.sleep(0.05)
    return p, open(log).read()


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


work = tempfile.mkdtemp(prefix="serve-check.")
# The simulated terminal's pty is published here; the service's library opens it as COM1.
os.environ["QUENDAL_COM1"] = os.path.join(work, "com1")
settings_path = os.path.join(work, "serve.json")
token_path = os.path.join(work, "token")
port = free_port()


def doctor():
    """The doctor's web-bridge line for the settings under test: (verdict, line)."""
    r = subprocess.run(quendal("doctor"), capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, QUENDAL_SERVE_SETTINGS=native(settings_path)))
    for line in r.stdout.splitlines():
        if line.split()[1:2] == ["web-bridge"]:
            return line.split()[0], line
    return None, r.stdout + r.stderr


def write_settings(**changes):
    s = {
        "port": port, "com_port": 1, "agency": "B0110001",
        "bank_host": {"address": "127.0.0.1", "port": 6001, "timeout": 30},
        "business_host": {"address": "127.0.0.1", "port": 6002, "timeout": 30},
        "allowed_origins": [ORIGIN], "journal": native(os.path.join(work, "journal.jsonl")),
        "read_timeout": 2, "max_connections": 4,
    }
    s.update(changes)
    # Written in place, so the file keeps the access list --init-settings gave it.
    with open(settings_path, "w") as f:
        json.dump(s, f)


def refused(log):
    """Starts the service expecting a refusal; returns (exit code, what it said)."""
    p, _ = serve(log)
    p.wait(60)
    return p.returncode, open(os.path.join(work, log)).read()


def serve(log="serve.log"):
    return start(quendal("serve", "--settings", native(settings_path), "--token-file",
                         native(token_path)), "listening on", os.path.join(work, log))


def main():
    r = subprocess.run(quendal("serve", "--init-settings", native(settings_path)),
                       capture_output=True, text=True, timeout=120)
    check("--init-settings writes a settings file", r.returncode == 0, r.stderr)

    # --- the settings and token files' refusals --------------------------------------------
    if True:  # under wine, the access list follows the file's mode
        write_settings()
        os.chmod(settings_path, 0o666)
        rc, text = refused("refused-settings.log")
        check("settings others may change: refused", rc == 1 and "change it" in text,
              text)
        os.chmod(settings_path, 0o644)
    cases = [
        ("a listening address other than loopback", {"addresses": ["0.0.0.0"]}, "loopback"),
        ("a relative journal", {"journal": "journal.jsonl"}, "absolute"),
        ("an unknown setting", {"colour": "blue"}, "unknown setting"),
        ("a wildcard origin", {"allowed_origins": ["*"]}, "no origin"),
    ]
    for name, change, said in cases:
        write_settings(**change)
        rc, text = refused("refused.log")
        check(f"settings with {name}: refused", rc == 1 and said in text, text)
    write_settings()

    p, text = serve()
    check("the service starts and makes a token", "listening on" in text and "new token" in text,
          text)
    token = open(token_path).read().strip()
    check("the token is 32 random bytes (64 hex digits)",
          len(token) == 64 and all(c in "0123456789abcdef" for c in token), token)
    if not WINE:
        check("the token file is its owner's alone", (os.stat(token_path).st_mode & 0o077) == 0)
    auth = {"Authorization": f"Bearer {token}"}

    rc, text2 = refused("taken.log")
    check("a port already taken: refused and said", rc == 1 and
          "another program holds the port" in text2, text2)
    if not WINE:
        verdict, line = doctor()
        check("doctor: quendal serve answers on its port", verdict == "ok" and
              "quendal serve answers" in line, line)

    # --- the gate, rule by rule --------------------------------------------------------------
    st, h, b = http(port)
    check("health without a token: ok and nothing more", st == 200 and json.loads(b) == {"ok": True},
          (st, b))
    st, h, b = http(port, headers=auth)
    check("health with the token: version and whether a payment runs",
          st == 200 and "version" in json.loads(b) and "payment_running" in json.loads(b), b)

    for name, host in [("missing", None), ("another site", "evil.example"),
                       ("another site with our port", f"evil.example:{port}"),
                       ("another port", f"127.0.0.1:{port + 1}"), ("no port", "127.0.0.1"),
                       ("a rebinding name", f"127.0.0.1.nip.example:{port}")]:
        hdr = {"Host": None} if host is None else {}
        raw_host = host if host is not None else ""
        if host is None:
            raw = f"GET /v1/health HTTP/1.1\r\nConnection: close\r\n\r\n".encode()
            st, h, b = request(port, raw)
        else:
            st, h, b = http(port, host=raw_host, headers=auth)
        check(f"Host {name}: 421 with a JSON reason", st == 421 and "error" in json.loads(b),
              (st, b))
    for host in [f"localhost:{port}", f"LOCALHOST:{port}", f"[::1]:{port}"]:
        st, h, b = http(port, host=host, headers=auth)
        check(f"Host {host}: let through", st == 200, (st, b))

    for name, origin in [("not listed", "https://evil.example"), ("null", "null"),
                         ("listed but another scheme", ORIGIN.replace("http:", "https:")),
                         ("listed with a trailing slash", ORIGIN + "/")]:
        st, h, b = http(port, headers={**auth, "Origin": origin})
        check(f"Origin {name}: 403 without CORS headers",
              st == 403 and not any(k.startswith("access-control") for k in h), (st, h))
    st, h, b = http(port, headers={**auth, "Origin": ORIGIN})
    check("an allowed Origin: its origin echoed with Vary",
          st == 200 and h.get("access-control-allow-origin") == ORIGIN and
          h.get("vary") == "Origin", h)

    st, h, b = http(port, "OPTIONS", "/v1/payments",
                    headers={"Origin": ORIGIN, "Access-Control-Request-Method": "POST"})
    check("a preflight from an allowed origin: answered",
          st == 204 and h.get("access-control-allow-origin") == ORIGIN and
          "Authorization" in h.get("access-control-allow-headers", ""), (st, h))
    st, h, b = http(port, "OPTIONS", "/v1/payments",
                    headers={"Origin": "https://evil.example", "Access-Control-Request-Method": "POST"})
    check("a preflight from another origin: 403 without CORS headers",
          st == 403 and "access-control-allow-origin" not in h, (st, h))

    body = b'{"reference":"R1","amount":"100"}'
    json_type = {"Content-Type": "application/json", "Idempotency-Key": "gate-1"}
    for name, hdr, path in [
        ("missing", {}, "/v1/payments"),
        ("wrong", {"Authorization": "Bearer " + "0" * 64}, "/v1/payments"),
        ("one byte short", {"Authorization": "Bearer " + token[:-1]}, "/v1/payments"),
        ("as Basic", {"Authorization": "Basic " + token}, "/v1/payments"),
        ("in the URL", {}, "/v1/payments?token=" + token),
    ]:
        st, h, b = http(port, "POST", path, headers={**hdr, **json_type}, body=body)
        check(f"token {name}: 401", st == 401 and "error" in json.loads(b), (st, b))
    st, h, b = http(port, headers={"Authorization": "Bearer wrong"})
    check("health with a wrong token: 401", st == 401, st)
    st, h, b = http(port, "GET", "/v1/payments/x", headers={"Authorization": "bearer " + token})
    check("the scheme's name in any case", st == 404, (st, b))

    for name, ctype in [("missing", None), ("text/plain", "text/plain"),
                        ("form", "application/x-www-form-urlencoded")]:
        hdr = {**auth, "Idempotency-Key": "gate-2"}
        if ctype:
            hdr["Content-Type"] = ctype
        st, h, b = http(port, "POST", "/v1/payments", headers=hdr, body=body)
        check(f"Content-Type {name}: 415", st == 415, (st, b))

    # The order: each request breaks two rules and gets the earlier one's answer.
    for name, kw, want in [
        ("Host before Origin", dict(host="evil.example", headers={"Origin": "https://e.x"}), 421),
        ("Origin before token", dict(headers={"Origin": "https://e.x"}), 403),
        ("token before Content-Type", dict(headers={"Content-Type": "text/plain"}), 401),
    ]:
        st, h, b = http(port, "POST", "/v1/payments", body=body, **kw)
        check(f"order: {name}", st == want, st)

    # Judged before the body is read: a head that announces a body it never sends is answered.
    for name, head, want in [
        ("Host", f"Host: evil.example\r\nAuthorization: Bearer {token}\r\n", 421),
        ("token", f"Host: 127.0.0.1:{port}\r\n", 401),
        ("Content-Type", f"Host: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n", 415),
    ]:
        raw = (f"POST /v1/payments HTTP/1.1\r\n{head}Content-Length: 9000\r\n\r\n").encode()
        st, h, b = request(port, raw, timeout=5)
        check(f"refused by {name} with the body unsent", st == want, st)

    # --- limits and malformed requests -------------------------------------------------------
    st, h, b = http(port, headers={**auth, "X-Filler": "a" * 9000})
    check("a head above 8 KiB: 431", st == 431 and "error" in json.loads(b), (st, b))
    st, h, b = http(port, "POST", "/v1/payments",
                    headers={**auth, **json_type}, body=b"{" + b" " * 17000 + b"}")
    check("a body above 16 KiB: 413", st == 413, (st, b))
    for name, raw in [("no HTTP at all", b"hello\r\n\r\n"),
                      ("a bad version", b"GET / HTTP/9\r\n\r\n"),
                      ("a header without a colon", f"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nnonsense\r\n\r\n".encode()),
                      ("two Host headers", f"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())]:
        st, h, b = request(port, raw)
        ok = st == 400
        try:
            ok = ok and "error" in json.loads(b)
        except ValueError:
            ok = False
        check(f"malformed ({name}): 400 with a JSON reason", ok, (st, b))
    st, h, b = http(port, "POST", "/v1/payments", headers={**auth, **json_type}, body=b"{not json")
    check("a body that is no JSON: 400", st == 400, (st, b))

    # A half-sent request is cut at the read deadline (2 s here) and holds nobody up meanwhile.
    half = socket.create_connection(("127.0.0.1", port), timeout=30)
    half.sendall(f"POST /v1/payments HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
    st, h, b = http(port)
    check("a half-sent request holds nobody up", st == 200, st)
    got = b""
    while True:
        chunk = half.recv(4096)
        if not chunk:
            break
        got += chunk
    half.close()
    check("a half-sent request is cut at the deadline", got == b"", got[:80])

    # Connections beyond the bound (4 here) are turned away at once, and served again after.
    idle = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(4)]
    time.sleep(0.2)
    st, h, b = http(port)
    check("a connection beyond the bound: 503", st == 503, st)
    for s in idle:
        s.close()
    time.sleep(0.3)
    st, h, b = http(port)
    check("served again once connections close", st == 200, st)

    st, h, b = http(port, "POST", "/v1/payments", headers={**auth, "Content-Type": "application/json"},
                    body=body)
    check("a payment without Idempotency-Key: 400", st == 400, (st, b))
    st, h, b = http(port, "GET", "/v1/nothing", headers=auth)
    check("an unknown path: 404", st == 404, st)
    st, h, b = http(port, "DELETE", "/v1/health", headers=auth)
    check("a wrong method: 405", st == 405 and h.get("allow") == "GET", (st, h))

    if API:
        sims = api_checks(port, auth)

    stop(p)
    if API:
        after_restart(auth, *sims)
    if not WINE:
        # Another program on the port (say, another user's, waiting for the token).
        squatter = socket.socket()
        squatter.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past the TIME_WAITs
        squatter.bind(("127.0.0.1", port))
        squatter.listen(1)
        verdict, line = doctor()
        squatter.close()
        check("doctor: another program holds the port", verdict == "FAIL" and
              "not quendal serve" in line and "collect the token" in line, line)
        os.chmod(settings_path, 0o664)
        verdict, line = doctor()
        os.chmod(settings_path, 0o644)
        check("doctor: settings others may change", verdict == "FAIL" and "change it" in line, line)
    if True:  # under wine, the access list follows the file's mode
        os.chmod(token_path, 0o644)
        rc, text = refused("refused-token.log")
        check("a token file others may read: refused", rc == 1 and
              "may be read by other users" in text, text)
        os.chmod(token_path, 0o600)
    r = subprocess.run(quendal("serve", "--show-token", "--token-file", native(token_path)),
                       capture_output=True, text=True)
    check("--show-token prints the token", r.stdout.strip() == token, r.stdout)
    r = subprocess.run(quendal("serve", "--new-token", "--token-file", native(token_path)),
                       capture_output=True, text=True)
    new = open(token_path).read().strip()
    check("--new-token replaces it", r.returncode == 0 and new != token and
          r.stdout.strip() == new, r.stdout)


def payment(port, auth, key, fields, origin=None):
    hdr = {**auth, "Content-Type": "application/json", "Idempotency-Key": key}
    if origin:
        hdr["Origin"] = origin
    st, h, b = http(port, "POST", "/v1/payments", headers=hdr, body=json.dumps(fields).encode())
    return st, h, json.loads(b or b"{}")


def events(port, headers, path):
    """Reads a payment's event stream to its end; returns [(event, data)]."""
    st, h, b = http(port, "GET", path, headers=headers)
    out = []
    for block in b.decode().split("\n\n"):
        name = data = None
        for line in block.split("\n"):
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                data = json.loads(line[6:])
        if name:
            out.append((name, data))
    return st, h, out


def api_checks(port, auth):
    global procs
    com = os.environ["QUENDAL_COM1"]
    hosts, text = start([SIM, "sim-hosts", "--bank-port", "6001", "--business-port", "6002",
                         "--seconds", "300"], "business host on", os.path.join(work, "hosts.log"))
    # Paced so that a payment is still running when the next one is asked for.
    term, text = start([SIM, "sim-terminal", "--link", com, "--relays", "1", "--text",
                        "批准 1.00", "--split", "4:150", "--seconds", "300"], "use:",
                       os.path.join(work, "terminal.log"))
    check("the simulators start", hosts.poll() is None and term.poll() is None, text)

    sale = {"reference": "R-1", "amount": "100", "business_reference": "POLICY-1"}
    st, h, b = payment(port, auth, "order-1/try 1", sale)
    check("a new key: 202 with the payment's URL", st == 202 and
          h.get("location") == "/v1/payments/order-1%2Ftry%201", (st, h, b))
    st2, h2, b2 = payment(port, auth, "order-2", dict(sale, reference="R-2"))
    check("another key while one runs: 409 with Retry-After and the running payment",
          st2 == 409 and "retry-after" in h2 and b2.get("running") == h.get("location"),
          (st2, h2, b2))
    st, h, b = payment(port, auth, "order-1/try 1", dict(sale, amount="200"))
    check("the same key for another payment: 422", st == 422, (st, b))

    st, h, evs = events(port, auth, "/v1/payments/order-1%2Ftry%201/events")
    statuses = [d["text"] for n, d in evs if n == "status"]
    check("events: the status texts, then the outcome",
          st == 200 and h.get("content-type", "").startswith("text/event-stream") and
          len(statuses) >= 3 and evs[-1][0] == "outcome" and evs[-1][1]["state"] == "approved",
          (st, evs))
    st, h, evs2 = events(port, auth, "/v1/payments/order-1%2Ftry%201/events")
    check("a late subscriber gets every text so far and the outcome", evs2 == evs, evs2)
    st, h, b = http(port, "GET", "/v1/payments/order-1%2Ftry%201", headers=auth)
    got = json.loads(b)
    check("the payment's state and result", st == 200 and got["state"] == "approved" and
          got["approved"] and "批准" in got["result"]["response_text"], got)
    st, h, b = payment(port, auth, "order-1/try 1", sale)
    check("the same key and payment again: 200, the same outcome, nothing charged",
          st == 200 and b["state"] == "approved", (st, b))

    st, h, b = http(port, "POST", "/v1/payments/order-1%2Ftry%201/ticket",
                    headers={**auth, "Content-Type": "application/json"})
    ticket = json.loads(b).get("ticket", "")
    st, h, evs3 = events(port, {}, f"/v1/payments/order-1%2Ftry%201/events?ticket={ticket}")
    check("events with a ticket and no token", st == 200 and evs3 == evs, (st, evs3))
    st, h, b = http(port, "GET", f"/v1/payments/order-1%2Ftry%201?ticket={ticket}")
    check("a ticket opens its event stream only", st == 401, st)
    st, h, b = http(port, "GET", "/v1/payments/order-1%2Ftry%201/events?ticket=" + "0" * 64)
    check("a wrong ticket: 401", st == 401, st)

    for name, fields in [("amount zero", dict(sale, amount="0")),
                         ("amount of 13 digits", dict(sale, amount="1" * 13)),
                         ("amount with a letter", dict(sale, amount="12a")),
                         ("amount as a number", dict(sale, amount=100)),
                         ("reference of 16 bytes", dict(sale, reference="R" * 16)),
                         ("reference too wide in GBK", dict(sale, reference="批" * 8)),
                         ("a character with no GBK form", dict(sale, reference="R😀")),
                         ("a '|' in a field", dict(sale, business_reference="A|B")),
                         ("an unknown field", dict(sale, agency="X")),
                         ("another operation", dict(sale, operation="void"))]:
        st, h, b = payment(port, auth, "bad-" + name.replace(" ", "-")[:40], fields)
        check(f"{name}: 400 with the reason", st == 400 and "error" in b, (st, b))
    st, h, b = payment(port, auth, "refund-1", dict(sale, operation="refund"))
    check("a refund the settings do not allow: 403", st == 403, (st, b))

    st, h, b = http(port, "GET", "/v1/payments/never-seen", headers=auth)
    check("a key never used: 404", st == 404, (st, b))
    st, h, b = http(port, headers=auth)
    check("health: no payment running", json.loads(b)["payment_running"] is False, b)
    return term, hosts


def after_restart(auth, term, hosts):
    """A service started again knows its payments from the journal: asked for, or asked again,
    a settled one comes back without the terminal."""
    p, text = serve("serve-again.log")
    url = "/v1/payments/order-1%2Ftry%201"
    st, h, b = http(port, "GET", url, headers=auth)
    got = json.loads(b)
    check("after a restart: the payment's state from the journal", st == 200 and
          got.get("state") == "approved", (st, got))
    seen = open(os.path.join(work, "terminal.log"), errors="replace").read()
    sale = {"reference": "R-1", "amount": "100", "business_reference": "POLICY-1"}
    st, h, b = payment(port, auth, "order-1/try 1", sale)
    st, h, evs = events(port, auth, url + "/events")
    check("after a restart: the same key and payment replayed, approved",
          evs and evs[-1][0] == "outcome" and evs[-1][1]["state"] == "approved", evs)
    check("after a restart: the replay never reached the terminal",
          open(os.path.join(work, "terminal.log"), errors="replace").read() == seen)
    stop(p)
    stop(term)
    stop(hosts)


try:
    main()
finally:
    for p in procs:
        stop(p)
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
