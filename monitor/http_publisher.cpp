#include "monitor/http_publisher.h"

#ifdef TCS34725_HAVE_LIBMICROHTTPD
#include "monitor/http_listen.h"
#include "monitor/http_server.h"
#include "monitor/record_clock.h"
#endif

namespace monitor {

#ifdef TCS34725_HAVE_LIBMICROHTTPD
namespace {

class HttpPublisher : public Publisher {
public:
    HttpPublisher(const HttpServerInfo& info, ListenSocket socket, const Reporter& say)
        : server_(info, std::move(socket)), address_(info.address), say_(say)
    {
    }
    void begin() override
    {
        const std::string error = server_.start();
        say_(error.empty() ? "serving the page, /metrics and /api over HTTP on " + address_ : error);
    }
    void interval(const Interval&, const Record* record, const PublishTotals& totals) override
    {
        server_.publish(record, totals);
    }
    std::string status() const override { return ", HTTP on " + address_; }
    void stop() override { server_.stop(); }

private:
    HttpServer server_;
    std::string address_;
    Reporter say_;
};

}  // namespace

Made make_http_publisher(const PublishSettings& settings, const PublisherInfo& info, const Reporter& say)
{
    Made made;
    if (!settings.http_listen) {
        return made;
    }
    const ListenAddressResult parsed = parse_listen_address(*settings.http_listen, settings.http_listen_name);
    if (!parsed.address) {
        made.status = 2;
        made.error = parsed.error;
        return made;
    }
    ListenResult opened = open_listen_socket(*parsed.address);
    if (opened.socket.fd() < 0) {
        made.status = 1;
        made.error = opened.error;
        return made;
    }
    HttpServerInfo server;
    server.address = parsed.address->text;
    server.monitor.device_id = settings.device_id;
    server.monitor.version = info.version;
    server.monitor.interval_s = info.interval_s;
    server.monitor.started_ms = wall_clock_ms();
    made.publisher = std::make_unique<HttpPublisher>(server, std::move(opened.socket), say);
    return made;
}

#else

Made make_http_publisher(const PublishSettings& settings, const PublisherInfo&, const Reporter&)
{
    Made made;
    if (settings.http_listen) {
        made.status = 2;
        made.error = settings.http_listen_name +
                     ": this build has no web server (configure found no libmicrohttpd: install libmicrohttpd-dev)";
    }
    return made;
}

#endif

}  // namespace monitor
