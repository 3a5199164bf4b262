// The web server's parts that need no library and no network: the address a
// user gives, the times clients send back, the ring of records and the
// query parameters of /api/records and /api/events.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "monitor/http_api.h"
#include "monitor/http_listen.h"
#include "monitor/record_format.h"
#include "monitor/record_ring.h"
#include "monitor/rfc3339.h"

namespace {

using monitor::Record;
using monitor::RecordRing;

TEST(HttpListen, AddressesAsUsersWriteThem)
{
    const struct {
        const char* value;
        int family;
        const char* address;  // as inet_ntop writes it
        int port;
        const char* text;
    } good[] = {
        {"14725", AF_INET, "127.0.0.1", 14725, "127.0.0.1:14725"},
        {"080", AF_INET, "127.0.0.1", 80, "127.0.0.1:80"},
        {"0.0.0.0:9", AF_INET, "0.0.0.0", 9, "0.0.0.0:9"},
        {"192.168.1.20:65535", AF_INET, "192.168.1.20", 65535, "192.168.1.20:65535"},
        {"[::]:14725", AF_INET6, "::", 14725, "[::]:14725"},
        {"[::1]:1", AF_INET6, "::1", 1, "[::1]:1"},
        {"[fe80::1%1]:8080", AF_INET6, "fe80::1", 8080, "[fe80::1%1]:8080"},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.value);
        const auto parsed = monitor::parse_listen_address(c.value, "TCS_HTTP_LISTEN");
        ASSERT_TRUE(parsed.address) << parsed.error;
        const auto& a = *parsed.address;
        EXPECT_EQ(a.address.ss_family, c.family);
        char shown[INET6_ADDRSTRLEN] = "";
        if (c.family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(a.address);
            inet_ntop(AF_INET, &v4.sin_addr, shown, sizeof shown);
            EXPECT_EQ(ntohs(v4.sin_port), c.port);
            EXPECT_EQ(a.length, sizeof v4);
        } else {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a.address);
            inet_ntop(AF_INET6, &v6.sin6_addr, shown, sizeof shown);
            EXPECT_EQ(ntohs(v6.sin6_port), c.port);
            EXPECT_EQ(a.length, sizeof v6);
        }
        EXPECT_STREQ(shown, c.address);
        EXPECT_EQ(a.text, c.text);
    }

    const char* const bad[] = {"",          "0",           "65536",       "99999999",      "-1",
                               "+80",       " 80",         "80 ",         "0x50",          "http",
                               ":80",       "127.0.0.1:",  "127.0.0.1",   "127.1:80",      "256.0.0.1:80",
                               "::1:80",    "[::1]",       "[::1]:",      "[::1]80",       "[::1:80",
                               "::1]:80",   "[]:80",       "[127.0.0.1]:80", "localhost:80", "[fe80::1%]:80",
                               "[fe80::1%no-such-interface]:80", "127.0.0.1:80:81"};
    for (const char* value : bad) {
        SCOPED_TRACE(std::string("'") + value + "'");
        const auto parsed = monitor::parse_listen_address(value, "--listen");
        EXPECT_FALSE(parsed.address);
        EXPECT_EQ(parsed.error, std::string("--listen: expected [ADDRESS:]PORT, a PORT from 1 to 65535 and an IPv4 "
                                            "ADDRESS or an IPv6 one in brackets, got '") +
                                    value + "'");
    }
}

