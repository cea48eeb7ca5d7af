#!/usr/bin/python3
"""Install test of the menu entry and icon.

usage: desktop_install.py BUILD_DIR

Installs the build twice into a temporary folder: once per user (a program folder under $HOME)
and once as a system install to /opt/servidor-serial under DESTDIR. Each time the menu entry and
the icon must land in the share folder the freedesktop menu reads, not in the program folder,
and the entry must run the program in its installed folder. Exit status 0 passed, 1 failed,
77 skipped (the build has no desktop install rules)."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from apoio import WINDOW_LIBRARY, Failure, check  # noqa: E402

SKIP = 77
ENTRY = "applications/servidor-serial.desktop"
ICON = "icons/hicolor/scalable/apps/servidor-serial.svg"


def entry_fields(path):
    fields = {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    check(lines and lines[0] == "[Desktop Entry]", "%s does not start with [Desktop Entry]" % path)
    for line in lines[1:]:
        if line and not line.startswith("#"):
            key, _, value = line.partition("=")
            check(key not in fields, "%s repeats %s" % (path, key))
            fields[key] = value
    return fields


def install(build, prefix, env):
    result = subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    check(result.returncode == 0, "cmake --install failed:\n" + result.stdout)


def check_installed(share, program_folder, root=""):
    entry = os.path.join(root + share, ENTRY)
    check(os.path.isfile(entry), "no menu entry at %s" % entry)
    check(os.path.isfile(os.path.join(root + share, ICON)), "no scalable icon under %s" % (root + share))
    fields = entry_fields(entry)
    expected = {
        "Type": "Application",
        "Exec": '"%s/servidor-serial"' % program_folder,
        "Path": program_folder,
        "Icon": "servidor-serial",
        "Terminal": "false",
    }
    for key, value in expected.items():
        check(fields.get(key) == value, "%s: %s=%r, expected %r" % (entry, key, fields.get(key), value))
    check(fields.get("Name") and fields.get("Categories"), "%s lacks Name or Categories" % entry)
    for name in ("servidor-serial", WINDOW_LIBRARY):
        check(os.path.isfile(root + program_folder + "/" + name), "%s is not in %s" % (name, program_folder))
    # The service unit names the folder installed to, also when the prefix came at install time.
    with open(root + program_folder + "/servidor-serial.service", encoding="utf-8") as f:
        unit = f.read()
    for line in ("WorkingDirectory=%s" % program_folder, "ExecStart=%s/servidor-serial --headless" % program_folder,
                 "ReadWritePaths=%s" % program_folder):
        check(line in unit.splitlines(), "the unit lacks %r" % line)
    for name in os.listdir(root + program_folder):
        check(not name.endswith(".desktop"), "a menu entry inside the program folder: %s" % name)
    validator = shutil.which("desktop-file-validate")
    if validator:
        result = subprocess.run([validator, entry], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(result.returncode == 0 and "error" not in result.stdout, result.stdout)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(argv[1])
    with open(os.path.join(build, "cmake_install.cmake"), encoding="utf-8") as f:
        if "servidor-serial.desktop" not in f.read():
            print("skipped: %s has no desktop install rules" % build)
            return SKIP
    work = tempfile.mkdtemp(prefix="desktop-install-")
    try:
        home = os.path.join(work, "home")
        env = dict(os.environ, HOME=home)
        env.pop("DESTDIR", None)

        # Per user: the program folder under $HOME, the menu entry under ~/.local/share.
        install(build, os.path.join(home, "servidor-serial"), env)
        check_installed(os.path.join(home, ".local", "share"), os.path.join(home, "servidor-serial"))
        print("ok - per-user install: entry and icon under ~/.local/share")

        # System: /opt/servidor-serial, the menu entry under /usr/local/share, all inside DESTDIR.
        root = os.path.join(work, "root")
        install(build, "/opt/servidor-serial", dict(env, DESTDIR=root))
        check_installed("/usr/local/share", "/opt/servidor-serial", root)
        print("ok - system install: entry and icon under /usr/local/share, Exec in /opt/servidor-serial")
    except Failure as e:
        print("FAILED:", e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
