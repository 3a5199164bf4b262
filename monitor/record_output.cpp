/*
 * Moves the records onto a private duplicate of standard output, then points the original
 * descriptor at standard error. open must succeed before write, which uses the stream it made.
 */
#include "record_output.h"

#include <unistd.h>

#include <cerrno>

#include "record_format.h"

namespace monitor {

bool RecordOutput::open(Format format)
{
    format_ = format;
    // Text still buffered in stdout must leave now, or it would come out on standard error after
    // the dup2 below.
    std::fflush(stdout);
    const int records = dup(STDOUT_FILENO);
    if (records < 0) {
        return false;
    }
    stream_.reset(fdopen(records, "w"));
    if (!stream_) {
        // A failed fdopen does not take over the descriptor.
        close(records);
        return false;
    }
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return false;
    }
    if (format_ == Format::Csv) {
        errno = 0;
        if (std::fputs(csv_header().c_str(), stream_.get()) == EOF || std::fputc('\n', stream_.get()) == EOF ||
            std::fflush(stream_.get()) == EOF) {
            return false;
        }
    }
    return true;
}

bool RecordOutput::write(const Record& record)
{
    const std::string line = format_ == Format::Csv ? to_csv(record) : to_json(record);
    errno = 0;
    return std::fwrite(line.data(), 1, line.size(), stream_.get()) == line.size() &&
           std::fputc('\n', stream_.get()) != EOF &&
           std::fflush(stream_.get()) == 0;
}

}  // namespace monitor
