// The web server in the simulated monitor, as clients meet it on a loopback
// port: its routes and their headers, the records as the jsonl format writes
// them, the event stream and its replay, and each fault a client or the
// machine can bring (bad requests, one connection too many, a reader that
// stops reading, a port already taken, a bad address).
#include "http_fixture.h"
#include "monitor/record_format.h"
#include "monitor/rfc3339.h"
#include "monitor_output.h"
#include "monitor_scenes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>

using namespace std::chrono_literals;
using testbroker::wait_until;
using testhttp::Connection;
using testhttp::Monitor;
using testhttp::Response;
using testutil::Env;

namespace {

#ifdef TCS34725_HAVE_LIBMICROHTTPD
#define SKIP_WITHOUT_SERVER()
#else
#define SKIP_WITHOUT_SERVER() GTEST_SKIP() << "this build has no web server: configure found no libmicrohttpd (install libmicrohttpd-dev)"
#endif

// A fixed scene on a real clock twenty times as fast: a record every 50 ms
// of real time, every one the same.
const Env kFast = {{"TCS_SIM_SCENE", "0.5,0.25,0.125,0.0625"},
                   {"TCS_SIM_REFLECTANCE", "0,0,0,0"},
                   {"TCS_SIM_TIME_SCALE", "20"},
                   {"TCS_PUBLISH_INTERVAL", "1"}};

std::string request_text(const std::string& method, const std::string& target, const std::string& headers = "")
{
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (const auto& line : testutil::split_lines(text)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The value of one sample of /metrics, "" when it is not there. A name
// without labels matches the sample whatever labels it has.
std::string sample(const std::string& metrics, const std::string& name)
{
    const bool labelled = name.find('{') != std::string::npos;
    for (const auto& line : testutil::split_lines(metrics)) {
        if (line.rfind(name, 0) == 0 && line.size() > name.size() &&
            (line[name.size()] == ' ' || (!labelled && line[name.size()] == '{'))) {
            return line.substr(line.rfind(' ') + 1);
        }
    }
    return "";
}

}  // namespace

TEST(HttpServer, EveryRouteAnswersWithItsTypeAndHeaders)
{
    SKIP_WITHOUT_SERVER();
    Monitor monitor(kFast, {"--format=jsonl", "--interval=1"});
    ASSERT_TRUE(monitor.wait_serving());
    ASSERT_TRUE(monitor.wait_record());
    const struct {
        const char* target;
        int status;
        const char* type;
        bool live;  // no-store
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", false},
        {"/app.js", 200, "text/javascript; charset=utf-8", false},
        {"/style.css", 200, "text/css; charset=utf-8", false},
        {"/favicon.svg", 200, "image/svg+xml", false},
        {"/metrics", 200, "text/plain; version=0.0.4; charset=utf-8", true},
        {"/metrics?name[]=up", 200, "text/plain; version=0.0.4; charset=utf-8", true},
        {"/api/latest", 200, "application/json", true},
        {"/api/records", 200, "application/json", true},
        {"/api/records?limit=1", 200, "application/json", true},
        {"/index.html", 404, "text/plain; charset=utf-8", true},
        {"/metrics/", 404, "text/plain; charset=utf-8", true},
        {"/api/nothing", 404, "application/json", true},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(std::string(method) + " " + c.target);
            const Response r = testhttp::request(monitor.port(), method, c.target);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.header("Content-Type"), c.type);
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
            EXPECT_EQ(r.header("Cache-Control"), c.live ? "no-store" : "no-cache");
            // Only itself: no inline script, nothing from elsewhere.
            EXPECT_EQ(r.header("Content-Security-Policy").rfind("default-src 'self';", 0), 0u);
            if (std::string(method) == "GET") {
                EXPECT_FALSE(r.body.empty());
            }
        }
    }
    // The page's files again: 304 while they are the same.
    const Response page = testhttp::get(monitor.port(), "/");
    ASSERT_FALSE(page.header("ETag").empty());
    const Response again = testhttp::get(monitor.port(), "/", {"If-None-Match: " + page.header("ETag")});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(testhttp::get(monitor.port(), "/", {"If-None-Match: \"other\""}).status, 200);
    // The page names only its own files.
    for (const char* file : {"src=\"/app.js\"", "href=\"/style.css\"", "href=\"/favicon.svg\""}) {
        EXPECT_NE(page.body.find(file), std::string::npos) << file;
    }
    EXPECT_EQ(page.body.find("http"), std::string::npos);
}

