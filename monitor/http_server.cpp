#include "monitor/http_server.h"

#include <microhttpd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "monitor/prometheus_exposition.h"
#include "monitor/record_format.h"
#include "monitor/record_ring.h"
#include "monitor/rfc3339.h"
#include "monitor/web_assets.h"

namespace monitor {
namespace {

// The page may load only from itself: its own script, style and icon.
constexpr const char* kPolicy = "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kJsonType = "application/json";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kEventsType = "text/event-stream";
// Records taken from the ring and written at once, for a stream or a listing.
constexpr std::size_t kBatch = 64;
// How long a browser waits before it opens an event stream again.
constexpr int kRetryMs = 2000;
// Connections beyond those answered 503 are closed by the library at once.
constexpr unsigned kHardLimit = 2 * HttpServer::kMostConnections;
// Each connection's memory: its request head and its output buffer. A head
// beyond it gets the library's own 414 or 431.
constexpr std::size_t kConnectionMemory = 32 * 1024;
// What the system holds for an event stream's client (it doubles it): a
// client that stops reading fills it within moments, the library's writes
// stop, and the connection's idle time runs out. Left to itself the system
// would let the buffer grow to megabytes first.
constexpr int kStreamSendBuffer = 32 * 1024;

// One connection's own state, from its accept to its close.
struct Peer {
    bool refused = false;     // beyond kMostConnections: every request is answered 503
    std::size_t target = 0;   // the length of the current request's target
};

struct Stream {
    HttpServer::Impl* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::optional<std::int64_t> after_ms;  // the last record sent
    std::string pending;
    std::size_t sent = 0;
    // Under the server's mutex: the stream waits for a record, and a
    // keep-alive comment is due.
    bool suspended = false;
    bool keepalive_due = false;
};

struct Listing {
    HttpServer::Impl* server = nullptr;
    std::optional<std::int64_t> after_ms;
    std::size_t left = 0;
    bool any = false;
    bool done = false;
    std::string pending;
    std::size_t sent = 0;
};

// One request's own state, from its head to its end.
struct Request {
    bool answered = false;
    std::unique_ptr<Stream> stream;
    std::unique_ptr<Listing> listing;
};

std::size_t copy_pending(std::string& pending, std::size_t& sent, char* buffer, std::size_t max)
{
    const std::size_t n = std::min(max, pending.size() - sent);
    std::memcpy(buffer, pending.data() + sent, n);
    sent += n;
    return n;
}

MHD_Result collect_parameter(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* out = static_cast<std::vector<QueryParameter>*>(cls);
    QueryParameter p;
    p.name = key != nullptr ? key : "";
    if (value != nullptr) {
        p.value = value;
    }
    out->push_back(std::move(p));
    return MHD_YES;
}

}  // namespace

struct HttpServer::Impl {
    HttpServerInfo info;
    ListenSocket socket;
    MHD_Daemon* daemon = nullptr;
    std::thread waker;

    // Shared with the sensor loop and the waker.
    std::mutex mutex;
    std::condition_variable wake;
    RecordRing ring;
    std::optional<Record> interval_record;  // the latest interval's
    PublishTotals totals;
    std::uint64_t records_made = 0;
    bool stopping = false;
    std::vector<Stream*> streams;

    // The library's thread's own counts, read by /metrics on it.
    std::array<std::atomic<std::uint64_t>, ServerCounts::kCodes.size()> requests{};
    std::atomic<std::uint64_t> connections_refused{0};
    std::atomic<std::uint64_t> connections_open{0};
    std::atomic<std::uint64_t> served{0};
    std::atomic<std::uint64_t> streams_open{0};
    std::atomic<std::uint64_t> streams_dropped{0};

    Impl(HttpServerInfo i, ListenSocket s)
        : info(std::move(i)), socket(std::move(s)), ring(RecordRing::capacity_for(info.monitor.interval_s))
    {
    }

