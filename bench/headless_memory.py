#!/usr/bin/env python3
"""Side by side in one run, for each program given: the headless service's resident memory with
one scale (the simulator over TCP), the web side on and 20 raw clients connected, and which
desktop libraries it maps; for a program with the window, also the window's
start time (offscreen: from exec to the raw port answering CFGB, with automatic start).
Rounds alternate between the programs; medians are printed.

usage: headless_memory.py SIMULATOR LABEL=PROGRAM [LABEL=PROGRAM ...] [--rounds N] [--window-only]
e.g.   headless_memory.py build/simulador-balanca now=build/servidor-serial \\
           no-window=build-nogui/servidor-serial before=../before/build/servidor-serial"""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from apoio import WINDOW_LIBRARY, copy_program, free_port, wait_until  # noqa: E402
from estacao import Station, ask  # noqa: E402

CLIENTS = 20
DESKTOP = ("libQt6Widgets", "libQt6Gui", "libQt6Svg", WINDOW_LIBRARY)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def desktop_mapped(pid):
    with open("/proc/%d/maps" % pid) as f:
        maps = f.read()
    return sorted(name for name in DESKTOP if name in maps)


def window_library(program):
    path = os.path.join(os.path.dirname(program), WINDOW_LIBRARY)
    return path if os.path.isfile(path) else None


def has_window(program):
    # A library beside it, or (builds before the window had a library) linked in.
    if window_library(program):
        return True
    with open(program, "rb") as f:
        return b"libQt6Widgets.so" in f.read()


def headless(program, simulator):
    """Resident kB with one scale, the web side and 20 clients; the desktop libraries mapped."""
    library = window_library(program)
    with Station(program, simulator, files=[library] if library else []) as station:
        clients = []
        for _ in range(CLIENTS):
            s = socket.create_connection(("127.0.0.1", station.port), timeout=5)
            s.sendall(b"PSB1")
            s.recv(64)
            clients.append(s)
        time.sleep(3)  # every client answered again, the web side's snapshots flowing
        figures = rss_kb(station.process.pid), desktop_mapped(station.process.pid)
        for s in clients:
            s.close()
        return figures


def window_start(program):
    """Seconds from exec to the raw port answering, with the window on offscreen."""
    work = tempfile.mkdtemp(prefix="janela-inicio.")
    try:
        copy_program(program, work, window=window_library(program) is not None)
        port = free_port()
        with open(os.path.join(work, "ConfigSerial.ini"), "wb") as f:
            f.write(b"[GERAL]\r\nInicializar=1\r\nPortaHost=%d\r\nTipoLeituraOrigem_BL1=N\r\n"
                    b"TipoLeituraOrigem_BL2=N\r\n" % port)
        runtime = os.path.join(work, "run")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
        start = time.monotonic()
        process = subprocess.Popen([os.path.join(work, "servidor-serial")], cwd=work, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        answered = wait_until(lambda: ask(port, b"CFGB") is not None, seconds=30, step=0.002)
        elapsed = time.monotonic() - start
        process.kill()
        process.wait()
        return elapsed if answered else None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    rounds = 3
    window_only = "--window-only" in argv
    if window_only:
        argv.remove("--window-only")
    if "--rounds" in argv:
        i = argv.index("--rounds")
        rounds = int(argv[i + 1])
        del argv[i:i + 2]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    simulator = argv[1]
    programs = [tuple(a.split("=", 1)) for a in argv[2:]]
    memory = {label: [] for label, _ in programs}
    starts = {label: [] for label, _ in programs}
    mapped = {}
    for r in range(rounds):
        for label, program in programs:
            if not window_only:
                kb, libraries = headless(program, simulator)
                memory[label].append(kb)
                mapped[label] = libraries
            if has_window(program):
                seconds = window_start(program)
                if seconds is not None:
                    starts[label].append(seconds)
        print("round %d of %d done" % (r + 1, rounds), file=sys.stderr)
    if not window_only:
        print("headless, one scale, web side on, %d raw clients (median of %d rounds):" % (CLIENTS, rounds))
    for label, _ in programs if not window_only else []:
        print("  %-12s %6.1f MB resident (%s); desktop libraries mapped: %s" % (
            label, statistics.median(memory[label]) / 1024,
            ", ".join("%.1f" % (kb / 1024) for kb in memory[label]), ", ".join(mapped[label]) or "none"))
    print("window start, offscreen, exec to the raw port answering (median):")
    for label, _ in programs:
        if starts[label]:
            print("  %-12s %6.0f ms (%s)" % (label, statistics.median(starts[label]) * 1000,
                                             ", ".join("%.0f" % (s * 1000) for s in starts[label])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
