"""What the end-to-end test scripts share: a failure with its message, bounded polling and free
loopback ports. Each script puts this folder on its path and imports from here."""

import socket
import time

# Sanitizer builds start and paint slowly: every wait is polled against a generous deadline.
LONG = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, seconds=LONG, step=0.1):
    """Polls condition until it returns something true or the deadline passes; returns the last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def free_port(host="127.0.0.1"):
    return free_ports(1, host)[0]


def free_ports(count, host="127.0.0.1"):
    """Ports nobody listens on, all different (each is held until all are chosen)."""
    held = [socket.socket(socket.AF_INET, socket.SOCK_STREAM) for _ in range(count)]
    try:
        for s in held:
            s.bind((host, 0))
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()
