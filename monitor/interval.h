// The record builder: acquisitions gathered over an interval, and the record
// made of them. The caller feeds one acquisition at a time; several
// accumulators may be fed the same acquisitions (the records on standard
// output and a publisher's, each at its own interval).
#ifndef MONITOR_INTERVAL_H
#define MONITOR_INTERVAL_H

#include <cstdint>
#include <optional>

#include "counts.h"
#include "record.h"

namespace monitor {

// An interval between records as written by a user (--interval,
// TCS_PUBLISH_INTERVAL): a plain decimal number of seconds from 0.2 to
// 86400, in milliseconds; nullopt for anything else.
std::optional<std::int64_t> parse_interval_ms(const char* seconds);

enum class Outcome {
    Ok,      // every transfer worked on a sensor found configured
    Failed,  // a transfer failed: not part of any record
    Stale,   // the configuration was found lost at it: it and those before are dropped
    // Its counts were read, but the read-back of the configuration after it
    // failed: nothing is known of the configuration. Held until a later
    // acquisition of the interval finds it intact (then kept: the sensor
    // held it all along) or lost (then dropped); at the interval's end, left
    // out.
    Unverified,
};

struct Acquisition {
    std::int64_t time_ms = 0;  // when its counts were read (the record's clock)
    Outcome outcome = Outcome::Ok;
    Counts counts;
    bool interrupt = false;     // the interrupt line as the loop saw it
    // A transfer failed at it: its own reads (outcome Failed), or the
    // read-back of the configuration after them.
    bool bus_failed = false;
    unsigned gain = 60;         // 1, 4, 16 or 60
    unsigned cycles = 64;       // integration cycles of 2.4 ms: 256 - ATIME
};

// A channel's full scale at an integration of `cycles`: the analog limit of
// 1024 counts a cycle, or the digital one of 65535.
unsigned full_scale(unsigned cycles);
bool saturated(const Counts& counts, unsigned cycles);

// What an interval gathered. With samples 0 it makes no record; failed and
// dropped say why.
struct Interval {
    std::int64_t end_ms = 0;      // the record's time
    unsigned samples = 0;         // acquisitions that worked
    unsigned failed = 0;          // acquisitions whose transfers failed
    unsigned dropped = 0;         // acquisitions dropped for a lost configuration
    unsigned cut = 0;             // acquisitions before a range change, forgotten
    unsigned unverified = 0;      // acquisitions left out: no read-back after them worked by the end
    double clear = 0, red = 0, green = 0, blue = 0;  // means of the samples
    bool saturated = false;       // some sample had a channel at full scale
    bool interrupt = false;       // the line was asserted at some sample: the light left the window
    unsigned gain = 60;           // of the last sample
    unsigned cycles = 64;
};

class IntervalAccumulator {
public:
    // interval_ms 0: every acquisition is an interval of its own, whose time
    // is its own. Otherwise intervals are aligned to whole multiples of
    // interval_ms on the record's clock (since the Unix epoch), a record's
    // time is the end of its interval, and the first interval may be partial.
    explicit IntervalAccumulator(std::int64_t interval_ms);

    // Adds one acquisition; now_ms is the record's clock after it. Returns
    // the interval that has ended by now_ms, if any.
    std::optional<Interval> add(const Acquisition& acquisition, std::int64_t now_ms);

    // Forgets the open interval's samples (the configuration was found lost).
    void drop();
    // Forgets them because the range changed: an interval holds the
    // acquisitions of one range, those after the change.
    void cut();

    std::int64_t interval_ms() const { return interval_ms_; }

private:
    // Samples gathered, kept or held.
    struct Gathered {
        unsigned samples = 0;
        double sum[4] = {0, 0, 0, 0};
        bool saturated = false;
        bool interrupt = false;
        unsigned gain = 60;
        unsigned cycles = 64;
        void add(const Acquisition& a);
        void add(const Gathered& g);
    };

    std::optional<Interval> close();
    // Forgets what was gathered; returns how many samples that was.
    unsigned forget();

    std::int64_t interval_ms_;
    bool open_ = false;
    std::int64_t start_ms_ = 0;
    Interval current_;
    Gathered kept_;
    Gathered held_;  // Unverified acquisitions since the last that was verified
};

// The means rounded to counts, as the driver's estimates take them.
Counts rounded_means(const Interval& interval);

// The record of an interval with samples: the driver's colour temperature and
// colour for rounded_means(interval), the illuminance of the means. A
// saturated interval has no estimates; a colour temperature at one of the
// driver's limits is none either.
Record make_record(const Interval& interval, std::uint16_t cct_k, std::uint32_t rgb888);

}  // namespace monitor

#endif
