#!/usr/bin/python3
"""A client that floods the server with garbage while "Muestra Comandos ?" echoes every request
into the window's status log, on a real X display.

usage: desktop_flood.py PROGRAM [SIMULATOR]

The window shows (automatic start off); the keyboard turns the echo on and starts the server.
One client sends 40 MB without a line end while another asks PSB1 every 50 ms. Prints the
program's resident memory before, at its peak and after, and the other client's waits. Fails
when memory grows by hundreds of MB, when a PSB1 goes unanswered, or when the log's echo of the
flood is not cut to its first 1,024 characters followed by the size of each read. Exit status 0
passed, 1 failed, 77 skipped."""

import os
import random
import re
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_e2e import LONG, WEIGHT, Failure, check, run, weighs, wait_until  # noqa: E402

FLOOD_BYTES = 40 * 1000 * 1000
ECHO_CUT = 1024
# Today's fault grew the program by some 200 MB for this flood; the goal is at most 60 MB.
# The bound leaves room for a slow or loaded machine, whose reads are only larger.
MAX_GROWTH_MB = 120
CUT_ECHO = re.compile(r"^Cmd => (.{%d}) \u2026 \((\d+) bytes\)$" % ECHO_CUT, re.S)


def rss_mb(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def queued(port_a, port_b):
    """Bytes waiting in the kernel's queues, both ways, of the loopback connection between two ports."""
    ends = {(port_a, port_b), (port_b, port_a)}
    total = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote = int(fields[1].split(":")[1], 16), int(fields[2].split(":")[1], 16)
            if (local, remote) in ends:
                tx, rx = fields[4].split(":")
                total += int(tx, 16) + int(rx, 16)
    return total


def sanitized(program):
    with open(program, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def garbage(size):
    """Reproducible bytes of every value but CR and LF, so the flood never ends a line."""
    data = random.Random(20).randbytes(size)
    return data.translate(bytes.maketrans(b"\r\n", b"xy"))


class Asker(threading.Thread):
    """Asks PSB1 on one connection every 50 ms and keeps each wait for the reply.

    A reply has no end mark: it is complete once it holds the load's length, or once nothing more
    came for a moment after a shorter weight ("S0" from a scale the server could not hear)."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.waits = []
        self.others = []
        self.failure = None
        self.stop = threading.Event()

    def run(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=LONG) as s:
                while not self.stop.is_set():
                    start = time.monotonic()
                    s.sendall(b"PSB1")
                    reply = b""
                    while len(reply) < 1 + len(WEIGHT):
                        s.settimeout(LONG if not reply else 0.5)
                        try:
                            more = s.recv(64)
                        except socket.timeout:
                            if reply:
                                break
                            raise
                        if not more:
                            raise OSError("the server closed the connection")
                        reply += more
                    self.waits.append(time.monotonic() - start)
                    if not weighs(reply):
                        if not re.fullmatch(rb"[SN]\d+", reply):
                            raise OSError("PSB1 answered %r" % reply)
                        self.others.append(reply)
                    self.stop.wait(0.05)
        except OSError as e:
            self.failure = "PSB1 during the flood: %s" % e


class Sampler(threading.Thread):
    """The program's highest resident memory while it runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = 0.0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(0.02):
            try:
                self.peak = max(self.peak, rss_mb(self.pid))
            except OSError:
                return


class Window:
    """The main window, driven with the keyboard as no window manager runs."""

    def __init__(self, x, session):
        self.x = x
        windows = wait_until(session.main_windows, LONG)
        check(windows, "the window did not show")
        self.window = windows[0]
        left, top, width, height = x.rectangle(self.window)
        # Inside the status log, which fills the top of the tab "Servidor".
        self.log_point = (left + width // 2, top + height // 3)

    def focus_log(self):
        self.x.click(*self.log_point)
        self.x.focus(self.window)

    def log_text(self):
        """The whole status log, as the user copies it to the clipboard."""
        self.focus_log()
        self.x.keys("ctrl+a", "ctrl+c")
        try:
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.x.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=LONG)
        except subprocess.TimeoutExpired:
            raise Failure("the status log could not be copied within %d s" % LONG)
        return result.stdout.decode("utf-8", "replace")


def flood_echoes(text):
    """The echo lines of the flood: the bytes each accounts for, and lines not cut as they should be."""
    accounted, wrong = 0, []
    for line in text.split("\n"):
        if not line.startswith("Cmd => ") or line == "Cmd => PSB1":
            continue
        cut = CUT_ECHO.match(line)
        if cut:
            accounted += int(cut.group(2))
        elif len(line) - len("Cmd => ") <= ECHO_CUT:
            accounted += len(line) - len("Cmd => ")  # a short read, shown whole
        else:
            wrong.append(line[:80] + "... (%d characters)" % len(line))
    return accounted, wrong


def scenario(x, session):
    step = lambda text: print("ok -", text, flush=True)
    window = Window(x, session)
    # From the log the focus goes to "Muestra Lecturas ?", "Muestra Comandos ?", then the button.
    window.focus_log()
    x.keys("Tab", "Tab", "space", "Tab", "space")
    reply = session.answers()
    check(weighs(reply), "the server started from its button answers PSB1 with %r" % (reply,))
    check(wait_until(lambda: "Cmd => PSB1" in window.log_text(), LONG),
          "\"Muestra Comandos ?\" is not on: no echo of PSB1 in the status log")
    step("echo on, server started from the window, PSB1 answered %r" % reply)

    pid = session.process.pid
    time.sleep(2)
    before = rss_mb(pid)
    payload = garbage(FLOOD_BYTES)
    asker, sampler = Asker(session.port), Sampler(pid)
    sampler.start()
    asker.start()
    check(wait_until(lambda: asker.waits or asker.failure, LONG), "the asking client got no first reply")
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", session.port), timeout=LONG) as flooder:
        # A bound on each megabyte, not on the whole: a slow machine only takes longer.
        for offset in range(0, len(payload), 1 << 20):
            flooder.sendall(payload[offset:offset + (1 << 20)])
        sent = time.monotonic() - start
        # The server has taken the flood once nothing of it waits in the kernel's queues.
        check(wait_until(lambda: queued(flooder.getsockname()[1], session.port) == 0, LONG * 3, step=0.05),
              "the server did not take the flood")
    taken = time.monotonic() - start
    asker.stop.set()
    asker.join(LONG)
    time.sleep(2)
    sampler.stop.set()
    sampler.join(LONG)
    after = rss_mb(pid)
    peak = max(sampler.peak, after)

    waits = sorted(asker.waits)
    p99 = waits[min(len(waits) - 1, int(len(waits) * 0.99))] if waits else float("nan")
    print("figures: flood of %d MB sent in %.1f s, taken in %.1f s; resident memory %.1f MB before, "
          "%.1f MB at the peak (+%.1f), %.1f MB after (+%.1f); the other client's PSB1: %d asked, "
          "wait median %.0f ms, p99 %.0f ms, longest %.0f ms"
          % (FLOOD_BYTES // 1000000, sent, taken, before, peak, peak - before, after, after - before,
             len(waits), statistics.median(waits) * 1000 if waits else float("nan"), p99 * 1000,
             waits[-1] * 1000 if waits else float("nan")), flush=True)

    check(asker.failure is None, asker.failure or "")
    check(len(waits) >= 2, "the other client was answered %d time(s) during the flood" % len(waits))
    if sanitized(os.path.realpath(session.binary)):
        # Some ten times slower, the main thread can miss the scale's telegrams for a poll or two
        # while it takes the flood, and the server then rightly answers the silent scale's weight.
        step("memory not judged: a sanitizer build keeps freed memory in quarantine")
        step("%d of %d replies were the load, the others %s" % (len(waits) - len(asker.others), len(waits),
                                                               sorted(set(asker.others)) or "none"))
    else:
        check(not asker.others, "PSB1 answered %s instead of the load during the flood: the server did "
              "not hear the scale" % sorted(set(asker.others)))
        check(peak - before <= MAX_GROWTH_MB,
              "resident memory grew by %.1f MB (at most %d allowed)" % (peak - before, MAX_GROWTH_MB))
        step("resident memory grew by %.1f MB at most" % (peak - before))

    echoes = [(0, [])]

    def all_echoed():
        echoes[0] = flood_echoes(window.log_text())
        return echoes[0][0] >= FLOOD_BYTES or echoes[0][1]

    wait_until(all_echoed, LONG, step=1)
    accounted, wrong = echoes[0]
    check(not wrong, "echo lines not cut to %d characters: %s" % (ECHO_CUT, wrong[:3]))
    check(accounted == FLOOD_BYTES, "the echo lines account for %d of the %d bytes sent" % (accounted, FLOOD_BYTES))
    step("every read of the flood echoed as its first %d characters and its size" % ECHO_CUT)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(run(sys.argv, __doc__, scenario, automatic=False, tray=False, tools=("xclip",)))
