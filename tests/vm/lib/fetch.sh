# shellcheck shell=bash
# Which Debian packages the guest is made of, fetched with apt-get download
# into the cache and unpacked there (sourced; needs common.sh).
#
# The kernel ABI (the N of 6.1.0-N) is the one the current linux-image-amd64
# depends on, for both guest architectures, so that the armhf headers match the
# armhf image. TCS_VM_KERNEL_ABI (e.g. 6.1.0-59) pins another one.

# Prints the stanzas of `apt-cache show` for the candidate versions.
vm_apt_show() {
  apt-cache show --no-all-versions "$@" 2>/dev/null
}

# From apt-cache show output on stdin: "PACKAGE ARCH VERSION DEPENDS" lines,
# tab-separated.
vm_apt_fields() {
  awk '
    /^Package: /      { p = $2 }
    /^Architecture: / { a = $2 }
    /^Version: /      { v = $2 }
    /^Depends: /      { d = substr($0, 10) }
    /^$/ { if (p != "") print p "\t" a "\t" v "\t" d; p = a = v = d = "" }
    END  { if (p != "") print p "\t" a "\t" v "\t" d }'
}

# Prints field N of the package NAME's line of vm_apt_fields output FIELDS.
vm_apt_field() {
  awk -F'\t' -v p="$1" -v n="$2" '$1 == p { print $n; exit }' <<<"$3"
}

# A stamp of the package lists: answers cached under it stay valid until the
# next apt-get update. apt-cache takes seconds here, a stat does not.
vm_lists_stamp() {
  local lists=/var/lib/apt/lists
  compgen -G "$lists/*_Packages*" >/dev/null ||
    vm_die "no apt package lists in $lists: run apt-get update"
  stat -c '%n %s %Y' "$lists"/*_Packages* | sha256sum | cut -c1-16
}

# Sets VM_ABI (6.1.0-N), VM_KERNEL_RELEASE (6.1.0-N-flavour), VM_KERNEL_VERSION
# (the Debian version of the kernel packages, also that of linux-kbuild and
# linux-source) and VM_BUSYBOX_VERSION, for the selected architecture.
vm_resolve_packages() {
  local stamp answers
  stamp=$(vm_lists_stamp)
  answers="$VM_CACHE/resolved/$stamp-$VM_ARCH-${TCS_VM_KERNEL_ABI:-current}"
  if [ -s "$answers" ]; then
    # shellcheck source=/dev/null
    . "$answers"
    return 0
  fi
  vm_need_tools apt-cache

  # One query where possible: apt-cache takes seconds each time.
  local image_meta="linux-image-$VM_FLAVOUR:$VM_DEB_ARCH" busybox="busybox-static:$VM_DEB_ARCH"
  local fields abi kernel_version='' busybox_version
  if [ -n "${TCS_VM_KERNEL_ABI:-}" ]; then
    abi=$TCS_VM_KERNEL_ABI
    fields=$(vm_apt_show "linux-image-$abi-$VM_FLAVOUR:$VM_DEB_ARCH" "$busybox" | vm_apt_fields)
    kernel_version=$(vm_apt_field "linux-image-$abi-$VM_FLAVOUR" 3 "$fields")
  else
    fields=$(vm_apt_show linux-image-amd64 "$image_meta" "$busybox" | vm_apt_fields)
    abi=$(vm_apt_field linux-image-amd64 4 "$fields" |
            sed -n 's/^linux-image-\([0-9][^ ]*\)-amd64 .*/\1/p')
    [ -n "$abi" ] || vm_die "cannot tell the kernel version from linux-image-amd64 (apt-get update?)"
    # The flavour's own metapackage, when it names the same kernel, gives its version.
    kernel_version=$(vm_apt_field "linux-image-$VM_FLAVOUR" 4 "$fields" |
                       sed -n "s/^linux-image-$abi-$VM_FLAVOUR (= \(.*\))\$/\1/p")
  fi
  [[ "$abi" =~ ^[0-9]+\.[0-9]+\.[0-9]+-[0-9]+$ ]] || vm_die "malformed kernel ABI '$abi' (e.g. 6.1.0-59)"
  busybox_version=$(vm_apt_field busybox-static 3 "$fields")
  if [ -z "$kernel_version" ] && [ -n "$busybox_version" ]; then
    fields=$(vm_apt_show "linux-image-$abi-$VM_FLAVOUR:$VM_DEB_ARCH" | vm_apt_fields)
    kernel_version=$(vm_apt_field "linux-image-$abi-$VM_FLAVOUR" 3 "$fields")
  fi
  if [ -z "$kernel_version" ] || [ -z "$busybox_version" ]; then
    local hint="apt-get update"
    if [ "$VM_DEB_ARCH" != "$(dpkg --print-architecture)" ] &&
       ! dpkg --print-foreign-architectures | grep -qx "$VM_DEB_ARCH"; then
      hint="dpkg --add-architecture $VM_DEB_ARCH && apt-get update"
    fi
    vm_die "no linux-image-$abi-$VM_FLAVOUR:$VM_DEB_ARCH or $busybox in the package lists ($hint)"
  fi

  mkdir -p "$VM_CACHE/resolved"
  {
    printf 'VM_ABI=%q\n' "$abi"
    printf 'VM_KERNEL_RELEASE=%q\n' "$abi-$VM_FLAVOUR"
    printf 'VM_KERNEL_VERSION=%q\n' "$kernel_version"
    printf 'VM_BUSYBOX_VERSION=%q\n' "$busybox_version"
  } >"$answers.tmp.$$"
  mv "$answers.tmp.$$" "$answers"
  # shellcheck source=/dev/null
  . "$answers"
}

