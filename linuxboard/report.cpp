#include "linuxboard/report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace linuxboard {

std::string error_text(int err)
{
    // strerror is not thread-safe and the PWM thread reports too.
    const char* text = strerrordesc_np(err);
    return text ? std::string(text) : "Unknown error " + std::to_string(err);
}

std::string failure(const std::string& what, int err, const std::string& hint)
{
    std::string message = what + ": " + error_text(err);
    if (!hint.empty()) {
        message += " (" + hint + ")";
    }
    return message;
}

void report(const std::string& message)
{
    const int saved = errno;
    const std::string line = std::string(program_invocation_short_name) + ": " + message + "\n";
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, at, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    errno = saved;
}

void report_and_exit(const std::string& message)
{
    report(message);
    std::exit(1);
}

}  // namespace linuxboard
