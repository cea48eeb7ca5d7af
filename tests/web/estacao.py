"""A station for the web side's end-to-end tests: the real program, headless, in a folder of its
own (its copy, ConfigSerial.ini, its own single-instance lock) with scale 1 played by the
simulator over TCP, on free loopback ports."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from apoio import LONG, Failure, check, copy_program, free_port, free_ports, wait_until  # noqa: E402,F401


def run(main):
    """main(PROGRAM, SIMULATOR, SOURCE_DIR) from the command line; status 0 passed, 1 failed."""
    try:
        main(*sys.argv[1:4])
    except Failure as e:
        print("FAILED:", e)
        sys.exit(1)
    print("passed")


def get(url, timeout=5):
    """(status, body) of a GET, or (None, None) when nothing answers."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except (OSError, urllib.error.URLError):
        return None, None


def ask(port, request=b"PSB1"):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(request)
            return s.recv(256)
    except OSError:
        return None


class Station:
    def __init__(self, program, simulator, geral=b"", files=()):
        self.work = tempfile.mkdtemp(prefix="estacao-web.")
        self.port, self.web_port, self.scale_port = free_ports(3)
        copy_program(program, self.work)
        for f in files:
            shutil.copy2(f, self.work)
        self.simulator = subprocess.Popen(
            [simulator, "--tcp", str(self.scale_port), "--weights", "1520", "--interval-ms", "20"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.simulator.stdout.readline()  # ready
        with open(os.path.join(self.work, "ConfigSerial.ini"), "wb") as f:
            f.write(b"[GERAL]\r\nPortaHost=%d\r\nPortaHttp=%d\r\nTempoLeituraCom=200\r\nPassaZero=1\r\n"
                    b"TipoLeituraOrigem_BL1=E\r\n" % (self.port, self.web_port) + geral +
                    b"[frameConfiguracaoSocketBl1]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=%d\r\n" % self.scale_port)
        runtime = os.path.join(self.work, "run")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        env.pop("QT_QPA_PLATFORM", None)
        self.log = open(os.path.join(self.work, "output.txt"), "wb")
        self.process = subprocess.Popen([os.path.join(self.work, "servidor-serial"), "--headless"], cwd=self.work,
                                        env=env, stdout=self.log, stderr=subprocess.STDOUT)
        if not wait_until(lambda: ask(self.port, b"PSB1") == b"S1520"):
            output = self.output()
            self.close()
            raise Failure("the station never read the weight 1520; PSB1: %r\n%s" % (ask(self.port), output))

    def output(self):
        with open(os.path.join(self.work, "output.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        for p in (self.process, self.simulator):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.log.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
