#!/usr/bin/env bash
# Creates the service user, lets it write the program folder and enables the headless service.
# Run as root after `cmake --install build` (default folder /opt/servidor-serial), or after
# installing the Debian package, whose unit is already the system's.
#
# The folder and the program files stay root's; the folder belongs to the group servidor-serial
# (setgid, group-writable), so the settings saves, which replace ConfigSerial.ini inside it, and
# log/ work for the service user and for desktop users added to that group.
set -euo pipefail
dir=${1:-/opt/servidor-serial}
# The group may exist already (desktop users given the folder): make it first, then the user.
getent group servidor-serial >/dev/null || groupadd --system servidor-serial
id servidor-serial >/dev/null 2>&1 ||
  useradd --system --gid servidor-serial --home-dir "$dir" --no-create-home --shell /usr/sbin/nologin servidor-serial
usermod -a -G dialout servidor-serial
chown root:servidor-serial "$dir"
chmod 2775 "$dir"
# The service user may write the folder: a symbolic link there is never followed by chown/chmod.
if [ -L "$dir/log" ]; then
  echo "install-service.sh: $dir/log is a symbolic link; make it a folder" >&2
  exit 1
fi
mkdir -p "$dir/log"
chown root:servidor-serial "$dir/log"
chmod 2775 "$dir/log"
for f in ConfigSerial.ini krlog.config; do
  if [ -f "$dir/$f" ] && [ ! -L "$dir/$f" ]; then
    chown root:servidor-serial "$dir/$f"
    chmod 0664 "$dir/$f"
  fi
done
# `cmake --install` leaves the unit in the program folder; the package installs it as the system's.
if [ -f "$dir/servidor-serial.service" ]; then
  install -m 0644 "$dir/servidor-serial.service" /etc/systemd/system/servidor-serial.service
elif [ ! -f /usr/lib/systemd/system/servidor-serial.service ]; then
  echo "install-service.sh: no servidor-serial.service in $dir nor in /usr/lib/systemd/system" >&2
  exit 1
fi
systemctl daemon-reload
systemctl enable --now servidor-serial.service