    ServerCounts counts() const
    {
        ServerCounts c;
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            c.requests[i] = requests[i].load();
        }
        c.connections_refused = connections_refused.load();
        c.connections_open = connections_open.load();
        c.streams_open = streams_open.load();
        c.streams_dropped = streams_dropped.load();
        return c;
    }

    void count(unsigned code)
    {
        const auto& codes = ServerCounts::kCodes;
        const auto at = std::find(codes.begin(), codes.end(), code);
        if (at != codes.end()) {
            ++requests[static_cast<std::size_t>(at - codes.begin())];
        }
    }

    // Every answer goes out through here, with the headers every one carries.
    MHD_Result reply(MHD_Connection* c, unsigned code, MHD_Response* r, bool live)
    {
        MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(r, "Content-Security-Policy", kPolicy);
        MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
        if (live) {
            MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        }
        const MHD_Result queued = MHD_queue_response(c, code, r);
        MHD_destroy_response(r);
        count(code);
        return queued;
    }

    MHD_Result reply_text(MHD_Connection* c, unsigned code, const std::string& body, const char* type, bool live = true)
    {
        MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                          MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        return reply(c, code, r, live);
    }

    // An error: JSON under /api/, a line of text elsewhere.
    MHD_Result reply_error(MHD_Connection* c, const std::string& url, unsigned code, const std::string& message)
    {
        if (url.rfind("/api/", 0) == 0) {
            return reply_text(c, code, json_error(message), kJsonType);
        }
        return reply_text(c, code, message + "\n", kTextType);
    }

