#include "monitor/prometheus_textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace monitor {

std::string write_prometheus_textfile(const std::string& path, const std::string& text)
{
    // The collector reads only names ending in .prom, so it never sees this one.
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return "cannot write " + temporary + ": " + std::strerror(errno);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::string error = "cannot write " + temporary + ": " + std::strerror(n < 0 ? errno : EIO);
            close(fd);
            unlink(temporary.c_str());
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        const std::string error = "cannot write " + temporary + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return error;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string error = "cannot replace " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return error;
    }
    return "";
}

}  // namespace monitor
