# shellcheck shell=bash
# shellcheck disable=SC2034 # the VM_* facts are read by the other scripts
# Shared by the VM rig's scripts (sourced): the guest architectures, the
# cache layout, messages and locking.

VM_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VM_CACHE=${TCS_VM_CACHE:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache/tcs34725-vm}
VM_PROG=${VM_PROG:-$(basename "$0")}

# The rig's own failures (not the guest command's) end with this status.
VM_RIG_FAILED=125

vm_die() {
  printf '%s: %s\n' "$VM_PROG" "$*" >&2
  exit "$VM_RIG_FAILED"
}

vm_note() {
  if [ -n "${TCS_VM_VERBOSE:-}" ]; then
    printf '%s: %s\n' "$VM_PROG" "$*" >&2
  fi
}

# Sets the VM_* facts of a guest architecture (x86_64 or armhf).
vm_select_arch() {
  VM_ARCH=$1
  case "$VM_ARCH" in
    x86_64)
      VM_DEB_ARCH=amd64
      VM_FLAVOUR=amd64
      VM_KERNEL_ARCH=x86
      VM_CROSS_COMPILE=
      VM_TRIPLET=x86_64-linux-gnu
      VM_ELF_MACHINE='Advanced Micro Devices X86-64'
      VM_QEMU=qemu-system-x86_64
      VM_CONSOLE=ttyS0
      # virtio over PCI; the serial ports' driver and its transport.
      VM_VIRTIO_MODULES='virtio_pci virtio_console'
      VM_LIB_DIRS='/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib64 /usr/lib64 /lib /usr/lib'
      ;;
    armhf)
      VM_DEB_ARCH=armhf
      VM_FLAVOUR=armmp
      VM_KERNEL_ARCH=arm
      VM_CROSS_COMPILE=arm-linux-gnueabihf-
      VM_TRIPLET=arm-linux-gnueabihf
      VM_ELF_MACHINE='ARM'
      VM_QEMU=qemu-system-arm
      VM_CONSOLE=ttyAMA0
      VM_VIRTIO_MODULES='virtio_mmio virtio_console'
      VM_LIB_DIRS='/usr/arm-linux-gnueabihf/lib /usr/lib/arm-linux-gnueabihf /lib/arm-linux-gnueabihf'
      ;;
    *)
      vm_die "unknown architecture '$VM_ARCH' (x86_64 or armhf)"
      ;;
  esac
}

# Holds an exclusive lock on FILE for the rest of the calling shell.
vm_lock() {
  local file=$1
  mkdir -p "$(dirname "$file")"
  exec {VM_LOCK_FD}>"$file" || vm_die "cannot open lock $file"
  flock "$VM_LOCK_FD" || vm_die "cannot lock $file"
}

vm_unlock() {
  if [ -n "${VM_LOCK_FD:-}" ]; then
    exec {VM_LOCK_FD}>&-
    VM_LOCK_FD=
  fi
}

# Prints the comment block at the top of the script FILE, its help.
vm_print_help() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$1"
}

vm_need_tools() {
  local tool missing=()
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] || vm_die "missing tools: ${missing[*]}"
}
