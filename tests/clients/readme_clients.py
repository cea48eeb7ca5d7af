#!/usr/bin/python3
"""The documented example clients against the real program and the real scale simulator.

usage: readme_clients.py python|csharp PROGRAM SIMULATOR CLIENT_PROTOCOL_MD

The client's code is taken from docs/client-protocol.md (linked from the README) at every run,
so the documentation and what is tested cannot drift apart. The Python client runs with this
interpreter; the C# client is compiled with mcs and run with mono. The program runs headless in
a folder of its own, with its own runtime folder (its single-instance lock) and a free loopback
port, beside a simulated serial scale sending 1520. Once the client's first cycle cleared the
letter, the scale is emptied and loaded again, so that its second cycle registers a new load.
Exit status 0 passed, 1 failed, 77 skipped (mcs or mono missing)."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from apoio import Failure, free_port, wait_until  # noqa: E402

SKIP = 77
# Sanitizer builds start slowly: every wait is polled against a generous deadline.
LONG = 60
FENCES = {"python": "```python", "csharp": "```csharp"}


def client_source(document, language):
    """The first fenced block of the language in the page "Client protocol"."""
    with open(document, encoding="utf-8") as f:
        text = f.read()
    if not re.search(r"^# Client protocol$", text, re.M):
        raise Failure("%s is not the page \"Client protocol\"" % document)
    block = re.search(r"^%s\n(.*?)^```$" % re.escape(FENCES[language]), text, re.S | re.M)
    if not block:
        raise Failure("%s has no %s block" % (document, language))
    return block.group(1)


def ask(port, request):
    """One request on a new connection; the reply, or None when nothing answers."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0) as s:
            s.sendall(request)
            return s.recv(256) or None
    except OSError:
        return None


def stop(process):
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=LONG)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def client_command(language, source, work, port):
    if language == "python":
        path = os.path.join(work, "cliente.py")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        return [sys.executable, path, str(port)]
    path = os.path.join(work, "Cliente.cs")
    with open(path, "w", encoding="utf-8") as f:
        f.write(source)
    exe = os.path.join(work, "Cliente.exe")
    built = subprocess.run(["mcs", "-out:" + exe, path], capture_output=True, text=True, timeout=300)
    if built.returncode != 0:
        raise Failure("mcs failed:\n" + built.stdout + built.stderr)
    return ["mono", exe, str(port)]


def run_client(command, port, scale):
    """Runs the client; once its first cycle left the letter N, empties the scale and loads it
    again for its registered cycle."""
    client = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if not wait_until(lambda: client.poll() is not None or ask(port, b"PSB1") == b"N1520", LONG):
            raise Failure("the client's first cycle never cleared the letter")
        if client.poll() is None:
            # So that its "after PSL1" request still sees the load.
            time.sleep(1)
            for weight, seen in ((b"0", b"S0"), (b"1520", None)):
                scale.stdin.write(weight + b"\n")
                scale.stdin.flush()
                if seen and not wait_until(lambda: ask(port, b"PSB1") == seen, LONG):
                    raise Failure("the emptied scale never answered %r" % seen)
        out, err = client.communicate(timeout=180)
    finally:
        if client.poll() is None:
            client.kill()
            client.wait()
    if client.returncode != 0:
        raise Failure("the client ended with status %d:\n%s%s" % (client.returncode, out, err))
    return out


def check_output(output):
    lines = output.splitlines()
    expected = [r"scales in use: 1", r"scale 1: OK \d+", r"weight taken: 1520", r"after PSL1: N1520",
                r"registered: number \d+, weight 1520, check code [0-9a-f]{12}", r"again: REPEAT"]
    if len(lines) != len(expected) or not all(re.fullmatch(e, l) for e, l in zip(expected, lines)):
        raise Failure("unexpected output:\n%s\nexpected lines matching:\n%s" % (output, "\n".join(expected)))


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in FENCES:
        print(__doc__, file=sys.stderr)
        return 2
    language, program, simulator, document = sys.argv[1:]
    missing = [tool for tool in ("mcs", "mono") if shutil.which(tool) is None] if language == "csharp" else []
    if missing:
        print("SKIP: %s missing (Debian packages mono-mcs, mono-runtime)" % ", ".join(missing))
        return SKIP
    source = client_source(document, language)

    work = tempfile.mkdtemp(prefix="readme-client.")
    server = scale = None
    outputs = []
    try:
        folder = os.path.join(work, "programa")
        runtime = os.path.join(work, "runtime")
        os.makedirs(folder)
        os.makedirs(runtime, mode=0o700)
        binary = os.path.join(folder, "servidor-serial")
        shutil.copy2(program, binary)
        device = os.path.join(folder, "balanca")
        outputs.append(open(os.path.join(work, "simulador.out"), "w"))
        scale = subprocess.Popen([simulator, "--serial", device, "--weights", "1520", "--interval-ms", "50"],
                                 stdin=subprocess.PIPE, stdout=outputs[-1], stderr=subprocess.STDOUT)
        if not wait_until(lambda: os.path.islink(device), LONG):
            raise Failure("the simulator made no device")

        port = free_port()
        with open(os.path.join(folder, "ConfigSerial.ini"), "wb") as f:
            f.write(("[GERAL]\r\nPortaHost=%d\r\nTempoLeituraCom=200\r\nNBalanca=1\r\nPassaZero=1\r\n"
                     "TipoLeituraOrigem_BL1=S\r\n[frameConfiguracaoSerialBL1]\r\nPort=%s\r\n"
                     % (port, device)).encode("latin-1"))
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        server_out = open(os.path.join(work, "servidor.out"), "w+")
        outputs.append(server_out)
        server = subprocess.Popen([binary, "--headless"], cwd=folder, env=env,
                                  stdout=server_out, stderr=subprocess.STDOUT)
        # The client is run once the scale's bytes are coming, so its output is known.
        if not wait_until(lambda: (ask(port, b"STB1") or b"").startswith(b"OK"), LONG):
            server_out.seek(0)
            raise Failure("the server never reported scale 1 as OK:\n" + server_out.read())

        output = run_client(client_command(language, source, work, port), port, scale)
        print(output, end="")
        check_output(output)
        return 0
    except (Failure, subprocess.TimeoutExpired) as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    finally:
        stop(server)
        stop(scale)
        for output in outputs:
            output.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
