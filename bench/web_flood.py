#!/usr/bin/env python3
"""Figures of hostile stream subscribers against the real program (headless, web side on, one
scale from the simulator): a ping flood from a peer that never reads, and a peer that sends
pongs nobody asked for. Prints the program's resident memory before, at the peak and after,
and how long each connection lived.

usage: web_flood.py PROGRAM SIMULATOR SOURCE_DIR [--pongs]
(--pongs also waits for the server's ping period, about a minute)"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from estacao import Station  # noqa: E402

HANDSHAKE = (b"GET /v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


def frame(opcode, payload):
    mask = b"\x12\x34\x56\x78"
    return (bytes([0x80 | opcode, 0x80 | len(payload)]) + mask +
            bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def subscriber(port, receive_buffer=None):
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.connect(("127.0.0.1", port))
    s.sendall(HANDSHAKE)
    reply = b""
    while b"\r\n\r\n" not in reply:
        reply += s.recv(4096)
    assert reply.startswith(b"HTTP/1.1 101"), reply
    return s


def ping_flood(station, seconds=5.0):
    pid = station.process.pid
    before = rss(pid)
    s = subscriber(station.web_port, 4096)
    s.setblocking(False)
    burst = frame(0x9, b"p" * 125) * 1000
    peak, sent, closed_at = before, 0, None
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        try:
            sent += s.send(burst)
        except BlockingIOError:
            time.sleep(0.01)
        except OSError:
            closed_at = time.monotonic() - start
            break
        peak = max(peak, rss(pid))
    s.close()
    time.sleep(2)
    print("ping flood, never reading: %.1f MB before, %.1f MB peak, %.1f MB 2 s after; %d bytes sent; "
          "closed by the server %s" % (before / 1e6, peak / 1e6, rss(pid) / 1e6, sent,
                                       "after %.2f s" % closed_at if closed_at is not None else "not within %g s" % seconds))


def unsolicited_pongs(station, limit=90.0):
    s = subscriber(station.web_port)
    s.settimeout(0.2)
    start = time.monotonic()
    next_pong = start
    while time.monotonic() - start < limit:
        if time.monotonic() >= next_pong:
            try:
                s.sendall(frame(0xA, b""))
            except OSError:
                break
            next_pong += 5
        try:
            if s.recv(65536) == b"":
                break
        except socket.timeout:
            pass
        except OSError:
            break
    lived = time.monotonic() - start
    s.close()
    print("unsolicited pong every 5 s: the connection lived %.1f s (limit of this run %g s)" % (lived, limit))


def main(program, simulator, source, *options):
    with Station(program, simulator) as station:
        ping_flood(station)
        if "--pongs" in options:
            unsolicited_pongs(station)


if __name__ == "__main__":
    main(*sys.argv[1:])