// The same records as the monitor's own --format=jsonl at the publishing
// interval, byte for byte, and /metrics carries the latest one.
TEST(HttpServer, TheRecordsAreTheJsonLinesFormatsOwn)
{
    SKIP_WITHOUT_SERVER();
    Monitor monitor(kFast, {"--format=jsonl", "--interval=1"});
    ASSERT_TRUE(monitor.wait_serving());
    std::optional<std::string> first = monitor.wait_record();
    ASSERT_TRUE(first);
    ASSERT_TRUE(monitor.wait_record(monitor.wait_record(first)));
    const Response latest = testhttp::get(monitor.port(), "/api/latest");
    const Response listing = testhttp::get(monitor.port(), "/api/records");
    const Response metrics = testhttp::get(monitor.port(), "/metrics");
    ASSERT_EQ(listing.status, 200);
    const auto outcome = monitor.stop();
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    const std::vector<std::string> written = lines_of(monitor.output());
    const std::set<std::string> jsonl(written.begin(), written.end());

    ASSERT_EQ(latest.body.back(), '\n');
    EXPECT_TRUE(jsonl.count(latest.body.substr(0, latest.body.size() - 1))) << latest.body;
    // An array of one record a line, oldest first, each one standard output had.
    ASSERT_EQ(listing.body.rfind("[\n", 0), 0u) << listing.body;
    ASSERT_EQ(listing.body.substr(listing.body.size() - 3), "\n]\n");
    const auto rows = lines_of(listing.body.substr(2, listing.body.size() - 5));
    ASSERT_GE(rows.size(), 3u);
    std::string previous;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string row = i + 1 < rows.size() ? rows[i].substr(0, rows[i].size() - 1) : rows[i];
        if (i + 1 < rows.size()) {
            EXPECT_EQ(rows[i].back(), ',');
        }
        EXPECT_TRUE(jsonl.count(row)) << row;
        EXPECT_GT(testhttp::time_of(row), previous);
        previous = testhttp::time_of(row);
    }
    // The fixed scene's estimates, as the textfile would show them.
    const std::string lux = latest.body.substr(latest.body.find("\"illuminance_lx\":") + 17);
    ASSERT_NE(sample(metrics.body, "tcs34725_illuminance_lux"), "") << metrics.body;
    EXPECT_EQ(std::stod(sample(metrics.body, "tcs34725_illuminance_lux")), std::stod(lux.substr(0, lux.find(','))));
    EXPECT_NE(sample(metrics.body, "tcs34725_http_requests_total{code=\"200\"}"), "");
    EXPECT_EQ(sample(metrics.body, "tcs34725_http_event_streams"), "0");
}

