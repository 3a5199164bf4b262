#include "monitor/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "monitor/utf8_text.h"

namespace monitor {
namespace {

const char* kind_of(mode_t mode)
{
    static const std::pair<mode_t, const char*> kinds[] = {
        {S_IFDIR, "a directory"},     {S_IFIFO, "a FIFO"},  {S_IFCHR, "a character device"},
        {S_IFBLK, "a block device"}, {S_IFSOCK, "a socket"},
    };
    for (const auto& [type, name] : kinds) {
        if ((mode & S_IFMT) == type) {
            return name;
        }
    }
    return "not a file";
}

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

}  // namespace

SmallFile read_small_file(const std::string& path, std::size_t limit)
{
    SmallFile file;
    const std::string name = shown(path);
    auto not_regular = [&](mode_t mode) {
        file.error = name + " is not a regular file: it is " + kind_of(mode);
        return file;
    };
    // O_NONBLOCK: opening a FIFO waits for a writer without it.
    Descriptor in{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    struct stat status {};
    if (in.fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all: say what it is.
        if (error == ENXIO && stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            return not_regular(status.st_mode);
        }
        file.error = "cannot read " + name + ": " + std::strerror(error);
        file.missing = error == ENOENT;
        return file;
    }
    if (fstat(in.fd, &status) != 0) {
        file.error = "cannot read " + name + ": " + std::strerror(errno);
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        return not_regular(status.st_mode);
    }
    // One byte past the limit tells whether the file ends within it.
    file.text.resize(limit + 1);
    std::size_t got = 0;
    while (got < file.text.size()) {
        const ssize_t n = read(in.fd, &file.text[got], file.text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            file.error = "cannot read " + name + ": " + std::strerror(errno);
            file.text.clear();
            return file;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    file.whole = got <= limit;
    file.text.resize(got <= limit ? got : limit);
    return file;
}

}  // namespace monitor
