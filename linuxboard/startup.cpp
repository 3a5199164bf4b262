// Start of the monitor on Linux's own interfaces: the settings are read from
// the environment before main runs, so a malformed one ends the process with
// status 2 before any device is opened.
#include "linuxboard/board.h"

namespace {

[[maybe_unused]] const bool configured = (linuxboard::board(), true);

}  // namespace
