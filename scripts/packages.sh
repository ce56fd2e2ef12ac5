# Installs the Debian packages that are missing; sourced by the set-up
# commands. Uses sudo when not run as root.
install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building the tool needs: dpkg-dev gives Debian's hardening flags,
# librsvg2-bin draws the icons; the X server, window manager and tools after
# libx11-dev take the pictures of the operator's guide.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config dpkg-dev qt6-base-dev qt6-qpa-plugins fonts-ipafont-gothic
    librsvg2-bin libx11-dev xvfb xauth openbox xdotool x11-utils imagemagick)

# What the Windows build, its icon, its installer and its zip need, and
# osslsigncode to sign them.
WINDOWS_BUILD_PACKAGES=(g++-mingw-w64-x86-64-posix librsvg2-bin icoutils nsis dos2unix osslsigncode)
# What the Windows build and its tests under Wine need.
WINDOWS_PACKAGES=("${WINDOWS_BUILD_PACKAGES[@]}" wine wine64 locales)
# What the real-driver test's guest needs (its kernel is fetched apart).
GUEST_PACKAGES=(qemu-system-x86 busybox-static)
# What the benchmark's peers need beyond the build: pyserial for Debian's
# python3, and Qt Serial Port (the package that libqt6serialport6-dev names).
BENCH_PACKAGES=(python3-serial qt6-serialport-dev)
