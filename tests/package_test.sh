#!/usr/bin/env bash
# Builds the Debian package, has lintian find nothing wrong with it, unpacks
# it into a scratch root and uses what it installs: the desktop entry and
# manual pages, English and Japanese, check cleanly, the operator's guide has
# every picture it shows, every part that shows a version shows the
# project's, and kx7-cal,
# started by its desktop entry in an X server, runs a connection check
# against the installed kx7-sim and quits from its button.
#   package_test.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package") >/dev/null
deb=$(ls "$work"/package/kx7-cal_*_*.deb)
# Lintian warns when run as root; that line is about the run, not the package.
lintian --fail-on error,warning "$deb" 2> >(grep -v 'root privileges' >&2) ||
    fail "lintian objects to the package"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 fonts-ipafont-gothic qt6-qpa-plugins; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
# Without it the tool cannot start on a Wayland session that has no X server.
[[ $(dpkg-deb -f "$deb" Recommends) == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland"
[ "$(dpkg-deb -f "$deb" Section)" = electronics ] || fail "wrong section"
root=$work/root
dpkg-deb -x "$deb" "$root"

desktop-file-validate "$root/usr/share/applications/kx7-cal.desktop" || fail "desktop entry"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/kx7-cal.svg" ] || fail "no icon"
[ -f "$root/usr/share/doc/kx7-cal/99-kx7-usb-serial.rules" ] || fail "no udev example"
# The package states the same licence terms as the source.
terms=$(sed -n '/^License: Expat$/,$p' "$root/usr/share/doc/kx7-cal/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[ "$terms" = "$(tail -n +5 "$source/LICENSE")" ] || fail "copyright's terms differ from LICENSE: $terms"
[[ $(zcat "$root/usr/share/doc/kx7-cal/changelog.gz" | head -n 1) == "kx7-cal ($version) "* ]] ||
    fail "the changelog's latest entry is not of version $version"
for page in kx7-cal kx7-sim; do
    for manual in "$root/usr/share/man/man1/$page.1.gz" "$root/usr/share/man/ja/man1/$page.1.gz"; do
        [ -f "$manual" ] || fail "no $manual"
        warnings=$(zcat "$manual" | groff -k -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "$manual: $warnings"
        heading=$(zcat "$manual" | sed -n '/^\.TH /p')
        [[ $heading == *"\"kx7-cal $version\""* ]] || fail "$manual is not of version $version: $heading"
    done
    # What `man -L ja` shows is the Japanese page, and the English one stays
    # the default.
    [[ $(MANPATH=$root/usr/share/man man -L ja "$page" 2>&1) == *"名前"*"$page - "* ]] ||
        fail "man -L ja $page does not show the Japanese page"
    [[ $(MANPATH=$root/usr/share/man LC_ALL=C.UTF-8 man "$page" 2>&1) == *"NAME"*"$page - "* ]] ||
        fail "man $page does not show the English page"
done
# The operator's guide, of this version, and every picture that it shows: a
# PNG of at least the window's size (488 x 358) beside it.
doc=$root/usr/share/doc/kx7-cal
[ -f "$doc/guide.html" ] || fail "no guide.html"
grep -q "kx7-cal $version 用" "$doc/guide.html" || fail "the guide is not of version $version"
pictures=$(grep -o '<img src="[^"]*"' "$doc/guide.html" | sed 's/^<img src="//; s/"$//')
[ "$(wc -w <<<"$pictures")" -ge 5 ] || fail "the guide shows too few pictures: $pictures"
for picture in $pictures; do
    kind=$(file -b "$doc/$picture")
    [[ $kind =~ ^PNG\ image\ data,\ ([0-9]+)\ x\ ([0-9]+), ]] || fail "$picture: $kind"
    ((BASH_REMATCH[1] >= 488 && BASH_REMATCH[2] >= 358)) || fail "$picture is smaller than the window: $kind"
done
shown=$("$root/usr/bin/kx7-sim" --version) || fail "kx7-sim --version ended with $?"
[ "$shown" = "kx7-sim $version" ] || fail "kx7-sim --version shows \"$shown\", not $version"

# A busy machine may take many seconds to start a program: the waits for
# something that must come are long, and the steps that are not the
# subject run again when the machine let the unit's reply come late.
exec 3< <(Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>&1 2>/dev/null)
pids+=($!)
read -r -t 60 display <&3 || fail "Xvfb did not start"
export DISPLAY=:$display

mkdir -m 700 "$work/ports" "$work/run"
"$root/usr/bin/kx7-sim" --com 3 --dir "$work/ports" --cal-ms 100 >"$work/sim.log" &
pids+=($!)
for _ in $(seq 600); do [ -e "$work/ports/com3" ] && break; sleep 0.1; done
[ -e "$work/ports/com3" ] || fail "the simulated unit did not start"

exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/kx7-cal.desktop")
PATH=$root/usr/bin:$PATH KX7_COM_DIR=$work/ports XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb $exec_line &
tool=$!
pids+=($tool)
window=$(timeout 60 xdotool search --sync --onlyvisible --name 'KX7 設定/校正プログラム' | head -n 1) ||
    fail "no window"
eval "$(xdotool getwindowgeometry --shell "$window")"
click() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1; }

# The unit answers normally: only a reply that came after its 50 ms limit
# stops the check before "D?", with the box of a failed identification or
# without; the box is answered and the check run again.
checks() { grep -c 'D?' "$work/sim.log" || true; }
for _ in 1 2 3 4 5; do
    click $((380 + 37)) $((272 + 12))  # 接続確認
    box=
    for _ in $(seq 200); do
        [ "$(checks)" -gt 0 ] && break
        box=$(xdotool search --onlyvisible --name '^KX7 Cal$' 2>/dev/null | head -n 1) && [ -n "$box" ] && break
        sleep 0.1
    done
    [ "$(checks)" -gt 0 ] && break
    [ -n "$box" ] && xdotool windowfocus --sync "$box" key Return
    sleep 1
done
[ "$(checks)" -gt 0 ] || fail "the simulated unit saw no connection check: $(cat "$work/sim.log")"
sleep 0.3
click $((380 + 37)) $((304 + 12))  # 終了
for _ in $(seq 100); do kill -0 "$tool" 2>/dev/null || break; sleep 0.05; done
wait "$tool" || fail "kx7-cal ended with $?"
echo "package_test: $(basename "$deb") installs and runs"
