#!/usr/bin/python3
"""End-to-end test of the desktop program on a real X display with a real notification area.

usage: desktop_e2e.py PROGRAM [SIMULATOR]

PROGRAM is the built servidor-serial; SIMULATOR the scale simulator (default: beside PROGRAM).
Runs one user's session in order: automatic start to the tray, restore by double click, close
to the tray while the server keeps answering, a failing start from the tray whose box is closed
while the window is hidden, a start from the tray, and "Cerrar"; the tray icon's picture is
coloured while the server is started and greyed while it is stopped. Exit status 0 passed, 1 failed,
77 skipped (no window support in the program, or a desktop tool missing)."""

import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from apoio import LONG, WINDOW_LIBRARY, Failure, check, copy_program, free_port, wait_until  # noqa: E402,F401
try:
    import xdesktop
except ImportError as e:
    xdesktop = None
    missing_xlib = str(e)

SKIP = 77
CAPTION = "Quorvex Serial Server 24.4.1"
# The simulated scale's weight; PSB1 answers it after the passed-through-zero flag "S" or "N".
WEIGHT = b"15200"


def ask(port, request=b"PSB1", timeout=2.0):
    """One request on a new loopback connection; the reply, or None when nobody answers."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(request)
            reply = s.recv(256)
            # Replies have no terminator: a short quiet spell ends one.
            s.settimeout(0.3)
            while reply:
                try:
                    more = s.recv(256)
                except socket.timeout:
                    break
                if not more:
                    break
                reply += more
            return reply or None
    except OSError:
        return None


def weighs(reply):
    return reply is not None and reply[:1] in (b"S", b"N") and reply[1:] == WEIGHT


def has_window_support(program):
    # A build with the window has its library beside the program; a headless-only one does not.
    return os.path.isfile(os.path.join(os.path.dirname(program), WINDOW_LIBRARY))


def cannot_run(program, simulator, tools=()):
    """Why a desktop test cannot run on this machine with this build, or None."""
    if xdesktop is None:
        return "python3-xlib is not installed (%s)" % missing_xlib
    missing = xdesktop.missing_tools() + [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        return "missing %s (scripts/install-deps.sh --tests installs them)" % ", ".join(missing)
    for path in (program, simulator):
        if not os.access(path, os.X_OK):
            return "%s is not built" % path
    if not has_window_support(program):
        return "%s has no window support" % program
    return None


def settings(port, device, automatic=True):
    """ConfigSerial.ini in the program's own form: automatic start on or off, scale 1 on a serial device."""
    geral = ("[GERAL]\r\nInicializar=%d\r\nPortaHost=%d\r\nExpRegular=\\d\\d\\d\\d\\d+\r\n"
             "TempoLeituraCom=200\r\nNBalanca=1\r\nVisualizarLeituras=0\r\nUtilizaTolerancia=0\r\n"
             "PassaZero=0\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n"
             "PosicaoInicial_BL1=1\r\nTamanhoString_BL1=0\r\nPosicaoInicial_BL2=1\r\nTamanhoString_BL2=0\r\n"
             % (automatic, port))
    return (geral + "[frameConfiguracaoSerialBL1]\r\nPort=%s\r\n" % device).encode("latin-1")