TEST(Rfc3339, TimesReadBackAsTheRecordsWriteThem)
{
    const struct {
        const char* text;
        long long ms;
    } good[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00.001Z", 1},
        {"1970-01-01T00:00:00.0019z", 1},  // cut, not rounded
        {"1970-01-01t01:00:00+01:00", 0},
        {"1969-12-31T23:59:59.999Z", -1},
        {"1970-01-01T00:00:00-00:30", 1800000},
        {"2026-12-21T19:00:00.154Z", 1797879600154},
        {"2000-02-29T12:00:00Z", 951825600000},
        {"2016-12-31T23:59:60Z", 1483228800000},
        {"2038-01-19T03:14:08Z", 2147483648000},
        {"9999-12-31T23:59:59.999Z", 253402300799999},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        const auto ms = monitor::parse_rfc3339_ms(c.text);
        ASSERT_TRUE(ms);
        EXPECT_EQ(*ms, c.ms);
    }
    // Whatever the records write, read back as it was.
    for (long long ms : {0LL, 999LL, 1797879600154LL, -86400001LL, 4102444800000LL, 951782400000LL}) {
        const std::string text = monitor::format_time(ms);
        EXPECT_EQ(monitor::parse_rfc3339_ms(text), ms) << text;
    }
    const char* const bad[] = {"",
                               "2026-12-21",
                               "2026-12-21T19:00:00",
                               "2026-12-21T19:00Z",
                               "2026-12-21 19:00:00Z",
                               "2026-12-21T19:00:00.Z",
                               "2026-12-21T19:00:00ZZ",
                               "2026-12-21T19:00:00+0100",
                               "2026-12-21T19:00:00+01",
                               "2026-12-21T19:00:00+24:00",
                               "2026-12-21T19:00:00+01:60",
                               "2026-13-01T00:00:00Z",
                               "2026-00-01T00:00:00Z",
                               "2026-02-29T00:00:00Z",
                               "1900-02-29T00:00:00Z",
                               "2026-04-31T00:00:00Z",
                               "2026-12-00T00:00:00Z",
                               "2026-12-21T24:00:00Z",
                               "2026-12-21T19:60:00Z",
                               "2026-12-21T19:00:61Z",
                               "2026-1-21T19:00:00Z",
                               "+2026-12-21T19:00:00Z",
                               "2026-12-21T19:00:00 01:00",
                               "yesterday"};
    for (const char* text : bad) {
        EXPECT_FALSE(monitor::parse_rfc3339_ms(text)) << text;
    }
}

Record at(std::int64_t time_ms)
{
    Record r;
    r.time_ms = time_ms;
    r.clear = static_cast<double>(time_ms);
    return r;
}

std::vector<std::int64_t> times(const std::vector<Record>& records)
{
    std::vector<std::int64_t> out;
    for (const auto& r : records) {
        out.push_back(r.time_ms);
    }
    return out;
}

TEST(RecordRing, HoldsTheLastDayAtTheIntervalWithinItsBound)
{
    EXPECT_EQ(RecordRing::capacity_for(10), 8640u);
    EXPECT_EQ(RecordRing::capacity_for(7), 12343u);  // rounded up: a whole day
    EXPECT_EQ(RecordRing::capacity_for(86400), 1u);
    EXPECT_EQ(RecordRing::capacity_for(1), RecordRing::kMostRecords);
    EXPECT_EQ(RecordRing::capacity_for(0.2), RecordRing::kMostRecords);
    // The default interval's day in at most 1 MiB.
    EXPECT_LE(RecordRing::capacity_for(10) * sizeof(Record), 1024u * 1024u);

    // Full: the oldest go, in order, round the ring several times.
    RecordRing ring(4);
    EXPECT_FALSE(ring.latest());
    EXPECT_TRUE(ring.after(std::nullopt, 10).empty());
    for (std::int64_t t = 1; t <= 11; ++t) {
        ring.push(at(t * 1000));
    }
    EXPECT_EQ(ring.size(), 4u);
    EXPECT_EQ(times(ring.after(std::nullopt, 100)), (std::vector<std::int64_t>{8000, 9000, 10000, 11000}));
    EXPECT_EQ(ring.latest()->time_ms, 11000);
    EXPECT_EQ(ring.latest()->clear, 11000);
}

TEST(RecordRing, AfterATimeOldestFirst)
{
    RecordRing ring(100);
    for (std::int64_t t = 10; t <= 50; t += 10) {
        ring.push(at(t));
    }
    const struct {
        std::optional<std::int64_t> after;
        std::size_t limit;
        std::vector<std::int64_t> want;
    } cases[] = {
        {std::nullopt, 100, {10, 20, 30, 40, 50}},
        {std::nullopt, 2, {10, 20}},
        {30, 100, {40, 50}},       // after, not at
        {29, 100, {30, 40, 50}},
        {31, 1, {40}},
        {0, 100, {10, 20, 30, 40, 50}},
        {50, 100, {}},
        {1000, 100, {}},
        {20, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after ? std::to_string(*c.after) : "none");
        EXPECT_EQ(times(ring.after(c.after, c.limit)), c.want);
    }
}

