# shellcheck shell=bash
# The image qemu boots (sourced; needs common.sh).
#
# x86_64: the uncompressed vmlinux, taken out of Debian's bzImage, because
# qemu enters an ELF kernel through its PVH note directly, which saves the
# firmware and the self-decompression (about 3 s under TCG). armhf: the
# zImage as it is.

# Prints an unsigned little-endian integer of SIZE bytes at OFFSET of FILE.
vm_read_le() {
  local file=$1 offset=$2 size=$3
  od -An -tu"$size" -j "$offset" -N "$size" "$file" | tr -d ' '
}

# Writes the kernel ELF image carried inside the bzImage IN to OUT. The x86
# boot protocol (2.08 and later) records where the compressed payload is:
# setup_sects at 0x1f1 (the real-mode part is that many 512-byte sectors plus
# one), the header magic "HdrS" at 0x202, its version at 0x206, and
# payload_offset / payload_length at 0x248 / 0x24c, counted from the start of
# the protected-mode part.
vm_extract_vmlinux() {
  local in=$1 out=$2
  local magic version setup_sects payload_offset payload_length start
  magic=$(dd if="$in" bs=1 skip=$((0x202)) count=4 status=none)
  [ "$magic" = HdrS ] || vm_die "$in: not an x86 boot image"
  version=$(vm_read_le "$in" $((0x206)) 2)
  [ "$version" -ge $((0x208)) ] || vm_die "$in: boot protocol $version has no payload fields"
  setup_sects=$(vm_read_le "$in" $((0x1f1)) 1)
  [ "$setup_sects" -ne 0 ] || setup_sects=4
  payload_offset=$(vm_read_le "$in" $((0x248)) 4)
  payload_length=$(vm_read_le "$in" $((0x24c)) 4)
  start=$(( (setup_sects + 1) * 512 + payload_offset ))

  # The payload's first bytes name its compression.
  local head decompress
  head=$(od -An -tx1 -j "$start" -N 6 "$in" | tr -d ' \n')
  case "$head" in
    fd377a585a00*) decompress=(xz -dc --single-stream) ;;
    1f8b*) decompress=(gzip -dc) ;;
    28b52ffd*) decompress=(zstd -dcq) ;;
    *) vm_die "$in: payload compression not known (starts $head)" ;;
  esac
  vm_need_tools "${decompress[0]}"
  # A size trailer follows the compressed stream; the decompressors stop
  # before it (xz) or warn about it (gzip, zstd): the ELF check decides.
  tail -c +$((start + 1)) "$in" | head -c "$payload_length" |
    "${decompress[@]}" >"$out.tmp" 2>/dev/null || true
  [ "$(head -c 4 "$out.tmp" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] ||
    vm_die "$in: payload is not an ELF kernel"
  mv "$out.tmp" "$out"
}

# Writes the image to boot for the selected architecture to OUT.
vm_boot_image() {
  local out=$1
  local image="$VM_ROOT/boot/vmlinuz-$VM_KERNEL_RELEASE"
  [ -s "$image" ] || vm_die "no kernel image $image"
  case "$VM_ARCH" in
    x86_64) vm_extract_vmlinux "$image" "$out" ;;
    armhf) cp "$image" "$out" ;;
  esac
}
