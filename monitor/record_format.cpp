#include "record_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace monitor {
namespace {

// The formats are written by hand into one buffer rather than by snprintf,
// whose floating-point conversions cost more than the rest of an acquisition
// (bench/record_bench.cpp).
class Line {
public:
    void text(const char* s)
    {
        const std::size_t n = std::strlen(s);
        std::memcpy(at_, s, n);
        at_ += n;
    }
    void put(char c) { *at_++ = c; }

    // Decimal digits, at least width of them.
    void whole(unsigned long long value, int width = 1)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (; n < width; ++n) {
            digits[n] = '0';
        }
        while (n > 0) {
            *at_++ = digits[--n];
        }
    }

    // To one decimal, halves away from zero.
    void tenths(double value)
    {
        if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
            printf_number("%.1f", value);
            return;
        }
        long long t = std::llround(value * 10.0);
        if (t < 0) {
            put('-');
            t = -t;
        }
        whole(static_cast<unsigned long long>(t / 10));
        put('.');
        put(static_cast<char>('0' + t % 10));
    }

    // An estimate as the driver gave it: whole numbers stay whole.
    void estimate(const std::optional<double>& value, const char* none)
    {
        if (!value) {
            text(none);
        } else if (std::floor(*value) == *value && std::fabs(*value) < 1e15) {
            if (*value < 0) {
                put('-');
            }
            whole(static_cast<unsigned long long>(std::fabs(*value)));
        } else {
            printf_number("%.10g", *value);
        }
    }

    void colour(std::uint32_t rgb888)
    {
        static const char digits[] = "0123456789ABCDEF";
        put('#');
        for (int shift = 20; shift >= 0; shift -= 4) {
            put(digits[(rgb888 >> shift) & 0xF]);
        }
    }

    void boolean(bool value) { text(value ? "true" : "false"); }

    void time(std::int64_t time_ms)
    {
        // Floor division, so that a time before 1970 still reads right.
        std::int64_t seconds = time_ms / 1000;
        std::int64_t millis = time_ms % 1000;
        if (millis < 0) {
            millis += 1000;
            seconds -= 1;
        }
        std::int64_t days = seconds / 86400;
        std::int64_t second_of_day = seconds % 86400;
        if (second_of_day < 0) {
            second_of_day += 86400;
            days -= 1;
        }
        // The proleptic Gregorian date of a day count, in whole numbers, so
        // that a 32-bit time_t (armhf) does not end the records in 2038:
        // eras of 400 years, each 146097 days, from 0000-03-01.
        const std::int64_t z = days + 719468;
        const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const std::int64_t day_of_era = z - era * 146097;
        const std::int64_t year_of_era =
            (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
        const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
        const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 = March
        const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
        const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
        const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

        whole(static_cast<unsigned long long>(year), 4);
        put('-');
        whole(static_cast<unsigned long long>(month), 2);
        put('-');
        whole(static_cast<unsigned long long>(day), 2);
        put('T');
        whole(static_cast<unsigned long long>(second_of_day / 3600), 2);
        put(':');
        whole(static_cast<unsigned long long>(second_of_day / 60 % 60), 2);
        put(':');
        whole(static_cast<unsigned long long>(second_of_day % 60), 2);
        put('.');
        whole(static_cast<unsigned long long>(millis), 3);
        put('Z');
    }

    std::string str() const { return std::string(buffer_, static_cast<std::size_t>(at_ - buffer_)); }

private:
    // The rare number beyond the fast paths: a double's "%.1f" takes up to
    // 312 characters, which the piece below and the line both hold whole.
    void printf_number(const char* format, double value)
    {
        char piece[kLongestNumber];
        const int n = std::snprintf(piece, sizeof piece, format, value);
        const std::size_t length = std::min<std::size_t>(n > 0 ? static_cast<std::size_t>(n) : 0, sizeof piece - 1);
        std::memcpy(at_, piece, length);
        at_ += length;
    }

    static constexpr std::size_t kLongestNumber = 320;
    // The longest record: 13 fields, each at most one such number, and the names.
    char buffer_[13 * kLongestNumber + 256];
    char* at_ = buffer_;
};

}  // namespace

std::string format_time(std::int64_t time_ms)
{
    Line line;
    line.time(time_ms);
    return line.str();
}

std::string to_json(const Record& r)
{
    Line l;
    l.text("{\"time\":\"");
    l.time(r.time_ms);
    l.text("\",\"clear\":");
    l.tenths(r.clear);
    l.text(",\"red\":");
    l.tenths(r.red);
    l.text(",\"green\":");
    l.tenths(r.green);
    l.text(",\"blue\":");
    l.tenths(r.blue);
    l.text(",\"samples\":");
    l.whole(r.samples);
    l.text(",\"illuminance_lx\":");
    l.estimate(r.illuminance_lx, "null");
    l.text(",\"cct_k\":");
    l.estimate(r.cct_k, "null");
    l.text(",\"saturated\":");
    l.boolean(r.saturated);
    l.text(",\"gain\":");
    l.whole(r.gain);
    l.text(",\"integration_ms\":");
    l.tenths(r.integration_ms);
    l.text(",\"interrupt\":");
    l.boolean(r.interrupt);
    l.text(",\"rgb888\":\"");
    l.colour(r.rgb888);
    l.text("\"}");
    return l.str();
}

const std::string& csv_header()
{
    static const std::string header =
        "time,clear,red,green,blue,samples,illuminance_lx,cct_k,saturated,gain,integration_ms,interrupt,rgb888";
    return header;
}

std::string to_csv(const Record& r)
{
    // No field can hold a comma, a quote or a line break: none is quoted.
    Line l;
    l.time(r.time_ms);
    for (double mean : {r.clear, r.red, r.green, r.blue}) {
        l.put(',');
        l.tenths(mean);
    }
    l.put(',');
    l.whole(r.samples);
    l.put(',');
    l.estimate(r.illuminance_lx, "");
    l.put(',');
    l.estimate(r.cct_k, "");
    l.put(',');
    l.boolean(r.saturated);
    l.put(',');
    l.whole(r.gain);
    l.put(',');
    l.tenths(r.integration_ms);
    l.put(',');
    l.boolean(r.interrupt);
    l.put(',');
    l.colour(r.rgb888);
    return l.str();
}

}  // namespace monitor
