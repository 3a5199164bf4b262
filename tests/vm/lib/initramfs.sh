# shellcheck shell=bash
# The guest's root file system: a base archive per architecture (busybox,
# init, accounts, modules), and per run a second archive with the test folder
# that the kernel unpacks over it (sourced; needs common.sh).

# Writes the cpio (newc) archive of the folder STAGE to OUT; everything in it
# belongs to root, whoever builds it.
vm_cpio() {
  local stage=$1 out=$2
  vm_need_tools cpio
  (cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >"$out" ||
    vm_die "cannot write the archive $out"
}

# Writes the base archive of the guest to OUT, from the modules folder MODULES
# and its modules.list beside it.
vm_base_initramfs() {
  local out=$1 modules=$2 stage=$3
  local busybox="$VM_ROOT/bin/busybox"
  [ -x "$busybox" ] || vm_die "no busybox in $VM_ROOT"
  rm -rf "$stage"
  mkdir -p "$stage"/{bin,sbin,usr/bin,usr/sbin,etc,dev,proc,sys,tmp,run,root,home,test,lib,vm/modules}
  chmod 0700 "$stage/root"
  chmod 1777 "$stage/tmp"
  cp "$busybox" "$stage/bin/busybox"
  ln -s busybox "$stage/bin/sh"
  install -m 0755 "$VM_HOME/guest/init" "$stage/init"
  install -m 0755 "$VM_HOME/guest/as-monitor" "$stage/usr/bin/as-monitor"
  install -m 0755 "$VM_HOME/guest/pwm-access" "$stage/usr/bin/pwm-access"
  install -m 0644 "$VM_HOME/guest/passwd" "$VM_HOME/guest/group" "$stage/etc/"
  cp "$modules"/*.ko "$stage/vm/modules/"
  cp "$(dirname "$modules")/modules.list" "$stage/vm/modules.list"
  printf 'TCS_VM_ARCH=%s\n' "$VM_ARCH" >"$stage/vm/guest.env"
  vm_cpio "$stage" "$out"
}
