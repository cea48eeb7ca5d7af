"""A private X display for desktop tests: Xvfb on a free display number, the tray host
trayer, and what a window manager would otherwise do (close requests), found and driven
through Xlib and xdotool. No window manager runs, so top-level windows are root's children."""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from apoio import wait_until  # noqa: E402,F401
from Xlib import X, display as xdisplay, error as xerror, protocol  # noqa: E402

TRAY_COMMAND = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"]
REQUIRED_TOOLS = ("Xvfb", "trayer", "xdotool")


class Skip(Exception):
    """The machine cannot run a desktop test; the reason says what is missing."""


def missing_tools():
    return [tool for tool in REQUIRED_TOOLS if shutil.which(tool) is None]


class XSession:
    """Xvfb (and optionally trayer) started here, ended by close()."""

    def __init__(self, tray=True, size="1024x768x24"):
        self.processes = []
        self.display = None
        self.name = None
        read_end, write_end = os.pipe()
        try:
            # -displayfd lets the server pick a free display number and tell us when it is ready.
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.processes.append(xvfb)
            os.close(write_end)
            write_end = None
            number = b""
            while not number.endswith(b"\n"):
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended before it was ready")
                number += chunk
            self.name = ":" + number.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.env = dict(os.environ, DISPLAY=self.name)
        self.display = xdisplay.Display(self.name)
        self.root = self.display.screen().root
        self.atom = self.display.intern_atom
        if tray:
            self.processes.append(subprocess.Popen(TRAY_COMMAND, env=self.env,
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            if not wait_until(self.tray_owner, 30):
                raise RuntimeError("trayer did not take the system tray selection")

    def close(self):
        if self.display is not None:
            try:
                self.display.close()
            except Exception:
                pass
            self.display = None
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- looking at windows -------------------------------------------------------------

    def tray_owner(self):
        owner = self.display.get_selection_owner(self.atom("_NET_SYSTEM_TRAY_S0"))
        return owner if owner != X.NONE else None

    def pid_of(self, window):
        try:
            prop = window.get_full_property(self.atom("_NET_WM_PID"), X.AnyPropertyType)
        except xerror.XError:
            return None
        return prop.value[0] if prop is not None and len(prop.value) else None

    def name_of(self, window):
        try:
            prop = window.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
            if prop is not None:
                return prop.value.decode("utf-8", "replace")
            prop = window.get_full_property(X.XA_WM_NAME, X.AnyPropertyType)
        except xerror.XError:
            return None
        if prop is None:
            return None
        value = prop.value
        return value.decode("latin-1") if isinstance(value, bytes) else str(value)

    def viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except xerror.XError:
            return False

    def top_levels(self, pid=None, name=None, only_viewable=True):
        """Root's children, filtered by owner process, caption and map state."""
        self.display.sync()
        found = []
        for window in self.root.query_tree().children:
            if pid is not None and self.pid_of(window) != pid:
                continue
            if name is not None and self.name_of(window) != name:
                continue
            if only_viewable and not self.viewable(window):
                continue
            found.append(window)
        return found

    def descendants(self, window):
        try:
            children = window.query_tree().children
        except xerror.XError:
            return []
        result = []
        for child in children:
            result.append(child)
            result.extend(self.descendants(child))
        return result

    def tray_icons(self, pid):
        """Viewable windows of the process docked somewhere inside the tray host."""
        self.display.sync()
        icons = []
        for top in self.root.query_tree().children:
            if self.pid_of(top) == pid:
                continue
            for window in self.descendants(top):
                if self.pid_of(window) == pid and self.viewable(window):
                    icons.append(window)
        return icons

    def centre(self, window):
        """The window's centre in root coordinates."""
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return -origin.x + geometry.width // 2, -origin.y + geometry.height // 2

    def rectangle(self, window):
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return -origin.x, -origin.y, geometry.width, geometry.height

    # --- acting as the user and the window manager ------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)

    def move(self, x, y):
        # "mousemove --sync" waits for a motion, which never comes when the pointer is already there.
        pointer = self.root.query_pointer()
        if (pointer.root_x, pointer.root_y) != (x, y):
            self.xdotool("mousemove", "--sync", x, y)

    def double_click(self, x, y):
        self.move(x, y)
        self.xdotool("click", "--repeat", 2, "--delay", 80, 1)

    def click(self, x, y, button=1):
        self.move(x, y)
        self.xdotool("click", button)

    def keys(self, *names):
        self.xdotool("key", "--delay", 120, *names)

    def request_close(self, window):
        """What a window manager sends for the title bar's close button."""
        protocols = self.atom("WM_PROTOCOLS")
        delete = self.atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.display.flush()

    def focus(self, window):
        window.set_input_focus(X.RevertToPointerRoot, X.CurrentTime)
        self.display.sync()

    def colour_share(self, window):
        """The share of clearly coloured (not grey) pixels the window shows: a coloured icon
        against its greyed twin."""
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        if isinstance(data, str):
            data = data.encode("latin-1")
        pixels = len(data) // 4
        coloured = 0
        for i in range(0, pixels * 4, 4):
            b, g, r = data[i], data[i + 1], data[i + 2]
            if max(r, g, b) - min(r, g, b) > 60:
                coloured += 1
        return coloured / pixels if pixels else 0.0