TEST(HttpServer, RecordsFollowSinceAndLimit)
{
    SKIP_WITHOUT_SERVER();
    Monitor monitor(kFast);
    ASSERT_TRUE(monitor.wait_serving());
    std::optional<std::string> record = monitor.wait_record();
    for (int i = 0; i < 4 && record; ++i) {
        record = monitor.wait_record(record);
    }
    ASSERT_TRUE(record);
    const auto all = lines_of(testhttp::get(monitor.port(), "/api/records?limit=5").body);
    ASSERT_EQ(all.size(), 7u);  // [ and ], five records
    auto time_at = [&](std::size_t i) { return testhttp::time_of(all[i + 1]); };
    const std::string t1 = time_at(1);
    // The same instant as others write it: an hour east ('+' as it is, and
    // as %2B) and half an hour west of Greenwich.
    const std::int64_t t1_ms = *monitor::parse_rfc3339_ms(t1);
    std::string east = monitor::format_time(t1_ms + 3600000);
    east.replace(east.size() - 1, 1, "+01:00");
    std::string east_encoded = east;
    east_encoded.replace(east_encoded.find('+'), 1, "%2B");
    std::string west = monitor::format_time(t1_ms - 1800000);
    west.replace(west.size() - 1, 1, "-00:30");
    const struct {
        std::string query;
        std::vector<std::string> want;
    } cases[] = {
        {"since=" + t1 + "&limit=3", {time_at(2), time_at(3), time_at(4)}},
        {"limit=2", {time_at(0), time_at(1)}},
        {"since=" + t1 + "&limit=1", {time_at(2)}},
        {"limit=1&since=" + t1, {time_at(2)}},
        {"since=" + t1.substr(0, 19) + ".999Z&limit=1", {time_at(2)}},
        {"since=2999-01-01T00:00:00Z", {}},
        {"limit=1&since=" + east, {time_at(2)}},
        {"limit=1&since=" + east_encoded, {time_at(2)}},
        {"limit=1&since=" + west, {time_at(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Response r = testhttp::get(monitor.port(), "/api/records?" + c.query);
        ASSERT_EQ(r.status, 200) << r.body;
        std::vector<std::string> got;
        for (const auto& line : lines_of(r.body)) {
            if (line[0] == '{') {
                got.push_back(testhttp::time_of(line));
            }
        }
        EXPECT_EQ(got, c.want);
        if (c.want.empty()) {
            EXPECT_EQ(r.body, "[]\n");
        }
    }
}

// Each request that the server refuses, on a connection of its own, with
// the status and what it says.
TEST(HttpServer, BadRequestsGetTheirStatus)
{
    SKIP_WITHOUT_SERVER();
    Monitor monitor(kFast);
    ASSERT_TRUE(monitor.wait_serving());
    const std::string long_target(5000, 'a');
    const std::string huge_target(40000, 'a');
    const struct {
        const char* name;
        std::string request;
        int status;
        bool ours;              // with the server's own headers (not the library's)
        const char* parameter;  // the JSON error names it
    } cases[] = {
        {"POST with a body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 405, true, nullptr},
        {"PUT on the API", request_text("PUT", "/api/latest", "Content-Length: 0\r\n"), 405, true, nullptr},
        {"DELETE", request_text("DELETE", "/metrics"), 405, true, nullptr},
        {"OPTIONS", request_text("OPTIONS", "/"), 405, true, nullptr},
        {"a method in lower case", request_text("get", "/"), 405, true, nullptr},
        {"a long target", request_text("GET", "/" + long_target), 414, true, nullptr},
        {"a long query", request_text("GET", "/api/records?since=" + long_target), 414, true, nullptr},
        {"a target beyond the connection's memory", request_text("GET", "/" + huge_target), 414, false, nullptr},
        {"a large header", request_text("GET", "/", "X-Large: " + std::string(9000, 'b') + "\r\n"), 431, true, nullptr},
        {"many headers", request_text("GET", "/", [] {
             std::string many;
             for (int i = 0; i < 100; ++i) {
                 many += "X-Header-" + std::to_string(i) + ": " + std::string(90, 'v') + "\r\n";
             }
             return many;
         }()),
         431, true, nullptr},
        {"a header beyond the connection's memory", request_text("GET", "/", "X-Large: " + std::string(40000, 'b') + "\r\n"),
         431, false, nullptr},
        {"since not a time", request_text("GET", "/api/records?since=yesterday"), 400, true, "since"},
        {"since past its month", request_text("GET", "/api/records?since=2026-02-29T00:00:00Z"), 400, true, "since"},
        {"since without a value", request_text("GET", "/api/records?since"), 400, true, "since"},
        {"since twice", request_text("GET", "/api/records?since=2026-01-01T00:00:00Z&since=2026-01-01T00:00:00Z"), 400,
         true, "since"},
        {"limit 0", request_text("GET", "/api/records?limit=0"), 400, true, "limit"},
        {"limit beyond the ring", request_text("GET", "/api/records?limit=86401"), 400, true, "limit"},
        {"limit not a number", request_text("GET", "/api/records?limit=ten"), 400, true, "limit"},
        {"an unknown parameter", request_text("GET", "/api/records?until=2026-01-01T00:00:00Z"), 400, true, "until"},
        {"a limit on the stream", request_text("GET", "/api/events?limit=5"), 400, true, "limit"},
        {"the stream's since not a time", request_text("GET", "/api/events?since=now"), 400, true, "since"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(monitor.port());
        ASSERT_TRUE(connection.send(c.request));
        const Response r = connection.read_response();
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.ours) {
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
            EXPECT_EQ(r.header("Cache-Control"), "no-store");
        }
        if (c.status == 405) {
            EXPECT_EQ(r.header("Allow"), "GET, HEAD");
        }
        if (c.parameter != nullptr) {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            EXPECT_EQ(r.body.rfind("{\"error\":\"", 0), 0u) << r.body;
            EXPECT_NE(r.body.find(std::string("\"parameter\":\"") + c.parameter + "\""), std::string::npos) << r.body;
        }
    }
    // The server took all that and still serves.
    const std::string metrics = testhttp::get(monitor.port(), "/metrics").body;
    EXPECT_EQ(sample(metrics, "tcs34725_http_requests_total{code=\"405\"}"), "5");
    EXPECT_EQ(sample(metrics, "tcs34725_http_requests_total{code=\"400\"}"), "10");
}

// Before any record, and while no acquisition works, every route still
// answers: the page, the exposition without a record, a 404 that says why.
TEST(HttpServer, WithoutARecordEveryRouteStillAnswers)
{
    SKIP_WITHOUT_SERVER();
    // From just after the start-up (6 ms of the virtual clock) no acquisition
    // works; records only on standard output, of which there are none.
    Env env = testutil::kFixedScene;
    env["TCS_SIM_FAULT_RATE"] = "1";
    env["TCS_SIM_FAULT_FROM_MS"] = "10";
    env["TCS_PUBLISH_INTERVAL"] = "1";
    Monitor monitor(env, {"--format=jsonl"});
    ASSERT_TRUE(monitor.wait_serving());
    const Response latest = testhttp::get(monitor.port(), "/api/latest");
    EXPECT_EQ(latest.status, 404);
    EXPECT_EQ(latest.header("Content-Type"), "application/json");
    EXPECT_EQ(latest.body.rfind("{\"error\":\"no record yet", 0), 0u) << latest.body;
    EXPECT_EQ(testhttp::get(monitor.port(), "/api/records").body, "[]\n");
    EXPECT_EQ(testhttp::get(monitor.port(), "/").status, 200);
    const Response metrics = testhttp::get(monitor.port(), "/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_EQ(sample(metrics.body, "tcs34725_illuminance_lux"), "");
    EXPECT_NE(sample(metrics.body, "tcs34725_http_connections"), "");
    // The stream starts with the monitor's description all the same.
    Connection stream(monitor.port());
    ASSERT_TRUE(stream.send(request_text("GET", "/api/events")));
    std::string text;
    std::vector<testhttp::Event> events;
    ASSERT_TRUE(wait_until(
        [&] {
            text += stream.read_some(100ms);
            auto more = testhttp::take_events(text);
            events.insert(events.end(), more.begin(), more.end());
            return !events.empty();
        },
        10s));
    EXPECT_EQ(events.front().event, "monitor");
    EXPECT_NE(events.front().data.find("\"interval_s\":1,"), std::string::npos) << events.front().data;
}

// One record event per record as it is made, and a browser that comes back
// with Last-Event-ID gets what it missed from the ring.
TEST(HttpServer, TheEventStreamReplaysWhatABrowserMissed)
{
    SKIP_WITHOUT_SERVER();
    Monitor monitor(kFast);
    ASSERT_TRUE(monitor.wait_serving());
    ASSERT_TRUE(monitor.wait_record());

    // Reads a stream until it has given `records` record events.
    auto read_stream = [&](const std::string& headers, std::size_t records) {
        Connection connection(monitor.port());
        std::vector<testhttp::Event> events;
        if (!connection.send(request_text("GET", "/api/events", headers))) {
            return events;
        }
        const Response head = connection.read_response(1s, true);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
        EXPECT_EQ(head.header("Cache-Control"), "no-store");
        std::string text;
        std::size_t seen = 0;
        wait_until(
            [&] {
                text += connection.read_some(100ms);
                for (auto& e : testhttp::take_events(text)) {
                    seen += e.event == "record";
                    events.push_back(e);
                }
                return seen >= records;
            },
            20s);
        return events;
    };
    auto records_of = [](const std::vector<testhttp::Event>& events) {
        std::vector<testhttp::Event> out;
        for (const auto& e : events) {
            if (e.event == "record") {
                out.push_back(e);
            }
        }
        return out;
    };

    const auto first = read_stream("", 3);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().event, "monitor");
    const auto had = records_of(first);
    ASSERT_GE(had.size(), 3u);
    for (const auto& e : had) {
        EXPECT_EQ(e.id, testhttp::time_of(e.data));
    }
    // Gone while two more are made; back with the last it had.
    const std::string last = had.back().id;
    auto later = monitor.wait_record("{\"time\":\"" + last + "\"}");
    ASSERT_TRUE(later);
    ASSERT_TRUE(monitor.wait_record(later));
    const auto back = records_of(read_stream("Last-Event-ID: " + last + "\r\n", 2));
    ASSERT_GE(back.size(), 2u);
    const auto missed = lines_of(testhttp::get(monitor.port(), "/api/records?limit=2&since=" + last).body);
    ASSERT_EQ(missed.size(), 4u);
    EXPECT_EQ(back[0].id, testhttp::time_of(missed[1]));
    EXPECT_EQ(back[1].id, testhttp::time_of(missed[2]));
    EXPECT_EQ(back[0].data + ",", missed[1]);

    // An id this run never reached (the monitor restarted under the
    // browser): everything it holds, from the oldest.
    const auto oldest = lines_of(testhttp::get(monitor.port(), "/api/records?limit=1").body);
    const auto restarted = records_of(read_stream("Last-Event-ID: 2999-01-01T00:00:00.000Z\r\n", 1));
    ASSERT_FALSE(restarted.empty());
    EXPECT_EQ(restarted.front().id, testhttp::time_of(oldest[1]));
}

TEST(HttpServer, AStreamWithoutRecordsGetsItsKeepAlive)
{
    SKIP_WITHOUT_SERVER();
    // A day's interval at real speed: no record comes while the test runs.
    Monitor monitor(Env{{"TCS_SIM_SCENE", "0.5,0.25,0.125,0.0625"}, {"TCS_PUBLISH_INTERVAL", "86400"}});
    ASSERT_TRUE(monitor.wait_serving());
    Connection stream(monitor.port());
    ASSERT_TRUE(stream.send(request_text("GET", "/api/events")));
    std::string text;
    bool comment = false;
    EXPECT_TRUE(wait_until(
        [&] {
            text += stream.read_some(100ms);
            for (const auto& e : testhttp::take_events(text)) {
                comment = comment || e.comment;
            }
            return comment;
        },
        25s));
    // A stop with the stream waiting for its next record ends it, and the
    // monitor, cleanly.
    const auto outcome = monitor.stop();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_TRUE(stream.closed_within(5s));
}

// 32 connections are served; the 33rd is answered 503 and closed, and once
// one of the 32 goes a new one is served again.
TEST(HttpServer, AtMostThirtyTwoConnections)
{
    SKIP_WITHOUT_SERVER();
    Monitor monitor(kFast);
    ASSERT_TRUE(monitor.wait_serving());
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(std::make_unique<Connection>(monitor.port()));
        ASSERT_TRUE(held.back()->send(request_text("GET", "/favicon.svg")));
        ASSERT_EQ(held.back()->read_response().status, 200) << i;
    }
    Connection one_more(monitor.port());
    ASSERT_TRUE(one_more.send(request_text("GET", "/")));
    const Response refused = one_more.read_response();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Connection"), "close");
    EXPECT_EQ(refused.header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(one_more.closed_within(5s));
    // Those held still work.
    ASSERT_TRUE(held.front()->send(request_text("GET", "/favicon.svg")));
    EXPECT_EQ(held.front()->read_response().status, 200);

    // One goes: a new one is served once the server has seen it go (until
    // then it too is refused).
    held.pop_back();
    std::string metrics;
    ASSERT_TRUE(wait_until(
        [&] {
            const Response r = testhttp::get(monitor.port(), "/metrics");
            metrics = r.body;
            return r.status == 200;
        },
        5s));
    const std::string refusals = sample(metrics, "tcs34725_http_connections_refused_total");
    EXPECT_GE(std::stoi(refusals), 1);
    EXPECT_EQ(sample(metrics, "tcs34725_http_requests_total{code=\"503\"}"), refusals);
}

// A client that stops reading its event stream fills what the server holds
// for it and is dropped; the monitor makes its records all the while. An
// idle connection is closed after 10 s.
TEST(HttpServer, AReaderThatStopsIsDroppedAndHoldsNothingUp)
{
    SKIP_WITHOUT_SERVER();
    // 250 records a second of real time, to replay a good many at once.
    Env env = kFast;
    env["TCS_SIM_TIME_SCALE"] = "50";
    env["TCS_PUBLISH_INTERVAL"] = "0.2";
    Monitor monitor(env);
    ASSERT_TRUE(monitor.wait_serving());
    const auto first = monitor.wait_record();
    ASSERT_TRUE(first);
    // A thousand records or so in the ring, then a reader who asks for all of
    // them on a small receive buffer and reads nothing.
    ASSERT_TRUE(wait_until([&] { return lines_of(testhttp::get(monitor.port(), "/api/records").body).size() > 1000; },
                           30s));
    const auto idle_since = std::chrono::steady_clock::now();
    Connection idle(monitor.port());
    Connection stalled(monitor.port(), 4096);
    ASSERT_TRUE(stalled.send(request_text("GET", "/api/events", "Last-Event-ID: " + testhttp::time_of(*first) + "\r\n")));

    // Records go on being made while it stalls.
    auto record = monitor.wait_record();
    for (int i = 0; i < 5 && record; ++i) {
        record = monitor.wait_record(record, 5s);
    }
    EXPECT_TRUE(record);
    // Until the stream is dropped and the idle connection closed, each seen
    // as it happens.
    std::optional<std::chrono::steady_clock::time_point> idle_closed;
    bool dropped = false;
    EXPECT_TRUE(wait_until(
        [&] {
            if (!idle_closed && idle.closed_within(0ms)) {
                idle_closed = std::chrono::steady_clock::now();
            }
            dropped = dropped || sample(testhttp::get(monitor.port(), "/metrics").body,
                                        "tcs34725_http_event_streams_dropped_total") == "1";
            return dropped && idle_closed;
        },
        40s));
    EXPECT_TRUE(dropped);
    ASSERT_TRUE(idle_closed);
    EXPECT_GE(*idle_closed - idle_since, 9s);
    EXPECT_LE(*idle_closed - idle_since, 15s);
    EXPECT_EQ(sample(testhttp::get(monitor.port(), "/metrics").body, "tcs34725_http_event_streams"), "0");
    EXPECT_TRUE(stalled.closed_within(10s));
    EXPECT_TRUE(monitor.wait_record(record, 5s));
    const auto outcome = monitor.stop();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
}

TEST(HttpServer, AddressesServeWhereTheySay)
{
    SKIP_WITHOUT_SERVER();
    const int port = testbroker::free_port();
    const struct {
        std::string listen;
        bool on_v4_loopback, on_v6_loopback;
    } cases[] = {
        {std::to_string(port), true, false},
        {"127.0.0.1:" + std::to_string(port), true, false},
        {"0.0.0.0:" + std::to_string(port), true, false},
        {"[::1]:" + std::to_string(port), false, true},
        {"[::]:" + std::to_string(port), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen);
        testbroker::TempDir dir;
        testutil::ChildOutput output;
        output.file = dir.file("stdout");
        testbroker::write_file(output.file, "");
        testutil::ChildProcess child({MONITOR_SIM_PATH, "--listen=" + c.listen}, kFast, output);
        const char* reachable = c.on_v4_loopback ? "127.0.0.1" : "::1";
        ASSERT_TRUE(wait_until([&] { return testhttp::request(port, "GET", "/metrics", {}, reachable).status == 200; },
                               20s));
        EXPECT_EQ(testhttp::request(port, "GET", "/metrics", {}, "127.0.0.1").status == 200, c.on_v4_loopback);
        EXPECT_EQ(testhttp::request(port, "GET", "/metrics", {}, "::1").status == 200, c.on_v6_loopback);
        testbroker::signal_child(child.pid(), SIGINT);
        const auto outcome = child.finish();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
        EXPECT_NE(outcome.err.find("serving the page, /metrics and /api over HTTP on "), std::string::npos) << outcome.err;
    }
}

// A port already taken ends the monitor with status 1 and one line, before
// any library call.
TEST(HttpServer, APortAlreadyTakenEndsItBeforeTheSensor)
{
    SKIP_WITHOUT_SERVER();
    const testbroker::TakenPort taken;
    ASSERT_NE(taken.port(), 0);
    const std::string port = std::to_string(taken.port());
    for (const auto& [args, env] : {std::pair<std::vector<std::string>, Env>{{"--listen=" + port}, {}},
                                    {{}, {{"TCS_HTTP_LISTEN", "127.0.0.1:" + port}}}}) {
        std::vector<std::string> argv{MONITOR_SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto run = testutil::run_process(argv, testutil::merged(testutil::with(testutil::kFixedScene, "TCS_SIM_TRACE", "1"), env));
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(testutil::program_err_lines(run.err),
                  (std::vector<std::string>{"tcs34725-monitor-sim: cannot listen on 127.0.0.1:" + port +
                                            ": Address already in use"}));
        EXPECT_TRUE(testutil::traced_calls(run.err).empty()) << "a device was touched";
    }
}

TEST(HttpServer, ABadAddressEndsItWithStatusTwoNamingItsSource)
{
    SKIP_WITHOUT_SERVER();
    for (const char* value : {"", "0", "65536", "http://0.0.0.0:80", "localhost:8080", "::1:8080", "[::1]", "1.2.3:80"}) {
        SCOPED_TRACE(std::string("'") + value + "'");
        const std::string expected = std::string(": expected [ADDRESS:]PORT, a PORT from 1 to 65535 and an IPv4 "
                                                 "ADDRESS or an IPv6 one in brackets, got '") + value + "'";
        const auto by_setting = testutil::run_process(
            {MONITOR_SIM_PATH}, testutil::merged(testutil::with(testutil::kFixedScene, "TCS_SIM_TRACE", "1"),
                                                 {{"TCS_HTTP_LISTEN", value}}));
        EXPECT_EQ(by_setting.status, 2);
        EXPECT_EQ(testutil::program_err_lines(by_setting.err),
                  (std::vector<std::string>{"tcs34725-monitor-sim: TCS_HTTP_LISTEN" + expected}));
        EXPECT_TRUE(testutil::traced_calls(by_setting.err).empty()) << "a device was touched";
        // The option wins over the setting, and is named in its place.
        const auto by_option = testutil::run_process(
            {MONITOR_SIM_PATH, std::string("--listen=") + value},
            testutil::merged(testutil::with(testutil::kFixedScene, "TCS_SIM_TRACE", "1"), {{"TCS_HTTP_LISTEN", "1"}}));
        EXPECT_EQ(by_option.status, 2);
        EXPECT_EQ(testutil::program_err_lines(by_option.err),
                  (std::vector<std::string>{"tcs34725-monitor-sim: --listen" + expected}));
        EXPECT_TRUE(testutil::traced_calls(by_option.err).empty()) << "a device was touched";
    }
}

#ifndef TCS34725_HAVE_LIBMICROHTTPD
// Built without the library, the setting is refused, saying what to install.
TEST(HttpServer, WithoutTheLibraryTheSettingIsRefused)
{
    const auto run = testutil::run_process({MONITOR_SIM_PATH},
                                           testutil::with(testutil::kFixedScene, "TCS_HTTP_LISTEN", "14725"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(testutil::program_err_lines(run.err),
              (std::vector<std::string>{"tcs34725-monitor-sim: TCS_HTTP_LISTEN: this build has no web server "
                                        "(configure found no libmicrohttpd: install libmicrohttpd-dev)"}));
}
#endif
