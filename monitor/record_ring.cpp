#include "monitor/record_ring.h"

#include <algorithm>
#include <cmath>

namespace monitor {

std::size_t RecordRing::capacity_for(double interval_s)
{
    const double records = std::ceil(static_cast<double>(kSpanMs) / 1000.0 / interval_s);
    if (records >= static_cast<double>(kMostRecords)) {
        return kMostRecords;
    }
    return std::max<std::size_t>(1, static_cast<std::size_t>(records));
}

RecordRing::RecordRing(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity))
{
    // Reserved, not written: the memory is had as the records come.
    slots_.reserve(capacity_);
}

std::size_t RecordRing::first_after(std::int64_t time_ms) const
{
    std::size_t low = 0;
    std::size_t high = count_;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (at(mid).time_ms <= time_ms) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

void RecordRing::push(const Record& record)
{
    if (count_ > 0 && at(count_ - 1).time_ms >= record.time_ms) {
        count_ = first_after(record.time_ms - 1);
    }
    while (count_ > 0 && at(0).time_ms <= record.time_ms - kSpanMs) {
        head_ = (head_ + 1) % capacity_;
        --count_;
    }
    if (count_ == capacity_) {
        head_ = (head_ + 1) % capacity_;
        --count_;
    }
    const std::size_t slot = (head_ + count_) % capacity_;
    if (slot < slots_.size()) {
        slots_[slot] = record;
    } else {
        slots_.push_back(record);
    }
    ++count_;
}

std::optional<Record> RecordRing::latest() const
{
    if (count_ == 0) {
        return std::nullopt;
    }
    return at(count_ - 1);
}

std::vector<Record> RecordRing::after(std::optional<std::int64_t> after_ms, std::size_t limit) const
{
    const std::size_t first = after_ms ? first_after(*after_ms) : 0;
    const std::size_t n = std::min(limit, count_ - first);
    std::vector<Record> out;
    out.reserve(n);
    for (std::size_t i = first; i < first + n; ++i) {
        out.push_back(at(i));
    }
    return out;
}

}  // namespace monitor
