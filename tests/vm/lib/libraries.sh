# shellcheck shell=bash
# What the dynamically linked programs of a test folder need in the guest:
# their dynamic loader and every shared library, found from their NEEDED
# entries the way the loader would (sourced; needs common.sh).

# Whether FILE starts with the ELF magic.
vm_is_elf() {
  [ "$(head -c 4 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]
}

vm_elf_needed() {
  readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

vm_elf_interpreter() {
  readelf -l "$1" 2>/dev/null | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p'
}

# The folders FILE's RUNPATH or RPATH names, with $ORIGIN resolved.
vm_elf_runpath() {
  local file=$1 origin entry
  origin=$(cd "$(dirname "$file")" && pwd)
  readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' |
    tr ':' '\n' | while read -r entry; do
      [ -n "$entry" ] || continue
      entry=${entry//\$\{ORIGIN\}/$origin}
      printf '%s\n' "${entry//\$ORIGIN/$origin}"
    done
}

# Prints the host path of the library NAME that FILE needs.
vm_find_library() {
  local name=$1 file=$2 dir
  local dirs=()
  mapfile -t dirs < <(vm_elf_runpath "$file")
  if [ -n "${VM_LIB_ROOT:-}" ]; then
    for dir in $VM_LIB_DIRS; do dirs+=("$VM_LIB_ROOT$dir"); done
  fi
  # shellcheck disable=SC2206 # a list of folders
  dirs+=($VM_LIB_DIRS)
  for dir in "${dirs[@]}"; do
    if [ -e "$dir/$name" ]; then
      printf '%s\n' "$dir/$name"
      return 0
    fi
  done
  return 1
}

# Copies into the guest tree STAGE the loader and libraries of every ELF
# program or library in the folder DIR: libraries go to /lib/<triplet>, where
# the loader looks by default, the loader to the path the programs request.
vm_stage_libraries() {
  local dir=$1 stage=$2
  local queue=() done_names=" " file
  vm_need_tools readelf
  while IFS= read -r -d '' file; do
    vm_is_elf "$file" || continue
    local type machine
    type=$(readelf -h "$file" 2>/dev/null | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
    [ "$type" = EXEC ] || [ "$type" = DYN ] || continue
    machine=$(readelf -h "$file" 2>/dev/null | sed -n 's/^ *Machine: *//p')
    [ "$machine" = "$VM_ELF_MACHINE" ] ||
      vm_die "${file#"$dir"/} is built for $machine, not for the $VM_ARCH guest"
    queue+=("$file")
  done < <(find "$dir" -type f -print0)

  local interpreter source name target
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    interpreter=$(vm_elf_interpreter "$file")
    if [ -n "$interpreter" ] && [ ! -e "$stage$interpreter" ]; then
      source=$(vm_find_library "$(basename "$interpreter")" "$file") ||
        vm_die "${file#"$dir"/} needs the loader $interpreter, not found in: $VM_LIB_DIRS"
      mkdir -p "$stage$(dirname "$interpreter")"
      cp -L "$source" "$stage$interpreter"
    fi
    for name in $(vm_elf_needed "$file"); do
      case "$done_names" in *" $name "*) continue ;; esac
      done_names+="$name "
      source=$(vm_find_library "$name" "$file") ||
        vm_die "${file#"$dir"/} needs $name, not found in: ${VM_LIB_ROOT:+$VM_LIB_ROOT (+ the folders below), }$VM_LIB_DIRS"
      vm_note "$name from $source"
      target="$stage/lib/$VM_TRIPLET/$name"
      mkdir -p "$(dirname "$target")"
      cp -L "$source" "$target"
      queue+=("$source")
    done
  done
}
