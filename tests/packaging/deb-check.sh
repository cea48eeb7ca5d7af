#!/usr/bin/env bash
# Builds the Debian package from a build folder into a temporary folder and checks what it
# holds: name, control fields, paths, the unit and the menu entry as installed, and the
# maintainer scripts. Needs the build's programs built; needs no root.
#   deb-check.sh BUILD_DIR VERSION [CPACK]
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
cpack=${3:-cpack}
dir=/opt/servidor-serial

fail() { echo "FAILED: $*"; exit 1; }
ok() { echo "ok - $*"; }

for program in servidor-serial simulador-balanca servidor-serial-janela.so; do
  [ -f "$build/$program" ] || fail "$build/$program is not built; build it before packing"
done
command -v dpkg-deb >/dev/null || fail "dpkg-deb is missing"
arch=$(dpkg --print-architecture)

work=$(mktemp -d "${TMPDIR:-/tmp}/deb-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Into the temporary folder, staging included: the build folder stays as it was.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"; fail "cpack -G DEB failed"
fi
deb=$work/out/servidor-serial_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/out"; fail "no $(basename "$deb")"; }
ok "cpack made $(basename "$deb")"

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = servidor-serial ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), expected $arch"
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty"
for needed in passwd libqt6core6 libqt6serialport6; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
    fail "Depends lacks $needed: $depends"
done
for name in Maintainer Section Description; do
  [ -n "$(field $name)" ] || fail "$name is empty"
done
ok "control: servidor-serial $version $arch, Depends: $depends"

# Paths: the program folder, the unit where Debian keeps packaged units, the menu entry and
# icon under /usr/share; nothing else, nothing under /usr/local, all root's.
dpkg-deb --contents "$deb" >"$work/contents"
mode_of() { awk -v p="./$1" '$6 == p { print $1 }' "$work/contents"; }
while read -r mode path; do
  [ "$(mode_of "$path")" = "$mode" ] || fail "$path: '$(mode_of "$path")', expected $mode"
done <<EOF
-rwxr-xr-x ${dir#/}/servidor-serial
-rw-r--r-- ${dir#/}/servidor-serial-janela.so
-rwxr-xr-x ${dir#/}/simulador-balanca
-rwxr-xr-x ${dir#/}/install-service.sh
-rw-r--r-- ${dir#/}/krlog.config.example
-rw-r--r-- ${dir#/}/ConfigSerial.ini.example
-rw-r--r-- usr/lib/systemd/system/servidor-serial.service
-rw-r--r-- usr/share/applications/servidor-serial.desktop
-rw-r--r-- usr/share/icons/hicolor/scalable/apps/servidor-serial.svg
EOF
stray=$(awk '$1 !~ /^d/ { print $6 }' "$work/contents" | grep -Ev \
  "^\./(${dir#/}/[^/]+|usr/lib/systemd/system/servidor-serial\.service|usr/share/applications/servidor-serial\.desktop|usr/share/icons/hicolor/[^/]+/apps/servidor-serial\.(svg|png))$" || true)
[ -z "$stray" ] || fail "unexpected files in the package: $stray"
if grep -E '\.(service|desktop)$' <(awk '{ print $6 }' "$work/contents") | grep -q "^\./${dir#/}/"; then
  fail "a unit or menu entry inside the program folder"
fi
notroot=$(awk '$2 != "root/root" { print $6 }' "$work/contents")
[ -z "$notroot" ] || fail "not owned by root: $notroot"
ok "paths under $dir, /usr/lib/systemd/system and /usr/share, all root's"

# The unit and the menu entry name the program folder, never the staging folder.
dpkg-deb -x "$deb" "$work/root"
unit=$work/root/usr/lib/systemd/system/servidor-serial.service
entry=$work/root/usr/share/applications/servidor-serial.desktop
while read -r file line; do
  grep -qxF "$line" "$file" || fail "$(basename "$file") lacks '$line'"
done <<EOF
$unit WorkingDirectory=$dir
$unit ExecStart=$dir/servidor-serial --headless
$unit ReadWritePaths=$dir
$entry Exec="$dir/servidor-serial"
$entry Path=$dir
EOF
if grep -lF -e _CPack_Packages -e "$work" -e "$build" "$unit" "$entry" "$work/root/$dir/install-service.sh"; then
  fail "a staging or build path in the files above"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the menu entry"
fi
"$work/root/$dir/servidor-serial" --version | grep -qxF "servidor-serial $version" ||
  fail "the packed program does not answer --version with servidor-serial $version"
ok "unit and menu entry name $dir; the packed program runs"

# Maintainer scripts: there, executable, valid sh.
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -f "$work/control/$script" ] || fail "no $script"
  [ -x "$work/control/$script" ] || fail "$script is not executable"
  sh -n "$work/control/$script" || fail "$script is not valid sh"
  if command -v shellcheck >/dev/null; then
    shellcheck -s sh "$work/control/$script" || fail "shellcheck: $script"
  fi
done
ok "maintainer scripts postinst, prerm, postrm: executable, valid sh"

# The next steps after a first install, and only then: postinst run with every command that
# would change the system replaced by a stand-in that does nothing.
mkdir "$work/stubs"
for command in getent groupadd useradd usermod chown chmod mkdir systemctl; do
  printf '#!/bin/sh\nexit 0\n' >"$work/stubs/$command"
  chmod +x "$work/stubs/$command"
done
PATH="$work/stubs:$PATH" sh "$work/control/postinst" configure "" >"$work/first" 2>&1 ||
  { cat "$work/first"; fail "postinst configure failed"; }
# Settings kept from an earlier install on this machine are named instead of copied.
copy="sudo install -m 0664 -o root -g servidor-serial $dir/ConfigSerial.ini.example $dir/ConfigSerial.ini"
[ ! -e "$dir/ConfigSerial.ini" ] || copy="the settings kept from an earlier install are $dir/ConfigSerial.ini"
for line in \
  "$copy" \
  "sudo -e $dir/ConfigSerial.ini" \
  "cd $dir && sudo -u servidor-serial ./servidor-serial --check" \
  "cd $dir && sudo -u servidor-serial ./servidor-serial --probe 1" \
  "sudo systemctl enable --now servidor-serial"; do
  grep -qF -- "$line" "$work/first" || { cat "$work/first"; fail "no next step '$line' after a first install"; }
done
PATH="$work/stubs:$PATH" sh "$work/control/postinst" configure "$version" >"$work/upgrade" 2>"$work/upgrade.err" ||
  { cat "$work/upgrade" "$work/upgrade.err"; fail "postinst configure $version failed"; }
[ ! -s "$work/upgrade" ] || { cat "$work/upgrade"; fail "postinst printed the next steps on an upgrade"; }
ok "postinst prints the next steps after a first install, nothing on an upgrade"
