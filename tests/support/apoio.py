"""What the end-to-end test scripts share: a failure with its message, bounded polling, free
loopback ports and a program folder's copy of the program. Each script puts this folder on its
path and imports from here."""

import os
import shutil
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


# The window's library, which the program loads from its own folder only when a window is wanted.
WINDOW_LIBRARY = "servidor-serial-janela.so"


def copy_program(program, folder, window=False):
    """The program into a folder of its own; with window, the window's library beside it."""
    target = os.path.join(folder, "servidor-serial")
    shutil.copy2(program, target)
    if window:
        shutil.copy2(os.path.join(os.path.dirname(program), WINDOW_LIBRARY), folder)
    return target
