#!/usr/bin/env bash
# The Debian package as a technician meets it. It is built, and lintian has
# nothing to say about it, not even an informational or pedantic tag.
# Unpacked, its desktop entry, AppStream metainfo, icons, manual pages
# (English and Japanese) and operator's guide check cleanly, and every part
# that shows a version shows the project's. Then, in a clean Debian 12 root
# (debootstrap): `apt-get install ./kx7-cal_VERSION_ARCH.deb`; an operator
# in the group dialout starts kx7-cal by its desktop entry on an X server
# and checks the connection to kx7-sim on a line that only dialout may
# open (a user outside it gets nothing through); a later version installs
# over the running tool, which then quits cleanly, and the new one works;
# and after `apt-get purge` nothing of the package is left in /etc, /usr or
# /var.
#   package_test.sh BUILD_FOLDER
# The root is kept in BUILD_FOLDER/debian-12: the base system, the
# downloaded archives, and the package's dependencies as a layer of their
# own (made again when they change), under a fresh overlay for each run.
# Making it needs root's rights (debootstrap, mount, chroot; sudo when not
# root) and, the first time, the Debian mirror.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
mounted=()
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
# Whatever runs in a root at or below `folder` was started there by this test (a
# package's script may leave a daemon behind): killed, and waited for, as a
# root cannot be unmounted while a process is in it.
stop_processes_in() {
    local folder=$1 process left in
    for _ in $(seq 100); do
        left=
        for process in /proc/[0-9]*; do
            in=$("${sudo[@]}" readlink "$process/root" 2>/dev/null) || continue
            [[ $in == "$folder" || $in == "$folder"/* ]] || continue
            "${sudo[@]}" kill -9 "${process#/proc/}" 2>/dev/null && left=yes
        done
        [ -n "$left" ] || return 0
        sleep 0.1
    done
}
cleanup() {
    for pid in "${pids[@]}"; do "${sudo[@]}" kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    stop_processes_in "$work"
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do "${sudo[@]}" umount -R "${mounted[i]}" 2>/dev/null || true; done
    # Never into a mount left behind: the archives are bound in from the
    # build folder.
    "${sudo[@]}" rm -rf --one-file-system "$work"
}
trap cleanup EXIT
fail() { echo "package_test: $*" >&2; exit 1; }
started=$SECONDS
took() { echo "package_test: $1 took $((SECONDS - started)) s"; started=$SECONDS; }

(cd "$build" && cpack -G DEB -B "$work/package") >/dev/null
deb=$(ls "$work"/package/kx7-cal_*_*.deb)
lintian -I --pedantic "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
# Lintian warns when run as root; that line is about the run, not the package.
said=$(grep -v 'root privileges' "$work/lintian.log") || true
[ -z "$said" ] || fail "lintian: $said"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 fonts-ipafont-gothic qt6-qpa-plugins; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
# Without the first the tool cannot start on a Wayland session that has no
# X server; the second has Qt's own texts in the session's language.
for wanted in qt6-wayland qt6-translations-l10n; do
    [[ $(dpkg-deb -f "$deb" Recommends) == *"$wanted"* ]] || fail "Recommends lacks $wanted"
done
[ "$(dpkg-deb -f "$deb" Section)" = electronics ] || fail "wrong section"
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
took "building and linting the package"

entry=$unpacked/usr/share/applications/kx7-cal.desktop
desktop-file-validate "$entry" || fail "desktop entry"
for key in 'Comment\[ja\]' 'GenericName\[ja\]'; do
    grep -q "^$key=.*[^ -~]" "$entry" || fail "the desktop entry has no Japanese $key"
done
[ -f "$unpacked/usr/share/icons/hicolor/scalable/apps/kx7-cal.svg" ] || fail "no icon"
# The system's port folder comes empty, root's and closed to others.
[ "$(stat -c %a "$unpacked/etc/kx7-cal/ports")" = 755 ] || fail "the system port folder is not 755"
[ -z "$(ls -A "$unpacked/etc/kx7-cal/ports")" ] || fail "the system port folder is not empty"
for size in 16 24 32 48 64 128 256; do
    icon=$unpacked/usr/share/icons/hicolor/${size}x$size/apps/kx7-cal.png
    [[ $(file -b "$icon") == "PNG image data, $size x $size, "* ]] || fail "$icon: $(file -b "$icon")"
done
metainfo=$(ls "$unpacked"/usr/share/metainfo/*.metainfo.xml)
# The screenshot's address is not fetched: the project has no web host.
appstreamcli validate-tree --pedantic --no-net "$unpacked" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli: $(cat "$work/appstream.log")"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
grep -q '<launchable type="desktop-id">kx7-cal.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not name the desktop entry"
[[ $(grep -o '<image>[^<]*</image>' "$metainfo") == *"/guide-connected.png</image>" ]] ||
    fail "the metainfo's screenshot is not the guide's picture"
[ -f "$unpacked/usr/share/doc/kx7-cal/99-kx7-usb-serial.rules" ] || fail "no udev example"
# The package states the same licence terms as the source.
terms=$(sed -n '/^License: Expat$/,$p' "$unpacked/usr/share/doc/kx7-cal/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[ "$terms" = "$(tail -n +5 "$source/LICENSE")" ] || fail "copyright's terms differ from LICENSE: $terms"
[[ $(zcat "$unpacked/usr/share/doc/kx7-cal/changelog.gz" | head -n 1) == "kx7-cal ($version) "* ]] ||
    fail "the changelog's latest entry is not of version $version"
for page in kx7-cal kx7-sim; do
    for manual in "$unpacked/usr/share/man/man1/$page.1.gz" "$unpacked/usr/share/man/ja/man1/$page.1.gz"; do
        [ -f "$manual" ] || fail "no $manual"
        warnings=$(zcat "$manual" | groff -k -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "$manual: $warnings"
        heading=$(zcat "$manual" | sed -n '/^\.TH /p')
        [[ $heading == *"\"kx7-cal $version\""* ]] || fail "$manual is not of version $version: $heading"
    done
    # What `man -L ja` shows is the Japanese page, and the English one stays
    # the default.
    [[ $(MANPATH=$unpacked/usr/share/man man -L ja "$page" 2>&1) == *"名前"*"$page - "* ]] ||
        fail "man -L ja $page does not show the Japanese page"
    [[ $(MANPATH=$unpacked/usr/share/man LC_ALL=C.UTF-8 man "$page" 2>&1) == *"NAME"*"$page - "* ]] ||
        fail "man $page does not show the English page"
done
# The operator's guide, of this version, and every picture that it shows: a
# PNG of at least the window's size (488 x 358) beside it.
doc=$unpacked/usr/share/doc/kx7-cal
[ -f "$doc/guide.html" ] || fail "no guide.html"
grep -q "kx7-cal $version 用" "$doc/guide.html" || fail "the guide is not of version $version"
pictures=$(grep -o '<img src="[^"]*"' "$doc/guide.html" | sed 's/^<img src="//; s/"$//')
[ "$(wc -w <<<"$pictures")" -ge 5 ] || fail "the guide shows too few pictures: $pictures"
for picture in $pictures; do
    kind=$(file -b "$doc/$picture")
    [[ $kind =~ ^PNG\ image\ data,\ ([0-9]+)\ x\ ([0-9]+), ]] || fail "$picture: $kind"
    ((BASH_REMATCH[1] >= 488 && BASH_REMATCH[2] >= 358)) || fail "$picture is smaller than the window: $kind"
done
shown=$("$unpacked/usr/bin/kx7-sim" --version) || fail "kx7-sim --version ended with $?"
[ "$shown" = "kx7-sim $version" ] || fail "kx7-sim --version shows \"$shown\", not $version"
took "checking the unpacked package"

# A later version of the same package, for the upgrade.
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
(cd "$build" && cpack -G DEB -D CPACK_PACKAGE_VERSION="$next" -B "$work/next") >/dev/null
next_deb=$(ls "$work"/next/kx7-cal_"$next"_*.deb)

# The clean Debian 12 root, the layers under it made when missing.
cache=$build/debian-12
base=$cache/base
archives=$cache/archives
deps=$cache/deps
as_root() { "${sudo[@]}" "$@"; }
as_root mkdir -p "$archives/partial"
# Mounts an overlay of the layers (the first on top) at root, with a
# changes folder of its own, and what programs in it need: /proc, a
# terminal folder of its own, and the archives kept between runs.
mount_root() {
    local layers=$1 changes=$2
    root=$3
    as_root mkdir -p "$changes/upper" "$changes/work" "$root"
    as_root mount -t overlay overlay -o "lowerdir=$layers,upperdir=$changes/upper,workdir=$changes/work" "$root"
    mounted+=("$root")
    as_root mount -t proc proc "$root/proc"
    as_root mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
    as_root mount --bind "$archives" "$root/var/cache/apt/archives"
}
unmount_root() {
    stop_processes_in "$1"
    as_root umount -R "$1"
    unset 'mounted[-1]'
}
in_root() { as_root chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

if [ ! -d "$base" ]; then
    as_root rm -rf "$base.new"
    as_root debootstrap --variant=minbase bookworm "$base.new" http://deb.debian.org/debian \
        >"$work/debootstrap.log" 2>&1 || fail "debootstrap: $(tail -n 5 "$work/debootstrap.log")"
    # As a Debian 12 installation has it: the point releases and the
    # security updates.
    printf '%s\n' "deb http://deb.debian.org/debian bookworm main" \
        "deb http://deb.debian.org/debian bookworm-updates main" \
        "deb http://deb.debian.org/debian-security bookworm-security main" |
        as_root tee "$base.new/etc/apt/sources.list" >/dev/null
    as_root mv "$base.new" "$base"
    took "making the Debian 12 root"
fi

# The dependencies' layer: what `apt-get install ./kx7-cal_...deb` would
# install with the package, Recommends included, installed on the base.
# Its key is the package's relations: when they change, it is made again.
key=$(dpkg-deb -f "$deb" Depends Recommends Suggests)
if [ "$(as_root cat "$deps/key" 2>/dev/null)" != "$key" ]; then
    as_root rm -rf "$deps" "$cache/deps.new"
    mount_root "$base" "$cache/deps.new" "$work/deps-root"
    in_root apt-get update -q >"$work/apt.log" 2>&1 || fail "apt-get update: $(tail -n 5 "$work/apt.log")"
    as_root cp "$deb" "$root/tmp/"
    wanted=$(in_root apt-get install --simulate "/tmp/$(basename "$deb")" | sed -n 's/^Inst \([^ ]*\) .*/\1/p' |
        grep -vx kx7-cal) || fail "apt finds no way to install the package"
    # shellcheck disable=SC2086
    in_root apt-get install -y -q $wanted >"$work/apt.log" 2>&1 ||
        fail "installing the dependencies: $(tail -n 5 "$work/apt.log")"
    as_root rm "$root/tmp/$(basename "$deb")"
    unmount_root "$root"
    as_root mv "$cache/deps.new/upper" "$deps"
    as_root rm -rf "$cache/deps.new"
    printf '%s' "$key" | as_root tee "$deps/key" >/dev/null
    took "installing the dependencies in the root"
fi

mount_root "$deps:$base" "$work/run" "$work/root"
changes=$work/run/upper
for package in "$deb" "$next_deb"; do as_root cp "$package" "$root/tmp/"; done
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
    fail "apt-get install ./$(basename "$deb"): $(tail -n 5 "$work/apt.log")"
[ "$(in_root dpkg-query -W -f '${Version}' kx7-cal)" = "$version" ] || fail "version $version is not installed"
installed=$(in_root dpkg -L kx7-cal)
took "apt-get install ./$(basename "$deb")"

# The technician's set-up: the operator at the bench, in dialout, and
# another user. The unit's line is a terminal that, as a serial device, only
# root and dialout may open; it is COM3 for every user, by one link in the
# system's port folder.
in_root useradd -m -G dialout bench
in_root useradd -m visitor
as_root mkdir -m 755 "$root/run/kx7-sim"
"${sudo[@]}" chroot "$root" kx7-sim --com 3 --dir /run/kx7-sim --cal-ms 100 >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do as_root test -L "$root/run/kx7-sim/com3" && break; sleep 0.05; done
line=$(as_root readlink "$root/run/kx7-sim/com3") || fail "kx7-sim did not start: $(cat "$work/sim.log")"
in_root chgrp dialout "$line"
in_root chmod 660 "$line"
in_root ln -s "$line" /etc/kx7-cal/ports/com3
# Each has the runtime folder of a session.
for user in bench visitor; do
    in_root install -d -m 700 -o "$user" -g "$user" "/run/user/$user"
done

# A busy machine may take many seconds to start a program: the waits for
# something that must come are long, and the steps that are not the
# subject run again when the machine let the unit's reply come late.
exec 3< <(Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>&1 2>/dev/null)
pids+=($!)
read -r -t 60 display <&3 || fail "Xvfb did not start"
export DISPLAY=:$display

# Starts kx7-cal as the user by the desktop entry's command, in the root,
# on the X server (reached through its abstract socket); sets `tool` and
# the window's corner X, Y.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
start() {
    "${sudo[@]}" chroot "$root" runuser -u "$1" -- env -i HOME="/home/$1" USER="$1" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        XDG_RUNTIME_DIR="/run/user/$1" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb $exec_line &
    tool=$!
    pids+=($tool)
    window=$(timeout 60 xdotool search --sync --onlyvisible --name 'KX7 設定/校正プログラム' | head -n 1) ||
        fail "no window for $1"
    eval "$(xdotool getwindowgeometry --shell "$window")"
}
click() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1; }
check_connection() { click $((380 + 37)) $((272 + 12)); }  # 接続確認
quit() {
    click $((380 + 37)) $((304 + 12))  # 終了
    for _ in $(seq 100); do kill -0 "$tool" 2>/dev/null || break; sleep 0.05; done
    wait "$tool" || fail "kx7-cal ended with $?"
}
# The commands that the unit has received; it logs each on a line of its
# own after the time.
received() { grep -c '^ *[0-9.]*  ' "$work/sim.log" || true; }
# Runs the connection check until the unit has received the nth whole one:
# the check's last command is "D?". Only a reply that came after its 50 ms
# limit stops it before, with the box of a failed identification or without;
# the box is answered and the check run again.
checked() {
    local box
    for _ in 1 2 3 4 5; do
        check_connection
        box=
        for _ in $(seq 200); do
            [ "$(grep -c '  D?' "$work/sim.log")" -ge "$1" ] && return
            box=$(xdotool search --onlyvisible --name '^KX7 Cal$' 2>/dev/null | head -n 1) && [ -n "$box" ] && break
            sleep 0.1
        done
        [ -n "$box" ] && xdotool windowfocus --sync "$box" key Return
        sleep 1
    done
    fail "the simulated unit saw no connection check: $(cat "$work/sim.log")"
}

start visitor
check_connection
sleep 1
[ "$(received)" -eq 0 ] || fail "a user outside dialout reached the unit: $(cat "$work/sim.log")"
quit

start bench
checked 1
# The upgrade replaces the program under the running tool, which goes on
# and ends as before.
in_root apt-get install -y -q "/tmp/$(basename "$next_deb")" >"$work/apt.log" 2>&1 ||
    fail "apt-get install ./$(basename "$next_deb"): $(tail -n 5 "$work/apt.log")"
[ "$(in_root dpkg-query -W -f '${Version}' kx7-cal)" = "$next" ] || fail "version $next is not installed"
quit
start bench
checked 2
quit
took "running, upgrading and running again"

# The technician's link is the technician's to remove.
in_root rm /etc/kx7-cal/ports/com3
in_root apt-get purge -y -q kx7-cal >"$work/apt.log" 2>&1 || fail "apt-get purge: $(tail -n 5 "$work/apt.log")"
[ -z "$(in_root dpkg-query -W -f '${Status}' kx7-cal 2>/dev/null)" ] || fail "dpkg still knows kx7-cal"
# Every file of the package is gone, and so is every folder of its own.
while read -r path; do
    [ "$path" = /. ] && continue
    if as_root test -d "$root$path" && ! as_root test -L "$root$path"; then
        as_root test -d "$deps$path" || as_root test -d "$base$path" || fail "the folder $path is left"
    elif as_root test -e "$root$path" || as_root test -L "$root$path"; then
        fail "$path is left"
    fi
done <<<"$installed"
# What the run changed in the root, its users aside, is the package
# system's record and logs, and nothing in it names the package but the
# logs.
changed=$(cd "$changes" && as_root find etc usr var ! -type d 2>/dev/null | sort) || true
unexplained=$(grep -Ev '^(var/lib/dpkg/|var/lib/apt/|var/log/|var/cache/apt/|var/cache/debconf/|etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$|etc/.pwd.lock$|var/spool/mail/|var/mail/)' <<<"$changed") || true
[ -z "$unexplained" ] || fail "the purge left: $unexplained"
named=$(cd "$changes" && as_root grep -rlI -i kx7 etc usr var --exclude-dir=log 2>/dev/null | grep -v -- '-old$') || true
[ -z "$named" ] || fail "after the purge these name kx7: $named"
took "purging"
echo "package_test: $(basename "$deb") installs, runs, upgrades to $next and purges cleanly"
