# shellcheck shell=bash
# Kernel modules the guest loads (sourced; needs common.sh and fetch.sh).
#
# From the kernel package: i2c-dev, and the virtio serial ports with their
# transport. Built here against the package's headers: our test GPIO and PWM
# chips and, where the kernel lacks it (armmp), the kernel's own i2c-stub.

# Builds the module(s) of the Kbuild folder WORK and prints the path of each
# .ko. One kbuild run costs about 2 s of compiler probing, whatever it builds.
vm_build_modules() {
  local work=$1
  local headers="$VM_ROOT/usr/src/linux-headers-$VM_KERNEL_RELEASE"
  [ -d "$headers" ] || vm_die "no kernel headers $headers"
  vm_need_tools make "${VM_CROSS_COMPILE}gcc-12"
  if ! make -C "$headers" M="$work" ARCH="$VM_KERNEL_ARCH" \
       ${VM_CROSS_COMPILE:+CROSS_COMPILE=$VM_CROSS_COMPILE} modules >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    vm_die "building the modules in $work failed"
  fi
  find "$work" -maxdepth 1 -name '*.ko' | sort
}

# Prints the path of the packaged module NAME (- and _ are the same).
vm_packaged_module() {
  local name=$1 found
  found=$(find "$VM_ROOT/lib/modules/$VM_KERNEL_RELEASE/kernel" \
            \( -name "${name//_/-}.ko" -o -name "${name//-/_}.ko" \) -print -quit)
  [ -n "$found" ] || return 1
  printf '%s\n' "$found"
}

# Prints the modules the module file KO needs, from its .modinfo section.
vm_module_depends() {
  readelf -p .modinfo "$1" 2>/dev/null |
    sed -n 's/.*depends=\(.*\)$/\1/p' | tr ',' '\n' | sed '/^$/d'
}

# Appends the packaged module NAME to VM_MODULE_ORDER after what it needs.
vm_add_packaged_module() {
  local name=${1//-/_} ko dep
  case " ${VM_MODULE_ORDER[*]} " in *" $name "*) return 0 ;; esac
  ko=$(vm_packaged_module "$name") || return 1
  for dep in $(vm_module_depends "$ko"); do
    vm_add_packaged_module "$dep" || vm_die "module $name needs $dep, which is not packaged"
  done
  VM_MODULE_ORDER+=("$name")
  VM_MODULE_FILES+=("$ko")
}

# Fills the folder OUT with the guest's modules and OUT/../modules.list, their
# load order: one "FILE ARGUMENTS" line each, what a module needs first.
vm_collect_modules() {
  local out=$1 work=$2
  local list
  list="$(dirname "$out")/modules.list"
  VM_MODULE_ORDER=()
  VM_MODULE_FILES=()
  vm_need_tools readelf
  local name
  for name in $VM_VIRTIO_MODULES i2c_dev; do
    vm_add_packaged_module "$name" || vm_die "module $name is not in the kernel package"
  done
  # Ours, and the kernel's own i2c-stub where the package lacks it, in one run.
  local build="$work/modules"
  rm -rf "$build"
  mkdir -p "$build"
  cp -r "$VM_HOME/testgpio"/. "$build"/
  cp "$VM_HOME/testpwm/tcs_test_pwm.c" "$build"/
  printf 'obj-m += tcs_test_pwm.o\n' >>"$build/Kbuild"
  local built=("tcs_test_gpio tcs_test_gpio.ko" "tcs_test_pwm tcs_test_pwm.ko") entry file
  if ! vm_add_packaged_module i2c_stub; then
    local source
    source=$(vm_fetch_i2c_stub_source) || exit
    cp "$source" "$build/i2c-stub.c"
    printf 'obj-m += i2c-stub.o\n' >>"$build/Kbuild"
    built=("i2c_stub i2c-stub.ko" "${built[@]}")
  fi
  vm_build_modules "$build" >/dev/null || exit
  for entry in "${built[@]}"; do
    read -r name file <<<"$entry"
    VM_MODULE_ORDER+=("$name")
    VM_MODULE_FILES+=("$build/$file")
  done

  rm -rf "$out"
  mkdir -p "$out"
  : >"$list"
  local i args
  for i in "${!VM_MODULE_FILES[@]}"; do
    file=${VM_MODULE_FILES[$i]}
    [ -s "$file" ] || vm_die "module ${VM_MODULE_ORDER[$i]} was not built"
    cp "$file" "$out/"
    args=
    # The monitor's sensor answers at 7-bit address 0x29.
    [ "${VM_MODULE_ORDER[$i]}" = i2c_stub ] && args=chip_addr=0x29
    printf '%s %s\n' "$(basename "$file")" "$args" >>"$list"
  done
}
