#!/usr/bin/env bash
# The installed program and its Debian package, checked as a desktop and a package manager
# would: the files in their places, the programs stripped, the manual page rendering, the
# menu entry and the AppStream data valid, the .deb free of lintian warnings, and the
# unpacked program running from its own root.
#
#   tests/packaging_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
version=$("$build/velmora" --version)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
app=com.tarnwick.velmora

# --- cmake --install into a staging root, at a prefix with a blank in it ---------------
prefix="/opt/Velmora Apps"
DESTDIR="$tmp/stage" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$tmp/stage$prefix"
for f in bin/velmora lib/velmora/velmora-desktop lib/velmora/velmora-webview.so "share/applications/$app.desktop" \
         "share/dbus-1/services/$app.service" \
         "share/metainfo/$app.metainfo.xml" "share/icons/hicolor/scalable/apps/$app.svg" \
         share/bash-completion/completions/velmora share/zsh/vendor-completions/_velmora \
         share/fish/vendor_completions.d/velmora.fish share/man/man1/velmora.1.gz \
         share/doc/velmora/copyright share/doc/velmora/changelog.gz; do
  [ -e "$root/$f" ] || fail "not installed: $f"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/$app.png"
  [ "$(file -b "$png" | cut -d, -f2)" = " $size x $size" ] || fail "icon $size: $(file -b "$png")"
done
[ ! -e "$root/lib/velmora/velmora-devserver" ] || fail "the development server was installed"
grep -qx 'Exec="/opt/Velmora Apps/bin/velmora"' "$root/share/applications/$app.desktop" ||
  fail "Exec: $(grep Exec "$root/share/applications/$app.desktop")"
desktop-file-validate "$root/share/applications/$app.desktop" || fail "desktop-file-validate"
# Started by its id over D-Bus (GNOME's portal asks for one): the entry says so, and the
# service of that name starts the same program.
grep -qx 'DBusActivatable=true' "$root/share/applications/$app.desktop" || fail "no DBusActivatable"
[ "$(cat "$root/share/dbus-1/services/$app.service")" = "$(printf '[D-BUS Service]\nName=%s\nExec="%s"' "$app" "/opt/Velmora Apps/bin/velmora")" ] ||
  fail "service: $(cat "$root/share/dbus-1/services/$app.service")"
appstreamcli validate --no-net --pedantic "$root/share/metainfo/$app.metainfo.xml" || fail "appstreamcli validate"
bash -n "$root/share/bash-completion/completions/velmora" || fail "bash completion"
# Stripped whatever the build, with nothing of the compiler's left.
for f in bin/velmora lib/velmora/velmora-desktop lib/velmora/velmora-webview.so; do
  [[ $(file -b "$root/$f") == *", stripped"* ]] || fail "not stripped: $f"
  ! readelf -S -W "$root/$f" | grep -qE ' \.comment | \.note ' || fail "$f keeps .comment or .note"
done
# The manual page renders, and neither groff nor man (as lintian runs it) has a warning.
manpage="$root/share/man/man1/velmora.1.gz"
page=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$manpage") || fail "man -l"
warnings=$(zcat "$manpage" | groff -man -ww -z 2>&1) || fail "groff: $warnings"
[ -z "$warnings" ] || fail "groff: $warnings"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manpage" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings: $warnings"
[[ $page == *"$version"* ]] || fail "manual page: not of $version"
for section in SYNOPSIS VERBS "EXIT STATUS" ENVIRONMENT FILES; do
  grep -qx "$section" <<<"$page" || fail "manual page: no $section"
done
for verb in list status use which doctor add edit rm pin unpin guard invoke tray-click; do
  grep -qE "^ {7}$verb( |\$)" <<<"$page" || fail "manual page: no entry for $verb"
done
echo "installed files: ok"

# --- the Debian package --------------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$tmp/package" >/dev/null) || fail "cpack"
deb=$(ls "$tmp"/package/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in libcurl4 libsodium23 libarchive13 'git (>= 1:2.30)' libgtk-3-0 libwebkit2gtk-4.1-0 libc6; do
  [[ $depends == *"$d"* ]] || fail "Depends lacks $d"
done
# The tray icon is exported over D-Bus by the program itself.
[[ $depends != *ayatana* && $depends != *dbusmenu* ]] || fail "Depends names a tray library"
# No postinst or postrm: nothing in the package needs ldconfig (the web view module is the
# window program's own).
[ -z "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'post|pre')" ] || fail "the package has maintainer scripts"
lintian --fail-on warning --display-info --tag-display-limit 0 "$deb" | tee "$tmp/lintian" ||
  fail "lintian reports warnings"
# Debian's hardening flags are the release build's; the sanitizer build has its own runtime.
if ! grep -qE '^(VELMORA_SANITIZE:BOOL=ON|CMAKE_BUILD_TYPE:STRING=Debug)$' "$build/CMakeCache.txt"; then
  ! grep -E 'hardening-|unneeded-section' "$tmp/lintian" || fail "lintian: the release build is not hardened"
fi

dpkg -x "$deb" "$tmp/root"
[ "$(grep '^Exec=' "$tmp/root/usr/share/applications/$app.desktop")" = "Exec=/usr/bin/velmora" ] || fail "package Exec"
[ "$(grep '^Exec=' "$tmp/root/usr/share/dbus-1/services/$app.service")" = "Exec=/usr/bin/velmora" ] || fail "package service Exec"
[ "$("$tmp/root/usr/bin/velmora" --version)" = "$version" ] || fail "velmora --version from the package"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
git config --global user.name "Ada Lovelace"
git config --global user.email ada@example.com
status=$("$tmp/root/usr/bin/velmora" status) || fail "velmora status from the package"
[[ $status == *"Ada Lovelace"* ]] || fail "velmora status: $status"
echo "package: ok ($(du -h "$deb" | cut -f1))"
