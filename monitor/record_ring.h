// The web server's memory of the records: the last 24 hours of them, oldest
// first, in a ring of fixed size, for /api/records and for an event stream
// that comes back (Last-Event-ID). Not synchronised: its owner locks.
#ifndef MONITOR_RECORD_RING_H
#define MONITOR_RECORD_RING_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "monitor/record.h"

namespace monitor {

class RecordRing {
public:
    static constexpr std::int64_t kSpanMs = 24 * 3600 * 1000;
    // At intervals under a second the ring holds the last this many records,
    // less than 24 hours (8.6 MiB at sizeof(Record), 104 bytes).
    static constexpr std::size_t kMostRecords = 86400;

    // Room for 24 hours at interval_s, at most kMostRecords.
    static std::size_t capacity_for(double interval_s);

    explicit RecordRing(std::size_t capacity);

    // The oldest give way beyond the capacity, and those 24 hours or more
    // older than this one. Times only grow: a record no later than the
    // newest (the wall clock was set back) first drops those at or after it.
    void push(const Record& record);

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return capacity_; }
    std::optional<Record> latest() const;
    // At most limit records, oldest first, of those after after_ms (all of
    // them when it is empty).
    std::vector<Record> after(std::optional<std::int64_t> after_ms, std::size_t limit) const;

private:
    const Record& at(std::size_t i) const { return slots_[(head_ + i) % capacity_]; }
    // The index of the first record after time_ms.
    std::size_t first_after(std::int64_t time_ms) const;

    std::size_t capacity_;
    std::vector<Record> slots_;
    std::size_t head_ = 0;   // the oldest
    std::size_t count_ = 0;
};

}  // namespace monitor

#endif
