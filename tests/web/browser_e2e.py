#!/usr/bin/python3
"""A real browser against the station's web side.

usage: browser_e2e.py PROGRAM SIMULATOR SOURCE_DIR

Headless Chromium opens an ERP page served from another loopback origin (127.0.0.2 allowed by
OrigensHttp, 127.0.0.3 not) that opens the stream, registers the weight (and retries with the
same Idempotency-Key), posts clear-passed-zero and fetches /v1/scales/1. The allowed page sees
the weight, the record (201, its Location, then 200 for the retry), the 204 and the stream's
push of the cleared flag; the other sees the request blocked, both posts refused at their
preflight and the stream refused, and the flag stays set. The station's live page lists the
registered weighing. Then the same over https with the test CA's certificate.
Chromium is driven over its DevTools pipe. Exit status 0 passed, 1 failed, 77 skipped (no
Chromium)."""

import base64
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from estacao import LONG, Failure, Station, ask, check, free_port, run, wait_until  # noqa: E402

SKIP = 77

PAGE = """<!DOCTYPE html><html><body><script>
window.result = {messages: [], done: false};
const base = "%(base)s";
function finish() {
  fetch(base + "/v1/scales/1").then(r => r.json()).then(j => { result.get = j; })
    .catch(e => { result.get = "blocked"; }).finally(() => { result.done = true; });
}
// A registration with an Idempotency-Key, then its retry: the same record, not a second one.
function register() {
  const post = () => fetch(base + "/v1/scales/1/weighings",
        {method: "POST", headers: {"Content-Type": "application/json", "Idempotency-Key": "e2e-1"},
         body: JSON.stringify({reference: "Entrega <b>7</b>"})});
  post().then(r => r.json().then(j => { result.register = {status: r.status, location: r.headers.get("Location"), record: j}; }))
    .then(() => post()).then(r => r.json().then(j => { result.retry = {status: r.status, id: j.id}; }))
    .catch(e => { result.register = result.register || "blocked"; }).finally(clear);
}
function clear() {
  fetch(base + "/v1/scales/1/clear-passed-zero",
        {method: "POST", headers: {"Content-Type": "application/json"}, body: "{}"})
    .then(r => { result.post = r.status; }).catch(e => { result.post = "blocked"; })
    .finally(() => setTimeout(finish, 1500));
}
const ws = new WebSocket(base.replace(/^http/, "ws") + "/v1/stream");
ws.onopen = () => { result.open = true; };
ws.onmessage = e => { result.messages.push(JSON.parse(e.data)); if (result.messages.length == 2) register(); };
ws.onerror = () => { result.open = result.open || false; if (!result.messages.length) register(); };
</script></body></html>"""


