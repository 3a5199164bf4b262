// What the process is given when it starts, taken care of before anything
// else runs (before the boards' own start): standard input, output and error
// open, so that no descriptor the monitor opens takes their place; and
// whether SIGPIPE was at its default, so that a reader that goes away ends
// the monitor as it would end a GNU tool.
#ifndef MONITOR_PROCESS_START_H
#define MONITOR_PROCESS_START_H

namespace monitor {

// Whether whoever started the monitor left SIGPIPE at its default action (a
// shell's pipeline), rather than ignored (a service manager, a caller that
// wants EPIPE). The monitor itself ignores it while it runs, so that a
// failed write ends it by its own way out, the light off.
bool sigpipe_was_default();

// Makes the coming exit() end the process by sig at its very end, once every
// handler and destructor of the way out has run (the light off, the bus
// released): the shell then sees the signal, as it would have without the
// monitor's way out.
void end_by_signal_at_exit(int sig);

}  // namespace monitor

#endif