class Session:
    def __init__(self, x, program, simulator, work, automatic=True):
        self.x = x
        self.work = work
        self.process = self.scale = self.out = self.scale_out = None
        self.folder = os.path.join(work, "programa")
        os.makedirs(self.folder)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.binary = copy_program(program, self.folder, window=True)

        self.scale_out = open(os.path.join(work, "simulador.out"), "w+")
        self.scale = subprocess.Popen(
            [simulator, "--serial", os.path.join(self.folder, "balanca"), "--weights", WEIGHT.decode(),
             "--interval-ms", "50"], stdout=self.scale_out, stderr=subprocess.STDOUT)
        device = ""
        deadline = time.monotonic() + LONG
        while "\n" not in device and time.monotonic() < deadline:
            time.sleep(0.05)
            self.scale_out.seek(0)
            device = self.scale_out.read()
        device = device.split("\n")[0].strip()
        check(device, "the scale simulator did not report its device")

        self.port = free_port()
        with open(os.path.join(self.folder, "ConfigSerial.ini"), "wb") as f:
            f.write(settings(self.port, device, automatic))
        with open(os.path.join(self.folder, "krlog.config"), "wb") as f:
            f.write(b"STARTUP.handlers=TKrJsonFileHandler\r\nTKrJsonFileHandler.formatter=TKrJsonTextFormatter\r\n")

        env = dict(x.env, XDG_RUNTIME_DIR=runtime)
        # CTest runs the other tests offscreen; this child is meant for the X display.
        env.pop("QT_QPA_PLATFORM", None)
        self.out = open(os.path.join(work, "programa.out"), "w+")
        self.process = subprocess.Popen([self.binary], cwd=self.folder, env=env,
                                        stdout=self.out, stderr=subprocess.STDOUT)

    def output(self):
        text = ""
        for f in (self.out, self.scale_out):
            if f is not None:
                f.flush()
                f.seek(0)
                lines = f.read().splitlines()
                cut = ["[%d earlier lines]" % (len(lines) - 60)] if len(lines) > 60 else []
                text += "--- %s ---\n%s\n" % (os.path.basename(f.name), "\n".join(cut + lines[-60:]))
        return text

    def diagnose(self):
        """What the screen and the process look like at a failure."""
        if self.process is None:
            return ""
        lines = ["--- at the failure ---",
                 "windows: %s" % [self.x.name_of(w) for w in self.x.top_levels(pid=self.process.pid)],
                 "tray icon: %s" % (self.icon() is not None),
                 "exit status: %s" % self.process.poll()]
        debugger = shutil.which("gdb")
        if self.process.poll() is None and debugger:
            # The main thread first and whole: a long report is cut in its middle.
            result = subprocess.run([debugger, "-batch", "-p", str(self.process.pid), "-ex", "thread apply 1 bt 40",
                                     "-ex", "thread apply all bt 12"], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=120)
            lines += [l for l in result.stdout.splitlines() if l.startswith(("#", "Thread"))]
        return "\n".join(lines) + "\n"

    def close(self):
        for process in (self.process, self.scale):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        for f in (self.out, self.scale_out):
            if f is not None:
                f.close()

    # --- what the user sees -------------------------------------------------------------

    def running(self):
        return self.process.poll() is None

    def main_windows(self):
        return self.x.top_levels(pid=self.process.pid, name=CAPTION)

    def others(self):
        """Viewable top-level windows of the program other than its main window: menus, boxes."""
        return [w for w in self.x.top_levels(pid=self.process.pid) if self.x.name_of(w) != CAPTION]

    def icon(self):
        icons = self.x.tray_icons(self.process.pid)
        return icons[0] if icons else None

    def tray_menu(self, *keys):
        """Opens the icon's menu with a right click and picks an entry with the keyboard."""
        icon = wait_until(self.icon, LONG)
        check(icon, "no tray icon to open the menu on")
        before = set(w.id for w in self.others())
        self.x.click(*self.x.centre(icon), button=3)
        menu = wait_until(lambda: [w for w in self.others() if w.id not in before], LONG)
        check(menu, "the tray menu did not open")
        # The pointer leaves the menu, so no entry stays under it while the keys choose.
        left, top, width, height = self.x.rectangle(menu[0])
        self.x.move(max(0, left - 40), top + height + 40)
        # Entries: Configuración, Parar, Inicializar, Cerrar. Up from a fresh menu (nothing or the
        # first entry selected) lands on the last one, and each further Up goes one entry back.
        self.x.keys(*keys)
        check(wait_until(lambda: not [w for w in menu if self.x.viewable(w)], LONG),
              "the tray menu stayed open")

    def icon_coloured(self, coloured):
        """Waits for the icon to show its coloured picture (server started) or its greyed one."""
        def shows():
            icon = self.icon()
            return icon is not None and (self.x.colour_share(icon) > 0.3) == coloured
        return wait_until(shows, LONG)

    def answers(self):
        """The scale's weight through the server, once its readings have settled; else the last reply."""
        replies = [None]

        def settled():
            replies[0] = ask(self.port)
            return weighs(replies[0])

        wait_until(settled, LONG, step=0.3)
        return replies[0]


def still_running_for(session, seconds):
    """True when the program is still running after the given quiet spell."""
    return not wait_until(lambda: not session.running(), seconds)


