#include "setup_banner.h"

#include <cstdio>

namespace sim {
namespace {

std::string& banner()
{
    static std::string line;
    return line;
}

}  // namespace

void set_setup_banner(std::string line) { banner() = std::move(line); }

void say_setup_banner()
{
    if (!banner().empty()) {
        std::fprintf(stderr, "%s\n", banner().c_str());
        banner().clear();
    }
}

}  // namespace sim
