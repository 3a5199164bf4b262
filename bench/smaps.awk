# One process's /proc/PID/smaps summed per object it maps: each file (the
# program, each shared library), [heap], [stack] and the anonymous mappings.
#   awk -v tag=TAG -f smaps.awk /proc/PID/smaps
# Prints one line per object:
#   object TAG NAME RSS PSS PRIVATE EXEC OTHER RELRO DATA BSS
# in KiB, NAME a file's base name. PRIVATE is Private_Clean + Private_Dirty.
# EXEC and OTHER are the file's own pages (Rss less Anonymous) in its
# executable mappings and in the others (read-only data, symbol tables, data
# never written): the page cache's, shared with every process that maps the
# same file. The rest are anonymous pages, the process's own whatever else
# runs: RELRO those of its read-only mappings, which the loader wrote
# relocations into before making them read-only; DATA those of its writable
# mappings (written .data, the GOT; for [heap], [stack] and [anonymous]
# all of theirs); BSS the anonymous mapping that directly follows a file's
# writable one, its .bss.
# Runs in busybox's awk too.

function flush(    name, file_pages) {
  if (start == "") return
  if (path != "") {
    name = path
    sub(/.*\//, "", name)
    sub(/ \(deleted\)$/, "", name)
    file_pages = rss - anon
    if (perms ~ /x/) exec_pages[name] += file_pages
    else other[name] += file_pages
    if (perms ~ /^rw/) data[name] += anon
    else relro[name] += anon
    after = (perms ~ /^rw/ && path ~ /^\//) ? name : ""
  } else if (start == last_stop && after != "") {
    name = after
    bss[name] += rss
    after = ""
  } else {
    name = "[anonymous]"
    data[name] += anon
    after = ""
  }
  if (!(name in seen)) { seen[name] = 1; order[++objects] = name }
  total_rss[name] += rss
  total_pss[name] += pss
  private[name] += private_clean + private_dirty
  last_stop = stop
  start = ""
}

/^[0-9a-f]+-[0-9a-f]+ / {
  flush()
  split($1, range, "-")
  start = range[1]
  stop = range[2]
  perms = $2
  # The path is all after the inode (field 5); it may hold blanks.
  path = ""
  if (NF >= 6) {
    path = $0
    for (i = 1; i <= 5; i++) sub(/^[^ ]+ +/, "", path)
  }
  rss = pss = private_clean = private_dirty = anon = 0
  next
}
$1 == "Rss:" { rss = $2 }
$1 == "Pss:" { pss = $2 }
$1 == "Private_Clean:" { private_clean = $2 }
$1 == "Private_Dirty:" { private_dirty = $2 }
$1 == "Anonymous:" { anon = $2 }
END {
  flush()
  for (i = 1; i <= objects; i++) {
    name = order[i]
    printf "object %s %s %d %d %d %d %d %d %d %d\n", tag, name, total_rss[name], total_pss[name], private[name],
      exec_pages[name], other[name], relro[name], data[name], bss[name]
  }
}