def scenario(x, session):
    step = lambda text: print("ok -", text, flush=True)

    # Automatic start: the server answers, the program sits in the tray, no window is mapped.
    reply = session.answers()
    check(weighs(reply), "the automatically started server answers PSB1 with %r" % (reply,))
    icon = wait_until(session.icon, LONG)
    check(icon, "no tray icon after the automatic start")
    check(not session.main_windows(), "the window is mapped after an automatic start")
    check(session.icon_coloured(True), "the tray icon is not coloured with the server started")
    step("automatic start: coloured tray icon, no window mapped, PSB1 answered")

    # A double click on the icon brings the window back and takes the icon away.
    x.double_click(*x.centre(icon))
    windows = wait_until(session.main_windows, LONG)
    check(windows, "the double click on the tray icon did not map the window")
    check(wait_until(lambda: session.icon() is None, LONG), "the tray icon stayed while the window is shown")
    step("double click on the icon: window mapped, icon gone")

    # The title bar's close button, as a window manager reports it: hidden, not ended.
    x.request_close(windows[0])
    check(wait_until(lambda: not session.main_windows(), LONG), "the close request did not hide the window")
    check(wait_until(session.icon, LONG), "no tray icon after closing the window")
    check(session.running(), "the close request ended the program")
    reply = session.answers()
    check(weighs(reply), "PSB1 after the close: %r" % (reply,))
    step("close request: window hidden, icon back, PSB1 answered %r" % reply)

    # A box raised and closed while the window is hidden must not end the program. Stop from the
    # tray, hold the server's port ourselves, start from the tray: the start fails with a box.
    session.tray_menu("Up", "Up", "Up", "Return")  # Parar
    check(wait_until(lambda: ask(session.port, timeout=0.5) is None, LONG), "\"Parar\" left the server answering")
    check(session.icon_coloured(False), "the tray icon is not greyed after \"Parar\"")
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        holder.bind(("127.0.0.1", session.port))
        holder.listen(1)
        session.tray_menu("Up", "Up", "Return")  # Inicializar
        boxes = wait_until(session.others, LONG)
        check(boxes, "the failing start from the tray showed no box")
        box = boxes[0]
        caption = x.name_of(box)
        check(not session.main_windows(), "the failing start mapped the window")
        # No window manager gives the box the keyboard: put the pointer on it and focus it.
        x.move(*x.centre(box))
        x.focus(box)
        x.keys("Return")
        check(wait_until(lambda: not x.viewable(box), LONG), "the box did not close on Return")
        check(still_running_for(session, 3), "the program ended when its box closed with the window hidden")
        check(not session.main_windows(), "closing the box mapped the window")
        check(session.icon_coloured(False), "the tray icon is not there, greyed, after the failed start")
    finally:
        holder.close()
    step("\"Parar\", then a failing \"Inicializar\" from the tray: greyed icon, box %r shown and closed with the window hidden, program still running"
         % caption)

    # Start again from the tray, now that the port is free, then "Cerrar" with the server started.
    session.tray_menu("Up", "Up", "Return")  # Inicializar
    reply = session.answers()
    check(weighs(reply), "PSB1 after the start from the tray: %r" % (reply,))
    check(session.icon_coloured(True), "the tray icon is not coloured after the start from the tray")
    session.tray_menu("Up", "Return")  # Cerrar
    check(wait_until(lambda: not session.running(), LONG), "\"Cerrar\" did not end the program")
    check(session.process.returncode == 0, "exit status %s after \"Cerrar\"" % session.process.returncode)
    logs = glob.glob(os.path.join(session.folder, "log", "STARTUP*.LOG"))
    check(len(logs) == 1, "log files after \"Cerrar\": %s" % logs)
    with open(logs[0], "rb") as f:
        log = f.read()
    check(log.startswith(b"[\r\n{") and log.endswith(b"]"), "the .LOG is not complete: %r" % log[-200:])
    check(b"Iniciando Servidor..." in log, "the .LOG lacks the start record: %r" % log[:300])
    step("\"Inicializar\" from the tray: coloured icon, PSB1 answered; \"Cerrar\": status 0, complete .LOG")


def run(argv, doc, scenario, automatic=True, tray=True, tools=()):
    """Runs scenario(x, session) for the program named on the command line, on a display of its
    own; the exit status of a desktop test."""
    if len(argv) < 2:
        print(doc, file=sys.stderr)
        return 2
    program = os.path.abspath(argv[1])
    simulator = os.path.abspath(argv[2]) if len(argv) > 2 else os.path.join(os.path.dirname(program),
                                                                           "simulador-balanca")
    reason = cannot_run(program, simulator, tools)
    if reason:
        print("skipped:", reason)
        return SKIP

    work = tempfile.mkdtemp(prefix="desktop-e2e-")
    session = None
    try:
        with xdesktop.XSession(tray=tray) as x:
            print("display", x.name, flush=True)
            try:
                session = Session(x, program, simulator, work, automatic)
                scenario(x, session)
            except Failure as e:
                print("FAILED:", e)
                if session is not None:
                    # The programs' own words before the stacks, which a long report may cut.
                    print(session.output() + session.diagnose())
                return 1
            finally:
                if session is not None:
                    session.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(run(sys.argv, __doc__, scenario))
