#!/usr/bin/env bash
# Makes what the real-driver test's guest boots, in FOLDER: Debian's kernel,
# fetched once with apt-get download and unpacked, never installed; and an
# initramfs of busybox with the modules of the drivers under test, loaded
# by ./init. Installs the Debian packages that the guest needs first.
# Usage: prepare.sh SOURCE FOLDER. A failure is said in one last line.
set -euo pipefail
source=$1
folder=$2
here=$source/tests/guest
mkdir -p "$folder"
fail() {
    echo "real_drivers_test: $*"
    exit 1
}

. "$source/scripts/packages.sh"
if ! command -v qemu-system-x86_64 >/dev/null || [ ! -x /bin/busybox ]; then
    install_packages "${GUEST_PACKAGES[@]}" || true
fi
command -v qemu-system-x86_64 >/dev/null || fail "QEMU cannot be installed (apt-get install qemu-system-x86 failed)"
[ -x /bin/busybox ] || fail "busybox cannot be installed (apt-get install busybox-static failed)"

# The kernel that linux-image-amd64 names, else the newest 6.1 one.
kernel_package() {
    local name
    name=$(apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-6\.1\.0-[0-9]*-amd64\)$/\1/p' | head -n 1)
    [ -n "$name" ] || name=$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64$' |
        cut -d' ' -f1 | sort -V | tail -n 1)
    echo "$name"
}

cd "$folder"
deb=$(ls linux-image-6.1.0-*-amd64_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
    name=$(kernel_package)
    if [ -z "$name" ]; then
        apt-get update -q || true
        name=$(kernel_package)
    fi
    [ -n "$name" ] || fail "no package linux-image-6.1.0-*-amd64 is known to apt"
    # apt's own user may not write here; the download is checked as usual.
    apt-get download -o APT::Sandbox::User=root "$name" || fail "apt-get download $name failed"
    deb=$(ls linux-image-6.1.0-*-amd64_*.deb | head -n 1)
fi

# Rebuilt only when the kernel or the guest's own files changed.
if [ initramfs.cpio -nt "$deb" ] && [ initramfs.cpio -nt "$here/init" ] && [ initramfs.cpio -nt "$here/prepare.sh" ] &&
    [ -f vmlinuz ]; then
    exit 0
fi
rm -rf tree initramfs
dpkg-deb -x "$deb" tree || fail "cannot unpack $deb"
cp tree/boot/vmlinuz-* vmlinuz
modules=$(echo tree/lib/modules/*/kernel)

# The package's modules are uncompressed and it has no modules.dep: each
# module is loaded after those it declares in its .modinfo section.
declare -A file_of loaded
while read -r path; do
    name=${path##*/}
    name=${name%.ko}
    file_of[${name//-/_}]=$path
done < <(find "$modules" -name '*.ko')
order=()
add() {
    local name=${1//-/_}
    [ -n "${loaded[$name]:-}" ] && return
    loaded[$name]=1
    local path=${file_of[$name]:-}
    [ -n "$path" ] || fail "the kernel has no module $name"
    local depends
    depends=$(tr '\0' '\n' <"$path" | sed -n 's/^depends=//p' | head -n 1)
    local dependency
    for dependency in ${depends//,/ }; do add "$dependency"; done
    order+=("$name")
}
# The control port and the host's root; the USB adapter; the gadget's
# serial line, whose host side is a CDC-ACM device (the gadget would load
# its ACM function on demand, which needs modprobe).
for root in virtio_pci virtio_console 9pnet_virtio 9p xhci_pci ftdi_sio cdc_acm dummy_hcd usb_f_acm g_serial; do add "$root"; done

mkdir -p initramfs/bin initramfs/modules initramfs/dev initramfs/proc initramfs/sys initramfs/host
cp /bin/busybox initramfs/bin/
cp "$here/init" initramfs/init
chmod 755 initramfs/init
for name in "${order[@]}"; do cp "${file_of[$name]}" "initramfs/modules/$name.ko"; done
printf '%s\n' "${order[@]}" >initramfs/modules/order
(cd initramfs && find . | busybox cpio -o -H newc >../initramfs.cpio.new 2>/dev/null)
mv initramfs.cpio.new initramfs.cpio
rm -rf tree initramfs
