#!/usr/bin/env bash
# The installed program as a desktop sees it: `cmake --install` into a staging
# folder lays out the expected tree; the desktop entry and the AppStream data
# pass their validators; the AppStream releases and the package's changelog
# carry the versions and dates of NEWS.md; the man page names every command
# the program knows; CPack builds a .deb with the expected control fields and
# contents that lintian accepts; the staged program starts on its own Xvfb with a fresh HOME,
# keeps its data under $XDG_DATA_HOME/sorvane, shows the desktop's window
# class and closes cleanly; two users (two runtime folders) run side by side
# while one user's second copy is refused.
set -euo pipefail

build="$1"
version="$2"
source="$3"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
id="app.sorvane.Sorvane"

# --- the staged tree ----------------------------------------------------------
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
expected="usr/bin/sorvane
usr/share/applications/$id.desktop"
for size in 128 16 24 256 32 48 64; do
  expected+=$'\n'"usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
expected+="
usr/share/doc/sorvane/changelog.gz
usr/share/doc/sorvane/copyright
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/sorvane.1.gz
usr/share/metainfo/$id.metainfo.xml"
actual="$(cd "$work/stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ "$actual" = "$(echo "$expected" | LC_ALL=C sort)" ] || fail "installed files differ:"$'\n'"$actual"
for size in 16 48 256; do
  file "$work/stage/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size" ||
    fail "icon $size is not a ${size}px PNG"
done

# --- validators: errors and warnings fail, hints are fine ------------------------
desktop_report="$(desktop-file-validate "$work/stage/usr/share/applications/$id.desktop" 2>&1 || true)"
if echo "$desktop_report" | grep -Eq ": (error|warning):"; then fail "desktop-file-validate: $desktop_report"; fi
appstreamcli validate --no-net "$work/stage/usr/share/metainfo/$id.metainfo.xml" >"$work/as.txt" 2>&1 ||
  fail "appstreamcli: $(cat "$work/as.txt")"
if grep -Eq "^(E|W):" "$work/as.txt"; then fail "appstreamcli: $(cat "$work/as.txt")"; fi

# --- versions: NEWS.md, AppStream, the changelog and the man page agree ---------
# "VERSION DATE" lines, newest first.
news_versions="$(sed -n 's/^## \([0-9][^ ]*\) — \([0-9-]*\)$/\1 \2/p' "$source/NEWS.md")"
[ -n "$news_versions" ] || fail "NEWS.md has no \"## VERSION — DATE\" section"
[ "$(head -n1 <<<"$news_versions" | cut -d' ' -f1)" = "$version" ] ||
  fail "the newest version in NEWS.md is not $version"
appstream_versions="$(grep -o '<release version="[^"]*" date="[^"]*"' "$work/stage/usr/share/metainfo/$id.metainfo.xml" |
  sed 's/<release version="\([^"]*\)" date="\([^"]*\)"/\1 \2/')"
[ "$appstream_versions" = "$news_versions" ] ||
  fail "AppStream releases differ from NEWS.md:"$'\n'"$appstream_versions"$'\n'"---"$'\n'"$news_versions"
changelog_versions="$(zcat "$work/stage/usr/share/doc/sorvane/changelog.gz" | sed -n 's/^sorvane (\([^)]*\)) .*/\1/p')"
[ "$changelog_versions" = "$(cut -d' ' -f1 <<<"$news_versions")" ] ||
  fail "the changelog's versions differ from NEWS.md: $changelog_versions"
man_page="$(zcat "$work/stage/usr/share/man/man1/sorvane.1.gz")"
newest_date="$(head -n1 <<<"$news_versions" | cut -d' ' -f2)"
grep -q "^\.TH SORVANE 1 \"$newest_date\" \"Sorvane $version\"" <<<"$man_page" ||
  fail "the man page does not name version $version of $newest_date"
# Every command of the program's --help is in the man page's synopsis.
commands="$(QT_QPA_PLATFORM=offscreen "$build/sorvane" --help | sed -n 's/^  sorvane \([a-z-]*\).*/\1/p')"
[ "$(wc -l <<<"$commands")" -ge 5 ] || fail "--help lists too few commands: $commands"
for command in $commands; do
  synopsis=".B sorvane $(sed 's/-/\\-/g' <<<"$command")"  # roff writes a hyphen as \-
  grep -qxF -- "$synopsis" <<<"$man_page" || fail "the man page's synopsis lacks $command"
