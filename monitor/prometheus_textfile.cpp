#include "monitor/prometheus_textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace monitor {
namespace {

constexpr mode_t kMode = 0644;
// Tries at a new name when one is taken, before giving up.
constexpr int kNameTries = 8;

// "<path>.<16 random hex digits>.tmp".
std::string temporary_name(const std::string& path)
{
    std::random_device random;
    const unsigned long long bits = (static_cast<unsigned long long>(random()) << 32) | random();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", bits);
    return path + suffix;
}

std::string failed(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

}  // namespace

std::string write_prometheus_textfile(const std::string& path, const std::string& text)
{
    std::string temporary;
    int fd = -1;
    // O_EXCL makes the file anew and O_NOFOLLOW refuses a link; O_NONBLOCK
    // keeps an open of anything but a plain file from waiting.
    for (int i = 0; i < kNameTries && fd < 0; ++i) {
        temporary = temporary_name(path);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kMode);
        if (fd < 0 && errno != EEXIST) {
            return failed(path, errno);
        }
    }
    if (fd < 0) {
        return failed(path, EEXIST);
    }
    auto give_up = [&](int error) {
        close(fd);
        unlink(temporary.c_str());
        return failed(path, error);
    };
    // The umask took bits off the mode given to open.
    if (fchmod(fd, kMode) != 0) {
        return give_up(errno);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return give_up(n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return failed(path, error);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string error = "cannot replace " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return error;
    }
    return "";
}

std::string remove_prometheus_textfile(const std::string& path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return "cannot remove " + path + ": " + std::strerror(errno);
    }
    return "";
}

}  // namespace monitor
