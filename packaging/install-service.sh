#!/usr/bin/env bash
# Creates the service user, lets it write the program folder and enables the headless service.
# Run as root after `cmake --install build` (default folder /opt/servidor-serial).
#
# The folder and the program files stay root's; the folder belongs to the group servidor-serial
# (setgid, group-writable), so the settings saves, which replace ConfigSerial.ini inside it, and
# log/ work for the service user and for desktop users added to that group.
set -euo pipefail
dir=${1:-/opt/servidor-serial}
id servidor-serial >/dev/null 2>&1 ||
  useradd --system --user-group --home-dir "$dir" --no-create-home --shell /usr/sbin/nologin servidor-serial
usermod -a -G dialout servidor-serial
chown root:servidor-serial "$dir"
chmod 2775 "$dir"
mkdir -p "$dir/log"
chown root:servidor-serial "$dir/log"
chmod 2775 "$dir/log"
for f in ConfigSerial.ini krlog.config; do
  if [ -e "$dir/$f" ]; then
    chown root:servidor-serial "$dir/$f"
    chmod 0664 "$dir/$f"
  fi
done
install -m 0644 "$dir/servidor-serial.service" /etc/systemd/system/servidor-serial.service
systemctl daemon-reload
systemctl enable --now servidor-serial.service