# The cache's file for the package NAME of ARCH at VERSION.
vm_deb_path() {
  local name=$1 arch=$2 version=$3
  printf '%s\n' "$VM_CACHE/debs/${name}_${version//:/%3a}_$arch.deb"
}

# Fetches the packages "NAME ARCH VERSION" (one argument each) that the cache
# lacks, with one apt-get download.
vm_fetch_debs() {
  local entry name arch version wanted=() tmp deb
  for entry in "$@"; do
    read -r name arch version <<<"$entry"
    [ -s "$(vm_deb_path "$name" "$arch" "$version")" ] || wanted+=("$name:$arch=$version")
  done
  [ ${#wanted[@]} -gt 0 ] || return 0
  vm_need_tools apt-get
  mkdir -p "$VM_CACHE/debs"
  tmp=$(mktemp -d "$VM_CACHE/debs/.fetch.XXXXXX")
  vm_note "fetching ${wanted[*]}"
  if ! (cd "$tmp" && apt-get download -q "${wanted[@]}" >download.log 2>&1); then
    cat "$tmp/download.log" >&2
    rm -rf "$tmp"
    vm_die "apt-get download ${wanted[*]} failed"
  fi
  for entry in "$@"; do
    read -r name arch version <<<"$entry"
    deb=$(vm_deb_path "$name" "$arch" "$version")
    [ -s "$deb" ] && continue
    # apt-get names the file NAME_VERSION_ARCH.deb, the epoch's colon escaped.
    mv "$tmp/${name}_${version//:/%3a}_$arch.deb" "$deb" ||
      vm_die "apt-get download left no ${name}_${version}_$arch.deb"
  done
  rm -rf "$tmp"
}

# Unpacks the selected architecture's packages into $VM_ROOT once per ABI:
# kernel image and modules, headers with the host's kbuild tools, busybox.
vm_fetch_root() {
  VM_ROOT="$VM_CACHE/$VM_ABI/$VM_ARCH/root"
  local stamp="$VM_ROOT/.unpacked-$VM_KERNEL_VERSION-$VM_BUSYBOX_VERSION"
  [ -e "$stamp" ] && return 0
  vm_need_tools dpkg-deb dpkg
  mkdir -p "$VM_CACHE/debs"
  local host_arch deb unpacked
  host_arch=$(dpkg --print-architecture)
  # kbuild's tools (fixdep, modpost) run on the build machine.
  unpacked=("linux-image-$VM_ABI-$VM_FLAVOUR $VM_DEB_ARCH $VM_KERNEL_VERSION"
         "linux-headers-$VM_ABI-$VM_FLAVOUR $VM_DEB_ARCH $VM_KERNEL_VERSION"
         "linux-headers-$VM_ABI-common all $VM_KERNEL_VERSION"
         "linux-kbuild-${VM_ABI%.*} $host_arch $VM_KERNEL_VERSION"
         "busybox-static $VM_DEB_ARCH $VM_BUSYBOX_VERSION")
  # linux-source is wanted only where the kernel lacks i2c-stub: fetched
  # together when the cache has no copy of the one file taken from it.
  local fetched=("${unpacked[@]}")
  if [ "$VM_ARCH" = armhf ] && [ ! -s "$(vm_i2c_stub_path)" ]; then
    fetched+=("linux-source-${VM_ABI%.*} all $VM_KERNEL_VERSION")
  fi
  vm_fetch_debs "${fetched[@]}"

  rm -rf "$VM_ROOT"
  mkdir -p "$VM_ROOT"
  local entry
  for entry in "${unpacked[@]}"; do
    # shellcheck disable=SC2086 # three words
    deb=$(vm_deb_path $entry)
    dpkg-deb -x "$deb" "$VM_ROOT" || vm_die "cannot unpack $deb"
  done
  # The headers' Makefile includes the common part by its installed path.
  local makefile="$VM_ROOT/usr/src/linux-headers-$VM_KERNEL_RELEASE/Makefile"
  sed -i "s|^include /usr/src/|include $VM_ROOT/usr/src/|" "$makefile" ||
    vm_die "cannot adapt $makefile"
  touch "$stamp"
}

vm_i2c_stub_path() {
  printf '%s\n' "$VM_CACHE/$VM_ABI/src/$VM_KERNEL_VERSION/i2c-stub.c"
}

# Prints the path of the kernel's own i2c-stub.c, taken once per kernel
# version from Debian's linux-source package (for kernels built without it).
vm_fetch_i2c_stub_source() {
  local source
  source=$(vm_i2c_stub_path)
  if [ ! -s "$source" ]; then
    local series=${VM_ABI%.*} deb tmp
    vm_fetch_debs "linux-source-$series all $VM_KERNEL_VERSION"
    deb=$(vm_deb_path "linux-source-$series" all "$VM_KERNEL_VERSION")
    mkdir -p "$VM_CACHE/$VM_ABI"
    tmp=$(mktemp -d "$VM_CACHE/$VM_ABI/.src.XXXXXX")
    vm_note "taking drivers/i2c/i2c-stub.c from $(basename "$deb")"
    # tar stops at the first match, which ends the pipe early on purpose.
    dpkg-deb --fsys-tarfile "$deb" 2>/dev/null |
      tar -xO --wildcards "*/linux-source-$series.tar.xz" 2>/dev/null |
      xz -dc 2>/dev/null |
      tar -x -C "$tmp" --wildcards --occurrence=1 '*/drivers/i2c/i2c-stub.c' 2>/dev/null || true
    local found
    found=$(find "$tmp" -name i2c-stub.c -print -quit)
    [ -n "$found" ] || vm_die "no drivers/i2c/i2c-stub.c in $deb"
    mkdir -p "$(dirname "$source")"
    mv "$found" "$source"
    rm -rf "$tmp"
    # Only the one file is needed; the package is 140 MB.
    rm -f "$deb"
  fi
  printf '%s\n' "$source"
}