TEST(RecordRing, ADayOldGoesAndAClockSetBackForgetsWhatItPassed)
{
    const std::int64_t day = RecordRing::kSpanMs;
    RecordRing ring(1000);
    ring.push(at(0));
    ring.push(at(1000));
    ring.push(at(day));  // the first is a day older: gone
    EXPECT_EQ(times(ring.after(std::nullopt, 10)), (std::vector<std::int64_t>{1000, day}));
    ring.push(at(day + 500));  // the 1000 is still within the day
    EXPECT_EQ(times(ring.after(std::nullopt, 10)), (std::vector<std::int64_t>{1000, day, day + 500}));
    ring.push(at(day + 1000));  // now it is not
    EXPECT_EQ(times(ring.after(std::nullopt, 10)), (std::vector<std::int64_t>{day, day + 500, day + 1000}));

    // Set back to one it had: that one and those after it are replaced.
    ring.push(at(day + 500));
    EXPECT_EQ(times(ring.after(std::nullopt, 10)), (std::vector<std::int64_t>{day, day + 500}));
    ring.push(at(500));
    EXPECT_EQ(times(ring.after(std::nullopt, 10)), (std::vector<std::int64_t>{500}));
    // And it goes on round the ring from there.
    for (std::int64_t t = 1; t <= 1500; ++t) {
        ring.push(at(500 + t));
    }
    EXPECT_EQ(ring.size(), 1000u);
    EXPECT_EQ(ring.after(std::nullopt, 1).front().time_ms, 1001);
    EXPECT_EQ(ring.latest()->time_ms, 2000);
    EXPECT_EQ(times(ring.after(1998, 10)), (std::vector<std::int64_t>{1999, 2000}));
}

TEST(RecordsQuery, ParametersAndTheirErrors)
{
    using P = monitor::QueryParameter;
    const struct {
        std::vector<P> parameters;
        bool takes_limit;
        std::optional<std::int64_t> after;
        std::size_t limit;
        const char* error_parameter;  // null: accepted
    } cases[] = {
        {{}, true, std::nullopt, 0, nullptr},
        {{{"since", "1970-01-01T00:00:01Z"}}, true, 1000, 0, nullptr},
        // A '+' that came through a query string as a space.
        {{{"since", "1970-01-01T01:00:01 01:00"}}, true, 1000, 0, nullptr},
        {{{"since", "1970-01-01T01:00:01+01:00"}, {"limit", "5"}}, true, 1000, 5, nullptr},
        {{{"limit", "86400"}}, true, std::nullopt, 86400, nullptr},
        {{{"limit", "1"}}, true, std::nullopt, 1, nullptr},
        {{{"since", "yesterday"}}, true, std::nullopt, 0, "since"},
        {{{"since", std::nullopt}}, true, std::nullopt, 0, "since"},
        {{{"since", ""}}, true, std::nullopt, 0, "since"},
        {{{"since", "1970-01-01T00:00:01Z"}, {"since", "1970-01-01T00:00:02Z"}}, true, std::nullopt, 0, "since"},
        {{{"limit", "0"}}, true, std::nullopt, 0, "limit"},
        {{{"limit", "86401"}}, true, std::nullopt, 0, "limit"},
        {{{"limit", "-1"}}, true, std::nullopt, 0, "limit"},
        {{{"limit", "1e3"}}, true, std::nullopt, 0, "limit"},
        {{{"limit", "99999999999999999999"}}, true, std::nullopt, 0, "limit"},
        {{{"limit", std::nullopt}}, true, std::nullopt, 0, "limit"},
        {{{"limit", "1"}, {"limit", "1"}}, true, std::nullopt, 0, "limit"},
        {{{"until", "x"}}, true, std::nullopt, 0, "until"},
        {{{"limit", "5"}}, false, std::nullopt, 0, "limit"},  // the event stream takes since alone
        {{{"Since", "1970-01-01T00:00:01Z"}}, true, std::nullopt, 0, "Since"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters.empty() ? "none" : c.parameters.front().name);
        const auto result = monitor::parse_records_query(c.parameters, c.takes_limit, RecordRing::kMostRecords);
        if (c.error_parameter == nullptr) {
            ASSERT_TRUE(result.query) << result.error;
            EXPECT_EQ(result.query->after_ms, c.after);
            EXPECT_EQ(result.query->limit, c.limit);
        } else {
            EXPECT_FALSE(result.query);
            EXPECT_NE(result.error.find(std::string("\"parameter\":\"") + c.error_parameter + "\""), std::string::npos)
                << result.error;
            EXPECT_EQ(result.error.rfind("{\"error\":\"", 0), 0u) << result.error;
        }
    }
    // What a client sent comes back shown, never breaking the JSON.
    const auto odd = monitor::parse_records_query({{"since", "\"}\\\n\x01\xff"}}, true, 10);
    EXPECT_EQ(odd.error,
              "{\"error\":\"since: expected an RFC 3339 time such as 2026-12-21T19:00:00Z, got '\\\"}\\\\?" "?" "?'\","
              "\"parameter\":\"since\"}\n");
}

}  // namespace
