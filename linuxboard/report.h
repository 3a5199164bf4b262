// Failure messages of the board, in the form of the Linux GPIO and I2C tools:
// one line on standard error, "program: what failed: reason", with the running
// program's own name, as the program's own reports have it.
#ifndef LINUXBOARD_REPORT_H
#define LINUXBOARD_REPORT_H

#include <string>

namespace linuxboard {

// The system's text for an errno value ("Permission denied").
std::string error_text(int err);

// "<what>: <strerror(err)>", with " (<hint>)" after it when hint is not empty.
std::string failure(const std::string& what, int err, const std::string& hint = {});

// Writes "<program>: <message>" and a newline to standard error
// in a single write, so lines from two threads never interleave.
void report(const std::string& message);

// report(), then ends the process with status 1, as the GPIO library does
// when it cannot set up what the program asked for.
[[noreturn]] void report_and_exit(const std::string& message);

}  // namespace linuxboard

#endif