    // What is refused at once, before a body is read (the connection then
    // closes): one connection too many, a head too long, another method.
    // Nothing when the request may go on.
    std::optional<MHD_Result> refuse(MHD_Connection* c, const std::string& url, const char* method)
    {
        const MHD_ConnectionInfo* info_socket = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        const Peer* peer = info_socket != nullptr ? static_cast<const Peer*>(info_socket->socket_context) : nullptr;
        if (peer != nullptr && peer->refused) {
            MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
            MHD_add_response_header(r, MHD_HTTP_HEADER_RETRY_AFTER, "5");
            return reply(c, MHD_HTTP_SERVICE_UNAVAILABLE, r, true);
        }
        if (peer != nullptr && peer->target > kMostTarget) {
            return reply_error(c, url, MHD_HTTP_URI_TOO_LONG,
                               "the request's target is longer than " + std::to_string(kMostTarget) + " bytes");
        }
        const MHD_ConnectionInfo* head = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        if (head != nullptr && head->header_size > kMostHead) {
            return reply_error(c, url, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                               "the request's head is longer than " + std::to_string(kMostHead) + " bytes");
        }
        if (std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0 && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
            const bool api = url.rfind("/api/", 0) == 0;
            const std::string body = api ? json_error("only GET and HEAD") : std::string("only GET and HEAD\n");
            MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                              MHD_RESPMEM_MUST_COPY);
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, api ? kJsonType : kTextType);
            MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
            return reply(c, MHD_HTTP_METHOD_NOT_ALLOWED, r, true);
        }
        return std::nullopt;
    }

    MHD_Result answer(MHD_Connection* c, Request& request, const std::string& url, const char* method)
    {
        const bool is_head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (url == "/metrics") {
            return metrics(c);
        }
        if (url == "/api/latest") {
            return latest(c);
        }
        if (url == "/api/records") {
            return records(c, request, is_head);
        }
        if (url == "/api/events") {
            return events(c, request, is_head);
        }
        if (const WebAsset* asset = find_web_asset(url)) {
            return page(c, *asset);
        }
        return reply_error(c, url, MHD_HTTP_NOT_FOUND, "no such page: " + std::string(url.substr(0, 200)));
    }

    MHD_Result metrics(MHD_Connection* c)
    {
        std::optional<Record> record;
        PublishTotals now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            record = interval_record;
            now = totals;
        }
        Exposition exposition;
        exposition.device_id = info.monitor.device_id;
        exposition.record = record ? &*record : nullptr;
        exposition.totals = now;
        return reply_text(c, MHD_HTTP_OK, prometheus_text(exposition) + server_metrics_text(counts()), kMetricsType);
    }

    MHD_Result latest(MHD_Connection* c)
    {
        std::optional<Record> record;
        {
            std::lock_guard<std::mutex> lock(mutex);
            record = ring.latest();
        }
        if (!record) {
            return reply_text(c, MHD_HTTP_NOT_FOUND,
                              json_error("no record yet: the first comes at the end of the first publishing interval"),
                              kJsonType);
        }
        return reply_text(c, MHD_HTTP_OK, to_json(*record) + "\n", kJsonType);
    }

    MHD_Result records(MHD_Connection* c, Request& request, bool is_head)
    {
        std::vector<QueryParameter> parameters;
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect_parameter, &parameters);
        const RecordsQueryResult query = parse_records_query(parameters, true, RecordRing::kMostRecords);
        if (!query.query) {
            return reply_text(c, MHD_HTTP_BAD_REQUEST, query.error, kJsonType);
        }
        if (is_head) {
            return reply_text(c, MHD_HTTP_OK, "", kJsonType);
        }
        request.listing = std::make_unique<Listing>();
        Listing& listing = *request.listing;
        listing.server = this;
        listing.after_ms = query.query->after_ms;
        listing.left = query.query->limit != 0 ? query.query->limit : std::numeric_limits<std::size_t>::max();
        MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, read_listing, &listing, nullptr);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, kJsonType);
        return reply(c, MHD_HTTP_OK, r, true);
    }

    MHD_Result events(MHD_Connection* c, Request& request, bool is_head)
    {
        std::vector<QueryParameter> parameters;
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect_parameter, &parameters);
        RecordsQueryResult query = parse_records_query(parameters, false, 0);
        if (!query.query) {
            return reply_text(c, MHD_HTTP_BAD_REQUEST, query.error, kJsonType);
        }
        // A browser that comes back says what it had: that goes before since=.
        // One that is not a time (not ours) is passed over.
        if (const char* last = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Last-Event-ID")) {
            if (const auto had = parse_rfc3339_ms(last)) {
                query.query->after_ms = had;
            }
        }
        if (is_head) {
            return reply_text(c, MHD_HTTP_OK, "", kEventsType);
        }
        request.stream = std::make_unique<Stream>();
        Stream& stream = *request.stream;
        stream.server = this;
        stream.connection = c;
        stream.pending = monitor_event(info.monitor, kRetryMs);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                request.stream.reset();
                return reply_error(c, "/api/", MHD_HTTP_SERVICE_UNAVAILABLE, "the monitor is stopping");
            }
            const std::optional<Record> newest = ring.latest();
            stream.after_ms = query.query->after_ms;
            if (!stream.after_ms) {
                // Without a time, what comes from now on.
                if (newest) {
                    stream.after_ms = newest->time_ms;
                }
            } else if (!newest || *stream.after_ms > newest->time_ms) {
                // A time this run never reached is another run's (the
                // monitor restarted under the browser): all it holds.
                stream.after_ms.reset();
            }
            streams.push_back(&stream);
        }
        ++streams_open;
        if (const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)) {
            setsockopt(fd->connect_fd, SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer, sizeof kStreamSendBuffer);
        }
        MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, read_stream, &stream, nullptr);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, kEventsType);
        return reply(c, MHD_HTTP_OK, r, true);
    }

    MHD_Result page(MHD_Connection* c, const WebAsset& asset)
    {
        const std::string etag(asset.etag);
        const char* had = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
        const bool same = had != nullptr && etag == had;
        MHD_Response* r = same ? MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)
                               : MHD_create_response_from_buffer(asset.size, const_cast<unsigned char*>(asset.data),
                                                                 MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(asset.content_type).c_str());
        MHD_add_response_header(r, MHD_HTTP_HEADER_ETAG, etag.c_str());
        // Built into the program: asked again each time, and 304 while it is the same.
        MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
        return reply(c, same ? MHD_HTTP_NOT_MODIFIED : MHD_HTTP_OK, r, false);
    }

    // The stream's next bytes: what is pending, the records made since its
    // last, a keep-alive comment when due; with none of them it is
    // suspended until the waker resumes it.
    static ssize_t read_stream(void* cls, std::uint64_t, char* buffer, std::size_t max)
    {
        auto& stream = *static_cast<Stream*>(cls);
        Impl& s = *stream.server;
        if (stream.sent == stream.pending.size()) {
            stream.pending.clear();
            stream.sent = 0;
            std::vector<Record> batch;
            bool keepalive = false;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.stopping) {
                    return MHD_CONTENT_READER_END_OF_STREAM;
                }
                batch = s.ring.after(stream.after_ms, kBatch);
                if (batch.empty() && !stream.keepalive_due) {
                    stream.suspended = true;
                    MHD_suspend_connection(stream.connection);
                    return 0;
                }
                keepalive = stream.keepalive_due;
                stream.keepalive_due = false;
            }
            for (const Record& record : batch) {
                stream.pending += record_event(record);
                stream.after_ms = record.time_ms;
            }
            if (stream.pending.empty() && keepalive) {
                stream.pending = kKeepAliveComment;
            }
        }
        return static_cast<ssize_t>(copy_pending(stream.pending, stream.sent, buffer, max));
    }

    // /api/records: a JSON array written a batch at a time, so that a
    // listing of the whole ring holds no more than a batch.
    static ssize_t read_listing(void* cls, std::uint64_t, char* buffer, std::size_t max)
    {
        auto& listing = *static_cast<Listing*>(cls);
        while (listing.sent == listing.pending.size()) {
            if (listing.done) {
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            listing.pending.clear();
            listing.sent = 0;
            const std::size_t want = std::min(kBatch, listing.left);
            std::vector<Record> batch;
            {
                std::lock_guard<std::mutex> lock(listing.server->mutex);
                batch = listing.server->ring.after(listing.after_ms, want);
            }
            for (const Record& record : batch) {
                listing.pending += listing.any ? ",\n" : "[\n";
                listing.pending += to_json(record);
                listing.any = true;
                listing.after_ms = record.time_ms;
                --listing.left;
            }
            if (batch.size() < want || listing.left == 0) {
                listing.pending += listing.any ? "\n]\n" : "[]\n";
                listing.done = true;
            }
        }
        return static_cast<ssize_t>(copy_pending(listing.pending, listing.sent, buffer, max));
    }

    // The waker: at each record, and at each keep-alive, the suspended
    // streams are resumed, outside the lock.
    void wake_streams()
    {
        std::unique_lock<std::mutex> lock(mutex);
        std::uint64_t seen = records_made;
        auto keepalive_at = std::chrono::steady_clock::now() + kKeepAlive;
        while (!stopping) {
            wake.wait_until(lock, keepalive_at, [&] { return stopping || records_made != seen; });
            if (stopping) {
                break;
            }
            seen = records_made;
            if (std::chrono::steady_clock::now() >= keepalive_at) {
                keepalive_at = std::chrono::steady_clock::now() + kKeepAlive;
                for (Stream* stream : streams) {
                    stream->keepalive_due = true;
                }
            }
            std::vector<MHD_Connection*> resumed = take_suspended();
            lock.unlock();
            // A suspended connection is neither read nor closed by the
            // library: each is still there to resume.
            for (MHD_Connection* c : resumed) {
                MHD_resume_connection(c);
            }
            lock.lock();
        }
    }

    // Under the lock.
    std::vector<MHD_Connection*> take_suspended()
    {
        std::vector<MHD_Connection*> out;
        for (Stream* stream : streams) {
            if (stream->suspended) {
                stream->suspended = false;
                out.push_back(stream->connection);
            }
        }
        return out;
    }

    static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                                 const char*, std::size_t* upload_size, void** request_state)
    {
        Impl& s = *static_cast<Impl*>(cls);
        const std::string path = url != nullptr ? url : "";
        if (*request_state == nullptr) {
            // The head is in: what is refused is answered now, the rest once
            // the request is whole, so that its connection may serve another.
            auto* request = new Request;
            *request_state = request;
            if (const auto refused = s.refuse(c, path, method)) {
                request->answered = true;
                return *refused;
            }
            return MHD_YES;
        }
        auto& request = *static_cast<Request*>(*request_state);
        if (*upload_size != 0 || request.answered) {
            // A body that a GET brought along: not kept.
            *upload_size = 0;
            return MHD_YES;
        }
        request.answered = true;
        return s.answer(c, request, path, method);
    }

    static void on_completed(void* cls, MHD_Connection*, void** request_state, MHD_RequestTerminationCode why)
    {
        auto* request = static_cast<Request*>(*request_state);
        if (request == nullptr) {
            return;
        }
        Impl& s = *static_cast<Impl*>(cls);
        if (request->stream) {
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.streams.erase(std::remove(s.streams.begin(), s.streams.end(), request->stream.get()), s.streams.end());
            }
            --s.streams_open;
            if (why == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) {
                ++s.streams_dropped;
            }
        }
        delete request;
        *request_state = nullptr;
    }

    static void on_connection(void* cls, MHD_Connection*, void** socket_context, MHD_ConnectionNotificationCode code)
    {
        Impl& s = *static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* peer = new Peer;
            ++s.connections_open;
            if (s.served.load() >= kMostConnections) {
                peer->refused = true;
                ++s.connections_refused;
            } else {
                ++s.served;
            }
            *socket_context = peer;
        } else {
            auto* peer = static_cast<Peer*>(*socket_context);
            if (peer != nullptr && !peer->refused) {
                --s.served;
            }
            --s.connections_open;
            delete peer;
            *socket_context = nullptr;
        }
    }

    // The request target's length, before its head is parsed.
    static void* on_uri(void*, const char* uri, MHD_Connection* c)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (info != nullptr && info->socket_context != nullptr && uri != nullptr) {
            static_cast<Peer*>(info->socket_context)->target = std::strlen(uri);
        }
        return nullptr;
    }
};

