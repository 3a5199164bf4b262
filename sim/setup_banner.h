// The line the simulated monitor says of its board on standard error, said
// when the program sets the library up: a run that ends before (--help,
// --version, a bad option) says nothing of a board it never used.
#ifndef SIM_SETUP_BANNER_H
#define SIM_SETUP_BANNER_H

#include <string>

namespace sim {

// The line, without its newline; empty (the default): none.
void set_setup_banner(std::string line);
// Writes it once, at the first library set-up.
void say_setup_banner();

}  // namespace sim

#endif
