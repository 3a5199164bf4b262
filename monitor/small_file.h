// A small file that the monitor reads at start (a password, the machine id,
// a certificate): only a regular file, opened without blocking, so that a
// FIFO with no writer cannot hold the start for ever, and read only up to a
// limit, so that /dev/zero or a huge file cannot take all memory.
#ifndef MONITOR_SMALL_FILE_H
#define MONITOR_SMALL_FILE_H

#include <cstddef>
#include <string>

namespace monitor {

struct SmallFile {
    std::string text;    // at most the limit's bytes
    bool whole = false;  // the file ends within the limit
    // Empty when read; else one phrase that names the path, e.g.
    // "cannot read /etc/x: Permission denied" or "/dev/zero is not a regular
    // file: it is a character device".
    std::string error;
    bool missing = false;  // the error is that nothing is at the path
};

// Up to limit bytes of the regular file at path.
SmallFile read_small_file(const std::string& path, std::size_t limit);

}  // namespace monitor

#endif