done

# --- the .deb -------------------------------------------------------------------
cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >"$work/cpack.txt" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.txt")"
deb="$(ls "$work"/deb/sorvane_*.deb)"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "sorvane" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = "graphics" ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
for dependency in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libyaml-cpp; do
  field Depends | grep -q "$dependency" || fail "Depends lacks $dependency: $(field Depends)"
done
contents="$(dpkg-deb -c "$deb")"
for path in ./usr/bin/sorvane "./usr/share/applications/$id.desktop" "./usr/share/metainfo/$id.metainfo.xml" \
            "./usr/share/icons/hicolor/256x256/apps/$id.png" ./usr/share/man/man1/sorvane.1.gz \
            ./usr/share/doc/sorvane/copyright ./usr/share/doc/sorvane/changelog.gz; do
  echo "$contents" | grep -q " $path\$" || fail "the .deb lacks $path"
done
# Debian's own checker: no error and no warning.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps installs it)"
lintian --no-cfg --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || fail "lintian: $(cat "$work/lintian.txt")"
if grep -Eq "^[EW]: " "$work/lintian.txt"; then fail "lintian: $(cat "$work/lintian.txt")"; fi

# --- the staged program on its own display ----------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
[ "$DISPLAY" != ":" ] || fail "Xvfb did not start"

# One user: a fresh HOME, its own data and runtime folders, English chosen before.
start_copy() {  # user-folder runtime-folder
  mkdir -p "$1/data/sorvane" "$2"
  chmod 700 "$2"
  [ -f "$1/data/sorvane/settings.json" ] || echo '{"language": "en"}' >"$1/data/sorvane/settings.json"
  # One temporary folder for everyone, as on a real machine: only the runtime folders differ.
  mkdir -p "$work/tmp"
  env -u PROMPTS_JSON_PATH HOME="$1" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" \
      XDG_RUNTIME_DIR="$2" TMPDIR="$work/tmp" "$work/stage/usr/bin/sorvane" >/dev/null 2>&1 &
  pids+=($!)
  last_pid=$!
}
windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
wait_windows() {  # title-pattern count
  for _ in $(seq 150); do [ "$(windows "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  fail "expected $2 windows named $1, saw $(windows "$1")"
}
main_title='^Sorvane  v1\.00$'

start_copy "$work/alice" "$work/run-alice"
alice=$last_pid
wait_windows "$main_title" 1
window="$(xdotool search --onlyvisible --name "$main_title" | head -n1)"
# The desktop matches the window to its entry by the class (the second name).
wm_class="$(sed -n 's/^StartupWMClass=//p' "$work/stage/usr/share/applications/$id.desktop")"
[ -n "$wm_class" ] || fail "the desktop entry has no StartupWMClass"
xprop -id "$window" WM_CLASS | grep -q ", \"$wm_class\"\$" || fail "WM_CLASS: $(xprop -id "$window" WM_CLASS)"
[ -d "$work/alice/data/sorvane/images" ] || fail "the data folder is not under XDG_DATA_HOME"
[ -e "$work/run-alice/sorvane.lock" ] || fail "the lock is not in the runtime folder"

# A second user beside the first, then the first user's second copy, refused.
start_copy "$work/bob" "$work/run-bob"
bob=$last_pid
wait_windows "$main_title" 2
start_copy "$work/alice" "$work/run-alice"
refused=$last_pid
wait_windows '^Already running$' 1
[ "$(windows "$main_title")" -eq 2 ] || fail "the refused copy opened a main window"
kill "$refused"

for pid in "$alice" "$bob"; do
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with status $status after SIGTERM"
done
[ -f "$work/alice/data/sorvane/prompts.json" ] || fail "no prompts.json under XDG_DATA_HOME"
[ -f "$work/bob/data/sorvane/prompts.json" ] || fail "the second user's library was not saved"
[ "$(ls "$work/stage/usr/bin")" = "sorvane" ] || fail "something was written beside the installed program"
echo "install checks passed"