class Chromium:
    """Headless Chromium on a DevTools pipe: JSON commands separated by NUL bytes on fd 3/4."""

    def __init__(self, binary, extra=()):
        self.profile = tempfile.mkdtemp(prefix="chromium-web.")
        to_child, self.out = os.pipe()
        self.inp, from_child = os.pipe()

        def fds():
            os.dup2(to_child, 3)
            os.dup2(from_child, 4)

        self.process = subprocess.Popen(
            [binary, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-dev-shm-usage", "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
             *extra, "about:blank"],
            preexec_fn=fds, pass_fds=(3, 4, to_child, from_child), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_child)
        os.close(from_child)
        self.next_id = 0
        self.buffer = b""

    def command(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + LONG
        while time.monotonic() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    check("error" not in reply, "%s: %s" % (method, reply.get("error")))
                    return reply["result"]
            chunk = os.read(self.inp, 65536)
            check(chunk, "Chromium closed its DevTools pipe")
            self.buffer += chunk
        raise Failure(method + ": no answer")

    def run_page(self, url, expression="JSON.stringify(window.result || null)",
                 finished=lambda data: data and data.get("done")):
        """What the expression (JSON text) gives once `finished` holds for it."""
        target = self.command("Target.createTarget", url=url)["targetId"]
        session = self.command("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]

        def result():
            value = self.command("Runtime.evaluate", session, expression=expression,
                                 returnByValue=True)["result"].get("value")
            data = json.loads(value) if value else None
            return data if finished(data) else None

        data = wait_until(result, LONG, 0.2)
        check(data, "the page at %s never finished" % url)
        self.command("Target.closeTarget", targetId=target)
        return data

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        os.close(self.out)
        os.close(self.inp)
        shutil.rmtree(self.profile, ignore_errors=True)


class PageServer:
    """The ERP's own origin: serves the page on one loopback address."""

    def __init__(self, address, port, page):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = page.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((address, port), Handler)
        self.origin = "http://%s:%d" % (address, port)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def spki_hash(certificate):
    der = subprocess.run(["openssl", "x509", "-in", certificate, "-pubkey", "-noout"], capture_output=True,
                         check=True).stdout
    spki = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=der, capture_output=True,
                          check=True).stdout
    return base64.b64encode(hashlib.sha256(spki).digest()).decode()


def scenario(program, simulator, browser, tls_dir, https):
    allowed_address, denied_address = "127.0.0.2", "127.0.0.3"
    allowed_port, denied_port = free_port(allowed_address), free_port(denied_address)
    geral = b"OrigensHttp=http://%s:%d\r\n" % (allowed_address.encode(), allowed_port)
    files = ()
    extra = []
    if https:
        geral += b"CertificadoHttp=estacao.pem\r\nChaveHttp=estacao.key\r\n"
        files = (os.path.join(tls_dir, "estacao.pem"), os.path.join(tls_dir, "estacao.key"))
        extra = ["--ignore-certificate-errors-spki-list=" + spki_hash(files[0])]
    with Station(program, simulator, geral, files) as station:
        base = "%s://127.0.0.1:%d" % ("https" if https else "http", station.web_port)
        check(("HTTP en %s/" % base) in station.output(), "no line for the web side:\n" + station.output())
        chromium = Chromium(browser, extra)
        pages = []
        try:
            # The page that is not allowed first: it must leave the flag as it is.
            denied = PageServer(denied_address, denied_port, PAGE % {"base": base})
            pages.append(denied)
            result = chromium.run_page(denied.origin + "/erp")
            check(result.get("get") == "blocked", "the denied page read the scale: %s" % result)
            check(result.get("post") == "blocked", "the denied page's clear was not blocked: %s" % result)
            check(result.get("register") == "blocked", "the denied page's registration was not blocked: %s" % result)
            check(not result.get("open") and not result["messages"], "the denied page got the stream: %s" % result)
            check(ask(station.port) == b"S1520", "a denied page cleared the flag")

            allowed = PageServer(allowed_address, allowed_port, PAGE % {"base": base})
            pages.append(allowed)
            result = chromium.run_page(allowed.origin + "/erp")
            check(result.get("open"), "the allowed page's stream did not open: %s" % result)
            first = result["messages"][0] if result["messages"] else {}
            check(first.get("weight") == 1520 and first.get("passed_zero") is True,
                  "the stream's snapshot: %s" % result)
            registered = result.get("register") or {}
            record = registered.get("record") or {}
            # (The journal's first record says what the scale's settings were.)
            check(registered.get("status") == 201 and record.get("kind") == "weighing"
                  and registered.get("location") == "/v1/weighings/%s" % record.get("id")
                  and record.get("weight") == 1520 and record.get("valid") is True
                  and record.get("who") == "http " + allowed.origin, "the allowed page's registration: %s" % result)
            check(result.get("retry") == {"status": 200, "id": record["id"]}, "the registration's retry: %s" % result)
            check(result.get("post") == 204, "the allowed page's clear: %s" % result)
            pushed = [m for m in result["messages"][2:] if m.get("scale") == 1]
            check(pushed and pushed[-1].get("passed_zero") is False and pushed[-1].get("reply") == "N1520",
                  "no push of the cleared flag: %s" % result)
            check(result.get("get", {}).get("weight") == 1520, "the allowed page's fetch: %s" % result)
            check(ask(station.port) == b"N1520", "PSB1 after the page's clear")

            # The station's own live page, fed by the stream.
            # After a few seconds on the page the age is still that of data that flows, the
            # cleared flag says it waits for zero, and the unused scale 2 shows no weight.
            shown = chromium.run_page(
                base + "/", "JSON.stringify([document.querySelector('#s1 .weight').textContent,"
                            "document.querySelector('#s1 .status').textContent, document.getElementById('link').textContent,"
                            "document.querySelector('#s1 .zero').textContent, document.querySelector('#s1 .age').textContent,"
                            "document.querySelector('#s2 .weight').textContent,"
                            "getComputedStyle(document.querySelector('#s2 .zero')).display, performance.now(),"
                            "[...document.querySelectorAll('#weighings tbody td')].map(c => c.textContent),"
                            "document.querySelectorAll('#weighings tbody b').length])",
                lambda d: d and d[0] == "1520" and d[2] == "en vivo" and d[7] > 4000)
            check(shown[1] == "OK", "the live page shows %s" % shown)
            check(shown[3] == "esperando cero", "the cleared flag's badge: %s" % shown)
            check(shown[4] in ("datos hace < 1 s", "datos hace 1 s", "datos hace 2 s"),
                  "the age while data flows: %s" % shown)
            check(shown[5] == "sin uso" and shown[6] == "none", "the unused scale 2: %s" % shown)
            # The registered weighing in the table: number, time, scale, weight, who, reference
            # (its markup shown as text).
            row = shown[8]
            check(len(row) == 6 and row[0] == str(record["id"]) and row[2] == "1" and row[3] == "1520"
                  and row[4] == "http " + allowed.origin and row[5] == "Entrega <b>7</b>" and shown[9] == 0,
                  "the live page's weighings: %s" % shown)
        finally:
            for page in pages:
                page.close()
            chromium.close()


def main(program, simulator, source):
    browser = shutil.which("chromium")
    if not browser:
        print("skipped: no chromium")
        sys.exit(SKIP)
    tls_dir = os.path.join(source, "tests", "web", "tls")
    for https in (False, True):
        scenario(program, simulator, browser, tls_dir, https)


if __name__ == "__main__":
    run(main)