HttpServer::HttpServer(HttpServerInfo info, ListenSocket socket)
    : impl_(std::make_unique<Impl>(std::move(info), std::move(socket)))
{
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::start()
{
    Impl& s = *impl_;
    const int fd = s.socket.release();
    // The library's thread and the waker take no signal: the monitor's
    // stop is the main thread's.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    s.daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Impl::on_request, &s,
        MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, kHardLimit, MHD_OPTION_CONNECTION_TIMEOUT,
        kIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED,
        &Impl::on_completed, &s, MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, &s, MHD_OPTION_URI_LOG_CALLBACK,
        &Impl::on_uri, &s, MHD_OPTION_END);
    std::string error;
    if (s.daemon == nullptr) {
        close(fd);
        error = "cannot serve HTTP on " + s.info.address + ": libmicrohttpd did not start";
    } else {
        s.waker = std::thread([&s] { s.wake_streams(); });
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

void HttpServer::publish(const Record* record, const PublishTotals& totals)
{
    Impl& s = *impl_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.totals = totals;
        if (record != nullptr) {
            s.interval_record = *record;
            s.ring.push(*record);
            ++s.records_made;
        } else {
            s.interval_record.reset();
        }
    }
    if (record != nullptr) {
        s.wake.notify_one();
    }
}

void HttpServer::stop()
{
    Impl& s = *impl_;
    if (s.daemon == nullptr) {
        return;
    }
    std::vector<MHD_Connection*> resumed;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
        resumed = s.take_suspended();
    }
    s.wake.notify_all();
    if (s.waker.joinable()) {
        s.waker.join();
    }
    // The library is not to be stopped with a connection suspended; each
    // resumed one ends its stream at once.
    for (MHD_Connection* c : resumed) {
        MHD_resume_connection(c);
    }
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
}

}  // namespace monitor
