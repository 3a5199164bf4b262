// Standard output as the records' stream: CSV or JSON Lines, one record a
// line, LF, each flushed as it is complete.
#ifndef MONITOR_RECORD_OUTPUT_H
#define MONITOR_RECORD_OUTPUT_H

#include <cstdio>
#include <memory>

#include "options.h"
#include "record.h"

namespace monitor {

class RecordOutput {
public:
    // Takes standard output for the records: from then on anything else the
    // program writes to stdout (start-up and stop messages) goes to standard
    // error. Writes the CSV header. False, with errno, when that fails.
    bool open(Format format);
    // One record; false, with errno, when it cannot be written.
    bool write(const Record& record);

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    Format format_ = Format::Jsonl;
    std::unique_ptr<std::FILE, Closer> stream_;
};

}  // namespace monitor

#endif
